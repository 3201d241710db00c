// Drives the combat rules with the shipped catalog from a script of bytes:
// joins, leaves, casts with any slot and target, effects with any numbers
// (NaN and infinities included), charges, restraint, catalog swaps and steps.
// Nothing may crash, and the state must stay well formed: every class index
// names a class and every unit has one cooldown per slot of its class.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>

#include "game/combat.hpp"
#include "game/tests/fake_world.hpp"

namespace {

// Hands out the input byte by byte. Past the end it yields zeros, so an operation that starts on
// the last byte still gets all its operands.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool more() const { return pos_ < size_; }
  uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
  // Assembles the bits little-endian, so the bytes 00 00 80 3f give 1.0. Any bit pattern can come
  // out, which is how NaN and infinities get in.
  float f32() {
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(u8()) << (8 * i);
    return std::bit_cast<float>(bits);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

using ScriptWorld = combat_fake::FakeWorld;

// Built once and shared by all inputs of the process, so callers that want changes work on a copy.
const combat::Catalog& shipped() {
  static const combat::Catalog catalog = combat::Catalog::builtin();
  return catalog;
}

// The shipped catalog with a second class, so swaps move units between class
// lists of different lengths.
combat::Catalog two_classes() {
  combat::Catalog c = shipped();
  c.classes.push_back(combat::ClassDef{"scout", "Scout", 60.0f, {"grit", "stun"}, std::nullopt});
  return c;
}

// Runs after each operation, so a broken state is caught at the step that caused it. With an empty
// catalog no class index could be valid, so nothing is checked then.
void check_state(const combat::Combat& combat) {
  for (const auto& [id, c] : combat.combatants) {
    if (combat.catalog.classes.empty()) continue;
    // This has to come before the cooldown check, which indexes `classes` with the same value.
    if (c.class_index >= combat.catalog.classes.size()) __builtin_trap();
    if (c.cooldowns.size() != combat.catalog.classes[c.class_index].abilities.size()) {
      __builtin_trap();
    }
  }
}

}  // namespace

// Each round takes one byte modulo 14 to pick an operation, which then reads its own operands. The
// cap of 2000 operations bounds the time spent on a long input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  combat::Combat combat{shipped(), {}, 1.0f, 10.0f};
  ScriptWorld world;
  combat::Events events;
  int step = 0;
  // Only ids 0 to 5 exist, so operations keep hitting the same few units, including ones that
  // never joined or have left.
  const auto unit = [&] { return static_cast<uint64_t>(in.u8() % 6); };
  // A remainder of 6 means no target: 13 gives none, 14 gives unit 0.
  const auto opt_unit = [&]() -> std::optional<uint64_t> {
    const uint8_t b = in.u8();
    return b % 7 == 6 ? std::nullopt : std::optional<uint64_t>(b % 7);
  };
  // Time is counted in steps of 1/60 s and `step` only grows, so the clock never runs backwards.
  const auto now = [&] { return static_cast<float>(step) * (1.0f / 60.0f); };

  for (int ops = 0; in.more() && ops < 2000; ++ops) {
    switch (in.u8() % 14) {
      case 0: combat.join(unit(), in.u8() % 3, in.u8() % 2); break;
      case 1: combat.leave(unit()); break;
      case 2: {
        ScriptWorld::Unit& u = world.units[unit()];
        u.feet = {in.f32(), in.f32(), in.f32()};
        u.yaw = in.f32();
        u.moved = in.u8() & 1;
        u.target = opt_unit();
        break;
      }
      // Removes the unit from the world only. Its combatant stays, so the rules also meet units
      // the world doesn't know.
      case 3: world.units.erase(unit()); break;
      case 4: {
        const uint64_t caster = unit();
        // Not reduced to the class's slot count, so casts with slots far out of range occur too.
        const std::size_t slot = in.u8();
        const auto target = opt_unit();
        (void)combat.cast(caster, slot, target, now(), in.u8() & 1, world, events);
        break;
      }
      case 5: {
        const auto effect = [&]() -> combat::Effect {
          switch (in.u8() % 4) {
            case 0: return {combat::Effect::Damage{in.f32(), combat::Who(in.u8() % 2)}};
            case 1: return {combat::Effect::Heal{in.f32(), (in.u8() & 1) != 0, combat::Who(in.u8() % 2)}};
            case 2: return {combat::Effect::Aura{combat::AuraKind::Stun, in.f32(), combat::Who(in.u8() % 2)}};
            default: return {combat::Effect::Charge{in.f32(), in.f32()}};
          }
        }();
        const uint64_t caster = unit();
        // Applies the effect directly instead of through `cast`, so its numbers come from the
        // script and not from the catalog.
        combat.apply(effect, caster, opt_unit(), in.f32(), combat::Source::ability(in.u8()), now(), events);
        break;
      }
      case 6: combat.damage(unit(), unit(), in.f32(), combat::Source::auto_attack(), now(), events); break;
      case 7: combat.set_attacking(unit(), in.u8() & 1, events); break;
      case 8: combat.end_charge(unit(), player::ChargeEnd(static_cast<player::ChargeEnd::Reason>(in.u8() % 7)), events); break;
      case 9: {
        player::MoveInput input;
        input.keys.forward = true;
        combat.restrain(unit(), now(), input);
        break;
      }
      case 10:
        (void)combat.charge_input(unit(), now(), [&](uint64_t id) { return world.feet(id); }, events);
        break;
      // Swaps the catalog while units are joined; the empty one leaves them without any class to
      // belong to.
      case 11: {
        const uint8_t which = in.u8() % 3;
        combat.set_catalog(which == 0 ? shipped() : which == 1 ? two_classes() : combat::Catalog{});
        break;
      }
      // Jumps the clock ahead and then takes the normal step as well: a byte of 58 moves it 60
      // steps, one second, while `update` is still told 1/60 s passed.
      case 12: step += 1 + in.u8(); [[fallthrough]];
      default:
        ++step;
        combat.update(now(), 1.0f / 60.0f, world, events);
        break;
    }
    check_state(combat);
    // Keeps memory bounded over a long script; only events since the last clear reach the text
    // conversion at the end.
    if (events.size() > 4096) events.clear();
  }
  for (const combat::Event& e : events) (void)combat::to_text(e);
  return 0;
}
