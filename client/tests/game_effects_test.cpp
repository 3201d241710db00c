// The frame's wiring of a real Game on a headless window (the offscreen
// driver, Mesa's software rasteriser): the water effects from the fixed steps
// to the renderer, the combat log's names from the game's session and drawn
// players, and a change to "audio.toml" heard by the next cue.
//
// [SECTION] fixture: a Game as the program makes it, a recording mixer
// [SECTION] water effects
// [SECTION] combat log names
// [SECTION] sound settings while running

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "client/game.hpp"
#include "client/online/tests/unconnected_session.hpp"
#include "client/tests/stepped_clock.hpp"
#include "engine/window.hpp"
#include "game/player.hpp"
#include "net/protocol.hpp"
#include "net/socket.hpp"

namespace {

using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// [SECTION] fixture

// What reached the mixer, volumes back in linear form.
struct Started {
  std::string name;
  float volume;
};

class Recorder final : public engine::Mixer {
 public:
  explicit Recorder(std::shared_ptr<std::vector<Started>> log) : log_(std::move(log)) {}
  bool start(std::string_view name, const engine::SoundRef&, float decibels, double, float) override {
    log_->push_back({std::string(name), std::pow(10.0f, decibels / 20.0f)});
    return true;
  }

 private:
  std::shared_ptr<std::vector<Started>> log_;
};

class GameEffects : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("ALSOFT_DRIVERS", "null", 0);
  }

  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler driver_allocations;  // the GL driver keeps some for the process
#endif
    auto w = engine::Window::create({"effects test", 320, 180});
    ASSERT_TRUE(w) << w.error();
    window_ = *w;
    game = client::Game::create(window_, [](const char*) { return std::optional<std::string>(); }, clock);
    game->offline = true;
    folder = std::filesystem::temp_directory_path() /
             ("keelbrand-effects-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
              "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
  void TearDown() override {
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler driver_allocations;
#endif
    game.reset();
    window_.reset();
    std::filesystem::remove_all(folder);
  }

  // One drawn frame `dt` seconds after the last update.
  void frame(std::chrono::milliseconds dt) {
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler driver_allocations;
#endif
    clock.at += dt;
    game->frame();
  }

  // A swimmer floating at the surface of the level's pool, moving along +x.
  void swim_at(glm::vec3 feet_xz, float speed) {
    const float surface = game->world.water.front().max.y;
    const glm::vec3 feet(feet_xz.x, surface - game->water.value.float_depth, feet_xz.z);
    game->state = player::PlayerState::fresh(feet + glm::vec3(0.0f, player::feet_below_center, 0.0f));
    game->state.swimming = true;
    game->state.depth = game->water.value.float_depth;
    game->state.velocity = {speed, 0.4f, 0.0f};  // bobbing: only the horizontal speed counts
    game->prev_state = game->state;
  }

  std::vector<engine::Particle> particles() {
    std::vector<water_fx::DropLook> looks;
    game->splashes.particles(looks);
    std::vector<engine::Particle> out;
    for (const water_fx::DropLook& d : looks) out.push_back({d.pos, d.vel, d.size, d.alpha});
    return out;
  }

  static bool any_set(std::span<const std::int8_t> bytes) {
    return std::any_of(bytes.begin(), bytes.end(), [](std::int8_t b) { return b != 0; });
  }

  client_test::SteppedClock clock;  // the game's frame clock
  std::shared_ptr<engine::Window> window_;
  std::unique_ptr<client::Game> game;
  std::filesystem::path folder;
};

// ---------------------------------------------------------------------------
// [SECTION] water effects

