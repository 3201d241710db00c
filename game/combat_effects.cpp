// Effects, damage and death; charges and restraint.

#include <algorithm>
#include <variant>

#include "base/overloaded.hpp"
#include "game/combat.hpp"

namespace combat {

namespace {

// Carries out ability effects on combatants and reports the results in the caller's event list. An
// effect goes from `apply` to its caster or target, where damage and auras can cut a running
// channel through `interrupt`. A charge is only recorded by `apply`; `charge_input` later turns it
// into a rush, or closes it through `end_charge`. Units are looked up by id, and one that isn't
// found is skipped.
std::optional<uint64_t> receiver(Who to, uint64_t caster, std::optional<uint64_t> target) {
  return to == Who::Caster ? std::optional<uint64_t>(caster) : target;
}

}  // namespace

// ---------------------------------------------------------------------------
// Effects, damage and death
// ---------------------------------------------------------------------------

void Combat::interrupt(uint64_t unit, Combatant& c, float now, Events& events) {
  // The caller must have checked that a channel is running. Its slot is copied out first because
  // the reset destroys it.
  const uint8_t slot = c.channel->slot;
  c.channel.reset();
  // Only the slot comes back; the global cooldown keeps running.
  if (catalog.rules.refund_cooldown_on_cancel && slot < c.cooldowns.size()) c.cooldowns[slot] = now;
  events.push_back(Event::ChannelEnd{unit, slot, true});
}

// `scale` is the share of the full amount to deal: a 2 s channel stepped over 0.5 s passes 0.25,
// so 40 damage lands as 10. Auras and charges ignore it.
void Combat::apply(const Effect& effect, uint64_t caster, std::optional<uint64_t> target,
                   float scale, Source source, float now, Events& events) {
  std::visit(
      Overloaded{
          [&](const Effect::Damage& e) {
            if (const auto to = receiver(e.to, caster, target)) {
              damage(caster, *to, e.amount * scale, source, now, events);
            }
          },
          [&](const Effect::Heal& e) {
            const auto to = receiver(e.to, caster, target);
            Combatant* r = to ? find(*to) : nullptr;
            if (!r || r->down) return;
            const float value = (e.percent ? e.amount * r->max_hp / 100.0f : e.amount) * scale;
            // Capped at the missing health: at 245 of 250, a heal of 20 gains 5. At full health
            // the gain is 0 and no event is sent.
            const float gain = std::min(value, r->max_hp - r->hp);
            r->hp += gain;
            if (gain > 0.0f) events.push_back(Event::Heal{caster, *to, gain, source});
          },
          [&](const Effect::Aura& e) {
            const auto to = receiver(e.to, caster, target);
            Combatant* r = to ? find(*to) : nullptr;
            if (!r || r->down) return;
            // A new aura replaces one of its kind, silently.
            std::erase_if(r->auras, [&](const Aura& a) { return a.kind == e.aura; });
            r->auras.push_back(Aura{caster, now + e.seconds, e.aura});
            events.push_back(Event::AuraOn{*to, e.aura, e.seconds, caster});
            // Every aura kind cuts a channel, including one the channel put on its own caster, so
            // `respawn_and_channel` must look the unit up again after its effects.
            if (r->channel) interrupt(*to, *r, now, events);
          },
          [&](const Effect::Charge& e) {
            Combatant* c = find(caster);
            if (!c || !target) return;
            c->charging = Charging{*target, e.speed, e.stop, now + charge_seconds};
          },
      },
      effect.kind);
}

void Combat::damage(uint64_t by, uint64_t target, float amount, Source source, float now,
                    Events& events) {
  Combatant* t = find(target);
  if (!t || t->down) return;
  // Capped at the health left, so a hit of 30 on 12 health reports 12 and leaves exactly 0.
  const float hit = std::min(amount, t->hp);
  t->hp -= hit;
  events.push_back(Event::Damage{by, target, hit, source});
  // A hit of 0 leaves the channel running. A killing hit is handled below instead, without a
  // ChannelEnd or a cooldown refund.
  if (hit > 0.0f && t->hp > 0.0f && t->channel) interrupt(target, *t, now, events);
  if (t->hp <= 0.0f) {
    // Cooldowns, the charge and the auto-attack flag stay: the charge input
    // and the step end those of a down unit.
    t->down = now + catalog.rules.respawn_seconds;
    t->channel.reset();
    t->auras.clear();
    events.push_back(Event::Down{target});
  }
}

// ---------------------------------------------------------------------------
// Charges and restraint
// ---------------------------------------------------------------------------

void Combat::end_charge(uint64_t unit, player::ChargeEnd reason, Events& events) {
  Combatant* c = find(unit);
  // A repeated call finds no charge and reports nothing.
  if (!c || !c->charging) return;
  c->charging.reset();
  events.push_back(Event::ChargeEnd{unit, reason});
}

void Combat::restrain(uint64_t unit, float now, player::MoveInput& input) const {
  const Combatant* c = find(unit);
  if (!c || c->can_move(now)) return;
  input.keys = {};
  input.jump = false;
  input.rise = false;
  input.dive = false;
  input.rush.reset();
}

std::optional<player::Rush> Combat::charge_input(uint64_t unit, float now,
                                                 const PositionLookup& positions, Events& events) {
  const Combatant* c = find(unit);
  if (!c || !c->charging) return std::nullopt;
  const Charging charge = *c->charging;
  // Asked anew on each call, so the rush follows a moving target.
  const std::optional<glm::vec3> at = positions(charge.target);
  const Combatant* t = find(charge.target);

  std::optional<player::ChargeEnd> end;
  // The first matching reason wins: a charger that is down reports TargetLost even if it also
  // can't move or its time has run out.
  if (!at || !t || t->down || c->down) {
    end = player::ChargeEnd::TargetLost;
  } else if (!c->can_move(now)) {
    end = player::ChargeEnd::Stunned;
  } else if (now >= charge.until) {
    end = player::ChargeEnd::Timeout;
  }
  if (end) {
    end_charge(unit, *end, events);
    return std::nullopt;
  }
  return player::Rush{.target = *at, .speed = charge.speed, .stop_distance = charge.stop};
}

}  // namespace combat
