// The real `server` program, started in a temporary working folder with its
// own config/, read through its output lines and driven by probe clients over
// loopback UDP. Each case starts its own server on a free port.
//
//   [fixture]   a running server and its probes
//   [start-up]  banner, address list, the two fatal start-up failures
//   [joins]     welcome, roster, teams, refusals, leaving
//   [match]     inputs and acks, snapshot rate, chat, pings, casts
//   [reload]    a changed movement.toml reaching every player once; a pipe
//               in place of a tuning file

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <limits>
#include <map>

#include <sys/stat.h>

#include <fmt/format.h>

#include "game/catalog.hpp"
#include "game/movement.hpp"
#include "net/protocol.hpp"
#include "net/text_rules.hpp"
#include "server/tests/probe.hpp"

namespace {

using namespace std::chrono_literals;
using probe::Probe;
using probe::ServerProcess;
using Stream = ServerProcess::Stream;
using Msg = net::ServerMsg;

// [fixture] ------------------------------------------------------------------

class Running : public ::testing::Test {
 protected:
  // Starts a server whose server.toml sets the port and then `extra`, with the
  // shipped tuning files, and waits for its address line.
  void start(const std::string& extra = "") {
    for (const char* name : {"movement.toml", "water.toml", "combat.toml"}) {
      dir.copy_shipped_config(name);
    }
    // The free port can be taken by someone else before the server binds it;
    // then it stops at once and another port is tried.
    for (int attempt = 0; attempt < 3; ++attempt) {
      port = probe::free_udp_port();
      dir.write_config("server.toml", fmt::format("port = {}\n{}\n", port, extra));
      server = std::make_unique<ServerProcess>(dir);
      if (server->wait_prefix("players can connect to: ")) return;
      if (server->running()) break;
    }
    FAIL() << "the server did not start";
  }

  Probe& connect() {
    probes.push_back(std::make_unique<Probe>(port));
    Probe& p = *probes.back();
    EXPECT_TRUE(pump_until([&] { return p.status() == net::Status::Connected; }));
    return p;
  }

  // Connects and says hello; returns once a welcome or a refusal came.
  Probe& hello(const std::string& name, uint32_t version = net::game_version) {
    Probe& p = connect();
    p.send(net::ClientMsg::Hello{name, version});
    EXPECT_TRUE(pump_until([&] { return p.count<Msg::Welcome>() + p.count<Msg::Refused>() > 0; }));
    return p;
  }
  Probe& join(const std::string& name) {
    Probe& p = hello(name);
    EXPECT_EQ(p.count<Msg::Welcome>(), 1u) << name << " was not welcomed";
    return p;
  }

  bool pump_until(const std::function<bool()>& done) {
    probe::Probes all;
    for (auto& p : probes) all.push_back(p.get());
    return probe::pump_until(all, done);
  }

  // Waits for a line on standard output while the probes keep talking.
  bool logged(const std::string& line) {
    return pump_until([&] { return server->count(line) > 0; });
  }

  // A ping from `p` at the origin that comes back to it: everything the
  // server logged and sent to `p` before it has then arrived.
  void round_trip(Probe& p) {
    const size_t before = p.count<Msg::Ping>();
    p.send(net::ClientMsg::Ping{net::PingKind::Info, glm::vec3(0.0f)});
    ASSERT_TRUE(pump_until([&] { return p.count<Msg::Ping>() > before; }));
  }

  std::vector<std::string> out() const { return server->lines(Stream::Out); }

  // Whatever a case did, the server is still up and complained of nothing
  // it was not given.
  void TearDown() override {
    if (!server) return;
    const auto err = server->lines(Stream::Err);
    EXPECT_TRUE(server->running()) << "the server ended; its last error line: "
                                   << (err.empty() ? std::string("none") : err.back());
    if (!errors_expected) {
      EXPECT_EQ(err, std::vector<std::string>{});
    }
  }

