// The match run in-process: a Server over a Listener on a simulated network,
// driven by real Connections on one simulated clock, step by step.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "net/connection.hpp"
#include "net/protocol.hpp"
#include <fmt/format.h>

#include "base/watched.hpp"
#include "server/server.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Slightly longer than a sixtieth of a second, so sixty steps cover just over one second.
constexpr net::Duration tick = 16'666'668ns;
// The listener and the client connections are both given times counted from this one start.
constexpr net::Duration epoch = 1'700'000'000s;
const net::Address server_address = net::Address::v4(127, 0, 0, 1, 5000);

// Copies out the messages of one type in the order they arrived and leaves the log itself as it
// was.
template <class T>
std::vector<T> only(const std::vector<net::ServerMsg>& msgs) {
  std::vector<T> out;
  for (const auto& m : msgs) {
    if (const auto* v = std::get_if<T>(&m.value)) out.push_back(*v);
  }
  return out;
}

// One simulated player. `got` keeps growing for the whole test unless a test clears it, so the
// counts taken with all() cover everything since the connection opened.
struct Client {
  std::unique_ptr<net::Connection> conn;
  std::vector<net::ServerMsg> got;
  uint64_t id() const { return conn->client_id(); }
  void send(net::ClientMsg::Value v) { conn->send_reliable(net::ClientMsg{std::move(v)}); }
  template <class T>
  std::vector<T> all() const {
    return only<T>(got);
  }
};

class Match : public ::testing::Test {
 protected:
  // Builds a listener and a server on the current `network` and `match` settings. A test may call
  // it again after taking the old server down, or change `match` before calling it.
  void start(uint64_t max_players = 20) {
    key = *net::parse_key(net::default_connect_key);
    auto listener = net::Listener::bind(*network.bind(net::Address::v4(0, 0, 0, 0, 5000)),
                                        max_players + 4, {}, key, epoch, std::nullopt);
    ASSERT_TRUE(listener.has_value());
    match.max_players = max_players;
    server = server::Server::over(std::move(*listener), match, {&out, &err});
  }
  void SetUp() override { start(); }

  Client& connect() {
    // Port 0 leaves the choice of a client port to the network. Adding the client count in
    // nanoseconds gives connections opened between the same two steps different times.
    auto c = net::Connection::open(server_address, key, *network.bind(net::Address::v4(0, 0, 0, 0, 0)),
                                   epoch + now + net::Duration(clients.size()));
    EXPECT_TRUE(c.has_value());
    // Clients live behind pointers so that the references returned here stay valid when the vector
    // grows.
    clients.push_back(std::make_unique<Client>(Client{std::make_unique<net::Connection>(std::move(*c)), {}}));
    Client& client = *clients.back();
    run_until([&] { return client.conn->status() == net::Status::Connected; });
    return client;
  }

  // Connects and says hello; returns once the welcome (or refusal) arrived.
  Client& join(const std::string& name) {
    Client& c = connect();
    c.send(net::ClientMsg::Hello{name, net::game_version});
    // Either answer ends the wait, so join() also serves the tests in which the server is expected
    // to refuse.
    run_until([&] { return !c.all<net::ServerMsg::Welcome>().empty() || !c.all<net::ServerMsg::Refused>().empty(); });
    return c;
  }

  // One server step with the clients' frames around it.
  void step() {
    // Time moves first, then the clients, then the server. What a client flushes can be handled by
    // the server in the same step, while the server's answer is read by the client in the next
    // step at the earliest.
    now += tick;
    network.set_time(std::chrono::duration<double>(now).count());
    for (auto& c : clients) {
      c->conn->update(tick);
      for (auto& m : c->conn->receive()) c->got.push_back(std::move(m));
      c->conn->flush();
    }
    server->step(tick);
  }
  // Tests the condition before each step, so one that already holds costs no step. The default
  // limit of 300 steps is about five simulated seconds. The assertion leaves only this function:
  // after a failed wait the calling test is marked as failed but goes on running.
  template <class Done>
  void run_until(Done&& done, int max_steps = 300) {
    for (int i = 0; i < max_steps && !done(); ++i) step();
    ASSERT_TRUE(done());
  }
  void steps(int n) {
    for (int i = 0; i < n; ++i) step();
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> v;
    std::istringstream in(out.str());
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  }
  // Compares whole lines, so a line with anything before or after the expected text does not
  // count.
  bool logged(const std::string& line) const {
    const auto v = lines();
    return std::find(v.begin(), v.end(), line) != v.end();
  }

  net::SimNetwork network;
  net::Key key{};
  net::Duration now{};
  // Declared before `server`, which holds pointers to both streams: members are destroyed in
  // reverse order, so the streams outlive it.
  std::ostringstream out, err;
  std::unique_ptr<server::Server> server;
  server::MatchSettings match;
  std::vector<std::unique_ptr<Client>> clients;
};

