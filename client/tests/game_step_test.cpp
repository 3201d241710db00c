// The update and fixed step of a Game without a window, as every frame runs
// them: what reaches the movement step (keys while stunned or down, pitch,
// the predicted rush), the frame time's cap, the configuration check's
// interval and its session rules, the joining session's flush, the drawn
// feet point and the easing of server corrections. The steps' inputs are
// read back from the session's prediction records; sessions talk to a real
// server in process; configuration files live in a folder of the test's own.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "client/game.hpp"
#include "client/online/tests/online_match.hpp"
#include "client/water/look_file.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using online_match::Match;

// One id shared by the drawn enemy, the predicted rush and the stun's aura; enemy + 1 stands for a
// unit that nothing refers to.
constexpr uint64_t enemy = 42;

// Gives each test its own folder of configuration files and an offline game that reads them. Tests
// that read inputs back must call open_session() first, because last_input() looks into the
// session's prediction. A test that loops over cases replaces game_ with fresh_game(), which drops
// the old session too, so it has to open another one.
class GameStep : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // files.
    folder_ = fs::temp_directory_path() /
              ("keelbrand-game-step-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
    // Files left by an aborted run with the same process id would otherwise mix with this test's.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // This speed has to differ from the server's, so that a test can tell the local settings from
    // those of a welcome.
    write("movement.toml", "run_speed = 6.0\n");
    write("water.toml", "");
    write("hud.toml", "");
    // The full built-in text is written out, so a test can edit a single rule in it and still have
    // a complete catalog.
    write("combat.toml", std::string(combat::Catalog::builtin_text()));
    game_ = fresh_game();
  }
  void TearDown() override { fs::remove_all(folder_); }

  void write(const std::string& name, const std::string& text) {
    const fs::path file = folder_ / name;
    const bool existed = fs::exists(file);
    // The old time has to be read before the write below replaces it. Stamping the file one second
    // past it makes every rewrite count, even several within the same instant.
    const fs::file_time_type before = existed ? fs::last_write_time(file) : fs::file_time_type{};
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the file's time is set.
    std::ofstream(file, std::ios::binary) << text;
    // A rewrite within the file system's time resolution must still count as a change.
    if (existed) fs::last_write_time(file, before + 1s);
  }

  // A game offline at the spawn point, reading its files from the test's folder.
  std::unique_ptr<client::Game> fresh_game() {
    auto g = std::make_unique<client::Game>(nullptr, map::test_world());
    g->offline = true;
    // Both states start at the same place, so drawing between them shows no movement before the
    // first step.
    g->state = g->prev_state = player::PlayerState::fresh(client::parse_spawn(std::nullopt).position);
    const auto at = [&](const char* name) { return folder_ / name; };
    g->movement = client::LiveConfig<movement::MovementSettings>::open_at(
        at("movement.toml"), "movement.toml",
        [](std::string_view text) { return movement::MovementSettings::from_toml(text); });
    g->water = client::LiveConfig<movement::WaterSettings>::open_at(
        at("water.toml"), "water.toml", [](std::string_view text) { return movement::WaterSettings::from_toml(text); });
    g->look = client::LiveConfig<engine::WaterLook>::open_at(at("water.toml"), "water.toml", client::parse_look);
    g->hud_tuning = client::LiveConfig<hud::Tuning>::open_at(at("hud.toml"), "hud.toml", hud::parse_tuning);
    g->combat = client::LiveConfig<combat::Catalog>::open_at(
        at("combat.toml"), "combat.toml", [](std::string_view text) { return combat::Catalog::parse(text); },
        combat::Catalog::builtin());
    g->fight.bar = abilities::Bar(combat::Catalog::builtin(), 0);
    // With both times at t0, a first update at t0 + x sees x as its frame time, up to the cap, and
    // also as the time since the last configuration check.
    g->last_update = t0;
    g->config_polled = t0;
    return g;
  }

  // A session over the match's simulated link; the fixed steps record their
  // inputs into its prediction.
  void open_session(const std::string& name = "Ann") {
    auto socket = match_->network.bind(net::Address::v4(0, 0, 0, 0, 0));
    auto connection = net::Connection::open(online_match::server_address, match_->key, std::move(*socket),
                                            online_match::epoch + match_->now, 4242);
    // The session starts at clock_, the same clock frame() hands to the update, so the join's age
    // begins at zero.
    game_->session.emplace(online::Session::over(std::move(*connection), name, clock_));
  }
  // One frame of the game through its update, then one server step.
  void frame() {
    // The match, the network and the game's clock all advance by the same tick before the update
    // runs; if one lagged, the two ends would disagree about how much time has passed.
    match_->now += online_match::tick;
    match_->network.set_time(std::chrono::duration<double>(match_->now).count());
    clock_ += online_match::tick;
    game_->update(clock_);
    match_->server->step(online_match::tick);
  }
  template <class Done>
  bool frames_until(Done&& done, int frames = 600) {
    // The condition is tested before each frame, so one that already holds costs no frame. The
    // limit turns a condition that never comes true into a failed assertion instead of an endless
    // loop.
    for (int i = 0; i < frames && !done(); ++i) frame();
    return done();
  }

  // Stands the player on the ground with a few idle steps.
  void settle() {
    // Thirty steps are half a second of falling and landing at 60 steps a second. With a session
    // open they are recorded as inputs too, so a test reads last_input() only after a step of its
    // own.
    for (int i = 0; i < 30; ++i) game_->fixed_step(0.0);
    ASSERT_TRUE(game_->state.grounded);
    game_->moved = false;
  }
  // Needs an open session and at least one recorded step, since back() of an empty history is
  // undefined.
  const player::MoveInput& last_input() const { return game_->session->prediction.history().back().input; }

  // An enemy drawn 10 m ahead of the player, and a charge predicted toward it.
  void rush_at_enemy(uint8_t hp, float until) {
    // The enemy's feet are level with the player's, whose position lies 1.125 m above the feet. It
    // stands along +z, the direction of facing 0. The list is replaced, so no enemy of an earlier
    // case remains.
    client::Other o;
    o.id = enemy;
    o.feet = game_->state.position + glm::vec3(0.0f, -1.125f, 10.0f);
    o.hp = hp;
    game_->others = {o};
    game_->fight.rush = client::PredictedRush{.target = enemy, .speed = 28.0f, .stop = 1.5f, .until = until};
  }

  const client::Instant t0 = std::chrono::steady_clock::now();
  // Initialised from t0, which therefore has to be declared before it.
  client::Instant clock_ = t0;
  fs::path folder_;
  // Declared before game_, so at the end of a test the game and its session are destroyed first
  // and the match with its network after them.
  std::unique_ptr<Match> match_ = std::make_unique<Match>();
  std::unique_ptr<client::Game> game_;
};

