// The fight in the client. Sections:
//   [scene]    Scene lookups, names for the combat log
//   [server]   combat events, refusals, chat lines, pings, notices
//   [local]    a started press, chat keys, target measure, picking
//   [frame]    targeting and presses once per frame

#include "client/fight.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <glm/geometric.hpp>

#include "base/decimal.hpp"
#include "base/overloaded.hpp"
#include "client/drivers.hpp"
#include "client/hud/layout.hpp"
#include "game/player.hpp"

namespace client {

using combat::Event;

// Rounds and then clamps, because converting a float outside the uint32_t range is undefined. The
// negated test sends NaN to 0 along with negatives; 0.4 gives 0 and 2.5 gives 3.
uint32_t whole(float amount) {
  const float r = std::round(amount);
  if (!(r > 0.0f)) return 0;
  if (r >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(r);
}

// ---------------------------------------------------------------------------
// [scene]
// ---------------------------------------------------------------------------

std::optional<uint64_t> Scene::me() const {
  // There is no own id until the session is welcomed, so before that no event counts as the own
  // player's.
  return session && session->welcomed() ? session->id : std::nullopt;
}

// Offline play falls back to Blue, so team comparisons have a side to work with.
net::Team Scene::team() const { return session ? session->team : net::Team::Blue; }

// The state holds the capsule's centre, while other players are stored by their feet; distances
// must compare feet with feet.
glm::vec3 Scene::own_feet() const {
  return state.position - glm::vec3{0.0f, player::feet_below_center, 0.0f};
}

// The pointer leads into scene.others and is good only until that list changes. Null means the
// player isn't drawn now, even if the session still lists them as a member.
const Other* Scene::other(uint64_t id) const {
  for (const Other& o : others) {
    if (o.id == id) return &o;
  }
  return nullptr;
}

const online::Member* Scene::member(uint64_t id) const {
  return session ? session->member(id) : nullptr;
}

namespace {

// The game's answers to the combat log.
class Names final : public combat_log::Names {
 public:
  // Keeps references to both arguments, so it must not outlive them; Fight::event builds one on
  // the stack for each event.
  Names(const abilities::Bar& bar, const Scene& scene) : bar_(bar), scene_(scene) {}

  std::string aura(combat::AuraKind kind) const override {
    return bar_.catalog.aura_look(kind).name;
  }
  std::string name(uint64_t id) const override {
    const online::Member* m = scene_.member(id);
    return m ? m->name : std::string("someone");
  }
  // Null when the caster's class can't be told, which is the case for a player who is neither the
  // own one nor drawn.
  const combat::AbilityDef* ability(uint64_t caster, uint8_t slot) const override {
    const std::optional<std::size_t> cls = class_of(bar_, scene_, caster);
    return cls ? bar_.catalog.slot(*cls, slot) : nullptr;
  }

  // The caster's class: the bar's for the own player while welcomed, else the
  // drawn player's.
  static std::optional<std::size_t> class_of(const abilities::Bar& bar, const Scene& scene,
                                             uint64_t caster) {
    if (scene.me() == caster) return bar.unit.class_index;
    if (const Other* o = scene.other(caster)) return o->class_index;
    return std::nullopt;
  }

 private:
  const abilities::Bar& bar_;
  const Scene& scene_;
};

// Arrival has no text because it isn't an error; the ChargeEnd handler skips the error line for
// it.
std::string_view charge_error(player::ChargeEnd reason) {
  switch (reason.reason) {
    case player::ChargeEnd::Arrived: return "";
    case player::ChargeEnd::Wall: return "Charge stopped: blocked";
    case player::ChargeEnd::Ledge: return "Charge stopped: ledge";
    case player::ChargeEnd::Water: return "Charge stopped: water";
    case player::ChargeEnd::Timeout: return "Charge stopped: too slow";
    case player::ChargeEnd::Stunned: return "Charge stopped: stunned";
    case player::ChargeEnd::TargetLost: return "Charge stopped: target lost";
  }
  return "";
}

// A sound of another player, placed by distance and by side as the camera
// sees it; none when that player is not drawn.
std::optional<Sound> heard(const Scene& scene, uint64_t player, std::string name) {
  const Other* o = scene.other(player);
  if (!o) return std::nullopt;
  const float distance = glm::distance(scene.own_feet(), o->feet);
  const glm::vec3 e = o->feet - scene.eye;
  const float length = glm::length(e);
  float pan = 0.0f;
  // Pan is the direction from the eye measured along the camera's sideways axis, from -1 to 1: at
  // yaw 0 a player straight along +x gives 1. Within 0.5 of the eye the direction would jump
  // about, so the sound stays centred. Loudness distance is taken from the own feet instead.
  if (length > 0.5f) {
    pan = (e.x / length) * std::cos(scene.camera_yaw) - (e.z / length) * std::sin(scene.camera_yaw);
  }
  return Sound{Sound::Heard, std::move(name), false, distance, pan};
}

// control picks the kind of mark: true for auras, false for channels, none for both.
void remove_marks(std::vector<Mark>& marks, uint64_t player, std::optional<bool> control) {
  std::erase_if(marks, [&](const Mark& m) {
    return m.player == player && (!control || m.control == *control);
  });
}

std::string point_text(glm::vec3 p) { return fmt::format("[{:.2f}, {:.2f}, {:.2f}]", p.x, p.y, p.z); }

}  // namespace

// ---------------------------------------------------------------------------
// [server]
// ---------------------------------------------------------------------------

void Fight::event(const Event& e, const Scene& scene) {
  const float now = scene.now;
  const std::optional<uint64_t> me = scene.me();
  auto is_me = [&](uint64_t id) { return me && *me == id; };
  if (tracing) {
    trace.push_back(fmt::format("{:.2f} s: {} (I am {})\n", now, combat::to_text(e),
                                me ? fmt::format("Some({})", *me) : std::string("None")));
  }
  const Names names(bar, scene);
  // The log must take the event before the handlers run, since the Down handler reads the log's
  // newest line to recognise an own kill.
  log.add(e, names, me, now);

  std::visit(
      Overloaded{
          [&](const Event::Used& u) {
            const std::optional<std::size_t> cls = Names::class_of(bar, scene, u.by);
            if (!cls) return;
            const combat::AbilityDef* a = bar.catalog.slot(*cls, u.slot);
            // Own uses stop here because used() has already played their press sound when the
            // ability started locally.
            if (!a || is_me(u.by)) return;
            if (const auto* channel = a->cast.channel()) {
              // Dropping the old mark first leaves a player with at most one channel mark, even if
              // a new channel starts before the end of the last was reported.
              remove_marks(marks, u.by, false);
              marks.push_back({a->name, u.by, now, now + channel->seconds, false});
            }
            // An ability aimed at the own player plays as a hit and not a second time as a distant
            // sound.
            if (u.target && is_me(*u.target)) {
              sounds.push_back({Sound::Hit, a->id, true});
            } else if (auto s = heard(scene, u.by, a->id)) {
              sounds.push_back(std::move(*s));
            }
          },
          [&](const Event::Damage& d) {
            const uint32_t n = whole(d.amount);
            const bool swing = d.source.kind == combat::Source::AutoAttack;
            if (is_me(d.target)) {
              // A floater without a target id belongs to the own player; the others carry the id
              // of the player they rise from.
              floaters.push_back({std::nullopt, now, fmt::format("-{}", n), 0xFF6B6B});
              if (swing) sounds.push_back({Sound::Hit, "swing", false});
              return;
            }
            // Swings are white. An ability uses its own colour, and falls back to 0xFFE08A when
            // the caster's class is unknown, the slot has no colour or the hex text doesn't parse.
            uint32_t rgb = 0xFFFFFF;
            if (!swing) {
              rgb = 0xFFE08A;
              if (const auto cls = Names::class_of(bar, scene, d.by)) {
                const combat::AbilityDef* a = bar.catalog.slot(*cls, d.source.slot);
                if (a && a->color) rgb = combat::parse_hex(*a->color).value_or(0xFFE08A);
              }
            }
            floaters.push_back({d.target, now, fmt::format("{}", n), rgb});
            // Only swings sound here; an ability's sound was already made by its Used event.
            if (!swing) return;
            if (is_me(d.by)) {
              swing_at = now;
              sounds.push_back({Sound::Own, "swing"});
            } else if (auto s = heard(scene, d.by, "swing")) {
              sounds.push_back(std::move(*s));
            }
          },
          [&](const Event::Heal& h) {
            const uint32_t n = whole(h.amount);
            // A heal that rounds to nothing, such as 0.4, shows no text, whereas damage of 0.4
            // still shows a 0.
            if (n == 0) return;
            floaters.push_back({is_me(h.target) ? std::nullopt : std::optional(h.target), now,
                                fmt::format("+{}", n), 0x7BE08A});
          },
          [&](const Event::AuraOn& a) {
            if (is_me(a.target)) {
              // An aura of the same kind is replaced, not stacked, so a new application restarts
              // its time. AuraOff can then remove it by kind alone.
              std::erase_if(bar.unit.auras, [&](const combat::Aura& x) { return x.kind == a.kind; });
              bar.unit.auras.push_back({a.by, now + a.seconds, a.kind});
            }
            // All control marks of the target go, whatever their kind, so a player shows only the
            // newest one.
            remove_marks(marks, a.target, true);
            marks.push_back({bar.catalog.aura_look(a.kind).name, a.target, now, now + a.seconds, true});
            cc_at[a.target] = {a.kind, now};
          },
          [&](const Event::AuraOff& a) {
            if (is_me(a.target)) {
              std::erase_if(bar.unit.auras, [&](const combat::Aura& x) { return x.kind == a.kind; });
            }
            remove_marks(marks, a.target, true);
          },
          [&](const Event::ChannelEnd& c) {
            if (!is_me(c.unit)) {
              remove_marks(marks, c.unit, false);
              return;
            }
            // Read before channel_ended changes the bar, so the sound needs a channel that was
            // still running here. If update_abilities already played the interruption and the
            // channel is gone, it isn't heard twice.
            const bool was_channeling = bar.unit.channel.has_value();
            bar.channel_ended(c.slot, c.interrupted, now);
            if (was_channeling && c.interrupted) sounds.push_back({Sound::Interrupted});
          },
          [&](const Event::ChargeEnd& c) {
            if (!is_me(c.unit)) return;
            rush.reset();
            // Takes the locally predicted end and clears it in one step, so it can't be compared
            // with a later charge. The note names the prediction only when it differs from the
            // server's reason.
            const std::optional<player::ChargeEnd> predicted = std::exchange(rush_end, std::nullopt);
            const std::string differs =
                predicted && *predicted != c.reason
                    ? fmt::format(" (predicted {})", predicted->text())
                    : std::string();
            charge_note = Note{fmt::format("ended: {}{}", c.reason.text(), differs), now};
            if (c.reason != player::ChargeEnd::Arrived) {
              error = Note{std::string(charge_error(c.reason)), now};
            }
          },
          [&](const Event::Down& d) {
            down_at[d.unit] = now;
            if (is_me(d.unit)) {
              sounds.push_back({Sound::Died});
            } else if (!log.lines.empty() && log.lines.back().text.starts_with("You killed")) {
              sounds.push_back({Sound::Kill});
            } else if (auto s = heard(scene, d.unit, "death")) {
              sounds.push_back(std::move(*s));
            }
            if (is_me(d.unit)) {
              rush.reset();
              // The respawn time is only an estimate from the rules; the Up event is what clears
              // it. Charge, channel and auras end with death, so none of them keeps running on the
              // bar.
              bar.unit.down = now + bar.catalog.rules.respawn_seconds;
              bar.unit.channel.reset();
              bar.unit.auras.clear();
            }
            // No kind given, so both channel and aura marks disappear from the dead player.
            remove_marks(marks, d.unit, std::nullopt);
          },
          [&](const Event::Up& u) {
            down_at.erase(u.unit);
            if (is_me(u.unit)) bar.unit.down.reset();
          },
          [&](const Event::AutoAttack& a) {
            // The server's word replaces what used() or update_target() assumed locally.
            if (is_me(a.unit)) auto_attack = a.on;
          },
      },
      e.value);
}

void Fight::cast_failed(uint8_t slot, combat::Refusal reason, const Scene& scene) {
  // Takes back what the client assumed when it started the ability: the ability's own cooldown and
  // the shared one end now, and a channel is dropped only if it came from this slot, so an older
  // channel from another slot goes on.
  const float now = scene.now;
  const std::string text(reason.text());
  // The slot comes from a message, so it is checked against each array before indexing; the flash
  // array has its own limit.
  if (slot < bar.unit.cooldowns.size()) {
    const combat::AbilityDef* a = bar.find(slot);
    if (a && a->is_charge()) {
      // The predicted charge must stop too, or the client would go on with a move the server never
      // began.
      rush.reset();
      charge_note = Note{fmt::format("refused by the server: {}", text), now};
    }
    bar.unit.cooldowns[slot] = now;
  }
  bar.unit.gcd_until = now;
  if (bar.unit.channel && bar.unit.channel->slot == slot) bar.unit.channel.reset();
  if (slot < flash_slots) flash.refused[slot] = now;
  error = Note{text, now};
  sounds.push_back({Sound::Refused});
}

void Fight::chat_line(uint64_t from, net::Channel channel, std::string text, const Scene& scene) {
  // A sender missing from the member list still gets a line, under "?" and with the team flag set
  // as for Blue.
  const online::Member* m = scene.member(from);
  chat.push({m ? m->name : std::string("?"), std::move(text), scene.now,
             !m || m->team == net::Team::Blue, channel});
  sounds.push_back({Sound::Chat});
}

void Fight::ping(uint64_t from, net::PingKind kind, glm::vec3 at, const Scene& scene) {
  const online::Member* m = scene.member(from);
  // pings::arrive updates the board, the chat and the line limits, and its result alone decides
  // whether the ping is heard.
  const bool sound = pings::arrive(board, chat, ping_lines, from, m ? m->name : std::string("?"),
                                   kind, at, scene.own_feet(), scene.team() == net::Team::Blue,
                                   scene.now);
  if (sound) sounds.push_back({Sound::Ping, {}, kind == net::PingKind::Warning});
}

void Fight::notice(std::string text, const Scene& scene) {
  // The empty name and missing channel set the line apart from a player's; unlike chat_line, this
  // plays no sound.
  chat.push({"", std::move(text), scene.now, true, std::nullopt});
}

// ---------------------------------------------------------------------------
// [local]
// ---------------------------------------------------------------------------

void Fight::used(std::size_t slot, const Scene& scene) {
  // Runs for an ability started by a press and for a queued one started later by bar.update, so
  // both get the same flash, sound, prediction and message.
  const float now = scene.now;
  if (slot < flash_slots) {
    flash.pressed[slot] = now;
    flash.refused[slot].reset();
  }
  const combat::AbilityDef* a = bar.find(slot);
  if (!a) return;
  sounds.push_back({Sound::Press, a->id});

  // An ability also counts as aimed when it merely requires an enemy target. For the others the
  // selected target is left out of the cast.
  const bool aimed = a->target != combat::Targeting::None ||
                     std::find(a->requires_.begin(), a->requires_.end(),
                               combat::Condition::EnemyTarget) != a->requires_.end();
  const std::optional<uint64_t> aim = aimed ? target : std::nullopt;
  // Assumes that the cast starts auto-attack, without sending a separate message; the server's
  // AutoAttack event can still correct it.
  if (aim && a->target == combat::Targeting::Enemy) auto_attack = true;
  if (aim) {
    for (const combat::Effect& effect : a->effects) {
      if (const auto* charge = effect.as<combat::Effect::Charge>()) {
        // The predicted charge carries its own deadline, charge_seconds from now, so it is bounded
        // even if no ChargeEnd arrives.
        rush = PredictedRush{*aim, charge->speed, charge->stop, now + combat::charge_seconds};
      }
    }
  }
  // Distance and angle to the target as this client sees them at the start. They serve both the
  // charge note and the cast message, and stay empty when the target isn't drawn.
  std::optional<std::array<float, 2>> sight;
  if (aim) {
    if (const Other* o = scene.other(*aim)) {
      const glm::vec3 own = scene.own_feet();
      sight = std::array<float, 2>{glm::distance(own, o->feet),
                                   combat::off_nose(own, scene.state.yaw, o->feet)};
    }
  }
  if (a->is_charge()) {
    charge_note = Note{sight ? fmt::format("started at {} m, {}° off", base::fixed((*sight)[0], 1),
                                         base::fixed((*sight)[1], 0))
                             : std::string("started"),
                       now};
  }
  // Without a session nothing is sent, but the sounds and predictions above still happen.
  if (scene.session) {
    outbox.emplace_back(std::in_place_type<net::ClientMsg::Cast>, static_cast<uint8_t>(slot), aim, 0u, sight);
  }
}

void Fight::chat_key(const chat::Key& key, const Scene& scene) {
  // The key reaches the chat box before the session is checked, so typing works offline too; only
  // a finished message needs a session.
  chat::Outcome out = chat.key(key);
  if (out.kind != chat::Outcome::Message || !scene.session) return;
  // A count below 2 means nobody else is on the team. The hint appears once, and the message is
  // sent all the same.
  if (!out.all && scene.session->count_on(scene.team()) < 2 && !team_hint) {
    chat.push({"", "Only your team sees [Team], and you're alone on it. Press Tab for [All].",
               scene.now, true, std::nullopt});
    team_hint = true;
  }
  outbox.emplace_back(std::in_place_type<net::ClientMsg::Chat>,
                      out.all ? net::Channel::All : net::Channel::Team, std::move(out.text));
}

std::optional<combat::TargetInfo> Fight::target_info(glm::vec3 feet, const Scene& scene) const {
  if (!target) return std::nullopt;
  const Other* o = scene.other(*target);
  if (!o) return std::nullopt;
  // A dead target is still measured, with its alive flag false, so the ability check can tell it
  // from having no target.
  return targeting::measure(feet, scene.state.yaw, o->feet, o->team == scene.team(), o->hp > 0,
                            bar.catalog.rules.front_arc);
}

std::optional<uint64_t> Fight::player_at(float x, float y, const Scene& scene,
                                         const FrameInput& in) const {
  // A name plate under the cursor wins over the bodies behind it. Dead players stay among the
  // candidates below: a click may select them, and the hover code filters them out itself.
  if (auto id = targeting::plate_at(in.plates, x, y)) return id;
  const auto ray = targeting::screen_ray(in.view_proj, scene.eye, x, y, in.width, in.height);
  if (!ray) return std::nullopt;
  std::vector<targeting::PickCandidate> candidates;
  candidates.reserve(scene.others.size());
  for (const Other& o : scene.others) candidates.push_back({o.id, o.feet});
  return targeting::pick(scene.eye, *ray, candidates);
}

// ---------------------------------------------------------------------------
// [frame]
// ---------------------------------------------------------------------------

TargetStep Fight::update_target(const Scene& scene, const FrameInput& in) {
  // Loss of the target, tab and click all settle before the one comparison with sent_target, so a
  // frame sends at most one Target message, and it holds the final choice.
  const float now = scene.now;
  const net::Team team = scene.team();
  TargetStep out;

  // `!tab` asks whether no request is waiting, not whether it is false; the false stored here is a
  // forward step. The driver repeats until a target is found.
  if (in.drivers.tab && !target && now > 2.0f && !tab) tab = false;
  // A player who is no longer drawn can't stay the target; this also makes the later comparison
  // send the cleared target.
  if (target && !scene.other(*target)) target.reset();
  if (in.drivers.face && target) {
    if (const Other* o = scene.other(*target)) {
      const glm::vec3 d = o->feet - in.feet;
      // atan2(x, z) puts yaw 0 along +z, so a target straight along +x gives a quarter turn, about
      // 1.57. Closer than 0.1 there is no usable direction and facing stays unset.
      if (glm::length(d) > 0.1f) out.facing = std::atan2(d.x, d.z);
    }
  }
  if (in.drivers.attack && !attack_driver_done) {
    if (const auto t = drivers::read_number(*in.drivers.attack); t && now - in.drivers.origin >= *t) {
      attack_request = true;
      // Marks the driver as done so that it asks only once; otherwise each later frame would flip
      // auto-attack again.
      attack_driver_done = true;
    }
  }

  if (const std::optional<bool> back = std::exchange(tab, std::nullopt)) {
    std::vector<targeting::Candidate> candidates;
    for (const Other& o : scene.others) {
      if (o.hp == 0) continue;
      const bool seen =
          in.world && targeting::visible(*in.world, scene.eye, in.view_proj,
                                         o.feet + glm::vec3{0.0f, targeting::tab_sight_height, 0.0f},
                                         in.width, in.height);
      candidates.push_back({o.id, glm::distance(o.feet, in.feet), o.team != team, seen});
    }
    target = targeting::tab(candidates, target, *back);
  }

  // Has three states: none leaves auto-attack alone, true asks for it, false stops it. Later steps
  // may overwrite earlier ones.
  std::optional<bool> wish;
  if (const std::optional<Click> c = std::exchange(click, std::nullopt)) {
    // A click that hits nobody keeps the target. One that hits someone stops auto-attack, unless
    // it is a right click on a living enemy, which starts it.
    if (const auto id = player_at(c->x, c->y, scene, in)) {
      target = id;
      const Other* o = scene.other(*id);
      wish = c->right && o && o->team != team && o->hp > 0;
    }
  }
  // A target changed by tab or by loss stops auto-attack, so it doesn't carry over to someone new.
  // This must come before sent_target is updated below.
  if (target != sent_target && !wish) wish = false;

  // Works as a toggle and outranks a click's wish: if auto-attack is on it goes off, whatever the
  // target; if off, it needs a living enemy, else the player gets the error and the refusal sound.
  if (std::exchange(attack_request, false)) {
    const Other* o = target ? scene.other(*target) : nullptr;
    if (o && o->team != team) {
      if (auto_attack) {
        wish = false;
      } else if (o->hp > 0) {
        wish = true;
      } else {
        error = Note{"No enemy targeted", now};
        sounds.push_back({Sound::Refused});
      }
    } else if (auto_attack) {
      wish = false;
    } else {
      error = Note{"No enemy targeted", now};
      sounds.push_back({Sound::Refused});
    }
  }

  if (target != sent_target) {
    // Updated even offline, or the change would look new in every frame and keep stopping
    // auto-attack.
    sent_target = target;
    if (scene.session) outbox.emplace_back(std::in_place_type<net::ClientMsg::Target>, target);
  }
  // Comes after the Target message, so the server learns of the new target before the attack
  // state. A wish equal to the current state sends nothing.
  if (wish && *wish != auto_attack) {
    auto_attack = *wish;
    if (auto_attack) sounds.push_back({Sound::Queued});
    if (scene.session) outbox.emplace_back(std::in_place_type<net::ClientMsg::AutoAttack>, auto_attack);
  }

  // Hover and the cursor's look.
  const float x = in.cursor.x, y = in.cursor.y;
  bool over_hud = hud::slot_at(x, y, in.width, in.height, bar.slot_count()).has_value();
  if (in.tot_shown) {
    // The layout scales with the window, never below half size. At 1440 × 900 the scale is 1 and
    // the blocked area runs from x 1263 to 1393 and y 804.5 to 838.5.
    const float s = std::max(0.5f, std::min(in.width / 1440.0f, in.height / 900.0f));
    over_hud = over_hud || (in.width / 2.0f + 543.0f * s <= x && x <= in.width / 2.0f + 673.0f * s &&
                            in.height - 95.5f * s <= y && y <= in.height - 61.5f * s);
  }
  const bool allowed = in.in_game && !in.left_drag && !in.right_drag && in.cursor_inside;
  std::optional<uint64_t> candidate;
  // The test driver hovers the first player in the list, even while dragging or with the cursor
  // outside the window.
  if (in.drivers.hover_player && !scene.others.empty()) {
    candidate = scene.others.front().id;
  } else if (allowed && !over_hud) {
    candidate = player_at(x, y, scene, in);
  }
  const Other* under = candidate ? scene.other(*candidate) : nullptr;
  hovered = under && under->hp > 0 ? std::optional(under->id) : std::nullopt;
  Look look = Look::Arrow;
  if (hovered) {
    if (under->team == team) {
      look = Look::Hand;
    } else {
      // 4 is the reach when the own class is unknown or has no auto-attack. With it, an enemy at
      // 4.0 gives Sword and one at 4.1 SwordFar.
      float range = 4.0f;
      const combat::ClassDef* cls = bar.unit.class_index < bar.catalog.classes.size()
                                        ? &bar.catalog.classes[bar.unit.class_index]
                                        : nullptr;
      if (cls && cls->auto_attack) range = cls->auto_attack->range;
      look = glm::distance(in.feet, under->feet) <= range ? Look::Sword : Look::SwordFar;
    }
  }
  // look_changed is raised only on a real change, so the caller need not set the cursor in every
  // frame.
  if (look != cursor_look) {
    if (tracing) trace.push_back(fmt::format("{:.2f} s: cursor {}\n", now, look_name(look)));
    cursor_look = look;
    out.look_changed = true;
  }
  return out;
}

void Fight::update_abilities(const Scene& scene, const FrameInput& in) {
  // Measures the target set at the time of the call, so running this after update_target lets a
  // press use the target chosen in the same frame.
  const float now = scene.now;
  if (scene.session) bar.unit.hp = scene.session->hp;

  const std::optional<combat::TargetInfo> info = target_info(in.feet, scene);
  std::optional<float> busy;
  // While climbing, abilities are told how long the climb still lasts. The floor of 0.05 s keeps
  // that positive to the end: 0.98 s into a 1 s climb counts as 0.05, not 0.02.
  if (const auto& climb = scene.state.climb) busy = std::max(climb->duration - climb->elapsed, 0.05f);

  if (tracing && !presses.empty()) {
    const Other* o = target ? scene.other(*target) : nullptr;
    trace.push_back(fmt::format("{:.2f} s: press [{}] · me {} yaw {:.0f}° · target {} · {}\n", now,
                                fmt::join(presses, ", "), point_text(in.feet),
                                scene.state.yaw * 57.29578f,
                                o ? fmt::format("Some({})", point_text(o->feet)) : std::string("None"),
                                combat::to_text(info)));
  }

  // The list is emptied before the loop, so each press is tried once. Slots without an ability are
  // skipped with no error or sound.
  for (const std::size_t slot : std::exchange(presses, {})) {
    if (slot >= bar.slot_count() || !bar.find(slot)) continue;
    const abilities::PressResult r = bar.press(slot, now, info, busy, in.moving, in.queue_window);
    if (r.started()) {
      used(slot, scene);
    } else if (r.queued()) {
      if (slot < flash_slots) flash.queued[slot] = now;
      sounds.push_back({Sound::Queued});
    } else if (const std::optional<combat::Refusal> refusal = r.refusal()) {
      const std::string text(refusal->text());
      if (bar.def(slot).is_charge()) charge_note = Note{fmt::format("refused here: {}", text), now};
      if (slot < flash_slots) flash.refused[slot] = now;
      error = Note{text, now};
      sounds.push_back({Sound::Refused});
    }
  }

  const abilities::Stepped step = bar.update(now, info, busy, in.moving);
  // A queued ability whose turn has come takes the same path as a direct press, including its cast
  // message.
  if (step.started) used(*step.started, scene);
  if (step.interrupted) sounds.push_back({Sound::Interrupted});

  for (std::size_t i = 0; i < bar.slot_count() && i < flash_slots && i < bar.ready.size(); ++i) {
    const std::optional<float> mark = bar.ready[i];
    if (!mark) {
      flash.ready_seen[i].reset();
      continue;
    }
    // Each ready mark is handled once: the last one seen is stored per slot and forgotten when the
    // bar clears it. The sound needs a cooldown over 3 s and a mark younger than 0.25 s; an older
    // mark is stored silently.
    if (flash.ready_seen[i] == mark) continue;
    flash.ready_seen[i] = mark;
    const combat::AbilityDef* a = bar.find(i);
    if (a && a->cooldown > 3.0f && now - *mark < 0.25f) sounds.push_back({Sound::Ready});
  }

  std::optional<std::size_t> hovering;
  if (!in.left_drag && !in.right_drag) {
    hovering = hud::slot_at(in.cursor.x, in.cursor.y, in.width, in.height, bar.slot_count());
  }
  if (in.drivers.hover) {
    // A readable driver value outranks the cursor, even during a drag; an unreadable one leaves
    // the cursor's slot in place.
    if (const auto slot = drivers::hover_slot(*in.drivers.hover)) hovering = slot;
  }
  if (!hovering) {
    hover_slot.reset();
  } else if (!hover_slot || hover_slot->first != *hovering) {
    hover_slot = std::pair{*hovering, now};
  }

  for (std::size_t i = 0; i < flash_slots; ++i) {
    // Only the slot the bar still holds as queued keeps its flash; with nothing queued, all are
    // cleared.
    if (bar.queued != i) flash.queued[i].reset();
  }

  // Expiry runs last, after this frame's presses. A floater goes once its age reaches damage_time
  // and a mark at its end time, while an error stays until its age exceeds error_time.
  std::erase_if(floaters, [&](const FloatingText& f) { return now - f.born >= in.damage_time; });
  std::erase_if(marks, [&](const Mark& m) { return !(m.end > now); });
  if (error && now - error->time > in.error_time) error.reset();
}

}  // namespace client