TEST_F(GameEffects, RipplesCoverTheFirstWaterBoxAndReachTheRendererEveryFrame) {
  ASSERT_TRUE(game->ripples);
  const map::Water& pool = game->world.water.front();
  EXPECT_EQ(game->ripples->origin(), glm::vec2(pool.min.x, pool.min.z));
  EXPECT_EQ(game->ripples->size(), glm::vec2(pool.max.x - pool.min.x, pool.max.z - pool.min.z));
  EXPECT_EQ(game->ripples->nx(), static_cast<std::size_t>(std::lround((pool.max.x - pool.min.x) / 0.1f)));
  EXPECT_EQ(game->ripples->nz(), static_cast<std::size_t>(std::lround((pool.max.z - pool.min.z) / 0.1f)));

  auto handed = [&] {
    const engine::Renderer::RippleField field = game->renderer->ripple_field();
    EXPECT_EQ(field.rect, glm::vec4(pool.min.x, pool.min.z, pool.max.x - pool.min.x, pool.max.z - pool.min.z));
    EXPECT_EQ(field.width, game->ripples->nx());
    EXPECT_EQ(field.height, game->ripples->nz());
    const std::span<const std::int8_t> slopes = game->ripples->slopes();
    return field.data == std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(slopes.data()),
                                                   reinterpret_cast<const std::uint8_t*>(slopes.data()) +
                                                       slopes.size());
  };
  frame(0ms);
  EXPECT_TRUE(handed());
  // A bump between two frames is in the next frame's field.
  game->ripples->push(38.0f, 25.0f, 0.5f, 0.3f);
  frame(0ms);
  EXPECT_TRUE(any_set(game->ripples->slopes()));
  EXPECT_TRUE(handed()) << "the slopes go over every frame, not once";
}

TEST_F(GameEffects, AFallIntoTheWaterSplashesAndRingsFromTheFixedStep) {
  // Feet 2 cm above the surface, falling at 8 m/s: under it after one step.
  const float surface = game->world.water.front().max.y;
  game->state = player::PlayerState::fresh({38.0f, surface + 0.02f + player::feet_below_center, 25.0f});
  game->state.velocity = {0.0f, -8.0f, 0.0f};
  game->fixed_step(1.0);
  ASSERT_GT(game->state.splash, 7.0f);
  const std::vector<engine::Particle> spray = particles();
  ASSERT_FALSE(spray.empty());
  EXPECT_TRUE(std::any_of(spray.begin(), spray.end(), [](const engine::Particle& p) { return p.vel.y > 0.0f; }))
      << "drops thrown up";
  EXPECT_TRUE(any_set(game->ripples->slopes())) << "the entry rings";
  // The next frame draws them.
  game->accumulator = 0.0f;
  frame(0ms);
  EXPECT_EQ(game->scene.particles.size(), particles().size());
}

TEST_F(GameEffects, ASwimmerPushesRipplesWithoutSpray) {
  swim_at({38.0f, 0.0f, 25.0f}, 3.0f);
  game->keys.forward = true;
  game->facing = std::atan2(1.0f, 0.0f);  // +x
  for (int i = 0; i < 6; ++i) game->fixed_step(1.0 + i / 60.0);
  ASSERT_TRUE(game->state.swimming);
  EXPECT_TRUE(particles().empty()) << "no splash and no stroke spray while swimming";
  EXPECT_TRUE(any_set(game->ripples->slopes())) << "the body's trough";
}

TEST_F(GameEffects, WadingFastKicksSprayEveryThirdStep) {
  // A shallow pond on the flat ground: the player walks through it.
  game->world = map::World{map::build_physics({}), {map::Water{{-20, -1, -20}, {20, 0.5f, 20}}}};
  game->ripples.emplace(game->world.water.front());
  game->state = player::PlayerState::fresh({0.0f, player::feet_below_center, 0.0f});
  game->keys.forward = true;
  game->steps = 1;  // the first kick comes with the third step
  // The steps that threw a drop: the spray is emptied before each step, so
  // what it holds after is that step's.
  std::vector<uint64_t> kicks;
  for (int i = 0; i < 30; ++i) {
    game->splashes = {};
    game->fixed_step(1.0 + i / 60.0);
    ASSERT_LE(game->splashes.drops().size(), 1u) << "one drop a kick, step " << game->steps;
    if (!game->splashes.drops().empty()) kicks.push_back(game->steps);
  }
  ASSERT_TRUE(game->state.grounded);
  ASSERT_GT(std::hypot(game->state.velocity.x, game->state.velocity.z), 2.0f);
  ASSERT_FALSE(game->state.swimming);
  ASSERT_GE(kicks.size(), 5u) << "stroke drops";
  // Once fast enough, a kick on every step numbered a multiple of three and
  // on no other, to the last step.
  EXPECT_EQ(kicks.front() % 3, 0u) << kicks.front();
  std::vector<uint64_t> every_third;
  for (uint64_t step = kicks.front(); step <= game->steps; step += 3) every_third.push_back(step);
  EXPECT_EQ(kicks, every_third);
}

