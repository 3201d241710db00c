#include "game/player_state.hpp"

#include "base/record.hpp"

namespace movement {

void MoveKeys::encode(wire::Writer& w) const { wire::put(w, *this); }

MoveKeys MoveKeys::decode(wire::Reader& r) { return wire::read_record<MoveKeys>(r); }

}  // namespace movement

namespace player {

void Rush::encode(wire::Writer& w) const { wire::put(w, *this); }

Rush Rush::decode(wire::Reader& r) { return wire::read_record<Rush>(r); }

void MoveInput::encode(wire::Writer& w) const { wire::put(w, *this); }

MoveInput MoveInput::decode(wire::Reader& r) { return wire::read_record<MoveInput>(r); }

void Climb::encode(wire::Writer& w) const { wire::put(w, *this); }

Climb Climb::decode(wire::Reader& r) { return wire::read_record<Climb>(r); }

PlayerState PlayerState::fresh(glm::vec3 position, float yaw) {
  PlayerState s;
  s.position = position;
  s.yaw = yaw;
  return s;
}

void PlayerState::encode(wire::Writer& w) const { wire::put(w, *this); }

PlayerState PlayerState::decode(wire::Reader& r) { return wire::read_record<PlayerState>(r); }

std::string_view ChargeEnd::name() const {
  switch (reason) {
    case Arrived: return "Arrived";
    case Wall: return "Wall";
    case Ledge: return "Ledge";
    case Water: return "Water";
    case Timeout: return "Timeout";
    case Stunned: return "Stunned";
    case TargetLost: return "TargetLost";
  }
  return "Unknown";
}

std::string_view ChargeEnd::text() const {
  switch (reason) {
    case Arrived: return "arrived";
    case Wall: return "wall";
    case Ledge: return "ledge";
    case Water: return "water";
    case Timeout: return "timeout";
    case Stunned: return "stunned";
    case TargetLost: return "target lost";
  }
  return "unknown";
}

void ChargeEnd::encode(wire::Writer& w) const { w.variant(reason); }

ChargeEnd ChargeEnd::decode(wire::Reader& r) {
  const uint32_t n = r.variant(count);
  return r.ok() ? ChargeEnd(static_cast<Reason>(n)) : ChargeEnd();
}

}  // namespace player
