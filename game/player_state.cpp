/*
 * Turns the movement records into bytes and back by handing each one whole to the wire layer, so
 * the order of the fields is settled where a record is declared, not here. ChargeEnd has no field
 * tuple and goes through the enum calls instead.
 */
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

void ChargeEnd::encode(wire::Writer& w) const { wire::put_enum(w, reason); }

// The Reason that was read becomes a ChargeEnd through its implicit constructor.
ChargeEnd ChargeEnd::decode(wire::Reader& r) { return wire::get_enum<Reason>(r); }

}  // namespace player
