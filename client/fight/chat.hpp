#pragma once
// The client's chat state: the line being typed, whether the chat line is
// open, the channel of the next message, and the history the chat panel
// shows. Sending is the caller's job: `Chat::key` only hands the cleaned
// message back on Enter.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "net/messages.hpp"

namespace chat {

inline constexpr std::size_t history_max = 100;
inline constexpr std::size_t input_max_chars = 200;

// One history line. `sender` is empty for system lines; `channel` is none for
// them (no tag).
struct Line {
  std::string sender;
  std::string text;
  float time = 0.0f;
  bool blue = true;  // the sender's name is drawn blue, else orange
  std::optional<net::Channel> channel;

  bool operator==(const Line&) const = default;
};

// A key the open chat line takes.
struct Key {
  enum Kind { Enter, Escape, Tab, Backspace, Text };
  Kind kind = Enter;
  std::string text;  // the typed characters, for Text

  Key(Kind k) : kind(k) {}  // NOLINT: a kind alone is a key
  Key(Kind k, std::string t) : kind(k), text(std::move(t)) {}
  static Key typed(std::string text) { return {Text, std::move(text)}; }
};

// What a key did: nothing to act on, the chat closed without a message, or a
// message to send.
struct Outcome {
  enum Kind { Nothing, Closed, Message };
  Kind kind = Nothing;
  std::string text;  // the cleaned message
  bool all = false;  // its channel: all, else team

  static Outcome closed() { return {Closed, {}, false}; }
  static Outcome message(std::string text, bool all) { return {Message, std::move(text), all}; }
  bool operator==(const Outcome&) const = default;
};

struct Chat {
  std::string input;         // at most 200 characters
  std::deque<Line> history;  // oldest first, at most 100
  bool open = false;
  bool all = false;  // channel of the next message: all, else team

  // Edits the typed line while the chat is open; keys are dropped otherwise.
  Outcome key(const Key& key);
  // Appends a line, dropping the oldest beyond 100.
  void push(Line line);
  // A line's opacity: 1 while the chat is open; else full for 10 s after it
  // arrived, fading out over the next second.
  float alpha(const Line& line, float now) const;
  // Opens the chat line with nothing typed.
  void begin();
};

}  // namespace chat