TEST_F(Match, FirstJoinGetsTheCentreBlueAWelcomeAndARoster) {
  // The spaces are there to be trimmed: the welcome, the log line and the roster must all show
  // plain "Ann".
  Client& a = join("  Ann  ");
  const auto welcome = a.all<net::ServerMsg::Welcome>();
  ASSERT_EQ(welcome.size(), 1u);
  EXPECT_EQ(welcome[0].id, a.id());
  EXPECT_EQ(welcome[0].name, "Ann");
  EXPECT_EQ(welcome[0].team, net::Team::Blue);
  EXPECT_EQ(welcome[0].class_id, "warrior");
  EXPECT_EQ(welcome[0].state, player::PlayerState::fresh({0.0f, 1.175f, 0.0f}));
  EXPECT_EQ(welcome[0].combat, combat::Catalog::builtin_text());
  EXPECT_EQ(welcome[0].movement, movement::MovementSettings{});
  EXPECT_TRUE(logged("Ann joined (1 playing)"));
  run_until([&] { return !a.all<net::ServerMsg::Roster>().empty(); });
  const auto roster = a.all<net::ServerMsg::Roster>().back();
  ASSERT_EQ(roster.players.size(), 1u);
  EXPECT_EQ(roster.players[0], (net::RosterEntry{a.id(), "Ann", net::Team::Blue, "warrior"}));
}

TEST_F(Match, TeamsAlternateAndSpawnsSpiralOut) {
  Client& a = join("Ann");
  Client& b = join("Bob");
  Client& c = join("Cid");
  EXPECT_EQ(a.all<net::ServerMsg::Welcome>()[0].team, net::Team::Blue);
  const auto wb = b.all<net::ServerMsg::Welcome>()[0];
  EXPECT_EQ(wb.team, net::Team::Orange);
  // The next spot on the spiral lies 1.5 m from the centre at the golden angle of about 137.5
  // degrees. Ann still stands in the centre, as she sent no inputs, and 1.5 m clears the required
  // 1.2 m.
  EXPECT_NEAR(wb.state.position.x, -1.105f, 0.001f);
  EXPECT_NEAR(wb.state.position.z, 1.014f, 0.001f);
  EXPECT_EQ(wb.state.position.y, 1.175f);
  EXPECT_EQ(c.all<net::ServerMsg::Welcome>()[0].team, net::Team::Blue);
  // Ann gets a roster for earlier joins too, so the wait is for one with three entries and not
  // just for the first to arrive.
  run_until([&] { return !a.all<net::ServerMsg::Roster>().empty() && a.all<net::ServerMsg::Roster>().back().players.size() == 3; });
  // Everyone sees the full roster in id order.
  auto ids = std::vector<uint64_t>{a.id(), b.id(), c.id()};
  std::sort(ids.begin(), ids.end());
  const auto roster = a.all<net::ServerMsg::Roster>().back().players;
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(roster[i].id, ids[i]);
}

