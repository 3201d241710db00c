/*
 * Builds the HudState of one frame from the game's state. feed() looks up the target among the
 * drawn players, then small helpers each read the Input and return one piece of the HUD. Nothing
 * is kept between calls: ages and remaining times are differences between stored clock readings
 * and `now`, so those must come from the same clock. `bar` is dereferenced without a test and must
 * be set, while chat, log, board, world and cc_at may be null.
 */
#include "client/hud/feed.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <glm/geometric.hpp>

#include "base/decimal.hpp"
#include "client/fight/targeting.hpp"
#include "client/online/screen.hpp"
#include "game/player.hpp"

// [SECTION] Helpers
// [SECTION] The own and target frames, cast bars and banner
// [SECTION] Chat, pings, minimap and floating numbers
// [SECTION] Slots, attack button and tooltip
// [SECTION] feed

namespace hud_feed {

// ---- [SECTION] Helpers ---------------------------------------------------------

namespace {

constexpr std::uint32_t team_blue = 0x4C8DFF;
constexpr std::uint32_t team_orange = 0xFF8A3D;

// std::clamp hands a NaN back unchanged because its comparisons are false, so NaN is turned into 0
// first.
float clamp01(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

const combat::Catalog& catalog(const Input& in) { return in.bar->catalog; }

// The class's most health, or 100 for a class the catalog does not list.
float class_max_hp(const Input& in, std::size_t class_index) {
  const auto& classes = catalog(in).classes;
  return class_index < classes.size() ? classes[class_index].max_hp : 100.0f;
}

// Points into the catalog instead of copying. Null means that the class is not listed or has no
// auto attack, and callers have to handle both alike.
const combat::AutoAttack* auto_attack(const Input& in) {
  const auto& classes = catalog(in).classes;
  std::size_t c = in.bar->unit.class_index;
  if (c >= classes.size() || !classes[c].auto_attack) return nullptr;
  return &*classes[c].auto_attack;
}

const Player* other(const Input& in, std::uint64_t id) {
  for (const Player& p : in.others) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

// A missing target, a dead one and an ally all count as no enemy. A true result also means
// target_info is set, which attack() relies on when it reads the distance and facing.
bool enemy_in_sight(const Input& in) { return in.target_info && in.target_info->alive && !in.target_info->ally; }

}  // namespace

std::uint32_t health(float hp) {
  // The negated test also sends NaN to 0. The next limit is 2 to the power of 32, the first value
  // too large for the result type, where the cast would be undefined.
  if (!(hp > 0.0f)) return 0;
  if (hp >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(hp);
}

// Picks the mark in two steps. The effect recorded in cc_at wins if a running control mark of the
// same player began at exactly that time; otherwise the running control mark that ends last is
// taken.
std::optional<hud::CcIcon> cc_icon(const Input& in, std::uint64_t id) {
  const Mark* chosen = nullptr;
  combat::AuraKind kind = combat::AuraKind::Stun;
  if (in.cc_at != nullptr) {
    if (auto it = in.cc_at->find(id); it != in.cc_at->end()) {
      kind = it->second.first;
      for (const Mark& m : in.marks) {
        // The starts are compared for exact equality, so both must hold the same unchanged clock
        // reading. A start computed a second time could differ in its last bit and fall through to
        // the search below.
        if (m.player == id && m.control && in.now < m.end && m.start == it->second.second) {
          chosen = &m;
          break;
        }
      }
    }
  }
  if (chosen == nullptr) {
    for (const Mark& m : in.marks) {
      // With equal ends the later mark in the list wins because of >=.
      if (m.player == id && m.control && in.now < m.end && (chosen == nullptr || m.end >= chosen->end)) chosen = &m;
    }
  }
  if (chosen == nullptr) return std::nullopt;
  // The kind comes from cc_at even when the mark came from the fallback search; without an entry
  // there it stays Stun.
  combat::AuraLook look = catalog(in).aura_look(kind);
  // The last three values are the time left, the full length and the age. The length is kept at
  // 0.01 s or more, so it can serve as a divisor.
  return hud::CcIcon{look.icon, look.rgb(), chosen->end - in.now, std::max(chosen->end - chosen->start, 0.01f),
                     in.now - chosen->start};
}

namespace {

// ---- [SECTION] The own and target frames, cast bars and banner ----------------

hud::Frame own_frame(const Input& in, const Player* target) {
  const combat::Combatant& unit = in.bar->unit;
  hud::Frame f;
  f.name = std::string(in.own_name);
  if (target != nullptr) f.target = std::string(target->name);
  if (in.welcomed && in.me) f.effect = cc_icon(in, *in.me);
  // Without a session the frame shows full health, since both numbers then come from the unit's
  // maximum.
  f.hp = in.session_hp ? std::uint32_t{*in.session_hp} : health(unit.max_hp);
  f.max_hp = health(unit.max_hp);
  f.blue = in.team == net::Team::Blue;
  return f;
}

// One bar has to serve three cases, tried in order: an own channel, then the aura that ends last,
// then the notice of an interruption for half a second.
std::optional<hud::CastBar> own_cast(const Input& in) {
  const combat::Combatant& unit = in.bar->unit;
  const float now = in.now;
  if (unit.channel) {
    const combat::AbilityDef* def = catalog(in).slot(unit.class_index, unit.channel->slot);
    return hud::CastBar{def != nullptr ? def->name : std::string(), unit.channel->ends - now, unit.channel->left(now),
                        0x2F5FB3, 1.0f};
  }
  const combat::Aura* running = nullptr;
  for (const combat::Aura& a : unit.auras) {
    if (a.until > now && (running == nullptr || a.until >= running->until)) running = &a;
  }
  if (running != nullptr) {
    // The bar is measured against the longest aura in the whole catalog, not the length of the
    // running one. With a longest of 4 s, an aura of 2 s starts half full.
    float longest = 0.0f;
    for (const combat::AbilityDef& def : catalog(in).abilities) {
      for (const combat::Effect& e : def.effects) {
        if (const auto* aura = std::get_if<combat::Effect::Aura>(&e.kind)) longest = std::max(longest, aura->seconds);
      }
    }
    float left = running->until - now;
    return hud::CastBar{"Stunned", left, clamp01(left / std::max(longest, 0.01f)), 0x7C6BD6, 1.0f};
  }
  if (in.bar->interrupted && now - in.bar->interrupted->second < 0.5f) {
    // t runs from 0 to 1 over the half second and the opacity falls with its cube, slowly at
    // first: after 0.25 s it is still 1 - 0.125 = 0.875.
    float t = 2.0f * (now - in.bar->interrupted->second);
    return hud::CastBar{"Interrupted", std::nullopt, 1.0f, 0xFF6B6B, clamp01(1.0f - t * t * t)};
  }
  return std::nullopt;
}

// Slots without an ability or a range are passed over. If no slot has a range the result is the
// largest float, so target_frame() does not report the target as out of range.
float shortest_range(const Input& in) {
  float shortest = std::numeric_limits<float>::max();
  for (std::size_t i = 0; i < in.bar->slot_count(); ++i) {
    const combat::AbilityDef* def = catalog(in).slot(in.bar->unit.class_index, i);
    if (def != nullptr && def->range) shortest = std::min(shortest, *def->range);
  }
  return shortest;
}

hud::Frame target_frame(const Input& in, const Player& t) {
  hud::Frame f;
  f.name = std::string(t.name);
  f.effect = cc_icon(in, t.id);
  float d = glm::distance(in.feet, t.feet);
  // The flag turns on once the ability with the shortest reach falls short, even if others still
  // reach. With ranges of 5 and 30, a target at 12 is flagged.
  f.range = std::pair{d, d > shortest_range(in)};
  f.hp = t.hp;
  f.max_hp = health(class_max_hp(in, t.class_index));
  f.blue = t.team == net::Team::Blue;
  return f;
}

// The own player is tested first because its health and name come from the session fields of
// Input, not from in.others. A target that is neither the own player nor drawn gives nothing.
std::optional<hud::Mini> target_of_target(const Input& in, const Player& t) {
  if (!t.target) return std::nullopt;
  if (in.welcomed && in.me && *t.target == *in.me) {
    return hud::Mini{std::string(in.own_name), cc_icon(in, *in.me),
                     in.session_hp ? std::uint32_t{*in.session_hp} : health(in.bar->unit.max_hp),
                     health(in.bar->unit.max_hp), in.team == net::Team::Blue, true};
  }
  if (const Player* p = other(in, *t.target)) {
    return hud::Mini{std::string(p->name), cc_icon(in, p->id), p->hp, health(class_max_hp(in, p->class_index)),
                     p->team == net::Team::Blue, false};
  }
  return std::nullopt;
}

// A control mark beats any other, wherever it stands in the list; otherwise the first running mark
// is shown. A channel followed by a stun therefore shows the stun.
std::optional<hud::CastBar> target_cast(const Input& in, std::uint64_t id) {
  const Mark* first = nullptr;
  const Mark* control = nullptr;
  for (const Mark& m : in.marks) {
    if (m.player != id || !(in.now < m.end)) continue;
    if (first == nullptr) first = &m;
    if (m.control && control == nullptr) control = &m;
  }
  const Mark* m = control != nullptr ? control : first;
  if (m == nullptr) return std::nullopt;
  return hud::CastBar{std::string(m->label), m->end - in.now,
                      clamp01((m->end - in.now) / std::max(m->end - m->start, 0.01f)),
                      m->control ? 0x7C6BD6u : 0xA9521Cu, 1.0f};
}

// ---- [SECTION] Chat, pings, minimap and floating numbers -----------------------

std::string_view tag(std::optional<net::Channel> channel) {
  if (!channel) return "";
  return *channel == net::Channel::Team ? "[Team]" : "[All]";
}

hud::ChatView chat_view(const Input& in) {
  hud::ChatView v;
  // The caret changes every half second: at 1.2 s the floor of 2.4 is even and shows it, at 1.6 s
  // the floor of 3.2 is odd and hides it.
  v.caret = static_cast<std::int64_t>(std::floor(2.0 * static_cast<double>(in.now))) % 2 == 0;
  const bool open = in.chat != nullptr && in.chat->open;
  // An open chat takes precedence over the combat tab, so typed text stays visible whichever tab
  // is selected.
  if (open || !in.combat_tab) {
    if (in.chat == nullptr) return v;
    for (const chat::Line& line : in.chat->history) {
      // While the chat is closed a line keeps full opacity for 10 s and fades over the eleventh:
      // at an age of 10.25 s it is 0.75. Faded lines stay in the list with opacity 0.
      v.lines.push_back({std::string(tag(line.channel)), line.sender, line.text, std::nullopt,
                         line.blue ? team_blue : team_orange, open ? 1.0f : clamp01(11.0f - (in.now - line.time))});
    }
    if (open) v.input = std::pair{std::string(in.chat->all ? "[All]" : "[Team]"), in.chat->input};
    return v;
  }
  v.combat = true;
  if (in.log == nullptr) return v;
  // Scrolling leaves out lines at the end of the log: 20 lines with a scroll of 5 show the first
  // 15. The comparison keeps the unsigned subtraction from wrapping when the scroll exceeds the
  // count.
  std::size_t shown = in.log->lines.size() > in.log->scroll ? in.log->lines.size() - in.log->scroll : 0;
  for (std::size_t i = 0; i < shown; ++i) {
    const combat_log::Line& line = in.log->lines[i];
    v.lines.push_back({"", "", line.text, line.colour.rgb(), 0, 1.0f});
  }
  return v;
}

// Projects a point 2.4 above the flag. If it lands inside the inner rectangle lo..hi the ping is
// drawn there; otherwise it is moved to the border of that rectangle, with the direction for an
// arrow. At 1440 x 900 the rectangle runs from (40, 120) to (1210, 739).
hud::PingView ping_view(const Input& in, const pings::Flag& flag) {
  const float s = hud::scale(in.screen.x, in.screen.y);
  const glm::vec2 lo{40.0f * s, 120.0f * s};
  const glm::vec2 hi{in.screen.x - 230.0f * s, in.screen.y - 161.0f * s};
  const glm::vec2 c = (lo + hi) * 0.5f;
  const glm::vec2 h = (hi - lo) * 0.5f;
  hud::PingView v;
  glm::vec4 clip = in.view_proj * glm::vec4(flag.pos + glm::vec3{0.0f, 2.4f, 0.0f}, 1.0f);
  bool on_screen = false;
  // A w near zero or below means a point at or behind the camera, where the division would blow up
  // or mirror the position.
  if (clip.w > 0.05f) {
    glm::vec2 p{(clip.x / clip.w + 1.0f) * 0.5f * in.screen.x, (1.0f - clip.y / clip.w) * 0.5f * in.screen.y};
    if (lo.x <= p.x && p.x <= hi.x && lo.y <= p.y && p.y <= hi.y) {
      on_screen = true;
      v.pos = p;
    }
  }
  if (!on_screen) {
    // Uses clip x and y without dividing by w, so a flag behind the camera keeps its true left or
    // right. The sign of y changes because screen y points down.
    glm::vec2 dir{clip.x, -clip.y};
    float length = glm::length(dir);
    // A flag with no usable direction, straight behind or not finite, is shown at the bottom edge.
    dir = length < 0.00001f || !std::isfinite(length) ? glm::vec2{0.0f, 1.0f} : dir / length;
    // The smaller factor is the side met first. With half sizes 585 and 309.5 and a direction of
    // (0.6, 0.8) the factors are 975 and about 386.9, so the ping stops at the lower edge.
    float k = std::min(h.x / std::max(std::abs(dir.x), 0.00001f), h.y / std::max(std::abs(dir.y), 0.00001f));
    v.edge = true;
    v.dir = dir;
    v.pos = c + dir * k;
  }
  // Measured from the predicted feet, unlike the player distances here, which use the interpolated
  // ones.
  v.distance = glm::distance(flag.pos, in.state_feet);
  v.age = in.now - flag.created;
  // The remaining time counts from the last refresh but the age from creation, so a refresh
  // prolongs a flag without restarting its age.
  v.left = flag.refreshed + pings::flag_seconds - in.now;
  v.map = {flag.pos.x, flag.pos.z};
  v.warning = flag.kind == net::PingKind::Warning;
  return v;
}

void floaters(const Input& in, std::vector<hud::Floater>& out) {
  for (const Floating& f : in.floaters) {
    glm::vec3 anchor = in.feet;
    if (f.player) {
      const Player* p = other(in, *f.player);
      if (p == nullptr) continue;  // gone: skipped until it expires
      anchor = p->feet;
    }
    // a is the share of the number's life that has passed. It moves the anchor from 2.6 to 3.8
    // above the feet and fades as 1 - a * a: halfway it is at 3.2 with opacity 0.75.
    float a = (in.now - f.born) / in.tuning.damage_time;
    std::optional<glm::vec2> at = online::to_screen(in.view_proj, anchor + glm::vec3{0.0f, 2.6f + 1.2f * a, 0.0f},
                                                    in.screen);
    if (!at) continue;
    out.push_back({std::string(f.text), *at, 1.0f - a * a, f.rgb});
  }
}

// ---- [SECTION] Slots, attack button and tooltip --------------------------------

std::optional<float> age_below(const std::optional<float>& at, float now, float limit) {
  if (!at) return std::nullopt;
  float a = now - *at;
  return a < limit ? std::optional(a) : std::nullopt;
}

std::vector<hud::Slot> slots(const Input& in) {
  const abilities::Bar& bar = *in.bar;
  const hud::Tuning& t = in.tuning;
  const float now = in.now;
  std::vector<hud::Slot> out;
  // A global cooldown of 0 s would divide by zero; there is then nothing to show.
  const float gcd_length = catalog(in).rules.gcd;
  // The share of the global cooldown still to run, the same for each slot: 0.5 s left of 1.5 s
  // gives about 0.33.
  const float gcd = gcd_length > 0.0f ? clamp01(std::max(bar.unit.gcd_until - now, 0.0f) / gcd_length) : 0.0f;
  for (std::size_t i = 0; i < bar.slot_count(); ++i) {
    hud::Slot s;
    s.key = fmt::format("{}", i + 1);
    if (const combat::AbilityDef* def = catalog(in).slot(bar.unit.class_index, i)) {
      s.name = def->name;
      s.icon = def->icon;
    }
    s.state = bar.state(i, now, in.target_info, in.busy);
    // The press arrays have a fixed size, while the bar decides the number of slots. One test
    // serves all three because they share a type; bar.ready has its own size and its own test.
    if (i < in.pressed.size()) {
      // One age drives both the punch and the ring, so it is kept until the longer of them is
      // over.
      s.pressed = age_below(in.pressed[i], now, std::max(t.punch_time, t.ring_time));
      s.refused = age_below(in.refused[i], now, t.fail_flash_time);
      if (in.queued[i]) s.queued = now - *in.queued[i];
    }
    if (i < bar.ready.size()) s.ready = age_below(bar.ready[i], now, t.flash_time);
    s.gcd = gcd;
    s.hovered = in.hover_slot && in.hover_slot->first == i;
    out.push_back(std::move(s));
  }
  return out;
}

hud::AttackButton attack(const Input& in) {
  const combat::AutoAttack* aa = auto_attack(in);
  const bool enemy = enemy_in_sight(in);
  hud::AttackButton b;
  // The distance is passed on only when it keeps a running auto attack from reaching; its presence
  // is what turns the button red. A target exactly at the range is still in reach.
  if (in.auto_attack && enemy && aa != nullptr && in.target_info->distance > aa->range) {
    b.distance = in.target_info->distance;
  }
  if (in.swing_at) {
    float since = in.now - *in.swing_at;
    b.swing_age = since;
    // The part of the swing still to wait, 0.5 one second into a swing of 2 s. Without an auto
    // attack to ask, 2 s is assumed.
    b.swing = clamp01(1.0f - since / (aa != nullptr ? aa->every : 2.0f));
  }
  b.on = in.auto_attack;
  b.enemy = enemy;
  b.not_facing = in.auto_attack && enemy && !in.target_info->in_front;
  b.hovered = in.hover_slot && in.hover_slot->first == hud::attack_slot;
  return b;
}

std::optional<hud::Tooltip> tooltip(const Input& in) {
  // The tip waits until the pointer has rested on the slot for 0.4 s.
  if (!in.hover_slot || in.now - in.hover_slot->second < 0.4f) return std::nullopt;
  const std::size_t slot = in.hover_slot->first;
  // Handled before the bounds test because attack_slot stands for the button and is no index into
  // the bar.
  if (slot == hud::attack_slot) {
    hud::Tooltip t;
    t.title = "Auto attack";
    if (const combat::AutoAttack* aa = auto_attack(in)) {
      t.stats = fmt::format("{} damage every {} s \xC2\xB7 {} m", base::fixed(aa->damage, 0), base::fixed(aa->every, 0),
                            base::fixed(aa->range, 0));
    }
    t.about = "Right-click an enemy or click here. Left-click only targets.";
    t.slot = hud::attack_slot;
    return t;
  }
  if (slot >= in.bar->slot_count()) return std::nullopt;
  const combat::AbilityDef* def = catalog(in).slot(in.bar->unit.class_index, slot);
  if (def == nullptr) return std::nullopt;
  return hud::Tooltip{fmt::format("{} ({})", def->name, slot + 1), in.bar->stats(slot), def->about, slot};
}

}  // namespace

// ---- [SECTION] feed ------------------------------------------------------------

Output feed(const Input& in) {
  Output out;
  hud::HudState& st = out.state;
  const Player* target = in.target ? other(in, *in.target) : nullptr;

  st.me = own_frame(in, target);
  st.cast = own_cast(in);
  if (target != nullptr) {
    st.target = target_frame(in, *target);
    st.tot = target_of_target(in, *target);
    // Reports the id only when the small frame is really shown, so a target's target that is not
    // drawn leaves it empty.
    if (st.tot) out.tot_shown = target->target;
    st.target_cast = target_cast(in, target->id);
  }
  st.chat = chat_view(in);
  if (in.bar->unit.down) {
    st.banner = fmt::format("You died, respawning in {}",
                            std::max(base::saturate_i32(std::ceil(static_cast<double>(*in.bar->unit.down - in.now))), 1));
  }
  st.tooltip = tooltip(in);
  st.attack = attack(in);
  if (in.board != nullptr) {
    for (const auto& [sender, flag] : in.board->active(in.now)) st.pings.push_back(ping_view(in, flag));
  }
  st.slots = slots(in);
  if (in.world != nullptr) {
    for (const Player& p : in.others) {
      float d = glm::distance(in.feet, p.feet);
      // Spares distant players the sight test; the negated form also drops a NaN distance.
      if (!(d <= 30.0f)) continue;
      std::optional<glm::vec2> head =
          targeting::visible(*in.world, in.eye, in.view_proj, p.feet + glm::vec3{0.0f, 2.2f, 0.0f}, in.screen.x,
                             in.screen.y);
      if (!head) continue;
      hud::Plate plate;
      plate.name = std::string(p.name);
      plate.effect = cc_icon(in, p.id);
      plate.id = p.id;
      plate.anchor = *head;
      plate.distance = d;
      plate.hp_frac = static_cast<float>(p.hp) / class_max_hp(in, p.class_index);
      plate.blue = p.team == net::Team::Blue;
      // Comparing the optional with an id is false when it is empty, so no plate is marked without
      // a target.
      plate.targeted = in.target == p.id;
      plate.hovered = in.hovered == p.id;
      st.plates.push_back(std::move(plate));
    }
  }
  st.blips.push_back({{in.feet.x, in.feet.z}, 0xFFFFFF, in.facing, true});
  for (const Player& p : in.others) {
    st.blips.push_back({{p.feet.x, p.feet.z}, p.team == net::Team::Blue ? team_blue : team_orange, p.yaw, false});
  }
  floaters(in, st.floaters);
  st.tuning = in.tuning;
  st.screen = in.screen;
  st.map_range = 200.0f;
  if (in.error) {
    // Opacity is the time left over 0.4 s, cut to 1, so the text stays solid until its last 0.4 s;
    // with 0.2 s left it is half faded.
    st.error = std::pair{std::string(in.error->first), clamp01((in.tuning.error_time - (in.now - in.error->second)) / 0.4f)};
  }
  return out;
}

}  // namespace hud_feed
