#pragma once
// Small rules both programs must apply identically: player names, chat lines,
// name comparison, the connect key's text form and a sliding-window rate
// limiter.
//
// Lengths are counted in Unicode code points, never in bytes. Every text these
// functions return is valid UTF-8, whatever bytes they were given (a malformed
// sequence reads as U+FFFD), so their results can always be sent.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "base/types.hpp"

namespace net {

inline constexpr size_t name_min_chars = 2;
inline constexpr size_t name_max_chars = 16;
inline constexpr size_t chat_max_chars = 200;

// The name with white space runs collapsed to one space and trimmed, or the
// message to show the player when it is too short, too long or holds a
// character other than letters, digits, space, "_" and "-".
tl::expected<std::string, std::string> validate_name(std::string_view text);

// The chat line with control characters blanked, trimmed and cut to 200
// characters; nothing when nothing is left.
std::optional<std::string> clean_chat(std::string_view text);

// The full Unicode lower-case form of a name; two names are the same name when
// their keys are equal.
std::string name_key(std::string_view name);

// True when the text is empty or holds only white space (the same white space
// that names, chat lines and keys are trimmed of).
bool is_blank(std::string_view text);

// The text without the white space at either end (the same white space as
// is_blank's); a view into `text`.
std::string_view trim(std::string_view text);

using base::Key;

// Exactly 64 hex digits (either case, white space around them ignored) as 32
// bytes, the first pair of digits giving the first byte; else nothing.
std::optional<Key> parse_key(std::string_view text);

// Sliding-window rate limiter: at most `max` events in any `window` seconds.
// Only allowed events are recorded, so a refused attempt never delays the next.
struct Limit {
  std::deque<float> times;  // allowed events within the window, oldest first
  uint32_t max = 0;
  float window = 0.0f;

  Limit() = default;
  Limit(uint32_t max_events, float window_seconds) : max(max_events), window(window_seconds) {}

  // Whether one more event at `now` is allowed; an allowed one is recorded.
  // `now` must not run backwards.
  bool allow(float now);
};

}  // namespace net