  probe::WorkDir dir;
  bool errors_expected = false;
  uint16_t port = 0;
  std::unique_ptr<ServerProcess> server;
  std::vector<std::unique_ptr<Probe>> probes;
};

std::string banner(uint16_t port, uint64_t max_players) {
  return fmt::format(
      "Keelbrand server v11 on UDP port {} \u00b7 60 Hz movement, 30 Hz snapshots \u00b7 up to {} "
      "players",
      port, max_players);
}

// [start-up] -----------------------------------------------------------------

TEST_F(Running, PortZeroAnnouncesThePortTheSystemChose) {
  for (const char* name : {"movement.toml", "water.toml", "combat.toml"}) dir.copy_shipped_config(name);
  dir.write_config("server.toml", "port = 0\n");
  server = std::make_unique<ServerProcess>(dir);
  ASSERT_TRUE(server->wait_prefix("players can connect to: "));
  const std::vector<std::string> lines = out();
  ASSERT_EQ(lines.size(), 2u);
  const std::string head = "Keelbrand server v11 on UDP port ";
  ASSERT_TRUE(lines[0].starts_with(head)) << lines[0];
  const int bound = std::atoi(lines[0].c_str() + head.size());
  EXPECT_GT(bound, 0) << lines[0];
  EXPECT_EQ(lines[0], banner(static_cast<uint16_t>(bound), 20));
  EXPECT_NE(lines[1].find(fmt::format("127.0.0.1:{}", bound)), std::string::npos) << lines[1];
  port = static_cast<uint16_t>(bound);
  join("Ann");  // and players reach it there
}

TEST_F(Running, PrintsTheBannerThenEveryAddressPlayersCanUse) {
  start("max_players = 7\npublic_addresses = [\"10.9.8.7:7000\"]");
  const auto lines = out();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], banner(port, 7));
  // The LAN address, when the machine has a route, sits between loopback and
  // the configured ones.
  const std::string head = fmt::format("players can connect to: [0.0.0.0:{0}, 127.0.0.1:{0}", port);
  EXPECT_TRUE(lines[1].starts_with(head)) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(", 10.9.8.7:7000]")) << lines[1];
  EXPECT_TRUE(server->lines(Stream::Err).empty());
}

TEST_F(Running, DefaultPlayerLimitInTheBanner) {
  start();
  EXPECT_EQ(out().at(0), banner(port, 20));
}

TEST(StartUp, BadConnectKeyStopsBeforeAnythingElse) {
  probe::WorkDir dir;
  // The address without a port would be reported if addresses were resolved
  // before the key is checked.
  dir.write_config("server.toml",
                   fmt::format("port = {}\nconnect_key = \"abc\"\npublic_addresses = [\"10.0.0.1\"]\n",
                               probe::free_udp_port()));
  ServerProcess server(dir);
  EXPECT_EQ(server.wait_exit(), 1);
  EXPECT_EQ(server.lines(Stream::Err),
            std::vector<std::string>{"Bad config/server.toml: connect_key must be 64 hex digits"});
  EXPECT_TRUE(server.lines(Stream::Out).empty());
}

TEST_F(Running, ASecondServerOnTheSamePortStopsAndTheFirstGoesOn) {
  start();
  probe::WorkDir other;
  other.write_config("server.toml", fmt::format("port = {}\n", port));
  ServerProcess second(other);
  EXPECT_EQ(second.wait_exit(), 1);
  const auto err = second.lines(Stream::Err);
  ASSERT_EQ(err.size(), 1u);
  EXPECT_TRUE(err[0].starts_with(fmt::format("Can't open UDP port {}: ", port))) << err[0];
  EXPECT_TRUE(err[0].ends_with(". Is another server already running?")) << err[0];
  EXPECT_TRUE(second.lines(Stream::Out).empty());

  EXPECT_TRUE(server->running());
  join("Ada");
  EXPECT_TRUE(logged("Ada joined (1 playing)"));
}

// [joins] --------------------------------------------------------------------

