// The combat step: respawns, aura expiry, channels (pass 1), then auto attacks
// (pass 2).

#include <algorithm>

#include "game/combat.hpp"

namespace combat {

namespace {

bool requires_missing_health(const AbilityDef& a) {
  return std::find(a.requires_.begin(), a.requires_.end(), Condition::MissingHealth) !=
         a.requires_.end();
}

}  // namespace

void Combat::update(float now, float dt, const World& world, Events& events) {
  // Each pass walks the ids present at its start. Effects change other units
  // while a pass runs, so a pass holds no reference into the map across them
  // and looks each unit up afresh.
  std::vector<uint64_t> ids;
  ids.reserve(combatants.size());
  for (const auto& entry : combatants) ids.push_back(entry.first);

  for (const uint64_t id : ids) respawn_and_channel(id, now, dt, world, events);
  for (const uint64_t id : ids) swing(id, now, world, events);
}

void Combat::respawn_and_channel(uint64_t unit, float now, float dt, const World& world,
                                 Events& events) {
  Combatant* c = find(unit);
  if (!c) return;

  if (c->down && now >= *c->down) {
    *c = Combatant::fresh(catalog, c->class_index, c->team);
    events.push_back(Event::Up{unit});
    return;
  }

  // Auras that ran out go, each with its event, in list order.
  for (const Aura& a : c->auras) {
    if (a.until <= now) events.push_back(Event::AuraOff{unit, a.kind});
  }
  std::erase_if(c->auras, [now](const Aura& a) { return a.until <= now; });

  if (!c->channel) return;
  if (world.moved(unit) || c->locked(now)) {
    interrupt(unit, *c, now, events);
    return;
  }
  // A channel whose slot no longer holds a channelled ability (after a
  // catalog change) waits for moving, an aura, a hit or death to end it.
  const AbilityDef* ability = catalog.slot(c->class_index, c->channel->slot);
  const CastTime::Channel* cast = ability ? ability->cast.channel() : nullptr;
  if (!cast) return;

  const Channel channel = *c->channel;
  const float lo = std::max(now - dt, channel.started);
  const float hi = std::min(now, channel.ends);
  if (hi > lo) {
    const float scale = (hi - lo) / cast->seconds;
    for (const Effect& e : ability->effects) {
      apply(e, unit, channel.target, scale, Source::ability(channel.slot), now, events);
    }
  }

  // The effects may have cut the channel short or put the unit down already.
  c = find(unit);
  if (!c || !c->channel) return;
  const bool full = requires_missing_health(*ability) && c->hp >= c->max_hp;
  if (full || now >= c->channel->ends) {
    c->channel.reset();
    events.push_back(Event::ChannelEnd{unit, channel.slot, false});
  }
}

void Combat::swing(uint64_t unit, float now, const World& world, Events& events) {
  Combatant* c = find(unit);
  if (!c || !c->attacking) return;

  const std::optional<uint64_t> target = world.target(unit);
  const std::optional<TargetInfo> info =
      target ? target_info(unit, *target, world) : std::nullopt;
  if (!info || info->ally || !info->alive || c->down) {
    set_attacking(unit, false, events);
    return;
  }

  const ClassDef* cls = class_of(*c);
  if (!cls || !cls->auto_attack) return;
  const AutoAttack& aa = *cls->auto_attack;
  if (info->in_front && info->distance <= aa.range && now >= c->swing_at && !c->locked(now)) {
    c->swing_at = now + aa.every;
    damage(unit, *target, aa.damage, Source::auto_attack(), now, events);
  }
}

}  // namespace combat
