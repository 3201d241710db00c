// The HUD's CPU work of one frame at 1440 x 900 with warm text caches: the
// layout (hud::build) of a full HUD, a shaped-text cache hit, and the HUD
// renderer's preparation of the frame's GPU records on an offscreen context.
// Aims: the HUD under 0.2 ms a frame warm, a cache hit under 1 us.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include <SDL.h>

#include "client/hud/layout.hpp"
#include "engine/hud_renderer.hpp"
#include "engine/text.hpp"

namespace {

engine::FontSet& fonts() {
  static engine::FontSet set;
  return set;
}

// Everything a busy frame shows: four slots in assorted states, a target
// with its target, a full chat, twenty plates, pings, floaters and blips.
hud::HudState full_state() {
  hud::HudState st;
  st.screen = {1440, 900};
  st.me = {"Sigrunn", "Ash Vale", hud::CcIcon{"!", 0x7C6BD6, 1.2f, 2.0f, 0.8f}, std::nullopt, 640, 1000, true};
  st.cast = hud::CastBar{"Grit", 1.4f, 0.6f, 0x2F5FB3, 1.0f};
  st.target = hud::Frame{"Ash Vale", std::nullopt, std::nullopt, std::pair{12.5f, false}, 800, 1000, false};
  st.tot = hud::Mini{"Sigrunn", std::nullopt, 640, 1000, true, true};
  st.target_cast = hud::CastBar{"Stunned", 0.8f, 0.4f, 0x7C6BD6, 1.0f};
  for (int i = 0; i < 40; ++i) {
    st.chat.lines.push_back({"[All]", "Player" + std::to_string(i % 7), "gg, that was close: push left on three", {},
                             0x4C8DFF, 1.0f});
  }
  st.chat.input = std::pair{std::string("[Team]"), std::string("on my way")};
  st.chat.caret = true;
  const std::uint32_t kinds[] = {abilities::SlotState::Ready, abilities::SlotState::Cooldown,
                                 abilities::SlotState::OutOfRange, abilities::SlotState::Gcd};
  const char* names[] = {"Strike", "Charge", "Stun", "Grit"};
  for (int i = 0; i < 4; ++i) {
    hud::Slot s;
    s.key = std::to_string(i + 1);
    s.name = names[i];
    s.icon = std::string(1, names[i][0]);
    s.state.kind = static_cast<abilities::SlotState::Kind>(kinds[i]);
    s.state.value = 31.0f;
    s.state.left = 4.2f;
    s.state.total = 10.0f;
    s.gcd = 0.4f;
    if (i == 0) s.pressed = 0.1f;
    st.slots.push_back(s);
  }
  st.attack.on = true;
  st.attack.enemy = true;
  st.attack.swing = 0.5f;
  st.attack.swing_age = 0.2f;
  for (int i = 0; i < 20; ++i) {
    hud::Plate p;
    p.name = "Player" + std::to_string(i);
    p.id = static_cast<std::uint64_t>(i + 2);
    p.anchor = {100.0f + 60.0f * static_cast<float>(i), 300.0f};
    p.distance = 10.0f + static_cast<float>(i);
    p.hp_frac = 0.7f;
    st.plates.push_back(p);
    st.blips.push_back({{static_cast<float>(i), 3.0f}, 0xFF8A3D, 0.0f, false});
    st.floaters.push_back({std::to_string(100 + i), {300.0f, 200.0f}, 0.8f, 0xFFC247});
  }
  st.pings.push_back({false, {0, 0}, {700, 400}, 14.0f, 1.0f, 8.0f, {3, 4}, true});
  st.error = std::pair{std::string("Out of range"), 1.0f};
  return st;
}

void BM_HudBuildFull(benchmark::State& state) {
  engine::TextShaper shaper(fonts());
  std::uint64_t frame = 0;
  const hud::Measure measure = [&](std::string_view text, float size, engine::HudFont font) {
    const engine::Shaped& s = shaper.shape(text, size, font, frame);
    return std::pair{s.width, s.line_height};
  };
  const hud::HudState st = full_state();
  hud::build(st, measure);  // warm the cache
  for (auto _ : state) {
    ++frame;
    engine::HudFrame f = hud::build(st, measure);
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_HudBuildFull);

void BM_ShapedTextCacheHit(benchmark::State& state) {
  engine::TextShaper shaper(fonts());
  shaper.shape("Ash Vale", 13.0f, engine::HudFont::SemiBold, 0);
  for (auto _ : state) {
    const engine::Shaped& s = shaper.shape("Ash Vale", 13.0f, engine::HudFont::SemiBold, 1);
    benchmark::DoNotOptimize(s.width);
  }
}
BENCHMARK(BM_ShapedTextCacheHit);

void BM_ShapeNewText(benchmark::State& state) {
  engine::TextShaper shaper(fonts());
  std::uint64_t n = 0;
  for (auto _ : state) {
    // A new text each time: a cache miss, laid out from scratch.
    const engine::Shaped& s = shaper.shape("Player " + std::to_string(n++), 13.0f, engine::HudFont::SemiBold, 0);
    benchmark::DoNotOptimize(s.width);
  }
}
BENCHMARK(BM_ShapeNewText);

// hud::build and HudRenderer::prepare of one frame, on an offscreen context.
void BM_HudFramePrepare(benchmark::State& state) {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    state.SkipWithError("no video");
    return;
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_Window* window = SDL_CreateWindow("hud bench", 0, 0, 1440, 900, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  SDL_GLContext context = window != nullptr ? SDL_GL_CreateContext(window) : nullptr;
  if (context == nullptr) {
    state.SkipWithError("no GL context");
    return;
  }
  {
    engine::HudRenderer renderer(true);
    const hud::Measure measure = [&](std::string_view text, float size, engine::HudFont font) {
      return renderer.shape(text, size, font);
    };
    const hud::HudState st = full_state();
    renderer.prepare(hud::build(st, measure), 1440, 900);
    for (auto _ : state) {
      engine::HudFrame f = hud::build(st, measure);
      renderer.prepare(f, 1440, 900);
    }
  }
  SDL_GL_DeleteContext(context);
  SDL_DestroyWindow(window);
}
BENCHMARK(BM_HudFramePrepare);

}  // namespace