TEST_F(Running, AJoinGetsAWelcomeAndARosterAndIsLogged) {
  start();
  Probe& ada = join("  Ada  ");
  const auto welcome = ada.all<Msg::Welcome>().at(0);
  EXPECT_EQ(welcome.id, ada.id());
  EXPECT_EQ(welcome.name, "Ada");
  EXPECT_EQ(welcome.team, net::Team::Blue);
  EXPECT_EQ(welcome.class_id, "warrior");
  EXPECT_EQ(welcome.state, player::PlayerState::fresh({0.0f, 1.175f, 0.0f}));
  EXPECT_EQ(welcome.movement, *movement::MovementSettings::from_toml(probe::source_file("config/movement.toml")));
  EXPECT_EQ(welcome.water, *movement::WaterSettings::from_toml(probe::source_file("config/water.toml")));
  EXPECT_EQ(welcome.combat, probe::source_file("config/combat.toml"));
  EXPECT_TRUE(logged("Ada joined (1 playing)"));

  ASSERT_TRUE(pump_until([&] { return ada.count<Msg::Roster>() > 0; }));
  EXPECT_EQ(ada.all<Msg::Roster>().back().players,
            (std::vector<net::RosterEntry>{{ada.id(), "Ada", net::Team::Blue, "warrior"}}));
  // The welcome comes first, then the roster. A snapshot, on the unreliable
  // channel, may overtake both in the same packet.
  const auto reliable = std::find_if(ada.received().begin(), ada.received().end(), [](const auto& r) {
    return std::holds_alternative<Msg::Welcome>(r.message.value) ||
           std::holds_alternative<Msg::Roster>(r.message.value);
  });
  ASSERT_NE(reliable, ada.received().end());
  EXPECT_TRUE(std::holds_alternative<Msg::Welcome>(reliable->message.value));
}

TEST_F(Running, TwoPlayersStartOnOppositeTeamsApart) {
  start();
  Probe& ada = join("Ada");
  Probe& bob = join("Bob");
  const auto wb = bob.all<Msg::Welcome>().at(0);
  EXPECT_EQ(wb.team, net::Team::Orange);
  EXPECT_NEAR(wb.state.position.x, -1.105f, 0.001f);
  EXPECT_EQ(wb.state.position.y, 1.175f);
  EXPECT_NEAR(wb.state.position.z, 1.014f, 0.001f);
  EXPECT_TRUE(logged("Bob joined (2 playing)"));

  const std::vector<net::RosterEntry> both = [&] {
    std::vector<net::RosterEntry> v{{ada.id(), "Ada", net::Team::Blue, "warrior"},
                                    {bob.id(), "Bob", net::Team::Orange, "warrior"}};
    if (v[1].id < v[0].id) std::swap(v[0], v[1]);
    return v;
  }();
  const auto has_both = [&](const Probe& p) {
    const auto rosters = p.all<Msg::Roster>();
    return !rosters.empty() && rosters.back().players == both;
  };
  EXPECT_TRUE(pump_until([&] { return has_both(ada) && has_both(bob); }));
}

TEST_F(Running, RefusalsAreSentAndLogged) {
  start("max_players = 1");
  join("Ada");
  struct Case {
    std::string name;
    uint32_t version;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"Bob", 10, "This server runs game version 11, yours is 10. Update both to the same version."},
      {"x", 11, net::validate_name("x").error()},
      {"Ev\x1bil", 11, net::validate_name("Ev\x1bil").error()},
      {" ada ", 11, "\"ada\" is already playing. Pick another name."},
      {"Bob", 11, "The server is full (1 players)."},
  };
  // One connection tries them all: a refused client stays connected and may
  // say hello again.
  Probe& p = connect();
  const auto is_refusal = [](const std::string& l) { return l.starts_with("refused \""); };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.reason);
    p.send(net::ClientMsg::Hello{c.name, c.version});
    ASSERT_TRUE(pump_until([&] { return p.count<Msg::Refused>() > i; }));
    EXPECT_EQ(p.all<Msg::Refused>()[i].reason, c.reason);
    const auto lines = server->wait_lines(Stream::Out, is_refusal, i + 1);
    ASSERT_TRUE(lines);
    const std::string& line = lines->at(i);
    if (c.name.find('\x1b') == std::string::npos) {
      EXPECT_EQ(line, fmt::format("refused \"{}\": {}", c.name, c.reason));
    } else {
      EXPECT_TRUE(line.starts_with("refused \"Ev")) << line;
    }
  }
  EXPECT_EQ(p.count<Msg::Welcome>(), 0u);
  // A name's control characters never reach the log as they are.
  for (const auto& l : out()) {
    for (const char ch : l) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20) << l;
  }
  EXPECT_EQ(server->count("Ada joined (1 playing)"), 1u);
  for (const auto& l : out()) EXPECT_FALSE(l.ends_with("joined (2 playing)")) << l;
}

