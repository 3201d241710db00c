/*
 * Drives the chat box key by key: key() takes one Key, returns an Outcome, and leaves its other
 * effects in open, all and input. A line has to be opened with begin() before keys count, and
 * Enter or Escape closes it again. The history tests bypass the keys and call push() and alpha()
 * with the time passed in, so they need no clock.
 */
#include "client/fight/chat.hpp"

#include <gtest/gtest.h>

namespace {

using chat::Chat;
using chat::Key;
using chat::Outcome;

Chat opened() {
  Chat c;
  c.begin();
  return c;
}

TEST(ChatKey, ClosedChatDropsKeys) {
  Chat c;
  EXPECT_EQ(c.key(Key::typed("hi")), Outcome{});
  EXPECT_EQ(c.key(Key(Key::Enter)), Outcome{});
  EXPECT_TRUE(c.input.empty());
}

TEST(ChatKey, ChannelPrefixes) {
  struct Case {
    const char* what;
    std::vector<std::string> typed;
    bool all_before;
    Outcome expect;
  };
  const Case cases[] = {
      {"upper-case /A switches to all", {"/A ", "hello"}, false, Outcome::message("hello", true)},
      {"/t then a word sends on team", {"/t ", "gg"}, true, Outcome::message("gg", false)},
      {"prefix typed at once with the word", {"/a hi there"}, false,
       Outcome::message("hi there", true)},
      {"prefix alone", {"/t"}, true, Outcome::message("/t", true)},
      {"only spaces", {"    "}, false, Outcome::closed()},
      {"prefix and spaces", {"/a    "}, false, Outcome::closed()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Chat chat = opened();
    chat.all = c.all_before;
    // Typed text, even a prefix, yields the empty Outcome; the result comes with Enter. A bare
    // "/t" without its space is plain text, so it goes out unchanged with all still true.
    for (const std::string& t : c.typed) EXPECT_EQ(chat.key(Key::typed(t)), Outcome{});
    EXPECT_EQ(chat.key(Key(Key::Enter)), c.expect);
    EXPECT_FALSE(chat.open);
    EXPECT_TRUE(chat.input.empty());
  }
}

TEST(ChatKey, TypingAPrefixClearsTheLine) {
  Chat c = opened();
  c.key(Key::typed("/A "));
  EXPECT_TRUE(c.all);
  EXPECT_TRUE(c.input.empty());
  c.key(Key::typed("/t "));
  EXPECT_FALSE(c.all);
  c.key(Key(Key::Tab));
  EXPECT_TRUE(c.all);
}

TEST(ChatKey, PasteIsCutAt200CharactersAndSkipsControls) {
  Chat c = opened();
  c.key(Key::typed(std::string(250, 'x')));
  EXPECT_EQ(c.input, std::string(200, 'x'));
  Chat d = opened();
  // The literals are split because a hex escape takes in every hex digit after it: "\x7Fd" would
  // read as one escape. \xC2\x85 is the two-byte control U+0085.
  d.key(Key::typed("a\tb\nc\x7F" "d\xC2\x85" "e"));
  EXPECT_EQ(d.input, "abcde");
  // Characters, not bytes: 200 two-byte letters fit.
  Chat e = opened();
  std::string many;
  for (int i = 0; i < 210; ++i) many += "é";
  e.key(Key::typed(many));
  EXPECT_EQ(e.input.size(), 400u);
}

TEST(ChatKey, EscapeDiscardsAndBackspaceRemovesWholeCharacters) {
  Chat c = opened();
  c.key(Key::typed("ab€"));
  // In UTF-8 the € takes three bytes, and one Backspace has to remove them together.
  c.key(Key(Key::Backspace));
  EXPECT_EQ(c.input, "ab");
  EXPECT_EQ(c.key(Key(Key::Escape)), Outcome::closed());
  EXPECT_FALSE(c.open);
  c.begin();
  EXPECT_TRUE(c.input.empty());
  c.key(Key(Key::Backspace));
  EXPECT_TRUE(c.input.empty());
}

TEST(ChatHistory, KeepsTheNewestHundred) {
  Chat c;
  // Pushes "0" to "100"; the 101st push drops "0".
  for (int i = 0; i < 101; ++i) c.push({"", std::to_string(i), 0.0f, true, std::nullopt});
  ASSERT_EQ(c.history.size(), 100u);
  EXPECT_EQ(c.history.front().text, "1");
  EXPECT_EQ(c.history.back().text, "100");
}

TEST(ChatHistory, Fading) {
  Chat c;
  const chat::Line line{"a", "b", 0.0f, true, net::Channel::Team};
  EXPECT_EQ(c.alpha(line, 10.0f), 1.0f);
  // The line dates from 0, so it is full at 10 s, half at 10.5 s and gone at 11 s, unless the chat
  // is open.
  EXPECT_FLOAT_EQ(c.alpha(line, 10.5f), 0.5f);
  EXPECT_EQ(c.alpha(line, 11.0f), 0.0f);
  EXPECT_EQ(c.alpha(line, 50.0f), 0.0f);
  c.begin();
  EXPECT_EQ(c.alpha(line, 50.0f), 1.0f);
}

}  // namespace
