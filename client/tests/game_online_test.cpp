// The online road of a Game without a window: joining from the form, the
// session's events applied against the real server in process, the keys of
// a game, and leaving with everything of the session forgotten.

#include <gtest/gtest.h>

#include <SDL.h>

#include "client/game.hpp"
#include "client/tests/online_match.hpp"

namespace {

using online_match::Match;

std::unique_ptr<client::Game> headless_game() {
  auto g = std::make_unique<client::Game>(nullptr, map::test_world());
  g->offline = false;
  return g;
}

// A game whose session talks to the match's server over the simulated link.
struct Online {
  Match match;
  std::unique_ptr<client::Game> game = headless_game();

  void open(const std::string& name) {
    auto socket = match.network.bind(net::Address::v4(0, 0, 0, 0, 0));
    auto connection = net::Connection::open(online_match::server_address, match.key, std::move(*socket),
                                            online_match::epoch + match.now, 4242);
    // The game times its joins out on the steady clock.
    game->session.emplace(online::Session::over(std::move(*connection), name, online::Session::Clock::now()));
  }
  // One update's session part and one server step.
  void step() {
    match.now += online_match::tick;
    match.network.set_time(std::chrono::duration<double>(match.now).count());
    game->apply_session_events(1.0f / 60.0f);
    game->flush_session();
    match.server->step(online_match::tick);
  }
  template <class Done>
  bool run_until(Done&& done, int steps = 600) {
    for (int i = 0; i < steps && !done(); ++i) step();
    return done();
  }
};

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
