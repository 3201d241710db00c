#include "net/text_rules.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

const std::string too_short = "Your name needs at least 2 characters.";
const std::string too_long = "Your name can be at most 16 characters.";

std::string cannot_contain(const std::string& c) {
  return "Names can't contain \"" + c + "\": use letters, digits, spaces, _ or -.";
}

struct NameCase {
  std::string input;
  std::string accepted;  // empty when refused
  std::string message;   // empty when accepted
};

TEST(ValidateName, NormalisesAndRefusesWithExactTexts) {
  const std::vector<NameCase> cases = {
      // White space runs collapse to one space; the ends are trimmed.
      {" Ann   Bee ", "Ann Bee", ""},
      {"Ann\tBee", "Ann Bee", ""},
      {"\r\nAnn \n\t Bee\u3000", "Ann Bee", ""},
      {"Ann\u00A0\u2003Bee", "Ann Bee", ""},
      // Lengths come first and count code points.
      {"", "", too_short},
      {"     ", "", too_short},
      {"A", "", too_short},
      {"  A\t", "", too_short},
      {"\u00e9", "", too_short},                     // two bytes, one character
      {"\U0001F600", "", too_short},                 // four bytes, one character
      {"abcdefghijklmnopq", "", too_long},           // 17
      {"abcdefghijklmnop", "abcdefghijklmnop", ""},  // 16
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
       "\u00e9",
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
       "\u00e9",
       ""},
      {"abcdefghij!klmnopqrs", "", too_long},   // 20 with a bad character
      {"abcdefgh  \t ijklmnop", "", too_long},  // 17 after collapsing
      // The first character that is not allowed is named.
      {"Ann!", "", cannot_contain("!")},
      {"A.nn!", "", cannot_contain(".")},
      {"Ann\U0001F600", "", cannot_contain("\U0001F600")},
      {"Ann\"x", "", cannot_contain("\"")},
      {"Ann\u0001x", "", cannot_contain("\u0001")},
      // Letters and digits in the Unicode sense, "_" and "-".
      {"Zo\u00eb_-9", "Zo\u00eb_-9", ""},
      {"Ren\u00e9e", "Ren\u00e9e", ""},
      {"\u674E\u96F7", "\u674E\u96F7", ""},  // two CJK ideographs
      {"\u0663\u0664", "\u0663\u0664", ""},  // Nd
      {"\u216Bx", "\u216Bx", ""},            // Nl
      {"\u00B2x", "\u00B2x", ""},            // No
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto result = net::validate_name(c.input);
    if (c.message.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, c.accepted);
    } else {
      ASSERT_FALSE(result.has_value()) << *result;
      EXPECT_EQ(result.error(), c.message);
    }
  }
}

TEST(ValidateName, MalformedBytesNeverLeakIntoTheAnswer) {
  // A malformed sequence reads as U+FFFD, which is not a letter; the message
  // stays valid UTF-8 so it can be sent as a refusal.
  const auto result = net::validate_name("Ann\xff\xfe");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), cannot_contain("\uFFFD"));
}

struct ChatCase {
  std::string input;
  std::optional<std::string> cleaned;
};