TEST_F(Match, RefusalsInTheirOrder) {
  join("Ann");
  // The first row breaks two rules, an old version and a name already taken, and must get the
  // version text. The last shows that names are compared without regard to case. The number 11 is
  // written out here, so a new game version means changing these rows: otherwise the later ones
  // would be refused for their version.
  const struct {
    std::string name;
    uint32_t version;
    std::string text;
  } cases[] = {
      {"Ann", 10, "This server runs game version 11, yours is 10. Update both to the same version."},
      {"x", 11, "Your name needs at least 2 characters."},
      {"Bob!", 11, "Names can't contain \"!\": use letters, digits, spaces, _ or -."},
      {"aNN", 11, "\"aNN\" is already playing. Pick another name."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses a new connection, so its first refusal is the one this hello caused.
    Client& cl = connect();
    cl.send(net::ClientMsg::Hello{c.name, c.version});
    run_until([&] { return !cl.all<net::ServerMsg::Refused>().empty(); });
    EXPECT_EQ(cl.all<net::ServerMsg::Refused>()[0].reason, c.text);
    EXPECT_TRUE(logged("refused \"" + c.name + "\": " + c.text));
  }
}

TEST_F(Match, APlayersOwnHelloIsIgnoredUnlessItsVersionIsWrong) {
  Client& a = join("Ann");
  a.send(net::ClientMsg::Hello{"Bob", net::game_version});  // already a player: no reply
  a.send(net::ClientMsg::Hello{"Ann", 10});                  // the version is tested first
  run_until([&] { return !a.all<net::ServerMsg::Refused>().empty(); });
  // Gives a wrongly sent second answer time to arrive before the messages are counted.
  steps(5);
  EXPECT_EQ(a.all<net::ServerMsg::Welcome>().size(), 1u);
  ASSERT_EQ(a.all<net::ServerMsg::Refused>().size(), 1u);
  EXPECT_EQ(a.all<net::ServerMsg::Refused>()[0].reason,
            "This server runs game version 11, yours is 10. Update both to the same version.");
  EXPECT_EQ(server->player(a.id()).name, "Ann");  // still playing
  // The hello from join() and the two sent here: ignored and refused hellos count as well.
  EXPECT_EQ(server->hellos().at(a.id()), 3u);
}

TEST_F(Match, ARefusalNamingAControlCharacterKeepsItOutOfTheLog) {
  Client& c = connect();
  c.send(net::ClientMsg::Hello{"Ann\x1b[2J", net::game_version});
  run_until([&] { return !c.all<net::ServerMsg::Refused>().empty(); });
  // The player is told exactly; the log line shows the escape, not the byte.
  EXPECT_EQ(c.all<net::ServerMsg::Refused>()[0].reason,
            "Names can't contain \"\x1b\": use letters, digits, spaces, _ or -.");
  EXPECT_TRUE(logged("refused \"Ann\\x1b[2J\": Names can't contain \"\\x1b\": use letters, digits, "
                     "spaces, _ or -."))
      << out.str();
  EXPECT_EQ(out.str().find('\x1b'), std::string::npos);
}

TEST_F(Match, JoinsGoToTheSideThatFellBehind) {
  Client& a = join("Ann");  // blue
  Client& b = join("Bob");  // orange
  Client& c = join("Cid");  // blue
  Client& d = join("Dee");  // orange
  const auto team = [&](const Client& cl) { return server->players().at(cl.id()).team; };
  ASSERT_EQ(team(a), net::Team::Blue);
  ASSERT_EQ(team(d), net::Team::Orange);
  // Both oranges leave: two blue, no orange.
  b.conn->close();
  d.conn->close();
  // Waits until the server has noticed both departures, since the next joins are placed by the
  // teams as they stand then.
  run_until([&] { return server->players().size() == 2; });
  Client& e = join("Eve");
  Client& f = join("Fay");
  Client& g = join("Gil");
  EXPECT_EQ(team(e), net::Team::Orange);  // 2 against 0
  EXPECT_EQ(team(f), net::Team::Orange);  // 2 against 1
  EXPECT_EQ(team(g), net::Team::Blue);    // level again: blue
  EXPECT_EQ(team(c), net::Team::Blue);    // nobody is moved
}

TEST_F(Match, FullServerRefusesAndTheTransportAdmitsFourMore) {
  // SetUp has already started a server for 20 players. The clients, the server and the network are
  // replaced so that port 5000 can be bound afresh, this time with a limit of 2 and so 6 transport
  // slots.
  clients.clear();
  server.reset();
  network = net::SimNetwork();
  start(2);
  join("Ann");
  join("Bob");
  Client& c = join("Cid");
  EXPECT_EQ(c.all<net::ServerMsg::Refused>().at(0).reason, "The server is full (2 players).");
  // Ann, Bob and the refused Cid are still connected; these three fill the slots that are left.
  // They never say hello, so the rest of the test must stay within the ten seconds after which
  // such connections are dropped.
  for (int i = 0; i < 3; ++i) connect();  // six connected in all
  // Opened outside `clients`, because connect() expects success. step() therefore doesn't drive
  // it, and the loop below updates and flushes it by hand.
  auto seventh = net::Connection::open(server_address, key, *network.bind(net::Address::v4(0, 0, 0, 0, 0)),
                                       epoch + now + 99ns);
  ASSERT_TRUE(seventh.has_value());
  for (int i = 0; i < 120 && seventh->status() == net::Status::Connecting; ++i) {
    step();
    seventh->update(tick);
    seventh->flush();
  }
  // Turned away by the transport itself, unlike Cid, who was connected and got a refusal message.
  EXPECT_EQ(seventh->status(), net::Status::Disconnected);
  EXPECT_EQ(server->listener().clients().size(), 6u);
}

TEST_F(Match, TheTwentyFirstHelloEndsTheConnection) {
  Client& a = join("Ann");
  // With the one from join() this makes 21, one more than `max_hellos`. The repeats get no answer
  // from a server that already has Ann as a player, but they are still counted.
  for (int i = 0; i < 20; ++i) a.send(net::ClientMsg::Hello{"Ann", 11});  // 21 in all
  run_until([&] { return a.conn->status() == net::Status::Disconnected; });
  EXPECT_TRUE(logged("Ann left (connection terminated by the server)"));
  EXPECT_TRUE(server->players().empty());
}

TEST_F(Match, ConnectionsThatNeverJoinAreDroppedAfterTenSeconds) {
  Client& idle = connect();
  // Nine seconds, just short of the limit; the wait that follows allows two more for the tenth to
  // pass.
  steps(9 * 60);
  EXPECT_EQ(idle.conn->status(), net::Status::Connected);
  run_until([&] { return idle.conn->status() == net::Status::Disconnected; }, 2 * 60);
  Client& a = join("Ann");
  // Longer than the limit for idle connections, and Ann sends no game messages in that time:
  // having joined is what keeps her.
  steps(11 * 60);
  EXPECT_EQ(a.conn->status(), net::Status::Connected);  // players stay
}

// The first message brings 12 new inputs, the second none and the third 8, which makes 20. The
// server may apply some while the rest arrive, so the final check adds those waiting to those
// applied. Numbering starts at 5, so with `last_applied` at 8 four are done and 16 must be
// waiting.
TEST_F(Match, InputsKeepOnlyNewerNumbers) {
  Client& a = join("Ann");
  server::Player& p = server->player(a.id());
  const auto send_inputs = [&](uint32_t first, int n) {
    net::ClientMsg::Inputs msg{first, std::vector<player::MoveInput>(n)};
    // Only the newest input of each message presses a key, and the check of `moving` below relies
    // on it.
    msg.inputs.back().keys.forward = true;
    a.send(msg);
  };
  // Hold the queue still while inputs arrive: nothing is applied until stepped.
  send_inputs(5, 12);   // 5..16
  send_inputs(1, 12);   // 1..12: nothing new
  send_inputs(13, 12);  // 13..24: adds 17..24
  run_until([&] { return p.last_received == 24; });
  EXPECT_TRUE(p.moving);
  // 20 accepted in all (5..24); some may already be applied.
  EXPECT_EQ(p.inputs.size() + (p.last_applied == 0 ? 0 : p.last_applied - 4), 20u);
}

TEST_F(Match, OneInputAStepTwoWhenFiveOrMoreWait) {
  Client& a = join("Ann");
  server::Player& p = server->player(a.id());
  steps(2);
  const struct {
    size_t queued, remaining;
  } cases[] = {{0, 0}, {1, 0}, {4, 3}, {5, 3}, {7, 5}};
  uint32_t seq = 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.queued);
    // Drops what the previous case left over, so that each case starts with exactly `queued`
    // inputs. They are put straight into the queue, past the message phase.
    p.inputs.clear();
    for (size_t i = 0; i < c.queued; ++i) p.inputs.emplace_back(++seq, player::MoveInput{});
    const auto before = p.state;
    step();
    EXPECT_EQ(p.inputs.size(), c.remaining);
    if (c.queued == 0) {
      EXPECT_EQ(p.state, before);  // no input: not moved at all
    } else {
      // Numbers within a case are consecutive, so the last one applied is just before the first
      // still waiting, or the last one queued if none is left.
      EXPECT_EQ(p.last_applied, p.inputs.empty() ? seq : p.inputs.front().first - 1);
    }
  }
}

