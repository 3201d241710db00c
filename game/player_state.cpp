#include "game/player_state.hpp"

namespace movement {

void MoveKeys::encode(wire::Writer& w) const {
  w.boolean(forward);
  w.boolean(back);
  w.boolean(left);
  w.boolean(right);
}

MoveKeys MoveKeys::decode(wire::Reader& r) {
  MoveKeys k;
  k.forward = r.boolean();
  k.back = r.boolean();
  k.left = r.boolean();
  k.right = r.boolean();
  return r.ok() ? k : MoveKeys{};
}

}  // namespace movement

namespace player {

void Rush::encode(wire::Writer& w) const {
  w.vec3(target);
  w.f32(speed);
  w.f32(stop_distance);
}

Rush Rush::decode(wire::Reader& r) {
  Rush rush;
  rush.target = r.vec3();
  rush.speed = r.f32();
  rush.stop_distance = r.f32();
  return r.ok() ? rush : Rush{};
}

void MoveInput::encode(wire::Writer& w) const {
  keys.encode(w);
  w.f32(yaw);
  w.boolean(jump);
  w.boolean(rise);
  w.boolean(dive);
  w.f32(pitch);
  w.option(rush, [](wire::Writer& out, const Rush& v) { v.encode(out); });
}

MoveInput MoveInput::decode(wire::Reader& r) {
  MoveInput in;
  in.keys = MoveKeys::decode(r);
  in.yaw = r.f32();
  in.jump = r.boolean();
  in.rise = r.boolean();
  in.dive = r.boolean();
  in.pitch = r.f32();
  in.rush = r.option<Rush>(Rush::decode);
  return r.ok() ? in : MoveInput{};
}

void Climb::encode(wire::Writer& w) const {
  w.vec3(from);
  w.vec3(to);
  w.f32(elapsed);
  w.f32(duration);
}

Climb Climb::decode(wire::Reader& r) {
  Climb c;
  c.from = r.vec3();
  c.to = r.vec3();
  c.elapsed = r.f32();
  c.duration = r.f32();
  return r.ok() ? c : Climb{};
}

PlayerState PlayerState::fresh(glm::vec3 position, float yaw) {
  PlayerState s;
  s.position = position;
  s.yaw = yaw;
  return s;
}

void PlayerState::encode(wire::Writer& w) const {
  w.vec3(position);
  w.vec3(velocity);
  w.f32(yaw);
  w.boolean(grounded);
  w.f32(air_time);
  w.f32(jump_timer);
  w.boolean(swimming);
  w.f32(depth);
  w.f32(splash);
  w.option(climb, [](wire::Writer& out, const Climb& v) { v.encode(out); });
}

PlayerState PlayerState::decode(wire::Reader& r) {
  PlayerState s;
  s.position = r.vec3();
  s.velocity = r.vec3();
  s.yaw = r.f32();
  s.grounded = r.boolean();
  s.air_time = r.f32();
  s.jump_timer = r.f32();
  s.swimming = r.boolean();
  s.depth = r.f32();
  s.splash = r.f32();
  s.climb = r.option<Climb>(Climb::decode);
  return r.ok() ? s : PlayerState{};
}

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