TEST(CleanChat, BlanksControlsTrimsAndCuts) {
  const std::string l199(199, 'x');
  const std::string l200(200, 'y');
  std::string e250;
  std::string e200;
  for (int i = 0; i < 250; ++i) e250 += "\u00e9";
  for (int i = 0; i < 200; ++i) e200 += "\u00e9";
  const std::vector<ChatCase> cases = {
      {"  hi  ", "hi"},
      {"a\tb", "a b"},
      {"a  b", "a  b"},  // inner runs are kept as they are
      {"\n\n\n", std::nullopt},
      {"", std::nullopt},
      {" \x01 \x7f ", std::nullopt},
      {"a\x01"
       "b",
       "a b"},
      {"a\u0085b", "a b"},
      {"a\u00A0b", "a\u00A0b"},
      {"\u00A0a\u00A0", "a"},
      {std::string(250, 'y'), l200},
      {e250, e200},  // characters, not bytes
      {"  " + l199 + " more letters", l199},
      {l199 + "\tz", l199},
      {l199.substr(1) + "\tz", l199.substr(1) + " z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(net::clean_chat(c.input), c.cleaned);
  }
}

TEST(NameKey, FoldsCaseWithFullMapping) {
  EXPECT_EQ(net::name_key("ANN BEE"), net::name_key("ann bee"));
  EXPECT_EQ(net::name_key("aNn BeE"), net::name_key("ann bee"));
  EXPECT_EQ(net::name_key("ann bee"), "ann bee");
  EXPECT_NE(net::name_key("Ann"), net::name_key("Anna"));
  // Final capital sigma becomes the final small sigma.
  EXPECT_EQ(net::name_key("\u039F\u0394\u039F\u03A3"), "\u03BF\u03B4\u03BF\u03C2");
  // One character may become several.
  EXPECT_EQ(net::name_key("\u0130x"), "i\u0307x");
  EXPECT_EQ(net::name_key("\u00C9MILE"), net::name_key("\u00e9mile"));
}

TEST(ParseKey, ReadsSixtyFourHexDigits) {
  net::Key expected{};
  std::string lower;
  for (size_t i = 0; i < expected.size(); ++i) {
    expected[i] = static_cast<uint8_t>(0x0F + 37 * i);
    lower += fmt::format("{:02x}", expected[i]);
  }
  std::string upper = lower;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string mixed = lower;
  for (size_t i = 0; i < mixed.size(); i += 3) mixed[i] = upper[i];

  for (const std::string& good :
       {lower, upper, mixed, "  " + lower + "\n", "\t" + mixed + " \r\n", "\u00A0" + upper}) {
    SCOPED_TRACE(good);
    const auto key = net::parse_key(good);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(*key, expected);
  }
  // The first pair of digits is the first byte, high four bits first.
  EXPECT_EQ(lower.substr(0, 4), "0f34");

  std::string bad_char = lower;
  bad_char[40] = 'g';
  std::string inner_space = lower;
  inner_space[10] = ' ';
  for (const std::string& bad : {lower.substr(1), lower + "a", bad_char, inner_space, std::string(),
                                 std::string("   "), "0x" + lower.substr(2)}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(net::parse_key(bad).has_value());
  }
}

TEST(IsBlank, OnlyWhiteSpaceInTheUnicodeSense) {
  for (const char* blank : {"", " ", "\t\n\r ", "\u00A0", "\u2003\u3000", "\u0085"}) {
    SCOPED_TRACE(blank);
    EXPECT_TRUE(net::is_blank(blank));
  }
  // A control character that is not white space, and a zero-width space
  // (not White_Space), are content.
  for (const char* content : {" a ", "\x01", "\u200B", "\u00A0x"}) {
    SCOPED_TRACE(content);
    EXPECT_FALSE(net::is_blank(content));
  }
}

TEST(Limit, SlidingWindowOfAllowedEvents) {
  net::Limit chat(5, 5.0f);
  for (float t : {0.0f, 1.0f, 2.0f, 3.0f, 4.0f}) EXPECT_TRUE(chat.allow(t)) << t;
  EXPECT_FALSE(chat.allow(4.9f));
  EXPECT_TRUE(chat.allow(5.0f));  // the event at 0 has aged out
  // The refusal at 4.9 recorded nothing: the window now holds 1, 2, 3, 4, 5.
  EXPECT_FALSE(chat.allow(5.5f));
  EXPECT_TRUE(chat.allow(6.0f));
  EXPECT_EQ(chat.times.size(), 5u);
}

TEST(Limit, TwentyFirstPingInOneSecondIsRefused) {
  net::Limit pings(20, 1.0f);
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(pings.allow(0.04f * static_cast<float>(i))) << i;
  EXPECT_FALSE(pings.allow(0.99f));
  EXPECT_TRUE(pings.allow(1.0f));
}

TEST(Limit, NewLimitIsEmptyAndZeroMaxRefusesAll) {
  net::Limit none(0, 1.0f);
  EXPECT_TRUE(none.times.empty());
  EXPECT_FALSE(none.allow(0.0f));
  EXPECT_FALSE(none.allow(100.0f));
}

}  // namespace
