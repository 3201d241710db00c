#pragma once
// The timed items of the scripted test variables: each item fires once, in
// the first frame whose driver time (the game time, or the time since the
// origin KEELBRAND_WAIT_PLAYERS waits for) reaches its time T (clock < T <=
// now, so an item at 0 or earlier never fires). Whatever does not read is
// skipped without a word.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

#include "net/messages.hpp"

namespace drivers {

// A number as the whole text, no blanks around it ("+" allowed).
std::optional<float> read_number(std::string_view text);
// An unsigned decimal integer as the whole text ("+" allowed).
std::optional<std::size_t> read_count(std::string_view text);

// What the press items of this frame ask for.
struct Presses {
  std::vector<std::size_t> slots;  // slot indices, in written order
  bool jump = false;
};
// "T:N" items separated by ",": slot N (1 to 8) as index N - 1, or "space".
Presses press_items(std::string_view text, float clock, float now);

// "T:text" items separated by "|": the texts due this frame.
std::vector<std::string> text_items(std::string_view text, float clock, float now);
// The earliest time T of the "T:text" items separated by "|" with
// clock < T <= now, none when no item is due.
std::optional<float> first_due(std::string_view text, float clock, float now);

struct Ping {
  net::PingKind kind;
  glm::vec3 at{0.0f};
};
// "T:k:x,z" items separated by "|": a warning for k "w", else info, at (x, 0, z).
std::vector<Ping> ping_items(std::string_view text, float clock, float now);

// The hovered slot a readable value N asks for: N - 1, and 0 for N = 0.
std::optional<std::size_t> hover_slot(std::string_view text);

}  // namespace drivers