TEST_F(Match, AtMostTheNewest120InputsWait) {
  Client& a = join("Ann");
  server::Player& p = server->player(a.id());
  steps(2);
  a.send(net::ClientMsg::Inputs{1, std::vector<player::MoveInput>(130)});
  run_until([&] { return p.last_received == 130; });
  // The ten oldest were dropped on arrival; the step that took the message
  // in applied two (more than five waited), 11 and 12.
  EXPECT_EQ(p.last_applied, 12u);
  ASSERT_EQ(p.inputs.size(), 118u);
  EXPECT_EQ(p.inputs.front().first, 13u);
  EXPECT_EQ(p.inputs.back().first, 130u);
}

TEST_F(Match, ARushAClientSendsIsNeverFollowed) {
  Client& a = join("Ann");
  server::Player& p = server->player(a.id());
  steps(30);  // settled on the ground
  const glm::vec3 before = p.state.position;
  player::MoveInput in;
  // The rush aims 30 m along x, so following it even for one step would show in the position.
  in.rush = player::Rush{{before.x + 30.0f, before.y, before.z}, 20.0f, 1.0f};
  // One input is sent and one step run each time, so the queue never builds up and input 30 has
  // been applied when the loop ends.
  for (uint32_t seq = 1; seq <= 30; ++seq) {
    a.send(net::ClientMsg::Inputs{seq, {in}});
    step();
  }
  EXPECT_EQ(p.last_applied, 30u);
  EXPECT_FLOAT_EQ(p.state.position.x, before.x);
  EXPECT_FLOAT_EQ(p.state.position.z, before.z);
  EXPECT_FALSE(logged("charge by Ann: arrived"));
}

TEST_F(Match, SnapshotsEverySecondStepWithTheOthersInIdOrder) {
  Client& a = join("Ann");
  Client& b = join("Bob");
  Client& c = join("Cid");
  const uint32_t tick_before = server->snapshot_tick();
  const uint64_t steps_before = server->steps();
  steps(4);
  // Snapshots go out every second step, so any four steps in a row hold exactly two, whichever
  // kind comes first.
  EXPECT_EQ(server->snapshot_tick(), tick_before + 2);
  EXPECT_EQ(server->steps(), steps_before + 4);
  // More steps let the latest snapshots reach the clients, which read only at the start of a step.
  steps(4);
  for (Client* cl : {&a, &b, &c}) {
    const auto snaps = cl->all<net::Snapshot>();
    ASSERT_FALSE(snaps.empty());
    const auto& s = snaps.back();
    EXPECT_EQ(s.hp, 100);
    // Three are playing, but each client's list leaves out its own player, whose state travels
    // separately in the snapshot.
    ASSERT_EQ(s.players.size(), 2u);
    EXPECT_LT(s.players[0].id, s.players[1].id);
    for (const auto& r : s.players) EXPECT_NE(r.id, cl->id());
    // Consecutive batches count up by one.
    for (size_t i = 1; i < snaps.size(); ++i) EXPECT_EQ(snaps[i].tick, snaps[i - 1].tick + 1);
  }
}

// Steps the server alone, without clients, to look at its counters from the very start. The step
// count is 0 in the first step, which sends nothing, and 1 in the second.
TEST_F(Match, FirstSnapshotsGoOutInTheSecondStep) {
  EXPECT_EQ(server->snapshot_tick(), 0u);
  server->step(tick);
  EXPECT_EQ(server->snapshot_tick(), 0u);
  server->step(tick);
  EXPECT_EQ(server->snapshot_tick(), 1u);
}