TEST_F(Running, ALeaveIsLoggedAndTheRosterSentAgain) {
  start();
  Probe& ada = join("Ada");
  Probe& bob = join("Bob");
  ASSERT_TRUE(pump_until([&] {
    const auto r = ada.all<Msg::Roster>();
    return !r.empty() && r.back().players.size() == 2;
  }));
  bob.close();
  EXPECT_TRUE(logged("Bob left (connection terminated by the transport layer)"));
  EXPECT_TRUE(pump_until([&] {
    const auto r = ada.all<Msg::Roster>();
    return r.back().players ==
           std::vector<net::RosterEntry>{{ada.id(), "Ada", net::Team::Blue, "warrior"}};
  }));
}

// [match] --------------------------------------------------------------------

player::MoveInput walk_forward() {
  player::MoveInput in;
  in.keys.forward = true;
  return in;
}

// The snapshots in the order they came, paired up with the next one.
struct AckStep {
  uint32_t ticks;  // snapshot batches between the two
  uint32_t acks;   // inputs applied between them
};
std::vector<AckStep> ack_steps(const std::vector<net::Snapshot>& snaps) {
  std::vector<AckStep> steps;
  for (size_t i = 1; i < snaps.size(); ++i) {
    // A late datagram that arrives after a newer one says nothing new.
    if (snaps[i].tick <= snaps[i - 1].tick) continue;
    steps.push_back({snaps[i].tick - snaps[i - 1].tick, snaps[i].ack - snaps[i - 1].ack});
  }
  return steps;
}

TEST_F(Running, InputsAreAppliedOneAStepOrTwoWhenFiveWait) {
  start();
  Probe& ada = join("Ada");
  const auto spawn = ada.all<Msg::Welcome>().at(0).state;
  ASSERT_TRUE(pump_until([&] { return ada.count<Msg::Snapshot>() > 0; }));
  EXPECT_EQ(ada.all<Msg::Snapshot>().back().ack, 0u);

  // A backlog of 40 is worked off two a step: four inputs per snapshot batch.
  constexpr uint32_t backlog = 40;
  ada.send(net::ClientMsg::Inputs{1, std::vector<player::MoveInput>(backlog, walk_forward())});
  ASSERT_TRUE(pump_until([&] { return ada.all<Msg::Snapshot>().back().ack == backlog; }));
  const auto first = ada.all<Msg::Snapshot>();
  bool doubled = false;
  for (const AckStep& s : ack_steps(first)) {
    EXPECT_LE(s.acks, 4 * s.ticks);
    doubled = doubled || (s.ticks == 1 && s.acks == 4);
  }
  EXPECT_TRUE(doubled) << "no batch applied two inputs a step";
  EXPECT_NE(first.back().state.position, spawn.position);

  // Three waiting inputs go one a step: never more than two per batch.
  ada.send(net::ClientMsg::Inputs{backlog + 1, std::vector<player::MoveInput>(3, walk_forward())});
  ASSERT_TRUE(pump_until([&] { return ada.all<Msg::Snapshot>().back().ack == backlog + 3; }));
  const auto all = ada.all<Msg::Snapshot>();
  const std::vector<net::Snapshot> second(all.begin() + static_cast<std::ptrdiff_t>(first.size()) - 1,
                                          all.end());
  for (const AckStep& s : ack_steps(second)) EXPECT_LE(s.acks, 2 * s.ticks);

  // Repeated inputs are not applied again, and no input means no movement.
  ada.send(net::ClientMsg::Inputs{backlog + 1, std::vector<player::MoveInput>(3, walk_forward())});
  const size_t seen = ada.count<Msg::Snapshot>();
  ASSERT_TRUE(pump_until([&] { return ada.count<Msg::Snapshot>() >= seen + 10; }));
  const auto last = ada.all<Msg::Snapshot>();
  for (size_t i = seen; i < last.size(); ++i) {
    EXPECT_EQ(last[i].ack, backlog + 3);
    EXPECT_EQ(last[i].state, last[seen - 1].state);
  }
}

