#pragma once
// The ability bar: the client's own copy of the combat state of its unit, so a
// press is judged at once with the very check the server runs
// (`combat::check`) instead of waiting a round trip. The server stays the
// authority; when it refuses a cast the bar accepted, the game undoes the
// local start.
//
// Every time is an absolute reading of the client clock, passed in as `now`.
// `busy` is the time a ledge climb still blocks acting (none when not
// climbing); while it is set the unit cannot act, exactly as under an aura.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "game/catalog.hpp"
#include "game/combat.hpp"

namespace abilities {

// The outcome of one press, one byte: 0 to 9 a refusal by its code, then
// Started (the caller applies the press) and Queued.
struct PressResult {
  static constexpr uint8_t Started = 10;
  static constexpr uint8_t Queued = 11;

  uint8_t code = Started;

  static PressResult refused(combat::Refusal r) { return {static_cast<uint8_t>(r.reason)}; }
  bool started() const { return code == Started; }
  bool queued() const { return code == Queued; }
  // The refusal, or none for Started and Queued.
  std::optional<combat::Refusal> refusal() const {
    if (code >= combat::Refusal::count) return std::nullopt;
    return combat::Refusal(static_cast<combat::Refusal::Reason>(code));
  }

  friend bool operator==(PressResult, PressResult) = default;
};

// What one action slot shows. Fields a kind does not use carry no meaning.
struct SlotState {
  enum Kind : uint32_t {
    Cooldown = 0,     // value: target distance (0 without one); left, total: seconds
    CooldownFar = 1,  // as Cooldown, with a known target beyond the ability's range
    Ready = 2,
    OutOfRange = 3,   // value: target distance
    TooClose = 4,
    NotFacing = 5,
    NeedsTarget = 6,
    Unmet = 7,
    Gcd = 9,          // value: remaining fraction, 0 to 1
    Locked = 10,      // value: seconds until the unit can act again
  };

  Kind kind = Ready;
  float value = 0.0f;
  float left = 0.0f;
  float total = 0.0f;

  friend bool operator==(const SlotState&, const SlotState&) = default;
};

// What one step of the bar reports: a queued press that has just started,
// and a local channel that was just cut short.
struct Stepped {
  std::optional<std::size_t> started;
  std::optional<std::size_t> interrupted;
};

struct Bar {
  combat::Combatant unit;
  std::optional<std::size_t> queued;
  // Slot and time of the last local channel cut short; the HUD shows it for a
  // moment. Every started press clears it.
  std::optional<std::pair<std::size_t, float>> interrupted;
  combat::Catalog catalog;
  // Per slot, the time the slot's most recent long cooldown ran out.
  std::vector<std::optional<float>> ready;

  Bar() : Bar(combat::Catalog::builtin(), 0) {}
  // A fresh unit (team 0) of class min(class, last class), every slot ready.
  Bar(combat::Catalog catalog, std::size_t class_index);

  // Installs `next`, keeping cooldowns, health, channel and auras when the
  // class stays the same and exists in it; otherwise starts a fresh bar.
  void set_catalog(combat::Catalog next, std::size_t class_index);
  // A fresh unit of the same class and catalog: full health, every slot
  // ready, nothing running, no queued press. A new unit on the server (a
  // welcome) starts from here, whatever the old one was doing.
  void restart();

  std::size_t slot_count() const { return unit.cooldowns.size(); }
  // The ability of `slot`; a slot the catalog does not fill stops the program.
  const combat::AbilityDef& def(std::size_t slot) const;
  // The ability of `slot`, or null.
  const combat::AbilityDef* find(std::size_t slot) const;

  PressResult press(std::size_t slot, float now, const std::optional<combat::TargetInfo>& target,
                    std::optional<float> busy, bool moving, float queue_window);
  // Once per frame after the presses: cuts or ends the channel, drops spent
  // auras, sets ready marks and fires a queued press that has come due.
  Stepped update(float now, const std::optional<combat::TargetInfo>& target,
                 std::optional<float> busy, bool moving);
  SlotState state(std::size_t slot, float now, const std::optional<combat::TargetInfo>& target,
                  std::optional<float> busy) const;
  // The tooltip's stats line, e.g. "25 m · 12 s cooldown".
  std::string stats(std::size_t slot) const;
  // Remaining fraction of the global cooldown, 0 to 1.
  float gcd_left(float now) const;
  // The server reports the end of the unit's channel of `slot`.
  void channel_ended(std::size_t slot, bool interrupted, float now);

 private:
  void start(std::size_t slot, const combat::AbilityDef& ability, float now);
  void refund(std::size_t slot, float now);
};

// Installs the catalog text the server sent: parses it with the server's own
// reader and hands it to the bar under the class `class_id` names (the bar's
// current class when no id is given or the catalog does not know it). On a
// text that does not read, the bar keeps its catalog and the error is
// returned.
tl::expected<void, std::string> apply_catalog(Bar& bar, std::string_view text,
                                              std::optional<std::string_view> class_id);

}  // namespace abilities
