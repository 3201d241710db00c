#pragma once
// The records that carry a player's movement: the held keys and one step's
// input (MoveKeys, MoveInput, Rush), the whole movement state (PlayerState,
// Climb) and why a charge's forced move ended (ChargeEnd). Plain values used
// alike by the movement step, the client's prediction and the messages.
//
// Byte forms are the fields in order with nothing between them; decoders take
// floats as they come (NaN and infinities included) and fail only on missing
// bytes, a boolean or option byte other than 0 or 1, or an unknown ChargeEnd.
//
// Coordinates are metres, y up; a yaw is radians about y, 0 facing +z.

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include <glm/vec3.hpp>

#include "base/wire.hpp"
#include "base/wire_enum.hpp"

namespace movement {

// The movement keys held during a step. Opposite keys cancel.
struct MoveKeys {
  bool forward = false;
  bool back = false;
  bool left = false;
  bool right = false;

  static auto tie(auto& m) { return std::tie(m.forward, m.back, m.left, m.right); }
  void encode(wire::Writer& w) const;  // 4 bytes
  static MoveKeys decode(wire::Reader& r);

  bool operator==(const MoveKeys&) const = default;
};

}  // namespace movement

namespace player {

using movement::MoveKeys;

// A forced straight move on land toward a point (a charge).
struct Rush {
  glm::vec3 target{0.0f};     // only x and z are used
  float speed = 0.0f;         // m/s, horizontal
  float stop_distance = 0.0f; // m short of the target (horizontal) where the move ends

  static auto tie(auto& m) { return std::tie(m.target, m.speed, m.stop_distance); }
  void encode(wire::Writer& w) const;  // 20 bytes
  static Rush decode(wire::Reader& r);

  bool operator==(const Rush&) const = default;
};

// One step's input.
struct MoveInput {
  MoveKeys keys;
  float yaw = 0.0f;           // the facing wanted for this step
  bool jump = false;          // the jump key went down in this step
  bool rise = false;          // rise held: swim up; while swimming, ask for a ledge climb
  bool dive = false;          // dive held: swim down
  float pitch = 0.0f;         // camera pitch; positive dives when swimming forward
  std::optional<Rush> rush;   // replaces keys, jump and gravity for this step

  static auto tie(auto& m) {
    return std::tie(m.keys, m.yaw, m.jump, m.rise, m.dive, m.pitch, m.rush);
  }
  void encode(wire::Writer& w) const;  // 16 bytes, 36 with a rush
  static MoveInput decode(wire::Reader& r);

  bool operator==(const MoveInput&) const = default;
};

// A ledge climb in progress.
struct Climb {
  glm::vec3 from{0.0f};   // capsule centre where the climb began
  glm::vec3 to{0.0f};     // capsule centre on the ledge where it ends
  float elapsed = 0.0f;   // s since the climb began
  float duration = 0.0f;  // s, at least 0.05

  static auto tie(auto& m) { return std::tie(m.from, m.to, m.elapsed, m.duration); }
  void encode(wire::Writer& w) const;  // 32 bytes
  static Climb decode(wire::Reader& r);

  bool operator==(const Climb&) const = default;
};

// One player's whole movement state. A default value is the fresh state at
// the origin.
struct PlayerState {
  glm::vec3 position{0.0f};   // capsule centre; the feet are 1.125 m below
  glm::vec3 velocity{0.0f};   // m/s at the end of the step
  float yaw = 0.0f;
  bool grounded = false;
  float air_time = 0.0f;      // s since last grounded
  float jump_timer = 0.0f;    // s left in the jump buffer
  bool swimming = false;
  float depth = 0.0f;         // m of the feet below the water surface, 0 out of water
  float splash = 0.0f;        // m/s when the feet went under the surface in this step, else 0
  std::optional<Climb> climb; // while present, the step only advances it

  // The state a player starts from: `position` and `yaw` set, every other
  // number 0, both flags false, no climb.
  static PlayerState fresh(glm::vec3 position, float yaw = 0.0f);

  static auto tie(auto& m) {
    return std::tie(m.position, m.velocity, m.yaw, m.grounded, m.air_time, m.jump_timer,
                    m.swimming, m.depth, m.splash, m.climb);
  }
  void encode(wire::Writer& w) const;  // 47 bytes, 79 with a climb
  static PlayerState decode(wire::Reader& r);

  bool operator==(const PlayerState&) const = default;
};

// Why a charge's forced move ended. Written `ChargeEnd::Wall`; travels as its
// variant number (one byte, 0 to 6).
struct ChargeEnd {
  enum Reason : uint8_t {
    Arrived,     // reached its stop point short of the target
    Wall,        // an obstacle held it up on the ground
    Ledge,       // left the ground
    Water,       // swims or climbs
    Timeout,     // ran out of time
    Stunned,     // the charger was stunned
    TargetLost,  // the target can no longer be followed
  };
  static constexpr auto names = wire::enum_names<Reason>(
      "Arrived", "Wall", "Ledge", "Water", "Timeout", "Stunned", "TargetLost");
  static constexpr auto words = wire::enum_names<Reason>(
      "arrived", "wall", "ledge", "water", "timeout", "stunned", "target lost");
  static constexpr uint32_t count = wire::enumerator_count<Reason>;

  Reason reason = Arrived;

  constexpr ChargeEnd() = default;
  constexpr ChargeEnd(Reason r) : reason(r) {}  // NOLINT: a reason is a charge end

  // The text form: the variant name, "Arrived" ... "TargetLost".
  std::string_view name() const { return names[reason]; }
  // The words logs and players read: "arrived" ... "target lost".
  std::string_view text() const { return words[reason]; }

  void encode(wire::Writer& w) const;
  static ChargeEnd decode(wire::Reader& r);

  friend constexpr bool operator==(ChargeEnd, ChargeEnd) = default;
};

}  // namespace player