TEST_F(Running, AboutThirtySnapshotsASecondListingTheOthers) {
  start();
  Probe& ada = join("Ada");
  Probe& bob = join("Bob");
  ASSERT_TRUE(pump_until([&] {
    return ada.count<Msg::Snapshot>() > 0 && !ada.all<Msg::Snapshot>().back().players.empty();
  }));
  // Counted over one-second windows: on a busy machine a window where either
  // process was starved shows too few (and the catch-up after it too many),
  // so the rate must show in one of a few windows. A server sending at
  // another rate misses in all of them.
  const size_t before = ada.count<Msg::Snapshot>();
  double rate = 0.0;
  for (int window = 0; window < 8; ++window) {
    const size_t count = ada.count<Msg::Snapshot>();
    const auto from = probe::Clock::now();
    pump_until([&] { return probe::Clock::now() - from >= 1s; });
    const double seconds = std::chrono::duration<double>(probe::Clock::now() - from).count();
    rate = static_cast<double>(ada.count<Msg::Snapshot>() - count) / seconds;
    if (rate >= 25.0 && rate <= 35.0) break;
  }
  EXPECT_GE(rate, 25.0);
  EXPECT_LE(rate, 35.0);
  const auto snaps = ada.all<Msg::Snapshot>();

  const auto bob_spawn = bob.all<Msg::Welcome>().at(0).state.position;
  for (size_t i = before; i < snaps.size(); ++i) {
    ASSERT_EQ(snaps[i].players.size(), 1u);
    const net::RemotePlayer& other = snaps[i].players[0];
    EXPECT_EQ(other.id, bob.id());
    EXPECT_EQ(other.feet, bob_spawn - glm::vec3(0.0f, 1.125f, 0.0f));  // Bob sent no input
    EXPECT_EQ(other.hp, 100);
    EXPECT_EQ(snaps[i].hp, 100);
  }
}

