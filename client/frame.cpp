/*
 * Builds and draws one frame. Game::frame moves the game on to the clock's time, finds the drawn
 * position and camera, refills the scene lists, runs the ImGui pass and hands the result to the
 * renderer. The free functions before it turn players and the target marker into scaled boxes
 * appended to those lists. The order matters: the camera needs the drawn feet, the marker looks
 * its target up among the remote players, and the HUD reads the view matrix and eye stored earlier
 * in the same frame.
 */
#include "client/game.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>

#include <fmt/format.h>
#include <glm/gtc/matrix_transform.hpp>
#include <imgui.h>
#include <backends/imgui_impl_sdl.h>

#include "client/camera.hpp"
#include "game/player.hpp"

namespace client {

namespace {

constexpr float pi = std::numbers::pi_v<float>;

// A box turned by `rotation` (its columns are the box's axes).
engine::Instance box(glm::vec3 centre, const glm::mat3& rotation, glm::vec3 half, glm::vec4 colour) {
  glm::mat4 m(1.0f);
  // Scales each axis by its half extent, so the corner (1, 1, 1) of the unit shape lands half a
  // box from the centre along every axis. The zero w keeps the translation out of the axes.
  for (int c = 0; c < 3; ++c) m[c] = glm::vec4(rotation[c] * half[c], 0.0f);
  m[3] = glm::vec4(centre, 1.0f);
  return {m, colour};
}

// Turns +z towards +x, so a yaw of 0 faces +z.
glm::mat3 about_y(float angle) {
  const float s = std::sin(angle), c = std::cos(angle);
  return glm::mat3(glm::vec3(c, 0, -s), glm::vec3(0, 1, 0), glm::vec3(s, 0, c));
}

glm::mat3 about_x(float angle) {
  const float s = std::sin(angle), c = std::cos(angle);
  return glm::mat3(glm::vec3(1, 0, 0), glm::vec3(0, c, s), glm::vec3(0, -s, c));
}

}  // namespace

// ---------------------------------------------------------------------------
// Scene pieces
// ---------------------------------------------------------------------------

glm::vec3 player_tint(uint64_t id) {
  static constexpr glm::vec3 tints[8] = {{0.3f, 0.55f, 0.9f}, {0.85f, 0.35f, 0.3f}, {0.4f, 0.75f, 0.4f},
                                         {0.7f, 0.45f, 0.85f}, {0.95f, 0.6f, 0.2f}, {0.3f, 0.8f, 0.8f},
                                         {0.9f, 0.45f, 0.65f}, {0.6f, 0.6f, 0.65f}};
  // The product wraps at 64 bits and the shift leaves its top three, a value from 0 to 7 that
  // always fits the table. Id 1 gives binary 100, the fifth tint. Another table size needs another
  // shift.
  return tints[(id * 0x9E3779B97F4A7C15ull) >> 61];
}

float tip_angle(std::optional<double> down_at, double now_s) {
  if (!down_at) return 0.0f;
  // Subtracts as double before narrowing, so a large clock value loses no precision. After 0.2 s k
  // is 0.5 and its square 0.25, which makes 22.5 of the 90 degrees; the clamp holds the body flat
  // from 0.4 s on.
  const float k = std::clamp(static_cast<float>((now_s - *down_at) / 0.4), 0.0f, 1.0f);
  return k * k * pi / 2;
}

void append_player_model(std::vector<engine::Instance>& list, glm::vec3 feet, float yaw, glm::vec3 body,
                         float tip) {
  // Turned to face its yaw, then tipped backwards about its own x axis.
  const glm::mat3 r = about_y(yaw) * about_x(-tip);
  // Fully tipped, the body's axis lies at foot level; raising it by 0.2, its half depth, rests it
  // on the ground instead of half sunk.
  const glm::vec3 lift(0.0f, 0.2f * std::sin(tip), 0.0f);
  const float shade = tip > 0.0f ? 0.55f : 1.0f;
  list.push_back(box(feet + r * glm::vec3(0, 0.9f, 0) + lift, r, {0.3f, 0.9f, 0.2f}, glm::vec4(body * shade, 0.0f)));
  list.push_back(box(feet + r * glm::vec3(0, 1.45f, 0.3f) + lift, r, {0.12f, 0.08f, 0.12f},
                     glm::vec4(0.2f, 0.2f, 0.25f, 0.0f)));
}

void append_target_marker(std::vector<engine::Instance>& list, glm::vec3 feet, float yaw, bool up) {
  const glm::vec4 white(1.0f, 1.0f, 1.0f, 0.0f);
  for (int i = 0; i < 48; ++i) {
    const float theta = static_cast<float>(i) / 48.0f * 2.0f * pi;
    const glm::vec3 centre = feet + glm::vec3(0.62f * std::sin(theta), 0.03f, 0.62f * std::cos(theta));
    // Each piece is 0.62 * pi / 40 = 0.049 long to either side, a little more than the 0.041 that
    // 48 pieces need, so neighbours overlap and the ring has no gaps.
    list.push_back(box(centre, about_y(theta), {0.62f * pi / 40.0f, 0.012f, 0.035f}, white));
  }
  // Exceeds the body box by 0.05 on every side, so it shows around it.
  if (up) list.push_back(box(feet + glm::vec3(0, 0.9f, 0), about_y(yaw), {0.35f, 0.95f, 0.25f}, white));
}

std::string frame_statistics(const RecentTimes& frame_times, const RecentTimes& work_times) {
  std::vector<float> sorted(frame_times.values().begin(), frame_times.values().end());
  std::sort(sorted.begin(), sorted.end());
  const size_t n = sorted.size();
  float sum = 0.0f;
  for (float t : sorted) sum += t;
  const float avg = sum / static_cast<float>(std::max<size_t>(n, 1));
  // With 20 samples this is index 19, the largest. With none it is 0, which fails the check below
  // and reports 0.0.
  const size_t p95_index = std::max<size_t>(n, 1) * 95 / 100;
  const float p95 = p95_index < n ? sorted[p95_index] : 0.0f;
  const float worst = n > 0 ? sorted.back() : 0.0f;
  return fmt::format("frames: avg {:.2f} ms \u00b7 p95 {:.2f} \u00b7 worst {:.2f} \u00b7 work worst {:.2f} \u00b7 {} frames\n",
                     avg, p95, worst, work_times.max(), n);
}

// ---------------------------------------------------------------------------
// One frame
// ---------------------------------------------------------------------------

glm::vec3 Game::drawn_feet(float dt) {
  // Drawn between the last two fixed steps, eased by any server correction.
  const float alpha = accumulator / (1.0f / 60.0f);
  // Decays by elapsed time, so the easing is the same at any frame rate; at 60 frames per second
  // about 82% is left after each. It changes the stored correction, so call this once per frame.
  correction *= std::exp(-12.0f * dt);
  return prev_state.position * (1.0f - alpha) + state.position * alpha -
         glm::vec3(0.0f, player::feet_below_center, 0.0f) + correction;
}

void Game::frame() {
  const Instant t = clock->now();
  const float dt = update(t);

  const glm::vec3 feet = drawn_feet(dt);

  if (frames == 1 && !offline) join_driver();
  const bool playing = in_game();

  const engine::Camera camera = place_camera(
      yaw, pitch, distance, eye_height,
      CameraFrame{.dt = dt, .feet = feet, .grounded = state.grounded, .in_game = playing}, world);
  // Stored in members because build_hud reads both later in this frame.
  view_proj = renderer->view_proj(camera);
  eye = camera.eye;

  // Starts again from the fixed solids, or the player models appended below would pile up from
  // frame to frame.
  scene.solids.assign(solids.begin(), solids.end());
  scene.outlines.clear();
  scene.particles.clear();
  scene.rings.clear();
  scene.trail.clear();
  scene.hud = engine::HudFrame{};
  const double now_s = now();

  if (playing) {
    std::optional<double> own_down;
    if (welcomed() && session->id) {
      if (auto it = fight.down_at.find(*session->id); it != fight.down_at.end()) own_down = it->second;
    }
    append_player_model(scene.solids, feet, facing, local_body_colour, tip_angle(own_down, now_s));
  }

  others.clear();
  if (welcomed()) add_remote_players(dt, now_s);
  // Set in the first frame with enough remote players and then kept, so it has to come after
  // others is refilled.
  if (!driver_origin && others.size() >= wait_players) driver_origin = now_s;

  wake_and_spray(feet, now_s);

  // The GUI pass: collected input in, one pass of Game::ui, draw data out.
  ImGui_ImplSDL2_NewFrame();
  // The GUI's key repeat, double clicks and caret follow the clock frames are
  // timed on, not the backend's reading of real time: a key held over two
  // frames repeats when those frames span its delay, however long they took
  // to draw. The GUI refuses a step that is not positive.
  ImGui::GetIO().DeltaTime = std::max(std::chrono::duration<float>(t - gui_frame).count(), 1e-6f);
  gui_frame = t;
  ImGui::NewFrame();
  ui();
  ImGui::Render();
  ++frames;

  // Scripted capture: from the 90th frame on, once the game time is reached.
  if (frames >= 90 && now_s >= shot_after && shot) {
    renderer->capture = std::move(*shot);
    // A moved-from optional still holds a value; without the reset the capture would be requested
    // again. This frame still goes on to render(), which comes after the capture request.
    shot.reset();
    quit = true;
    const std::string line = frame_statistics(frame_times, work_times);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }

  update_target(feet, now_s);
  run_drivers(now_s);
  update_abilities(feet, now_s);

  if (const std::optional<uint64_t> target = fight.target) {
    // The target may not be among the remote players, in which case no marker is drawn.
    const auto it = std::find_if(others.begin(), others.end(), [&](const Other& o) { return o.id == *target; });
    if (it != others.end()) append_target_marker(scene.outlines, it->feet, it->yaw, it->hp > 0);
  }

  // When not playing, scene.hud stays the empty frame set above.
  if (playing) build_hud(now_s, feet);
  add_ground_rings(now_s);

  renderer->render(camera, scene.solids, water_instances, scene.particles, scene.rings, scene.outlines, scene.trail,
                   look.value, scene.hud, ImGui::GetDrawData());
}

}  // namespace client