// --- The fixed step's input ---------------------------------------------------

TEST_F(GameStep, StunnedOrDownTheStepLosesKeysJumpRiseDiveAndRushButKeepsMoved) {
  // The steps run at time 5.0: a stun until 9.0 still holds, one until 4.0 is over though its aura
  // is still in the list, and 0 adds no aura at all.
  const struct {
    const char* name;
    bool down;
    float stun_until;  // 0: no aura
    bool can_move;
  } cases[] = {
      {"down", true, 0.0f, false},
      {"stunned", false, 9.0f, false},
      {"a stun that ended", false, 4.0f, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    game_ = fresh_game();
    open_session();
    settle();
    client::Game& g = *game_;
    if (c.down) g.fight.bar.unit.down = 20.0f;
    if (c.stun_until > 0) g.fight.bar.unit.auras.push_back(combat::Aura{.by = enemy, .until = c.stun_until});
    // Both starting values are needed: false shows that a blocked step does not set moved, true
    // that it does not clear it.
    for (const bool moved_before : {false, true}) {
      SCOPED_TRACE(moved_before ? "moved before" : "not moved before");
      g.keys = {.forward = true, .left = true};
      g.jump = g.rise = g.dive = true;
      // Without the right drag the step would get pitch 0, and the check of 0.5 below would say
      // nothing about the stun.
      g.right_drag = true;
      g.pitch = 0.5f;
      g.facing = 1.0f;
      g.moved = moved_before;
      // The rush could run until 10.0, well past the step at 5.0, so when it vanishes the cause is
      // the stun or being down and not its time.
      rush_at_enemy(80, 10.0f);
      g.fixed_step(5.0);
      const player::MoveInput& in = last_input();
      EXPECT_FALSE(g.jump) << "the press is spent either way";
      EXPECT_EQ(in.yaw, 1.0f);
      EXPECT_EQ(in.pitch, 0.5f);
      if (c.can_move) {
        EXPECT_TRUE(in.keys.forward && in.keys.left && in.jump && in.rise && in.dive);
        EXPECT_TRUE(in.rush.has_value());
        EXPECT_TRUE(g.moved);
      } else {
        EXPECT_EQ(in.keys, movement::MoveKeys{});
        EXPECT_FALSE(in.jump || in.rise || in.dive);
        EXPECT_EQ(in.rush, std::nullopt);
        EXPECT_EQ(g.fight.rush, std::nullopt);
        EXPECT_EQ(g.fight.rush_end, std::nullopt);
        EXPECT_EQ(g.moved, moved_before);
      }
      g.fight.rush.reset();
    }
  }
}

TEST_F(GameStep, PitchReachesTheStepOnlyDuringARightDragAndBothDragsWalk) {
  const struct {
    bool left_drag, right_drag;
    float pitch;
    bool forward;
  } cases[] = {
      {false, false, 0.0f, false},
      {true, false, 0.0f, false},
      {false, true, 0.7f, false},
      {true, true, 0.7f, true},
  };
  open_session();
  client::Game& g = *game_;
  // The pitch stays at 0.7 for all rows, so a 0 in the recorded input comes from the step and not
  // from the game's own value.
  g.pitch = 0.7f;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "left " << c.left_drag << ", right " << c.right_drag);
    g.left_drag = c.left_drag;
    g.right_drag = c.right_drag;
    g.fixed_step(0.0);
    EXPECT_EQ(last_input().pitch, c.pitch);
    EXPECT_EQ(last_input().keys.forward, c.forward);
    EXPECT_FALSE(g.keys.forward) << "the drags never press the key itself";
  }
}

