/*
 * Builds the client's state, re-reads its settings while it runs, and advances the local player in
 * fixed steps. create() sets up the renderer, the level, the configuration and the start
 * variables. From then on update() measures the time since its last call, checks the settings at
 * most twice a second, takes in session events, and runs fixed_step() as often as the saved-up
 * time allows. fixed_step() turns the input flags into one movement step and records it;
 * flush_session() follows once the steps are done.
 */
#include "client/game.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <glm/gtc/quaternion.hpp>
#include <imgui.h>
#include <backends/imgui_impl_sdl.h>

#include "base/config_path.hpp"
#include "client/crash.hpp"
#include "client/drivers.hpp"
#include "client/water/look_file.hpp"
#include "game/player.hpp"

namespace client {

namespace {

constexpr float fixed_dt = 1.0f / 60.0f;

// Columns 0 to 2 are the box's axes scaled by its half extents and column 3 is the centre, so a
// cube spanning -1 to 1 lands exactly on the box.
glm::mat4 box_model(glm::vec3 center, const glm::mat3& rotation, glm::vec3 half) {
  glm::mat4 m(1.0f);
  for (int c = 0; c < 3; ++c) m[c] = glm::vec4(rotation[c] * half[c], 0.0f);
  m[3] = glm::vec4(center, 1.0f);
  return m;
}

}  // namespace

// ---------------------------------------------------------------------------
// Drawn boxes of the level
// ---------------------------------------------------------------------------

engine::Instance block_instance(const map::Block& block, float value) {
  return {box_model(block.center, glm::mat3_cast(block.rotation), block.half_extents), glm::vec4(block.color, value)};
}

// Centre y -1 with half height 1 puts the top face at y = 0; the slab reaches 200 units each way
// in x and z.
engine::Instance ground_slab_instance() {
  return {box_model({0, -1, 0}, glm::mat3(1.0f), {200, 1, 200}), glm::vec4(0.36f, 0.52f, 0.30f, 1.0f)};
}

// A thin sheet whose top lies exactly at max.y, drawn 0.02 short of the box on each side. A box
// from x = 0 to 10 gets half width 4.98 around 5, so it spans 0.02 to 9.98.
engine::Instance water_instance(const map::Water& water) {
  const glm::vec3 half((water.max.x - water.min.x) / 2 - 0.02f, 0.01f, (water.max.z - water.min.z) / 2 - 0.02f);
  const glm::vec3 centre((water.min.x + water.max.x) / 2, water.max.y - 0.01f, (water.min.z + water.max.z) / 2);
  return {box_model(centre, glm::mat3(1.0f), half), glm::vec4(0.18f, 0.46f, 0.62f, 0.55f)};
}

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------

std::unique_ptr<Game> Game::create(std::shared_ptr<engine::Window> window, const EnvLookup& env,
                                   WaitClock& clock) {
  // The result is dereferenced further down without another test, so this relies on fatal() not
  // returning.
  tl::expected<std::unique_ptr<engine::Renderer>, std::string> renderer = engine::Renderer::create(window);
  if (!renderer) fatal(renderer.error());

  // The level: its boxes for drawing, its physics world and water for queries.
  const std::vector<map::Block> blocks = map::test_map();
  std::vector<map::Water> water_boxes = map::test_water();
  std::vector<engine::Instance> water_instances;
  // Has to happen before water_boxes is moved into the World below.
  for (const map::Water& w : water_boxes) water_instances.push_back(water_instance(w));
  std::unique_ptr<Game> game(
      new Game(std::move(*renderer), map::World{map::build_physics(blocks), std::move(water_boxes)}));
  Game& g = *game;
  g.clock = &clock;

  g.gui_input = ImGui_ImplSDL2_InitForOpenGL(window->sdl(), window->gl_context());
  g.water_instances = std::move(water_instances);
  if (!g.world.water.empty()) g.ripples.emplace(g.world.water.front());
  g.solids.reserve(blocks.size() + 1);
  g.solids.push_back(ground_slab_instance());
  for (const map::Block& b : blocks) g.solids.push_back(block_instance(b, 0.5f));

  const StartVars vars = read_start_vars(env);
  g.state = player::PlayerState::fresh(vars.spawn.position);
  // The feet are drawn between these two states, so they start equal and the first frame has no
  // slide from a default position.
  g.prev_state = g.state;
  g.facing = vars.spawn.yaw;

  g.movement = LiveConfig<movement::MovementSettings>::open(
      "movement.toml", [](std::string_view text) { return movement::MovementSettings::from_toml(text); });
  g.water = LiveConfig<movement::WaterSettings>::open(
      "water.toml", [](std::string_view text) { return movement::WaterSettings::from_toml(text); });
  // Opens water.toml a second time: this parser takes the look, the one above takes the swimming
  // settings.
  g.look = LiveConfig<engine::WaterLook>::open("water.toml", parse_look);
  g.graphics = LiveConfig<GraphicsSettings>::open("graphics.toml", GraphicsSettings::from_toml);

  g.join_path = online::JoinForm::path(base::Folders::of_process());
  g.join = online::JoinForm::load(g.join_path);
  g.offline = vars.offline;
  // Starts on the built-in catalog; the first check_config() swaps in the loaded one if the two
  // differ.
  g.fight.bar = abilities::Bar(combat::Catalog::builtin(), 0);
  g.fight.tracing = env("KEELBRAND_LOG").has_value();  // presence alone counts
  g.hud_tuning = LiveConfig<hud::Tuning>::open("hud.toml", hud::parse_tuning);
  g.combat = LiveConfig<combat::Catalog>::open(
      "combat.toml", [](std::string_view text) { return combat::Catalog::parse(text); }, combat::Catalog::builtin());
  g.audio = LiveConfig<sounds::AudioSettings>::open("audio.toml", sounds::parse_settings);
  g.sfx.emplace(sounds::Sfx::create());
  g.config_polled = clock.now();

  g.yaw = vars.yaw;
  g.pitch = vars.pitch;
  // The state's position sits 1.125 above the feet. Both smoothing stages start at the feet
  // height, so the camera has nothing to catch up with.
  const float feet_y = g.state.position.y - 1.125f;
  g.eye_height = {feet_y, feet_y};
  g.last_update = clock.now();
  g.gui_frame = g.last_update;
  g.shot = vars.shot;
  if (std::optional<std::string> wait = env_text(env, "KEELBRAND_WAIT_PLAYERS")) {
    // An unreadable count or 0 leaves driver_origin at 0, so the timed drivers run from the start.
    // A positive count clears it, which holds them back.
    if (const std::optional<std::size_t> n = drivers::read_count(*wait); n && *n > 0) {
      g.wait_players = *n;
      g.driver_origin.reset();
    }
  }
  if (std::optional<std::string> after = env_text(env, "KEELBRAND_SHOT_AFTER")) {
    g.shot_after = parse_f32(*after).value_or(0.0f);
  }
  return game;
}

Game::Game(std::unique_ptr<engine::Renderer> r, map::World w) : renderer(std::move(r)), world(std::move(w)) {}

Game::~Game() {
  // The body runs before the members are destroyed, so the renderer still exists while the GUI
  // glue is removed.
  if (gui_input) ImGui_ImplSDL2_Shutdown();
}

// ---------------------------------------------------------------------------
// Configuration check
// ---------------------------------------------------------------------------

void Game::check_config() {
  // While a session is open the server's movement and swimming settings hold.
  if (!session) {
    movement.check();
    water.check();
  }
  look.check();
  graphics.check();
  hud_tuning.check();
  const bool reloaded = combat.check();
  bar_follows_catalog(reloaded);
  audio.check();
  if (renderer) renderer->set_vsync(graphics.value.vsync);
}

void Game::cue(const sounds::Cue& cue) {
  if (sfx) sfx->cue(cue, now(), audio.value);
}

void Game::bar_follows_catalog(bool reloaded) {
  if (session) return;
  abilities::Bar& bar = fight.bar;
  // The comparison catches a catalog that changed while a session was open, when the early return
  // above ignored the reload. The class index carries over to the new catalog.
  if (reloaded || !(bar.catalog == combat.value)) bar.set_catalog(combat.value, bar.unit.class_index);
}

// ---------------------------------------------------------------------------
// Update
// ---------------------------------------------------------------------------

namespace {

// KEELBRAND_WALK: forward from t seconds of client clock, or always when it
// is set but not a number.
bool walk_driver(double now_s) {
  const char* value = std::getenv("KEELBRAND_WALK");
  if (!value) return false;
  const std::optional<float> t = parse_f32(value);
  // "5" walks from second 5 of the client clock, which is not shifted by driver_origin as the
  // timed drivers are.
  return !t || now_s >= *t;
}

}  // namespace

float Game::update(Instant t) {
  // A long stall counts as a quarter of a second, about 15 fixed steps, so one slow frame cannot
  // demand ever more catching up. A reading earlier than the last gives 0.
  const float dt = std::clamp(std::chrono::duration<float>(t - last_update).count(), 0.0f, 0.25f);
  last_update = t;
  frame_times.push(dt * 1000.0f);

  if (t - config_polled >= std::chrono::milliseconds(500)) {
    config_polled = t;
    check_config();
  }

  // Runs before the in_game() test so that a session that starts or ends here already counts in
  // this call.
  apply_session_events(dt, t);

  if (!in_game()) {
    // Time spent outside the game is dropped; otherwise it would be played as a burst of steps on
    // entry.
    accumulator = 0.0f;
    flush_session();
    return dt;
  }

  accumulator += dt;
  const double now_s = now();
  // What is left over carries to the next call: a 40 ms frame runs two steps and keeps about 6.7
  // ms.
  while (accumulator >= fixed_dt) {
    fixed_step(now_s);
    accumulator -= fixed_dt;
  }
  flush_session();
  return dt;
}

void Game::fixed_step(double now_s) {
  player::MoveInput input;
  input.keys = keys;
  if (left_drag && right_drag) input.keys.forward = true;
  if (walk_driver(now_s)) input.keys.forward = true;
  input.yaw = facing;
  input.jump = jump;
  // A jump is used up by one step, so a frame with several steps jumps once. If a frame runs no
  // step, the press waits for the next one.
  jump = false;
  input.rise = rise;
  input.dive = dive;
  input.pitch = right_drag ? pitch : 0.0f;

  std::optional<PredictedRush>& rush = fight.rush;
  if (rush) {
    // The target is looked up afresh in every step because the rush follows its current feet. The
    // rush is dropped when the target is gone, has 0 hp, or the time is up.
    const Other* found = nullptr;
    for (const Other& o : others) {
      if (o.id == rush->target) found = &o;
    }
    if (found && found->hp != 0 && now_s < rush->until) {
      input.rush = player::Rush{found->feet, rush->speed, rush->stop};
    } else {
      rush.reset();
    }
  }

  // The step still runs, with an empty input. Only the copy in `input` is cleared, so keys still
  // held work again once movement is allowed, while a jump pressed meanwhile is lost.
  if (!can_move(now_s)) {
    input.rush.reset();
    input.keys = {};
    input.jump = input.rise = input.dive = false;
    rush.reset();
  } else if (player::asks_for_movement(input)) {
    // Stays set across steps until update_abilities() clears it, so movement in any step since
    // then is noticed.
    moved = true;
  }

  // Kept before stepping: judge_rush() below compares the new state with this position.
  prev_state = state;
  state = player::step(state, input, movement.value, water.value, world, fixed_dt);

  if (input.rush) {
    // Takes over the yaw the rush produced, or the next step would feed the old facing back in.
    facing = state.yaw;
    // The same verdict the server gives its rush, so the predicted end
    // can be compared with the server's.
    if (const auto ended = player::judge_rush(*input.rush, prev_state.position, state, fixed_dt)) {
      rush.reset();
      fight.rush_end = ended;
    }
  }

  // Recorded after the clearing above, so the record holds the input that really moved the player.
  record_input(input);
  ++steps;
  water_step(state);
}

}  // namespace client
