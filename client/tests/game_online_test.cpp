// The online road of a Game without a window: joining from the form, the
// session's events applied against the real server in process, the keys of
// a game, and leaving with everything of the session forgotten.

#include <gtest/gtest.h>

#include <SDL.h>

#include "client/game.hpp"
#include "client/online/tests/online_match.hpp"

namespace {

using namespace std::chrono_literals;
using online_match::Match;

std::unique_ptr<client::Game> headless_game() {
  auto g = std::make_unique<client::Game>(nullptr, map::test_world());
  g->offline = false;
  return g;
}

// A game whose session talks to the match's server over the simulated link,
// its updates timed on a clock the test steps with the server's.
struct Online {
  Match match;
  std::unique_ptr<client::Game> game = headless_game();
  client::Instant clock = std::chrono::steady_clock::now();

  void open(const std::string& name) {
    auto socket = match.network.bind(net::Address::v4(0, 0, 0, 0, 0));
    auto connection = net::Connection::open(online_match::server_address, match.key, std::move(*socket),
                                            online_match::epoch + match.now, 4242);
    // The game times its joins out on the clock its updates are given.
    game->session.emplace(online::Session::over(std::move(*connection), name, clock));
  }
  // One update's session part and one server step.
  void step() {
    match.now += online_match::tick;
    match.network.set_time(std::chrono::duration<double>(match.now).count());
    clock += online_match::tick;
    game->apply_session_events(1.0f / 60.0f, clock);
    game->flush_session();
    match.server->step(online_match::tick);
  }
  template <class Done>
  bool run_until(Done&& done, int steps = 600) {
    for (int i = 0; i < steps && !done(); ++i) step();
    return done();
  }
};

// A game joining a server end that connects and answers the hello with a
// welcome whose state is not a number. The link connects before the session
// is made, so the join's age on the game's clock (its time-out clock) is
// exactly what the test gives.
struct UnusableWelcome {
  net::SimNetwork network;
  net::Key key = *net::parse_key(net::default_connect_key);
  net::Duration now{};
  client::Instant clock = std::chrono::steady_clock::now();
  std::optional<net::Listener> listener;
  std::unique_ptr<client::Game> game = headless_game();