TEST_F(GameStep, APredictedRushEndsWhenItsTargetIsGoneDownOrOutOfTime) {
  // The end time is exclusive: with until at 5.0, a step at 4.99 still rushes and one at 5.0 does
  // not. One point of health is enough for the target to count as up.
  const struct {
    const char* name;
    bool drawn;
    uint8_t hp;
    double now;
    bool goes_on;
  } cases[] = {
      {"drawn, up, in time", true, 1, 4.99, true},
      {"not drawn", false, 80, 4.99, false},
      {"at 0 health", true, 0, 4.99, false},
      {"its time is over", true, 80, 5.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    game_ = fresh_game();
    open_session();
    settle();
    client::Game& g = *game_;
    rush_at_enemy(c.hp, 5.0f);
    const glm::vec3 target = g.others.front().feet;
    // The unit stays where it was under another id, so the rush fails because its target is not
    // found, not because of distance.
    if (!c.drawn) g.others.front().id = enemy + 1;
    // Deliberately off the target's direction: a rush that goes on has to turn it to 0, one that
    // is dropped has to leave it alone.
    g.facing = 2.0f;
    g.fixed_step(c.now);
    if (c.goes_on) {
      ASSERT_TRUE(last_input().rush.has_value());
      // The step aims at the target's drawn feet. At 28 m/s one step covers about 0.47 m, far from
      // the 8.5 m left before the stop distance.
      EXPECT_EQ(*last_input().rush, (player::Rush{target, 28.0f, 1.5f}));
      EXPECT_TRUE(g.fight.rush.has_value()) << "10 m away, one step does not end it";
      EXPECT_NEAR(g.facing, 0.0f, 1e-4) << "the rush turns the player to face the target";
      EXPECT_TRUE(g.moved);
    } else {
      EXPECT_EQ(last_input().rush, std::nullopt);
      EXPECT_EQ(g.fight.rush, std::nullopt);
      EXPECT_EQ(g.fight.rush_end, std::nullopt) << "stopped before the step: no predicted reason";
      EXPECT_EQ(g.facing, 2.0f);
      EXPECT_FALSE(g.moved);
    }
  }
}

// --- The update -----------------------------------------------------------------

TEST_F(GameStep, TheFrameTimeIsCappedAtAQuarterSecond) {
  // Steps are 1/60 s long: 0.1 s gives 6 and 0.25 s gives 15. Uncapped, the hitch of one second
  // would run 60.
  const struct {
    std::chrono::milliseconds since_last;
    float dt;
    uint64_t steps;
  } cases[] = {
      {100ms, 0.1f, 6},
      {250ms, 0.25f, 15},
      {1000ms, 0.25f, 15},  // a hitch: the rest of the time is not made up
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.since_last.count());
    game_ = fresh_game();
    client::Game& g = *game_;
    g.last_update = t0 - c.since_last;
    EXPECT_FLOAT_EQ(g.update(t0), c.dt);
    EXPECT_EQ(g.steps, c.steps);
    EXPECT_FLOAT_EQ(g.frame_times.values().back(), c.dt * 1000.0f);
    EXPECT_EQ(g.last_update, t0);
  }
}