TEST_F(GameEffects, TheWakeFollowsTheSwimmerIntoTheDrawnTrail) {
  swim_at({38.0f, 0.0f, 25.0f}, 3.0f);
  const auto before = static_cast<float>(game->now());
  frame(0ms);
  const auto after = static_cast<float>(game->now());
  ASSERT_EQ(game->scene.trail.size(), 2u);
  const glm::vec4 head = game->scene.trail.front();
  const glm::vec3 feet = game->state.position - glm::vec3(0.0f, player::feet_below_center, 0.0f);
  // At the drawn place: a frame no time after the last runs no step, so it
  // is the state's own feet.
  EXPECT_FLOAT_EQ(head.x, feet.x);
  EXPECT_FLOAT_EQ(head.y, feet.z);
  EXPECT_TRUE(before <= head.z && head.z <= after) << "laid at the frame's clock";
  EXPECT_FLOAT_EQ(head.w, std::hypot(game->state.velocity.x, game->state.velocity.z));

  // Walking on dry land lays none.
  game->wake.clear();
  game->state = player::PlayerState::fresh({0.0f, player::feet_below_center, 0.0f});
  game->state.velocity = {5.0f, 0.0f, 0.0f};
  game->prev_state = game->state;
  frame(0ms);
  EXPECT_TRUE(game->scene.trail.empty());
}

// ---------------------------------------------------------------------------
// [SECTION] combat log names

// A session that never connects: its roster, id and team are what the game
// reads here.
struct Roster {
  net::SimNetwork network;
  online::Session session = online::testing::unconnected_session(network);
};