TEST_F(Running, ChatGoesToTheTeamOrEveryoneAndTheSixthLineIsHeldBack) {
  start();
  Probe& ada = join("Ada");  // blue
  Probe& bob = join("Bob");  // orange
  Probe& cid = join("Cid");  // blue
  ASSERT_EQ(cid.all<Msg::Welcome>().at(0).team, net::Team::Blue);

  const auto chat = [&](net::Channel channel, const std::string& text) {
    ada.send(net::ClientMsg::Chat{channel, text});
  };
  chat(net::Channel::Team, "blue only");
  chat(net::Channel::All, "hello all");
  chat(net::Channel::All, "   ");  // cleans to nothing: not counted
  chat(net::Channel::All, "three");
  chat(net::Channel::All, "four");
  chat(net::Channel::All, "five");
  chat(net::Channel::All, "six");
  ASSERT_TRUE(pump_until([&] { return ada.count<Msg::Notice>() > 0; }));
  EXPECT_EQ(ada.all<Msg::Notice>()[0].text, "You're sending messages too fast.");
  // Bob's own line reaches everyone after whatever Ada's lines brought.
  bob.send(net::ClientMsg::Chat{net::Channel::All, "ok"});
  ASSERT_TRUE(pump_until([&] {
    return ada.count<Msg::Chat>() == 6 && bob.count<Msg::Chat>() == 5 && cid.count<Msg::Chat>() == 6;
  }));

  using C = Msg::Chat;
  const std::vector<C> from_ada = {{ada.id(), net::Channel::Team, "blue only"},
                                   {ada.id(), net::Channel::All, "hello all"},
                                   {ada.id(), net::Channel::All, "three"},
                                   {ada.id(), net::Channel::All, "four"},
                                   {ada.id(), net::Channel::All, "five"}};
  const C from_bob{bob.id(), net::Channel::All, "ok"};
  auto with_bob = from_ada;
  with_bob.push_back(from_bob);
  EXPECT_EQ(ada.all<C>(), with_bob);
  EXPECT_EQ(cid.all<C>(), with_bob);
  std::vector<C> bob_sees(from_ada.begin() + 1, from_ada.end());
  bob_sees.push_back(from_bob);
  EXPECT_EQ(bob.all<C>(), bob_sees);
  EXPECT_EQ(bob.count<Msg::Notice>(), 0u);

  ASSERT_TRUE(logged("chat [All] Bob: ok"));
  std::vector<std::string> chat_lines;
  for (const auto& l : out()) {
    if (l.starts_with("chat ")) chat_lines.push_back(l);
  }
  EXPECT_EQ(chat_lines, (std::vector<std::string>{"chat [Team] Ada: blue only", "chat [All] Ada: hello all",
                                                  "chat [All] Ada: three", "chat [All] Ada: four",
                                                  "chat [All] Ada: five", "chat [All] Bob: ok"}));
}

TEST_F(Running, PingsReachTheTeamAndOutOfBoundsOnesAreDropped) {
  start();
  Probe& ada = join("Ada");  // blue
  Probe& bob = join("Bob");  // orange
  Probe& cid = join("Cid");  // blue

  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const glm::vec3 at : {glm::vec3(200.5f, 0.0f, 0.0f), glm::vec3(0.0f, 0.0f, -200.5f),
                             glm::vec3(0.0f, 500.0f, 0.0f), glm::vec3(0.0f, -500.0f, 0.0f),
                             glm::vec3(nan, 0.0f, 0.0f)}) {
    ada.send(net::ClientMsg::Ping{net::PingKind::Warning, at});
  }
  const glm::vec3 edge(200.0f, 2.5f, -3.5f);
  ada.send(net::ClientMsg::Ping{net::PingKind::Info, edge});
  ASSERT_TRUE(pump_until([&] { return ada.count<Msg::Ping>() > 0 && cid.count<Msg::Ping>() > 0; }));
  round_trip(bob);  // Bob alone on his team: only his own ping comes back

  const Msg::Ping from_ada{ada.id(), net::PingKind::Info, edge};
  EXPECT_EQ(ada.all<Msg::Ping>(), std::vector<Msg::Ping>{from_ada});
  EXPECT_EQ(cid.all<Msg::Ping>(), std::vector<Msg::Ping>{from_ada});
  EXPECT_EQ(bob.all<Msg::Ping>(),
            (std::vector<Msg::Ping>{{bob.id(), net::PingKind::Info, glm::vec3(0.0f)}}));

  ASSERT_TRUE(logged("ping Info by Bob at 0.0, 0.0, 0.0"));
  std::vector<std::string> ping_lines;
  for (const auto& l : out()) {
    if (l.starts_with("ping ")) ping_lines.push_back(l);
  }
  EXPECT_EQ(ping_lines, (std::vector<std::string>{"ping Info by Ada at 200.0, 2.5, -3.5",
                                                  "ping Info by Bob at 0.0, 0.0, 0.0"}));
}

