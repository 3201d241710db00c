/*
 * Reads lists of timed test items and picks those that fall due between two driver times. Each
 * call splits the text again and remembers nothing, so an item fires once only if the caller
 * passes one frame's now as the next frame's clock. The list readers share split, item and due,
 * and a piece that fails any step is passed over while the rest still count.
 */
#include "client/drivers.hpp"

#include <charconv>
#include <cmath>

namespace drivers {

namespace {

// Yields at least one piece, even for empty text, and keeps empty pieces between separators; item
// rejects those for want of a ":". The pieces are views into the caller's text.
std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> out;
  while (true) {
    const std::size_t i = text.find(at);
    out.push_back(text.substr(0, i));
    if (i == std::string_view::npos) return out;
    text.remove_prefix(i + 1);
  }
}

// The item's time and the rest after its first ":", when it has one.
struct Item {
  std::string_view time;
  std::string_view rest;
};
// Only the first ":" splits, so "2:w:1,3" gives time "2" and rest "w:1,3", and a chat text may
// hold colons of its own.
std::optional<Item> item(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return Item{text.substr(0, colon), text.substr(colon + 1)};
}

// The range is open below and closed above: an item at 1.5 fires in the frame from 1.0 to 1.5, not
// in the next one from 1.5 on.
bool due(std::string_view time, float clock, float now) {
  const std::optional<float> t = read_number(time);
  return t && clock < *t && *t <= now;
}

}  // namespace

// from_chars stops at the first character it can't use, so the end is compared with the text's
// end: "1.5s" gives none, not 1.5.
std::optional<float> read_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // from_chars takes no sign but "-", and no blanks; a second "+" or "-"
  // after the one removed does not read.
  if (text.empty() || text.front() == '+' || (text.size() > 1 && text[0] == '-' && text[1] == '+')) {
    return std::nullopt;
  }
  float v = 0.0f;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // A NaN or an infinity would reach the server as a ping's point.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// A number too large for size_t gives none, as from_chars then reports an error.
std::optional<std::size_t> read_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::size_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

Presses press_items(std::string_view text, float clock, float now) {
  Presses out;
  for (const std::string_view piece : split(text, ',')) {
    const auto it = item(piece);
    if (!it || !due(it->time, clock, now)) continue;
    if (it->rest == "space") {
      out.jump = true;
      continue;
    }
    const std::optional<std::size_t> n = read_count(it->rest);
    // "3:2" asks for index 1; 0, 9 and above are dropped.
    if (n && *n >= 1 && *n <= 8) out.slots.push_back(*n - 1);
  }
  return out;
}

std::vector<std::string> text_items(std::string_view text, float clock, float now) {
  std::vector<std::string> out;
  for (const std::string_view piece : split(text, '|')) {
    const auto it = item(piece);
    if (it && due(it->time, clock, now)) out.emplace_back(it->rest);
  }
  return out;
}

std::optional<float> first_due(std::string_view text, float clock, float now) {
  std::optional<float> first;
  for (const std::string_view piece : split(text, '|')) {
    const auto it = item(piece);
    if (!it || !due(it->time, clock, now)) continue;
    // due has just read this same text, so the value is present.
    const float t = *read_number(it->time);
    if (!first || t < *first) first = t;
  }
  return first;
}

// The rest is split by item a second time, so "2:w:1.5,-3" becomes a warning at (1.5, 0, -3). Both
// coordinates must read.
std::vector<Ping> ping_items(std::string_view text, float clock, float now) {
  std::vector<Ping> out;
  for (const std::string_view piece : split(text, '|')) {
    const auto it = item(piece);
    if (!it) continue;
    const auto kind_rest = item(it->rest);
    if (!kind_rest) continue;
    const std::size_t comma = kind_rest->rest.find(',');
    if (comma == std::string_view::npos) continue;
    const std::optional<float> x = read_number(kind_rest->rest.substr(0, comma));
    const std::optional<float> z = read_number(kind_rest->rest.substr(comma + 1));
    if (!x || !z || !due(it->time, clock, now)) continue;
    out.push_back({kind_rest->time == "w" ? net::PingKind::Warning : net::PingKind::Info,
                   glm::vec3{*x, 0.0f, *z}});
  }
  return out;
}

std::optional<std::size_t> hover_slot(std::string_view text) {
  const std::optional<std::size_t> n = read_count(text);
  if (!n) return std::nullopt;
  // 0 is kept apart because 0 - 1 would wrap round to the largest size_t; 1 also gives index 0.
  return *n == 0 ? 0 : *n - 1;
}

}  // namespace drivers
