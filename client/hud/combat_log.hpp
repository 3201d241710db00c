#pragma once
// The combat log: every combat event told in one English sentence from the
// local player's point of view ("you", "Your"), coloured by what happened,
// the newest 500 kept. The log does not know the game: it asks for names and
// abilities through `Names`.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "game/catalog.hpp"
#include "game/combat_event.hpp"

namespace combat_log {

inline constexpr std::size_t max_lines = 500;

// How a line is coloured.
struct LineColour {
  enum Kind : uint8_t { White, Ability, Hurt, Healed, Effect, Grey };
  Kind kind = White;
  std::optional<uint32_t> ability_rgb;  // Ability only; the default gold without it

  constexpr LineColour(Kind k = White, std::optional<uint32_t> rgb = std::nullopt)  // NOLINT
      : kind(k), ability_rgb(rgb) {}

  // The colour shown, 0xRRGGBB.
  uint32_t rgb() const;

  friend bool operator==(const LineColour&, const LineColour&) = default;
};

struct Line {
  std::string text;
  LineColour colour;
  float time = 0.0f;
};

// What the log asks of the game.
class Names {
 public:
  virtual ~Names() = default;
  // The display name of an aura kind.
  virtual std::string aura(combat::AuraKind kind) const = 0;
  // A player's name.
  virtual std::string name(uint64_t id) const = 0;
  // The ability in a player's slot, or null.
  virtual const combat::AbilityDef* ability(uint64_t caster, uint8_t slot) const = 0;
};

struct Log {
  std::deque<Line> lines;            // oldest first
  std::map<uint64_t, uint64_t> killers;  // victim -> the last player who damaged it
  uint32_t scroll = 0;               // lines scrolled back from the newest

  // Adds the event's line, if it has one. `me` is the own id while the
  // session is welcomed.
  void add(const combat::Event& event, const Names& names, std::optional<uint64_t> me, float now);
  // Scrolls by `delta` lines within the log; returns the new scroll.
  uint32_t scroll_by(int32_t delta);
};

// The first character upper-cased (fully: "ß" becomes "SS"), the rest as is.
std::string capitalised(std::string_view text);
// The damage and heal amount as the log writes it: whole when within 0.05 of
// its integer part, else with one decimal.
std::string amount_text(float amount);

}  // namespace combat_log
