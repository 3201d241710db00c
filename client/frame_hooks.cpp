// The parts of Game::update and Game::frame that belong to other modules of
// the client, at the places the update and frame orders give them. A hook
// with an empty body is one whose module has not been wired in yet; its
// owner replaces the body. The online road's parts live in game_online.cpp.

#include "client/game.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>

#include "client/hud/feed.hpp"
#include "game/player.hpp"

namespace client {

// --- Update ------------------------------------------------------------------

bool Game::can_move(double now_s) const { return fight.bar.unit.can_move(static_cast<float>(now_s)); }

// Spray and ripples of one fixed step: the entry splash and wading kicks
// throw drops, drops falling back and the swimmer's body disturb the ripples.
void Game::water_step(const player::PlayerState& stepped) {
  constexpr float dt = 1.0f / 60.0f;
  const engine::WaterLook& l = look.value;
  const glm::vec3 pos = stepped.position;
  const glm::vec3 feet = pos - glm::vec3(0.0f, player::feet_below_center, 0.0f);
  const glm::vec3 v = stepped.velocity;
  const float hs = std::hypot(v.x, v.z);

  const std::optional<float> surface = world.water_surface(feet);
  if (surface) {
    const glm::vec3 p(pos.x, *surface, pos.z);
    if (stepped.splash > 1.0f) splashes.burst(p, stepped.splash, l.splash_amount);
    if (stepped.depth > 0.05f && stepped.grounded && hs > 2.0f && steps % 3 == 0) splashes.kick(p, v);
  }
  const std::vector<glm::vec3> landed = splashes.update(dt, world);
  if (!ripples) return;

  for (const glm::vec3& drop : landed) {
    if (ripples->covers(drop.x, drop.z)) ripples->push(drop.x, drop.z, 0.12f, -0.012f);
  }
  if (surface && ripples->covers(pos.x, pos.z)) {
    if (stepped.splash > 1.0f) ripples->impact(pos.x, pos.z, stepped.splash);
    // A swimmer whose head is above the surface pushes a trough ahead of it.
    if (stepped.depth > 0.05f && feet.y + 1.9f > *surface) {
      ripples->push(pos.x, pos.z, 0.35f, -(0.0008f * hs + 0.003f * std::abs(v.y)));
    }
  }
  ripples->step(dt, l.ripple_speed, l.ripple_fade);
}

// --- Frame -------------------------------------------------------------------

// Wake trail, spray particles and the ripple field for the renderer.
void Game::wake_and_spray(glm::vec3 feet, double now_s) {
  const std::optional<float> surface = world.water_surface(feet);
  const bool at_surface = state.depth > 0.05f && surface && feet.y < *surface && *surface < feet.y + 1.9f;
  wake.update(feet.x, feet.z, std::hypot(state.velocity.x, state.velocity.z), at_surface,
              static_cast<float>(now_s), look.value.wake_fade);
  scene.trail.assign(wake.points().begin(), wake.points().end());

  drop_looks.clear();
  splashes.particles(drop_looks);
  for (const water_fx::DropLook& d : drop_looks) scene.particles.push_back({d.pos, d.vel, d.size, d.alpha});

  if (ripples) {
    const std::span<const std::int8_t> slopes = ripples->slopes();
    const glm::vec2 origin = ripples->origin(), size = ripples->size();
    renderer->set_ripple_field({origin.x, origin.y, size.x, size.y}, ripples->nx(), ripples->nz(),
                               {reinterpret_cast<const std::uint8_t*>(slopes.data()), slopes.size()});
  }
}

// The HUD snapshot and its layout into scene.hud.
void Game::build_hud(double now_s, glm::vec3 feet) {
  const float now = static_cast<float>(now_s);
  const Fight& f = fight;

  std::vector<hud_feed::Player> players;
  players.reserve(others.size());
  for (const Other& o : others) {
    players.push_back({o.id, o.name, o.feet, o.yaw, o.team, o.hp, o.class_index, o.target});
  }
  std::vector<hud_feed::Mark> marks;
  marks.reserve(f.marks.size());
  for (const Mark& m : f.marks) marks.push_back({m.label, m.player, m.start, m.end, m.control});
  std::vector<hud_feed::Floating> floating;
  floating.reserve(f.floaters.size());
  for (const FloatingText& t : f.floaters) floating.push_back({t.player, t.born, t.text, t.rgb});

  hud_feed::Input in;
  in.now = now;
  in.screen = {static_cast<float>(renderer->width()), static_cast<float>(renderer->height())};
  in.tuning = hud_tuning.value;
  in.bar = &f.bar;
  in.welcomed = welcomed();
  if (session) {
    in.me = session->id;
    in.own_name = session->name;
    in.team = session->team;
    in.session_hp = session->hp;
  }
  in.feet = feet;
  in.state_feet = state.position - glm::vec3(0.0f, player::feet_below_center, 0.0f);
  in.facing = facing;
  if (state.climb) in.busy = std::max(state.climb->duration - state.climb->elapsed, 0.05f);
  in.target_info = f.target_info(feet, fight_scene(now_s));
  in.others = players;
  in.marks = marks;
  in.floaters = floating;
  in.cc_at = &f.cc_at;
  in.target = f.target;
  in.hovered = f.hovered;
  in.hover_slot = f.hover_slot;
  in.auto_attack = f.auto_attack;
  in.swing_at = f.swing_at;
  in.pressed = f.flash.pressed;
  in.refused = f.flash.refused;
  in.queued = f.flash.queued;
  if (f.error) in.error = std::pair{std::string_view(f.error->text), f.error->time};
  in.chat = &f.chat;
  in.log = &f.log;
  in.combat_tab = combat_tab;
  in.board = &f.board;
  in.view_proj = view_proj;
  in.eye = eye;
  in.world = &world;

  hud_feed::Output out = hud_feed::feed(in);
  tot_shown = out.tot_shown;
  const hud::Measure measure = [this](std::string_view text, float size, engine::HudFont font) {
    return renderer->measure_text(text, size, font);
  };
  // Next frame's clicks and hovers find the plates where this frame draws them.
  const float s = hud::scale(in.screen.x, in.screen.y);
  plate_rects.clear();
  for (const hud::Plate& plate : out.state.plates) {
    const glm::vec4 r = hud::plate_rect(plate, s, measure);
    plate_rects.push_back({plate.id, r.x, r.y, r.z, r.w});
  }
  scene.hud = hud::build(out.state, measure);
}

void Game::add_ground_rings(double now_s) {
  for (const auto& [sender, flag] : fight.board.active(static_cast<float>(now_s))) {
    scene.rings.push_back(pings::ground_ring(flag, static_cast<float>(now_s)));
  }
}

// --- Input from the window -------------------------------------------------------

bool Game::chat_open() const { return fight.chat.open; }
void Game::scroll_log(int32_t lines) { fight.log.scroll_by(lines); }

}  // namespace client