TEST_F(Match, ChatGoesToTheTeamOrEveryoneWithinItsLimit) {
  Client& a = join("Ann");  // blue
  Client& b = join("Bob");  // orange
  Client& c = join("Cid");  // blue
  // The ends are trimmed and the tab inside becomes a single space, as the log line and Cid's copy
  // show.
  a.send(net::ClientMsg::Chat{net::Channel::Team, "  hello\tteam "});
  a.send(net::ClientMsg::Chat{net::Channel::All, "hi all"});
  a.send(net::ClientMsg::Chat{net::Channel::All, "   "});  // nothing left: ignored, not counted
  steps(30);
  EXPECT_TRUE(logged("chat [Team] Ann: hello team"));
  EXPECT_TRUE(logged("chat [All] Ann: hi all"));
  // The sender gets her own lines back. Bob is on the other team and sees only the one for
  // everyone.
  EXPECT_EQ(a.all<net::ServerMsg::Chat>().size(), 2u);
  EXPECT_EQ(b.all<net::ServerMsg::Chat>().size(), 1u);
  EXPECT_EQ(c.all<net::ServerMsg::Chat>().size(), 2u);
  EXPECT_EQ(c.all<net::ServerMsg::Chat>()[0], (net::ServerMsg::Chat{a.id(), net::Channel::Team, "hello team"}));
  // Two lines already count towards the limit of five, so three of these four pass and the last is
  // refused. Bob goes from 1 to 4, and Ann gets one notice. Had the blank line counted, only two
  // would pass.
  for (int i = 0; i < 4; ++i) a.send(net::ClientMsg::Chat{net::Channel::All, "more"});
  steps(30);
  EXPECT_EQ(b.all<net::ServerMsg::Chat>().size(), 4u);  // 5 lines within 5 s in all
  EXPECT_EQ(a.all<net::ServerMsg::Notice>().size(), 1u);
  EXPECT_EQ(a.all<net::ServerMsg::Notice>()[0].text, "You're sending messages too fast.");
}

TEST_F(Match, PingsGoToTheTeamWithinBoundsAndLimit) {
  Client& a = join("Ann");
  Client& b = join("Bob");
  Client& c = join("Cid");
  // A ping may lie at exactly 200 m along x or z but not beyond, and its height must stay under
  // 500 m either way. NaN and infinity are refused as well. Two of the six rows pass.
  const struct {
    glm::vec3 at;
    bool forwarded;
  } cases[] = {
      {{200.0f, 0.0f, -200.0f}, true},
      {{200.5f, 0.0f, 0.0f}, false},
      {{0.0f, 500.0f, 0.0f}, false},
      {{0.0f, -499.9f, 0.0f}, true},
      {{std::nanf(""), 0.0f, 0.0f}, false},
      {{0.0f, std::numeric_limits<float>::infinity(), 0.0f}, false},
  };
  size_t forwarded = 0;
  for (const auto& k : cases) {
    a.send(net::ClientMsg::Ping{net::PingKind::Info, k.at});
    forwarded += k.forwarded;
  }
  steps(30);
  // The sender is on the team too, so Ann receives her own pings just as Cid does.
  EXPECT_EQ(a.all<net::ServerMsg::Ping>().size(), forwarded);
  EXPECT_EQ(c.all<net::ServerMsg::Ping>().size(), forwarded);
  EXPECT_TRUE(b.all<net::ServerMsg::Ping>().empty());
  EXPECT_TRUE(logged("ping Info by Ann at 200.0, 0.0, -200.0"));
  // 20 a second: the 21st within one second is dropped silently.
  steps(60);
  // Cid sends these because the limit is kept per player: Ann's earlier pings, refused ones
  // included, can't use up any of it.
  for (int i = 0; i < 21; ++i) c.send(net::ClientMsg::Ping{net::PingKind::Warning, {1.0f, 0.0f, 1.0f}});
  steps(20);
  EXPECT_EQ(a.all<net::ServerMsg::Ping>().size(), forwarded + 20);
}

TEST_F(Match, TargetsNameOtherPlayersOnly) {
  Client& a = join("Ann");
  Client& b = join("Bob");
  server::Player& p = server->player(a.id());
  a.send(net::ClientMsg::Target{b.id()});
  steps(10);
  EXPECT_EQ(p.target, b.id());
  a.send(net::ClientMsg::Target{a.id()});      // itself: ignored
  a.send(net::ClientMsg::Target{b.id() + 7});  // nobody: ignored
  steps(10);
  // Both bad requests leave the earlier choice in place; neither clears it.
  EXPECT_EQ(p.target, b.id());
  b.conn->close();
  run_until([&] { return !p.target.has_value(); });  // cleared when the target leaves
  // The reason differs from the one logged when the server itself ends a connection, as after too
  // many hellos.
  EXPECT_TRUE(logged("Bob left (connection terminated by the transport layer)"));
  run_until([&] { return a.all<net::ServerMsg::Roster>().back().players.size() == 1; });
}