TEST_F(GameStep, OutOfGameNoTimeIsKeptForLaterSteps) {
  client::Game& g = *game_;
  g.offline = false;
  // Together with the 0.1 s frame this would be enough for six steps, so the zeros below show that
  // the time was dropped and not merely too short.
  g.accumulator = 0.015f;
  g.last_update = t0 - 100ms;
  EXPECT_FLOAT_EQ(g.update(t0), 0.1f);
  EXPECT_EQ(g.accumulator, 0.0f);
  EXPECT_EQ(g.steps, 0u);
}

TEST_F(GameStep, TheUpdateAloneCarriesAJoinToItsWelcome) {
  // Nothing but the update sends: a joining session that it did not flush
  // would never reach the server.
  game_->offline = false;
  open_session();
  ASSERT_TRUE(frames_until([&] { return game_->welcomed(); }));
  // Counted only after the welcome, so the comparison is about the one further frame and not about
  // steps of the update that brought the welcome.
  const uint64_t steps = game_->steps;
  frame();
  EXPECT_GT(game_->steps, steps) << "welcomed, the fixed steps run";
}

TEST_F(GameStep, TheConfigurationIsCheckedOnceHalfASecondHasPassed) {
  client::Game& g = *game_;
  ASSERT_EQ(g.hud_tuning.status, "loaded hud.toml");
  write("hud.toml", "# edited\n");
  // One millisecond short of the interval: the edit goes unnoticed and config_polled stays put, so
  // frequent updates cannot keep pushing the check back.
  g.update(t0 + 499ms);
  EXPECT_EQ(g.hud_tuning.status, "loaded hud.toml");
  EXPECT_EQ(g.config_polled, t0);
  g.update(t0 + 500ms);
  EXPECT_EQ(g.hud_tuning.status, "reloaded hud.toml");
  EXPECT_EQ(g.config_polled, t0 + 500ms);
  // The next check is half a second after this one.
  write("hud.toml", "# edited again\n");
  // This is 499 ms after the check at 500 ms, though almost a full second after t0.
  g.update(t0 + 999ms);
  EXPECT_EQ(g.config_polled, t0 + 500ms);
  g.update(t0 + 1000ms);
  EXPECT_EQ(g.config_polled, t0 + 1000ms);
}