  explicit UnusableWelcome(std::chrono::steady_clock::duration joining_for) {
    listener.emplace(std::move(*net::Listener::bind(*network.bind(net::Address::v4(0, 0, 0, 0, 5000)), 4, {}, key,
                                                    online_match::epoch, std::nullopt)));
    auto link = net::Connection::open(online_match::server_address, key,
                                      *network.bind(net::Address::v4(0, 0, 0, 0, 0)), online_match::epoch);
    for (int i = 0; i < 100 && link->status() != net::Status::Connected; ++i) {
      advance();
      link->update(20ms);
      link->flush();
    }
    EXPECT_EQ(link->status(), net::Status::Connected);
    net::ServerMsg::Welcome w{77, "Ann", net::Team::Blue, "warrior", player::PlayerState::fresh({1, 2, 3}), {}, {}, ""};
    w.state.velocity.y = NAN;
    listener->send(listener->channels().clients().at(0), net::ServerMsg{w});
    listener->flush();
    game->session.emplace(online::Session::over(std::move(*link), "Ann", clock - joining_for));
  }
  void advance() {
    now += 20ms;
    network.set_time(std::chrono::duration<double>(now).count());
    listener->update(20ms);
    listener->flush();
  }
  // One update's session part and a step of the server end.
  void step() {
    advance();
    clock += 20ms;
    game->apply_session_events(0.02f, clock);
    game->flush_session();
  }
};

TEST(GameOnline, AnUnusableWelcomeEndsTheJoinAfterSixSecondsWithAText) {
  UnusableWelcome fresh(0s);
  for (int i = 0; i < 10; ++i) fresh.step();
  ASSERT_TRUE(fresh.game->session.has_value()) << "joining, the welcome dropped";
  EXPECT_FALSE(fresh.game->welcomed());
  EXPECT_EQ(fresh.game->join.status, std::nullopt);
  fresh.game->key(SDL_SCANCODE_ESCAPE, true, false);
  EXPECT_FALSE(fresh.game->session.has_value()) << "Escape still cancels the join";
  EXPECT_EQ(fresh.game->join.status, std::nullopt);

  UnusableWelcome late(6s + 1ms);
  late.step();
  EXPECT_FALSE(late.game->session.has_value());
  EXPECT_EQ(late.game->join.status, "The server at 127.0.0.1:5000 answered, but its answer could not be used.");
  EXPECT_FALSE(late.game->in_game());
}

TEST(GameOnline, StartingAJoinChecksTheFormFirst) {
  const struct {
    const char* name;
    const char* server;
    std::string status;
  } cases[] = {
      {"x", "127.0.0.1", "Your name needs at least 2 characters."},
      {"a_name_far_too_long", "127.0.0.1", "Your name can be at most 16 characters."},
      {"Ann!", "127.0.0.1", "Names can't contain \"!\": use letters, digits, spaces, _ or -."},
      {"Ann", "  ", "Enter the server's address."},
      {"Ann", "no-such-host.invalid", "Can't find the server \"no-such-host.invalid\"."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    auto g = headless_game();
    g->join.name = c.name;
    g->join.server = c.server;
    g->start_join();
    EXPECT_FALSE(g->session.has_value());
    EXPECT_EQ(g->join.status, c.status);
  }
  auto g = headless_game();
  g->join.name = "  Ann   Lee ";
  g->join.server = "127.0.0.1:1";
  g->join.status = "an earlier error";
  g->start_join();
  ASSERT_TRUE(g->session.has_value());
  EXPECT_EQ(g->join.name, "Ann Lee");
  EXPECT_EQ(g->session->name, "Ann Lee");
  EXPECT_EQ(g->join.status, std::nullopt);
}

TEST(GameOnline, EscapeCancelsAJoinStillUnderWay) {
  auto g = headless_game();
  g->join.name = "Ann";
  g->join.server = "127.0.0.1:1";
  g->start_join();
  ASSERT_TRUE(g->session.has_value());
  g->key(SDL_SCANCODE_W, true, false);
  EXPECT_FALSE(g->keys.forward) << "not in a game yet";
  g->key(SDL_SCANCODE_ESCAPE, true, false);
  EXPECT_FALSE(g->session.has_value());
  EXPECT_EQ(g->join.status, std::nullopt);
}

TEST(GameOnline, TheWelcomeIsAppliedAndTheGameSeesTheServersValues) {
  Online o;
  o.open("Ann");
  ASSERT_TRUE(o.run_until([&] { return o.game->welcomed(); }));
  const auto& server_state = o.match.server->players().begin()->second.state;
  EXPECT_EQ(o.game->state, server_state);
  EXPECT_EQ(o.game->prev_state, server_state);
  EXPECT_EQ(o.game->eye_height, glm::vec2(server_state.position.y - 1.125f));
  EXPECT_EQ(o.game->movement.status, "movement from the server");
  EXPECT_EQ(o.game->water.status, "water from the server");
  EXPECT_EQ(o.game->combat.status, "combat from the server");
  EXPECT_EQ(o.game->fight.bar.slot_count(), 4u);
  EXPECT_TRUE(o.game->in_game());
}

// The own unit as a player leaves it who was down and cooling down, under an
// aura and in a channel, with a press queued; times far ahead, so every one
// of them would still run.
void spoil(abilities::Bar& bar) {
  bar.unit.down = 1e6f;
  bar.unit.hp = 0.0f;
  bar.unit.cooldowns.at(1) = 1e6f;
  bar.unit.gcd_until = 1e6f;
  bar.unit.auras.push_back(combat::Aura{5, 1e6f, combat::AuraKind::Stun});
  bar.unit.channel = combat::Channel{std::nullopt, 0.0f, 1e6f, 2};
  bar.queued = 1;
  bar.interrupted = std::pair{std::size_t{2}, 1.0f};
  bar.ready.at(1) = 3.0f;
}

void expect_fresh(const abilities::Bar& bar) {
  EXPECT_EQ(bar.unit, combat::Combatant::fresh(bar.catalog, bar.unit.class_index, 0));
  EXPECT_EQ(bar.queued, std::nullopt);
  EXPECT_EQ(bar.interrupted, std::nullopt);
  EXPECT_EQ(bar.ready, std::vector<std::optional<float>>(bar.slot_count()));
}

// The server starts a new unit with every welcome and the client draws the
// first frame from the welcome's place: nothing of before carries over.
TEST(GameOnline, TheWelcomeStartsTheBarAfreshAndResetsTheDrawnPlace) {
  Online o;
  client::Game& g = *o.game;
  const std::size_t class_index = g.fight.bar.unit.class_index;
  spoil(g.fight.bar);
  g.fight.marks.push_back(client::Mark{"Fireball", 5, 0.0f, 1e6f, false});
  g.correction = glm::vec3(1.0f, 0.0f, 0.5f);
  g.wake.update(3.0f, 4.0f, 2.0f, true, 1.0f, 1.0f);
  ASSERT_FALSE(g.wake.points().empty());
  g.accumulator = 0.01f;
  o.open("Ann");
  ASSERT_TRUE(o.run_until([&] { return g.welcomed(); }));
  ASSERT_EQ(g.fight.bar.unit.class_index, class_index) << "the same class: the catalog alone would keep the unit";
  expect_fresh(g.fight.bar);
  EXPECT_TRUE(g.fight.marks.empty());
  EXPECT_EQ(g.correction, glm::vec3(0.0f));
  EXPECT_TRUE(g.wake.points().empty());
  EXPECT_EQ(g.accumulator, 0.0f);
}

TEST(GameOnline, LeavingWhileDownAndCoolingDownLeavesNoneOfIt) {
  Online o;
  client::Game& g = *o.game;
  o.open("Ann");
  ASSERT_TRUE(o.run_until([&] { return g.welcomed(); }));
  spoil(g.fight.bar);
  g.key(SDL_SCANCODE_ESCAPE, true, false);
  ASSERT_FALSE(g.session.has_value());
  expect_fresh(g.fight.bar);
}

TEST(GameOnline, KeysOfAGameAndEscapeTwice) {
  Online o;
  o.open("Ann");
  ASSERT_TRUE(o.run_until([&] { return o.game->welcomed(); }));
  client::Game& g = *o.game;
  g.key(SDL_SCANCODE_W, true, false);
  g.key(SDL_SCANCODE_UP, true, true);
  EXPECT_TRUE(g.keys.forward);
  g.key(SDL_SCANCODE_2, true, false);
  g.key(SDL_SCANCODE_2, true, true);  // a repeat presses nothing
  EXPECT_EQ(g.fight.presses, (std::vector<size_t>{1}));
  g.key(SDL_SCANCODE_SPACE, true, false);
  EXPECT_TRUE(g.jump && g.rise);
  g.key(SDL_SCANCODE_LSHIFT, true, false);
  g.key(SDL_SCANCODE_TAB, true, true);
  EXPECT_EQ(g.fight.tab, true) << "a repeated Tab counts, with Shift held";
  g.key(SDL_SCANCODE_RETURN, true, false);
  EXPECT_TRUE(g.fight.chat.open);
  EXPECT_FALSE(g.keys.forward || g.jump || g.rise) << "opening the chat stops the walk";
  g.key(SDL_SCANCODE_F1, true, false);
  EXPECT_FALSE(g.debug);

  g.fight.target = 77;
  g.key(SDL_SCANCODE_ESCAPE, true, false);
  EXPECT_EQ(g.fight.target, std::nullopt);
  EXPECT_TRUE(g.session.has_value()) << "the first Escape only clears the target";
  g.fight.auto_attack = true;
  g.fight.sent_target = 5;
  g.keys.left = true;
  g.key(SDL_SCANCODE_ESCAPE, true, false);
  EXPECT_FALSE(g.session.has_value());
  EXPECT_FALSE(g.fight.auto_attack) << "the next session starts afresh";
  EXPECT_EQ(g.fight.sent_target, std::nullopt);
  EXPECT_FALSE(g.keys.left);
  EXPECT_NE(g.movement.status, "movement from the server") << "the local files are read again";
  // The server hears the leave at once.
  for (int i = 0; i < 5; ++i) o.step();
  EXPECT_NE(o.match.out.str().find("Ann left"), std::string::npos);
}

TEST(GameOnline, ARefusalEndsTheSessionWithItsText) {
  Online o;
  o.open("x");
  ASSERT_TRUE(o.run_until([&] { return !o.game->session; }));
  EXPECT_EQ(o.game->join.status, "Your name needs at least 2 characters.");
  EXPECT_FALSE(o.game->in_game());
}

TEST(GameOnline, ACorrectionMovesTheStateAndEasesTheDrawnPlace) {
  Online o;
  o.open("Ann");
  ASSERT_TRUE(o.run_until([&] { return o.game->welcomed(); }));
  client::Game& g = *o.game;
  // Record inputs the server never gets, with a prediction 1 m off: the
  // next snapshot that acknowledges one of them corrects the state.
  const player::PlayerState truth = g.state;
  for (int i = 0; i < 4; ++i) {
    g.state.position.x += 0.25f;
    g.record_input(player::MoveInput{});
  }
  g.prev_state = g.state;
  ASSERT_TRUE(o.run_until([&] { return g.session->prediction.corrections() > 0; }, 120));
  EXPECT_NEAR(g.state.position.x, truth.position.x, 0.01f);
  EXPECT_NEAR(g.correction.x, 1.0f, 0.01f) << "a jump under 2 m is eased out";
  EXPECT_NEAR(g.prev_state.position.x, truth.position.x, 0.01f);
}

}  // namespace

namespace {

TEST(GameOnline, TheWelcomeSavesTheFormWhereTheGameKeepsIt) {
  const auto file = std::filesystem::temp_directory_path() /
                    ("keelbrand-join-saved-" + std::to_string(::getpid()) + ".toml");
  std::filesystem::remove(file);
  Online o;
  o.game->join_path = file;
  o.game->join.name = "Ann";
  o.game->join.server = "127.0.0.1";
  o.game->join.status = "an old reason";
  o.open("Ann");
  ASSERT_TRUE(o.run_until([&] { return o.game->welcomed(); }));
  EXPECT_EQ(o.game->join.status, std::nullopt);
  EXPECT_EQ(online::JoinForm::load(file).name, "Ann");
  std::filesystem::remove(file);
}

}  // namespace