TEST_F(Match, RefusedCastsAnswerTheCasterAndLogChargesOnly) {
  Client& a = join("Ann");
  // Find the charge slot and a plain slot of the first class.
  const auto& catalog = server->combat().catalog;
  std::optional<uint8_t> charge, plain;
  // Looks the slots up in the catalog so that the test does not depend on their order. The plain
  // one must need a target, because the casts below are refused for having none.
  for (uint8_t s = 0; s < catalog.classes[0].abilities.size(); ++s) {
    const auto* ab = catalog.slot(0, s);
    if (ab->is_charge() && !charge) charge = s;
    if (!ab->is_charge() && ab->target != combat::Targeting::None && !plain) plain = s;
  }
  ASSERT_TRUE(charge && plain);
  a.send(net::ClientMsg::Cast{*plain, std::nullopt, 1, std::nullopt});
  // The two floats are the distance and angle the client claims to see, which the log line
  // repeats.
  a.send(net::ClientMsg::Cast{*charge, std::nullopt, 1, std::array<float, 2>{4.25f, 12.4f}});
  run_until([&] { return a.all<net::ServerMsg::CastFailed>().size() == 2; });
  const auto failed = a.all<net::ServerMsg::CastFailed>();
  EXPECT_EQ(failed[0].slot, *plain);
  EXPECT_EQ(failed[1].slot, *charge);
  size_t charge_lines = 0;
  for (const auto& l : lines()) charge_lines += l.rfind("charge by Ann: refused, ", 0) == 0;
  // Both casts were refused and answered, but only the charge leaves a log line.
  EXPECT_EQ(charge_lines, 1u);
  // 4.25 lies exactly between two values of one decimal, so either rounding is accepted.
  EXPECT_TRUE(logged("charge by Ann: refused, " + std::string(failed[1].reason.text()) +
                     " · no target · client 4.2 m 12°") ||
              logged("charge by Ann: refused, " + std::string(failed[1].reason.text()) +
                     " · no target · client 4.3 m 12°"));
}

TEST_F(Match, ADeathIsLoggedAndTheUnitRespawnsOnASpawnSpot) {
  Client& a = join("Ann");
  Client& b = join("Bob");
  server::Player& pb = server->player(b.id());
  // Far from the spawn spots around the centre, so that x leaving 30 is a sure sign of the
  // respawn.
  pb.state.position = {30.0f, 1.125f, 30.0f};
  pb.state.yaw = 1.25f;
  // Acts between two steps: the clock already shows the value the next step will use, and the
  // events join that step's list, to be logged and sent with it.
  server->combat().damage(a.id(), b.id(), 1e6f, combat::Source{}, server->combat_now(), server->events());
  step();
  EXPECT_TRUE(logged("Bob died"));
  const float respawn = server->combat().catalog.rules.respawn_seconds;
  // The waiting time comes from the rules in force, turned into steps, with ten to spare.
  run_until([&] { return pb.state.position.x != 30.0f; }, static_cast<int>(respawn * 60) + 10);
  // Exactly the spawn height: the respawn is the work of the event pass, which runs after the
  // moves, and the wait ends right after that step. The direction he faced is kept.
  EXPECT_EQ(pb.state.position.y, 1.175f);
  EXPECT_EQ(pb.state.yaw, 1.25f);
  EXPECT_LT(std::abs(pb.state.position.x), 10.0f);
}

TEST_F(Match, AChargeStartsAtTheMarkedInputAndEndsWithAVerdictLine) {
  Client& a = join("Ann");
  Client& b = join("Bob");
  server::Player& pa = server->player(a.id());
  server::Player& pb = server->player(b.id());
  // Bob stands 12 m straight ahead of Ann (facing yaw 0 looks along +z).
  pb.state.position = {0.0f, 1.125f, 12.0f};
  a.send(net::ClientMsg::Target{b.id()});
  // The third value is the number of the input from which the rush applies, and it ends up in
  // `rush_from`. The client's 11.96 m and 0.4 degrees are rounded to 12.0 and 0 in the log line.
  a.send(net::ClientMsg::Cast{1, b.id(), 7, std::array<float, 2>{11.96f, 0.4f}});
  run_until([&] { return server->combat().find(a.id())->charging.has_value(); });
  EXPECT_TRUE(logged("charge by Ann: started \u00b7 server 12.0 m 0\u00b0 \u00b7 client 12.0 m 0\u00b0"))
      << out.str();
  EXPECT_EQ(pa.rush_from, 7u);
  // Inputs before the marked one move without a rush; from it on, the rush.
  uint32_t seq = 1;
  const auto feed = [&](int n) {
    for (int i = 0; i < n; ++i) {
      a.conn->send_unreliable(net::ClientMsg{net::ClientMsg::Inputs{seq++, {player::MoveInput{}}}});
      pb.state.position = {0.0f, 1.125f, 12.0f};  // Bob holds still
      step();
    }
  };
  // Sends inputs 1 to 5, all below the marked 7. The charge is already on, yet Ann must not have
  // moved at all.
  feed(5);
  EXPECT_EQ(pa.state.position.z, 0.0f);
  // Each round runs two steps, one inside feed() and one in run_until. Input 6 is still an
  // ordinary one; the rush starts with 7.
  run_until([&] {
    feed(1);
    return !server->combat().find(a.id())->charging.has_value();
  });
  const auto v = lines();
  ASSERT_EQ(v.back().rfind("charge by Ann: ", 0), 0u) << out.str();
  EXPECT_EQ(v.back(), "charge by Ann: arrived") << out.str();
  // The charge stops about 1.5 m short of its target, so Ann should be near z = 10.5.
  EXPECT_NEAR(pa.state.position.z, 12.0f - 1.5f, 0.5f);
}