TEST_F(GameStep, ASessionKeepsTheServersSettingsAndCatalogUntilItEnds) {
  client::Game& g = *game_;
  // Offline, the bar follows every local change of the catalog.
  std::string catalog(combat::Catalog::builtin_text());
  const std::string gcd = "gcd = 1.0";
  // Only the global cooldown changes, which makes 1.5 the mark of the local catalog and 1.0 that
  // of the server's.
  catalog.replace(catalog.find(gcd), gcd.size(), "gcd = 1.5");
  write("combat.toml", catalog);
  g.update(t0 + 500ms);
  ASSERT_EQ(g.combat.status, "reloaded combat.toml");
  EXPECT_EQ(g.fight.bar.catalog.rules.gcd, 1.5f);
  EXPECT_EQ(g.movement.value.run_speed, 6.0f);

  g.offline = false;
  // The update above has already seen this time; frames counted on from t0 would hand the game
  // times before its last update.
  clock_ = t0 + 500ms;
  open_session();
  ASSERT_TRUE(frames_until([&] { return g.welcomed(); }));
  const movement::MovementSettings server_movement = g.movement.value;
  // If both speeds were equal, the later checks could not tell a kept server setting from a local
  // one.
  ASSERT_NE(server_movement.run_speed, 6.0f);
  EXPECT_EQ(g.fight.bar.catalog.rules.gcd, 1.0f) << "the server's catalog";

  write("movement.toml", "run_speed = 5.0\n");
  write("water.toml", "# edited\n");
  // The 9 is the length of "gcd = 1.5", the text being replaced.
  catalog.replace(catalog.find("gcd = 1.5"), 9, "gcd = 1.25");
  write("combat.toml", catalog);
  for (int i = 0; i < 40; ++i) frame();  // more than one check
  EXPECT_EQ(g.movement.status, "movement from the server");
  EXPECT_EQ(g.water.status, "water from the server");
  EXPECT_EQ(g.movement.value, server_movement);
  // The combat file is still read during the session, unlike movement and water: its value becomes
  // 1.25 while the bar stays on the server's 1.0.
  EXPECT_EQ(g.combat.status, "reloaded combat.toml");
  EXPECT_EQ(g.combat.value.rules.gcd, 1.25f);
  EXPECT_EQ(g.fight.bar.catalog.rules.gcd, 1.0f) << "the local catalog waits for the session's end";

  // Leaving opens the movement file anew, hence "loaded" and not "reloaded", and picks up the 5.0
  // written while the session ran.
  g.leave(std::nullopt);
  EXPECT_EQ(g.movement.status, "loaded movement.toml");
  EXPECT_EQ(g.movement.value.run_speed, 5.0f);
  EXPECT_EQ(g.fight.bar.catalog.rules.gcd, 1.0f) << "taken back at the next check";
  // Sets the last check to now, so the next one is due exactly 500 ms on, wherever the frames
  // above left the interval.
  g.config_polled = clock_;
  g.update(clock_ + 499ms);
  EXPECT_EQ(g.fight.bar.catalog.rules.gcd, 1.0f);
  g.update(clock_ + 500ms);
  // The file has not changed since 1.25 was read, so the check has to renew the bar even when
  // there is nothing new to load.
  EXPECT_EQ(g.fight.bar.catalog.rules.gcd, 1.25f);
}

// --- What the frame draws ---------------------------------------------------------