TEST_F(Running, CastsWithoutATargetAreRefusedToTheCaster) {
  start();
  Probe& ada = join("Ada");
  Probe& bob = join("Bob");
  // Slot 0 strikes, slot 1 charges; both want an enemy target.
  ada.send(net::ClientMsg::Cast{0, std::nullopt, 1, std::nullopt});
  ada.send(net::ClientMsg::Cast{1, std::nullopt, 1, std::array<float, 2>{10.0f, 5.0f}});
  ASSERT_TRUE(pump_until([&] { return ada.count<Msg::CastFailed>() == 2; }));
  const auto failed = ada.all<Msg::CastFailed>();
  EXPECT_EQ(failed[0], (Msg::CastFailed{0, combat::Refusal::NoTarget}));
  EXPECT_EQ(failed[1], (Msg::CastFailed{1, combat::Refusal::NoTarget}));
  round_trip(bob);
  EXPECT_EQ(bob.count<Msg::CastFailed>(), 0u);

  // Only the charge ability's refusal is logged.
  const std::string line = "charge by Ada: refused, No target \u00b7 no target \u00b7 client 10.0 m 5\u00b0";
  ASSERT_TRUE(logged(line));
  size_t charge_lines = 0;
  for (const auto& l : out()) charge_lines += l.starts_with("charge by ");
  EXPECT_EQ(charge_lines, 1u);
}

// [reload] -------------------------------------------------------------------

TEST_F(Running, AChangedMovementFileReachesEveryPlayerOnce) {
  start();
  Probe& ada = join("Ada");
  Probe& bob = join("Bob");
  const std::string shipped = probe::source_file("config/movement.toml");
  auto expected = *movement::MovementSettings::from_toml(shipped);
  ASSERT_NE(expected.run_speed, 8.5f);
  expected.run_speed = 8.5f;
  std::string tuned = shipped;
  const size_t at = tuned.find("run_speed = 7.0");
  ASSERT_NE(at, std::string::npos);
  tuned.replace(at, 15, "run_speed = 8.5");

  dir.write_config("movement.toml", tuned);
  ASSERT_TRUE(logged("settings changed: sent to everyone"));
  ASSERT_TRUE(pump_until([&] { return ada.count<Msg::Settings>() > 0 && bob.count<Msg::Settings>() > 0; }));
  const Msg::Settings settings{expected,
                               *movement::WaterSettings::from_toml(probe::source_file("config/water.toml")),
                               probe::source_file("config/combat.toml")};
  EXPECT_EQ(ada.all<Msg::Settings>().at(0), settings);
  EXPECT_EQ(bob.all<Msg::Settings>().at(0), settings);

  // Saved again with the same values (and a comment more): nothing is sent.
  // A bad water.toml written after it shows that a poll has seen both.
  dir.write_config("movement.toml", tuned + "\n# saved again\n");
  errors_expected = true;
  dir.write_config("water.toml", "swim_speed = \"fast\"\n");
  ASSERT_TRUE(server->wait_prefix("bad water.toml, kept previous values: ", Stream::Err));
  round_trip(ada);
  round_trip(bob);
  EXPECT_EQ(server->count("settings changed: sent to everyone"), 1u);
  EXPECT_EQ(ada.count<Msg::Settings>(), 1u);
  EXPECT_EQ(bob.count<Msg::Settings>(), 1u);
}

TEST_F(Running, APipeInPlaceOfATuningFileIsABadFileAndHoldsNothingUp) {
  start();
  Probe& ada = join("Ada");
  errors_expected = true;
  // Swapped in while the server runs: opening a pipe with no writer the
  // ordinary way would stop its loop at the next poll.
  for (const char* name : {"combat.toml", "movement.toml"}) {
    std::filesystem::remove(dir.config(name));
    ASSERT_EQ(::mkfifo(dir.config(name).c_str(), 0600), 0);
    ASSERT_TRUE(server->wait_line(fmt::format("bad {}, kept previous values: not a regular file", name),
                                  Stream::Err))
        << name;
  }
  round_trip(ada);
  join("Bob");
  EXPECT_EQ(ada.count<Msg::Settings>(), 0u);
}

}  // namespace