// The charger's rush each step aims at where its target stood when the step
// began, whoever moves first: a target running on inside that same step
// neither stops the charge as a wall nor is missed.
TEST_F(Match, AChargeFollowsATargetThatMovesAwayInTheSameStep) {
  Client& b = join("Bob");  // the lower id: moved before Ann in every step
  Client& a = join("Ann");
  // Players are moved in id order, so this is what makes Bob run before Ann is moved. In the
  // opposite order the test would prove nothing.
  ASSERT_LT(b.id(), a.id());
  server::Player& pa = server->player(a.id());
  server::Player& pb = server->player(b.id());
  pa.state.position = {0.0f, 1.125f, 0.0f};
  pb.state.position = {0.0f, 1.125f, 8.0f};
  steps(2);
  a.send(net::ClientMsg::Target{b.id()});
  // Marked with input 1, so the rush applies from the first input Ann sends.
  a.send(net::ClientMsg::Cast{1, b.id(), 1, std::nullopt});
  run_until([&] { return server->combat().find(a.id())->charging.has_value(); });
  // Bob runs straight away from Ann, one input a step; Ann only follows.
  player::MoveInput away;
  away.keys.forward = true;
  uint32_t seq = 1;
  // The condition also feeds both players, one input each per round. Once the charge has ended no
  // further step is run, so the positions compared below are those of the step that ended it.
  run_until([&] {
    b.send(net::ClientMsg::Inputs{seq, {away}});
    a.send(net::ClientMsg::Inputs{seq, {player::MoveInput{}}});
    ++seq;
    return !server->combat().find(a.id())->charging.has_value();
  });
  const auto v = lines();
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(v.back(), "charge by Ann: arrived") << out.str();
  // Only the horizontal distance counts; height is left out.
  const glm::vec2 gap(pb.state.position.x - pa.state.position.x,
                      pb.state.position.z - pa.state.position.z);
  // Within the stop distance, the last step's 5 cm and one step of Bob's run.
  EXPECT_LT(glm::length(gap), 1.5f + 0.05f + 0.2f);
}

TEST_F(Match, ADownEventForAnIdThatIsNoPlayerIsLoggedAndSent) {
  Client& a = join("Ann");
  steps(4);
  a.got.clear();
  // An id that belongs to nobody, as Ann is the only client.
  const uint64_t nobody = a.id() + 12345;
  server->events().push_back(combat::Event::Down{nobody});
  // The respawn loop looks the id up and passes over it. Indexing the map instead would add a
  // nameless player, which the last check of the test would catch.
  server->events().push_back(combat::Event::Up{nobody});
  steps(4);
  EXPECT_TRUE(logged("? died")) << out.str();
  const auto got = a.all<net::ServerMsg::Events>();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].events, (std::vector<combat::Event>{combat::Event::Down{nobody}, combat::Event::Up{nobody}}));
  EXPECT_EQ(server->players().size(), 1u);
}

TEST_F(Match, AStepsEventsReachEveryPlayerInOneMessageInOrder) {
  Client& a = join("Ann");
  Client& b = join("Bob");
  steps(10);
  // Clears what the joins brought, so the counts below cover only what follows.
  for (Client* c : {&a, &b}) c->got.clear();
  steps(10);  // nothing happened: no events message at all
  EXPECT_TRUE(a.all<net::ServerMsg::Events>().empty());
  const float now = server->combat_now();
  server->combat().damage(a.id(), b.id(), 5.0f, combat::Source{}, now, server->events());
  server->combat().damage(b.id(), a.id(), 7.0f, combat::Source{}, now, server->events());
  // Copied now, because the next step moves the list into the message and leaves it empty.
  const std::vector<combat::Event> expected = server->events();
  ASSERT_EQ(expected.size(), 2u);
  steps(10);
  for (Client* c : {&a, &b}) {
    const auto got = c->all<net::ServerMsg::Events>();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].events, expected);
  }
  EXPECT_TRUE(server->events().empty());
}

TEST(ServerRules, SpawnSpot) {
  server::Players players;
  EXPECT_EQ(server::spawn_spot(players), std::make_pair(0.0f, 0.0f));
  // Indexing the map creates a default player with id 1, placed on the centre, so the next spot
  // has to be chosen.
  players[1].state.position = {0.0f, 1.125f, 0.0f};
  const auto [x, z] = server::spawn_spot(players);
  EXPECT_NEAR(x, -1.105f, 0.001f);
  EXPECT_NEAR(z, 1.014f, 0.001f);
}

// Hot reload reads config/ under the server's working folder: a temporary one.
class Reload : public Match {
 protected:
  // Replaces the base SetUp and does not start a server. Each test first writes the files it wants
  // found at start and then calls start() itself.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("keelbrand-reload-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "config");
    match.folders = base::Folders{dir_, std::nullopt};
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / "config" / name;
    // The stream is a temporary and closes at the end of this statement. The text must be written
    // out before the time is set below, or closing the file could change the time again.
    std::ofstream(p, std::ios::binary) << text;
    // A distinct modification time each write, whatever the clock's grain.
    fs::last_write_time(p, fs::file_time_type::clock::now() + std::chrono::seconds(++writes_));
  }
  size_t count_lines(const std::string& text) const {
    const auto v = lines();
    return static_cast<size_t>(std::count(v.begin(), v.end(), text));
  }
  fs::path dir_;
  int writes_ = 0;
};

TEST_F(Reload, BadFilesAtStartAreReportedAndDefaultsKept) {
  write("water.toml", "swim_speed = 'fast'\n");
  start();
  EXPECT_EQ(err.str().rfind("bad water.toml, kept previous values: ", 0), 0u) << err.str();
  EXPECT_EQ(server->water(), movement::WaterSettings{});
  // The problem is reported on the error stream alone; nothing goes to the ordinary log.
  EXPECT_EQ(out.str(), "");
}