TEST_F(GameStep, TheDrawnFeetLieBetweenTheLastTwoStepsPlusTheFadingCorrection) {
  const float step = 1.0f / 60.0f;
  // The correction fades as exp(-12 t), which is one half at t = ln 2 / 12.
  const float half_life = std::log(2.0f) / 12.0f;
  // The feet lie 1.125 m below the positions, so they go from (0, 1, 2) to (2, 1, 4). In the last
  // row half a step gives x = 1, and the correction of 4 fades to 1 over two half-lives before it
  // is added, giving 2.
  const struct {
    const char* name;
    float accumulator;
    float dt;
    glm::vec3 correction;
    glm::vec3 feet;
    glm::vec3 correction_after;
  } cases[] = {
      {"just stepped: the previous step", 0.0f, 0.0f, {0, 0, 0}, {0, 1, 2}, {0, 0, 0}},
      {"half a step on: half way", step / 2, 0.0f, {0, 0, 0}, {1, 1, 3}, {0, 0, 0}},
      {"three quarters on", step * 0.75f, 0.0f, {0, 0, 0}, {1.5f, 1, 3.5f}, {0, 0, 0}},
      {"a correction halves in ln 2 / 12 s", 0.0f, half_life, {0, 0.5f, -1}, {0, 1.25f, 1.5f}, {0, 0.25f, -0.5f}},
      {"a quarter after two half-lives", step / 2, 2 * half_life, {4, 0, 0}, {2, 1, 3}, {1, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    client::Game& g = *game_;
    g.prev_state.position = {0, 2.125f, 2};
    g.state.position = {2, 2.125f, 4};
    g.accumulator = c.accumulator;
    g.correction = c.correction;
    // The call also fades g.correction, so it is made once per row and its result kept.
    const glm::vec3 feet = g.drawn_feet(c.dt);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(feet[i], c.feet[i], 1e-5) << i;
      EXPECT_NEAR(g.correction[i], c.correction_after[i], 1e-5) << i;
    }
  }
}

TEST_F(GameStep, ACorrectionUnderTwoMetresIsEasedOneOfTwoOrMoreIsShownAtOnce) {
  // The limit itself belongs to the sudden side: exactly 2.0 m is not eased.
  const struct {
    float metres;
    bool eased;
  } cases[] = {{1.9f, true}, {2.0f, false}, {2.5f, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.metres);
    // Every row gets its own server and game, so corrections() counts from zero and no player of
    // an earlier row is around.
    match_ = std::make_unique<Match>();
    game_ = fresh_game();
    client::Game& g = *game_;
    g.offline = false;
    open_session();
    ASSERT_TRUE(frames_until([&] { return g.welcomed(); }));
    for (int i = 0; i < 60; ++i) frame();  // the player lands
    // Two inputs recorded with a prediction off by the row's distance; the
    // snapshot that acknowledges them puts the player back. Only the
    // session's part of the update runs, so no further step moves it.
    const glm::vec3 truth = g.state.position;
    g.state.position.x += c.metres;
    // The distance is compared without tolerance below, so rounding in this addition must not
    // change it.
    ASSERT_EQ(g.state.position.x - truth.x, c.metres) << "the offset must be exact";
    g.record_input(player::MoveInput{});
    g.record_input(player::MoveInput{});
    g.prev_state = g.state;
    const glm::vec3 predicted = g.state.position;
    for (int i = 0; i < 120 && g.session->prediction.corrections() == 0; ++i) {
      match_->now += online_match::tick;
      match_->network.set_time(std::chrono::duration<double>(match_->now).count());
      clock_ += online_match::tick;
      g.apply_session_events(1.0f / 60.0f, clock_);
      g.flush_session();
      match_->server->step(online_match::tick);
    }
    ASSERT_GT(g.session->prediction.corrections(), 0u);
    const glm::vec3 d = predicted - g.state.position;
    ASSERT_EQ(glm::length(d), c.metres) << "the server kept the player where it was";
    EXPECT_EQ(g.prev_state.position, g.state.position);
    // An eased correction is the whole offset from the new state back to the predicted place, so
    // the player is first drawn where it was and then drifts over. From 2 m on it is zero and the
    // drawn place jumps.
    EXPECT_EQ(g.correction, c.eased ? d : glm::vec3(0.0f));
  }
}

}  // namespace