TEST_F(GameEffects, TheCombatLogTakesItsNamesFromTheGame) {
  constexpr uint64_t me = 7, kestrel = 1, ash = 3, stranger = 9;
  // A second class whose slot 0 is grit; the bar plays the first one, whose
  // slot 0 is strike. The stun's look has a name of this catalog's own.
  combat::Catalog catalog = combat::Catalog::builtin();
  combat::ClassDef mender = catalog.classes.front();
  mender.id = "mender";
  std::rotate(mender.abilities.begin(), mender.abilities.end() - 1, mender.abilities.end());
  catalog.classes.push_back(mender);
  catalog.auras.insert(catalog.auras.begin(), {combat::AuraKind::Stun, "Dazed", "Z", "#112233"});
  ASSERT_EQ(catalog.slot(1, 0)->id, "grit");
  game->fight.bar = abilities::Bar(catalog, 0);

  Roster roster;
  online::Session& s = roster.session;
  s.team = net::Team::Blue;
  s.roster[me] = {"Me", net::Team::Blue, "warrior"};
  s.roster[kestrel] = {"Kestrel", net::Team::Orange, "mender"};
  s.roster[ash] = {"Ash", net::Team::Blue, "warrior"};
  game->offline = false;

  client::Other drawn;
  drawn.id = kestrel;
  drawn.class_index = 1;
  drawn.team = net::Team::Orange;
  drawn.hp = 100;
  drawn.feet = {0, 0, 2};
  game->others = {drawn};

  auto lines = [&](std::vector<combat::Event> events) {
    game->fight.log.lines.clear();
    game->session_event(online::Event{online::Event::Events{std::move(events)}});
    std::vector<std::string> out;
    for (const combat_log::Line& l : game->fight.log.lines) out.push_back(l.text);
    return out;
  };
  using E = combat::Event;

  // Before the welcome nobody is "you", and the own class is not known.
  game->session.emplace(std::move(s));
  EXPECT_EQ(lines({E::ChannelEnd{me, 0, true}, E::ChannelEnd{kestrel, 0, true}}),
            (std::vector<std::string>{"Me's channel was interrupted.", "Kestrel's Grit was interrupted."}));

  game->session->id = me;  // welcomed
  EXPECT_EQ(lines({E::ChannelEnd{me, 0, true}, E::ChannelEnd{kestrel, 0, true}, E::ChannelEnd{ash, 0, true},
                   E::ChannelEnd{stranger, 0, true}}),
            (std::vector<std::string>{"Your Strike was interrupted.", "Kestrel's Grit was interrupted.",
                                      "Ash's channel was interrupted.", "someone's channel was interrupted."}))
      << "the own class for the own slot, a drawn player's class for theirs, nothing for one not drawn";
  EXPECT_EQ(lines({E::AuraOn{kestrel, combat::AuraKind::Stun, 2.0f, me}, E::AuraOff{stranger, combat::AuraKind::Stun}}),
            (std::vector<std::string>{"Kestrel is dazed by you (2.0 s).", "Someone is no longer dazed."}));

  game->session.reset();
  game->offline = true;
  EXPECT_EQ(lines({E::Damage{kestrel, ash, 5.0f, combat::Source::auto_attack()}}),
            (std::vector<std::string>{"someone's Attack hits someone for 5."}))
      << "without a session every name is someone";
}

// ---------------------------------------------------------------------------
// [SECTION] sound settings while running

TEST_F(GameEffects, AChangedAudioFileIsHeardByTheNextCue) {
  auto log = std::make_shared<std::vector<Started>>();
  game->sfx.emplace(
      sounds::Sfx::create(engine::Audio(std::unique_ptr<engine::Mixer>(std::make_unique<Recorder>(log))), folder));
  const std::filesystem::path file = folder / "audio.toml";
  int stamp = 0;
  auto write = [&](std::string_view text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    // A time of its own, so two writes within the file system's resolution differ.
    std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(++stamp));
  };
  write("[audio]\nmaster = 1.0\nui = 0.5\npitch_jitter = 0.0\nvolume_jitter = 0.0\n");
  game->audio = client::LiveConfig<sounds::AudioSettings>::open_at(file, "audio.toml", sounds::parse_settings);
  auto ready = [&] {
    log->clear();
    game->fight.sounds.push_back({client::Sound::Ready});
    game->drain_fight();
    return *log;
  };
  const std::vector<Started> before = ready();
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].name, "ready");

  // The game's own check, on an update half a second after the last one.
  write("[audio]\nmaster = 0.5\nui = 0.5\npitch_jitter = 0.0\nvolume_jitter = 0.0\n");
  game->config_polled = clock.at - 600ms;
  frame(0ms);
  EXPECT_EQ(game->audio.status, "reloaded audio.toml");
  const std::vector<Started> after = ready();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NEAR(after[0].volume, before[0].volume / 2.0f, 1e-5f);

  write("[audio]\nmuted = true\n");
  game->config_polled = clock.at - 600ms;
  frame(0ms);
  EXPECT_TRUE(ready().empty()) << "muted";

  // A file that does not read keeps the settings in force.
  write("[audio]\nmaster = \"loud\"\n");
  game->config_polled = clock.at - 600ms;
  frame(0ms);
  EXPECT_EQ(game->audio.status.rfind("bad audio.toml, kept previous values: ", 0), 0u) << game->audio.status;
  EXPECT_TRUE(ready().empty()) << "still muted";
}

}  // namespace