TEST_F(Reload, AChangedFileReachesEveryPlayerOnce) {
  write("movement.toml", "run_speed = 7\n");
  start();
  Client& a = join("Ann");
  Client& b = join("Bob");
  write("movement.toml", "run_speed = 9\n");
  // Forty steps are about two thirds of a second, more than the half second between polls, so at
  // least one poll falls within them. A second one would find nothing new.
  steps(40);
  EXPECT_EQ(count_lines("settings changed: sent to everyone"), 1u);
  EXPECT_EQ(server->movement().run_speed, 9.0f);
  for (Client* c : {&a, &b}) {
    const auto s = c->all<net::ServerMsg::Settings>();
    // The 7 read at start was never announced this way, as it was in force before anyone joined;
    // the single message is the change to 9.
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].movement.run_speed, 9.0f);
    EXPECT_EQ(s[0].combat, combat::Catalog::builtin_text());
  }
  // Saved again with the same values: nothing.
  write("movement.toml", "run_speed = 9.0 # same\n");
  steps(40);
  EXPECT_EQ(count_lines("settings changed: sent to everyone"), 1u);
  // Deleted: back to the defaults, announced.
  fs::remove(dir_ / "config" / "movement.toml");
  steps(40);
  EXPECT_EQ(server->movement(), movement::MovementSettings{});
  EXPECT_EQ(count_lines("settings changed: sent to everyone"), 2u);
}

// A file that was bad at start must still be watched: the defaults hold until it is corrected, and
// the correction is then sent like any other change.
TEST_F(Reload, ABadFileMadeGoodIsInstalledAndAnnounced) {
  write("movement.toml", "run_speed = 'fast'\n");
  start();
  Client& a = join("Ann");
  EXPECT_EQ(server->movement(), movement::MovementSettings{});
  write("movement.toml", "run_speed = 8.5\n");
  steps(40);
  EXPECT_EQ(server->movement().run_speed, 8.5f);
  EXPECT_EQ(count_lines("settings changed: sent to everyone"), 1u);
  const auto s = a.all<net::ServerMsg::Settings>();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].movement.run_speed, 8.5f);
}

TEST_F(Reload, CombatTextKeepsItsOldTextWhenOnlyCommentsChange) {
  const std::string builtin(combat::Catalog::builtin_text());
  write("combat.toml", builtin);  // the lookup is made at start: the file must exist then
  start();
  write("combat.toml", builtin + "\n# a comment\n");
  steps(40);
  // The new text reads as the same catalog, so the text in force stays the old one, without the
  // added comment.
  EXPECT_EQ(server->combat_text(), builtin);
  EXPECT_EQ(count_lines("settings changed: sent to everyone"), 0u);
  write("combat.toml", "");
  steps(40);
  EXPECT_NE(err.str().find("bad combat.toml, kept previous values: "), std::string::npos) << err.str() << out.str();
  EXPECT_EQ(server->combat_text(), builtin);
}

TEST_F(Reload, HostileFilesAreRefusedAndChangeNothingInForce) {
  const std::string builtin(combat::Catalog::builtin_text());
  write("movement.toml", "run_speed = 8\n");
  write("combat.toml", builtin);
  start();
  Client& a = join("Ann");
  // A catalog that reads but is larger than any tuning file may be: it
  // would go whole to every player.
  std::string huge = builtin;
  while (huge.size() <= base::max_config_bytes) huge += "# padding padding padding padding\n";
  // Some rows contain a good value beside the fault, such as run_speed = 3, which would show below
  // if a refused file were partly applied. A stray byte counts even inside a comment, while the
  // accented table name is valid UTF-8 but not allowed as a bare key.
  const struct {
    const char* file;
    std::string text;
    std::string reason;
  } cases[] = {
      {"movement.toml", "run_speed = 3 # caf\xe9\n", "not UTF-8 text"},
      {"movement.toml", "[\xc3\xa9]\nrun_speed = 3\n", "invalid table header"},
      {"combat.toml", "[rules]\ngcd = 1\n[[!]]\n", "invalid table header"},
      {"combat.toml", "\xff\xfe", "not UTF-8 text"},
      {"combat.toml", huge, "larger than 65536 bytes"},
      {"water.toml", std::string(base::max_config_bytes + 1, '#'), "larger than 65536 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // Empties the error stream so that each case is judged by its own report.
    err.str("");
    write(c.file, c.text);
    steps(40);
    EXPECT_EQ(err.str().rfind(fmt::format("bad {}, kept previous values: ", c.file), 0), 0u) << err.str();
    EXPECT_NE(err.str().find(c.reason), std::string::npos) << err.str();
  }
  // Still the value read at start, after two bad versions of the same file.
  EXPECT_EQ(server->movement().run_speed, 8.0f);
  EXPECT_EQ(server->combat_text(), builtin);
  EXPECT_EQ(server->water(), movement::WaterSettings{});
  EXPECT_EQ(count_lines("settings changed: sent to everyone"), 0u);
  EXPECT_TRUE(a.all<net::ServerMsg::Settings>().empty());
}

}  // namespace
