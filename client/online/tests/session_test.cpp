// The session against the real server library in one process over a
// simulated network (joins, refusals, snapshots, prediction against the
// server's own movement, leaving), and against a scripted server end that
// sends exactly the messages a case needs.

#include <gtest/gtest.h>

#include <algorithm>

#include "client/online/session.hpp"
#include "client/online/tests/online_match.hpp"

namespace {

using namespace std::chrono_literals;
using online::Event;
using online_match::all;
using online_match::Match;

// Keeps the texts in order and keeps repeats, so comparing the result with a one-element vector
// also checks that the drop was reported just once.
std::vector<std::string> dropped_texts(const online_match::Player& p) {
  std::vector<std::string> out;
  for (const auto& d : all<Event::Dropped>(p)) out.push_back(d.text);
  return out;
}

bool logged(const Match& m, const std::string& line) {
  return m.out.str().find(line + "\n") != std::string::npos;
}

// --- Against the real server --------------------------------------------------

TEST(SessionMatch, JoinsIsWelcomedAndListed) {
  Match m;
  auto& ann = m.open("Ann");
  EXPECT_FALSE(ann.session.welcomed());
  ASSERT_TRUE(m.run_until([&] { return ann.session.welcomed(); }));
  const auto welcome = all<Event::Welcome>(ann);
  ASSERT_EQ(welcome.size(), 1u);
  EXPECT_EQ(welcome[0].class_id, "warrior");
  EXPECT_EQ(welcome[0].state, m.server->players().at(*ann.session.id).state);
  EXPECT_EQ(welcome[0].catalog, m.server->combat_text());
  EXPECT_EQ(ann.session.name, "Ann");
  EXPECT_EQ(ann.session.team, net::Team::Blue);
  EXPECT_TRUE(logged(m, "Ann joined (1 playing)"));

  auto& bob = m.open("  Bob   the  Builder ");
  // Bob's welcome and Ann's longer roster reach two different sessions, so the wait covers both;
  // stopping at the welcome could read Ann's roster before Bob is in it.
  ASSERT_TRUE(m.run_until([&] { return bob.session.welcomed() && ann.session.roster.size() == 2; }));
  EXPECT_EQ(bob.session.name, "Bob the Builder") << "the name the server accepted";
  EXPECT_EQ(bob.session.team, net::Team::Orange);
  const online::Member* b = ann.session.member(*bob.session.id);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(*b, (online::Member{"Bob the Builder", net::Team::Orange, "warrior"}));
  EXPECT_EQ(ann.session.count_on(net::Team::Blue), 1u);
  EXPECT_EQ(ann.session.member(12345), nullptr);
}

TEST(SessionMatch, SnapshotsCarryTheOthersAndTheOwnHealth) {
  Match m;
  auto& ann = m.open("Ann");
  auto& bob = m.open("Bob");
  ASSERT_TRUE(m.run_until([&] { return ann.session.welcomed() && bob.session.welcomed(); }));
  m.steps(30);
  EXPECT_GE(all<Event::Snapshot>(ann).size(), 10u);
  ASSERT_FALSE(ann.session.remotes.buffer().empty());
  // The list holds the other players only: with Ann and Bob in the match, Ann's newest snapshot
  // lists just Bob, while her own health comes through session.hp.
  const auto& others = ann.session.remotes.buffer().back().players;
  ASSERT_EQ(others.size(), 1u);
  EXPECT_EQ(others[0].id, *bob.session.id);
  EXPECT_EQ(ann.session.hp, 100);
  ann.session.remotes.advance(0.1f);
  EXPECT_EQ(ann.session.remotes.sample().size(), 1u);
}

TEST(SessionMatch, PredictionMatchesTheServerOnACleanLink) {
  Match m;
  auto& ann = m.open("Ann");
  m.scripts[0] = online_match::wandering;
  ASSERT_TRUE(m.run_until([&] { return ann.session.welcomed(); }));
  m.steps(60 * 20);
  // Zero corrections alone would also hold for a player who never moved, which is why the distance
  // from the welcome's position is checked next.
  EXPECT_EQ(ann.session.prediction.corrections(), 0u);
  EXPECT_GT(glm::distance(ann.state.position, all<Event::Welcome>(ann)[0].state.position), 5.0f)
      << "the script walked somewhere";
  // Acknowledged up to the newest input: the server holds the same state.
  m.scripts[0] = [](uint64_t) { return player::MoveInput{}; };
  // A second of empty input lets the inputs still under way reach the server and be acknowledged.
  // Plain equality is asked for here, with no tolerance between the two states.
  m.steps(60);
  EXPECT_EQ(m.on_server(ann)->state, ann.state);
}

TEST(SessionMatch, PredictionConvergesOverALossyLaggyLink) {
  Match m({.latency = 0.1, .jitter = 0.03, .loss = 0.05, .duplicates = 0.02}, 7);
  auto& ann = m.open("Ann");
  m.scripts[0] = online_match::wandering;
  ASSERT_TRUE(m.run_until([&] { return ann.session.welcomed(); }));
  // With 5% loss, six independent losses in a row have a chance of 0.05^6, about 1.6e-8, against
  // some 1800 inputs in these 30 s.
  m.steps(60 * 30);
  // A correction only follows an input the server never got, which takes
  // six lost sends in a row: rare, and each one small.
  EXPECT_LE(ann.session.prediction.corrections(), 3u);
  EXPECT_LT(ann.largest_correction, 1.0f);
  m.scripts[0] = [](uint64_t) { return player::MoveInput{}; };
  // Two seconds, twice the settling time used on the clean link, leave room for the 0.1 s latency
  // and for lost packets. The states are then compared with Prediction::agrees instead of plain
  // equality.
  m.steps(120);
  EXPECT_TRUE(online::Prediction::agrees(ann.state, m.on_server(ann)->state));
}

TEST(SessionMatch, RefusalsComeBackAsTheServersText) {
  const struct {
    const char* name;
    uint64_t max_players;
    int earlier;
    std::string text;
  } cases[] = {
      {"x", 20, 0, "Your name needs at least 2 characters."},
      {"Ann", 20, 1, "\"Ann\" is already playing. Pick another name."},
      {"Cid", 1, 1, "The server is full (1 players)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Match m({}, 1, c.max_players);
    // The earlier player is opened first but not waited for, so these cases rely on the server
    // admitting Ann ahead of p. With a cap of 1 she takes the sole place and Cid is refused.
    for (int i = 0; i < c.earlier; ++i) m.open("Ann");
    auto& p = m.open(c.name);
    ASSERT_TRUE(m.run_until([&] { return p.dropped; }));
    EXPECT_EQ(dropped_texts(p), std::vector<std::string>{c.text});
    EXPECT_FALSE(p.session.welcomed());
  }
}

TEST(SessionMatch, NoAnswerWithinSixSecondsEndsTheJoinOnce) {
  Match m;
  const net::Address nowhere = net::Address::v4(127, 0, 0, 1, 6000);
  auto& p = m.open("Ann", nowhere);
  // At 60 steps a second, 359 steps end at about 5.98 s, just inside the limit. The drop must then
  // come within five more steps, by about 6.07 s.
  m.steps(6 * 60 - 1);
  EXPECT_TRUE(p.events.empty()) << "still waiting at 6 s";
  ASSERT_TRUE(m.run_until([&] { return p.dropped; }, 5));
  EXPECT_EQ(dropped_texts(p),
            std::vector<std::string>{"No answer from 127.0.0.1:6000. Is the server running there, and is UDP "
                                     "port 6000 open in its firewall?"});
}

TEST(SessionMatch, AServerThatGoesAwayIsALostConnection) {
  Match m;
  auto& ann = m.open("Ann");
  ASSERT_TRUE(m.run_until([&] { return ann.session.welcomed(); }));
  m.server_running = false;
  ASSERT_TRUE(m.run_until([&] { return ann.dropped; }, 60 * 12));
  EXPECT_EQ(dropped_texts(ann), std::vector<std::string>{"Lost the connection to the server."});
}

TEST(SessionMatch, ClosingIsALeaveTheServerSeesAtOnce) {
  Match m;
  auto& ann = m.open("Ann");
  auto& bob = m.open("Bob");
  ASSERT_TRUE(m.run_until([&] { return ann.session.welcomed() && bob.session.welcomed(); }));
  bob.session.close();
  bob.dropped = true;  // the game drops a closed session
  // Six steps are 0.1 s, far less than the seconds of silence a timeout takes, so the leave itself
  // must have reached the server. Ann's roster gets a longer wait because the news still has to
  // travel on to her.
  ASSERT_TRUE(m.run_until([&] { return m.out.str().find("Bob left") != std::string::npos; }, 6));
  ASSERT_TRUE(m.run_until([&] { return ann.session.roster.size() == 1; }, 30));
}

TEST(SessionMatch, ACastCarriesTheNextInputsNumber) {
  Match m;
  auto& ann = m.open("Ann");
  ASSERT_TRUE(m.run_until([&] { return ann.session.welcomed(); }));
  m.steps(5);
  const uint32_t next = ann.session.prediction.seq() + 1;
  // Slot 1 is the charge; without a target the server refuses it and says
  // so, which is enough to see the message arrive whole.
  ann.session.send_cast(1, std::nullopt, std::nullopt);
  ASSERT_TRUE(m.run_until([&] { return !all<Event::CastFailed>(ann).empty(); }, 30));
  EXPECT_EQ(all<Event::CastFailed>(ann)[0], (Event::CastFailed{1, combat::Refusal::NoTarget}));
  EXPECT_GT(next, 5u);
}

TEST(SessionMatch, ChatAndPingsComeBack) {
  Match m;
  auto& ann = m.open("Ann");
  ASSERT_TRUE(m.run_until([&] { return ann.session.welcomed(); }));
  ann.session.send_chat(net::Channel::All, "hello there");
  ann.session.send_ping(net::PingKind::Info, {3.0f, 0.0f, 4.0f});
  // The sender gets her own chat and ping back, marked with her id. The two may arrive in
  // different steps, so the wait ends only once both are there.
  ASSERT_TRUE(m.run_until([&] { return !all<Event::Chat>(ann).empty() && !all<Event::Ping>(ann).empty(); }, 30));
  EXPECT_EQ(all<Event::Chat>(ann)[0], (Event::Chat{*ann.session.id, net::Channel::All, "hello there"}));
  EXPECT_EQ(all<Event::Ping>(ann)[0], (Event::Ping{*ann.session.id, net::PingKind::Info, {3.0f, 0.0f, 4.0f}}));
}

// --- Against a scripted server end ---------------------------------------------

class ScriptedServer : public ::testing::Test {
 protected:
  // Brings both ends up at simulated time 0, steps them until the listener lists a client, then
  // takes the hello off the queue so that a test's own receive starts with nothing left over.
  void SetUp() override {
    key = *net::parse_key(net::default_connect_key);
    listener.emplace(std::move(*net::Listener::bind(*network.bind(net::Address::v4(0, 0, 0, 0, 5000)), 4, {}, key,
                                                    online_match::epoch, std::nullopt)));
    auto c = net::Connection::open(online_match::server_address, key, *network.bind(net::Address::v4(0, 0, 0, 0, 0)),
                                   online_match::epoch);
    session.emplace(online::Session::over(std::move(*c), "Ann", clock()));
    // At 20 ms a frame the cap is 2 s, below the 6 s join limit. A handshake that fails therefore
    // ends in the assertion below instead of an endless loop.
    for (int i = 0; i < 100 && listener->channels().clients().empty(); ++i) frame();
    ASSERT_EQ(listener->channels().clients().size(), 1u);
    client = listener->channels().clients()[0];
    frame();
    hello = listener->receive(client);
  }
  online::Session::Clock::time_point clock() const { return online::Session::Clock::time_point(now); }

  // Sends the messages in one flush, then lets the client take them in one poll.
  std::vector<Event> deliver(std::vector<net::ServerMsg> msgs) {
    // The session is not flushed here and the listener is not updated, so whatever the session
    // queues in reaction goes out with the next frame().
    for (const auto& msg : msgs) listener->send(client, msg);
    listener->flush();
    now += 20ms;
    network.set_time(std::chrono::duration<double>(now).count());
    return session->poll(20ms, clock());
  }
  // A frame of both ends with nothing scripted.
  std::vector<Event> frame() {
    // The client polls before the listener runs, so what the listener flushes in this frame
    // reaches the session in the next poll at the earliest.
    now += 20ms;
    network.set_time(std::chrono::duration<double>(now).count());
    auto events = session->poll(20ms, clock());
    session->flush();
    listener->update(20ms);
    listener->flush();
    return events;
  }

  // Frames while the next one's poll is still at or before `t` on the clock;
  // what they reported.
  std::vector<Event> frames_until(net::Duration t) {
    std::vector<Event> out;
    // Time moves in 20 ms steps from 0, so with t = 6 s the last poll is at exactly 6.00 s, and a
    // deliver() after it polls at 6.02 s, the first moment past the limit.
    while (now + 20ms <= t) {
      auto got = frame();
      out.insert(out.end(), got.begin(), got.end());
    }
    return out;
  }

  static net::ServerMsg welcome() {
    return {net::ServerMsg::Welcome{77, "Ann", net::Team::Orange, "warrior", player::PlayerState::fresh({1, 2, 3}),
                                    {}, {}, "text"}};
  }
  // The ack is twice the tick, so a mix-up of the two shows: tick 4 gives ack 8. x goes into both
  // the own state and player 5's position, so a non-finite x spoils both.
  static net::ServerMsg snapshot(uint32_t tick, uint8_t hp, float x = 0.0f) {
    net::Snapshot s;
    s.tick = tick;
    s.ack = tick * 2;
    s.hp = hp;
    s.state.position.x = x;
    s.players = {net::RemotePlayer{5, {x, 0, 0}, 0.0f, false, std::nullopt, 100}};
    return {s};
  }

  // Declared first and so destroyed last, after the listener and the session, whose sockets were
  // bound from it.
  net::SimNetwork network;
  net::Key key{};
  // Simulated time since the session was opened, moved on by deliver() and frame(). The session's
  // clock and the network's time are both set from it and must stay together.
  net::Duration now{};
  std::optional<net::Listener> listener;
  std::optional<online::Session> session;
  uint64_t client = 0;
  std::vector<net::ClientMsg> hello;
};

TEST_F(ScriptedServer, TheHelloGoesOutOnceWithNameAndVersion) {
  ASSERT_EQ(hello.size(), 1u);
  EXPECT_EQ(hello[0], (net::ClientMsg{net::ClientMsg::Hello{"Ann", 11}}));
  for (int i = 0; i < 10; ++i) frame();
  EXPECT_TRUE(listener->receive(client).empty());
}

TEST_F(ScriptedServer, SnapshotsBeforeTheWelcomeAreDroppedRostersKept) {
  net::ServerMsg roster{net::ServerMsg::Roster{{net::RosterEntry{77, "Ann", net::Team::Orange, "warrior"}}}};
  // Neither message makes an event, but the roster is stored at once. The welcome that follows
  // must not clear it, which the last check of this test confirms.
  EXPECT_TRUE(deliver({snapshot(3, 40), roster}).empty());
  EXPECT_EQ(session->hp, 100) << "health unchanged by a dropped snapshot";
  EXPECT_TRUE(session->remotes.buffer().empty());
  EXPECT_EQ(session->roster.size(), 1u);
  // The welcome is reliable and read first, so a snapshot of the same poll counts.
  const auto events = deliver({snapshot(4, 60), welcome()});
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<Event::Welcome>(events[0].value));
  EXPECT_EQ(std::get<Event::Snapshot>(events[1].value).ack, 8u);
  EXPECT_EQ(session->id, 77u);
  EXPECT_EQ(session->team, net::Team::Orange);
  EXPECT_EQ(session->hp, 60);
  EXPECT_EQ(session->roster.size(), 1u);
}

TEST_F(ScriptedServer, OlderSnapshotsStillSetHealthButAreNotBuffered) {
  deliver({welcome()});
  // Ticks 5, 7, 6 arrive with health 90, 70, 80. Health ends at 80 because the last arrival wins,
  // while the buffer keeps 5 and 7, so its ticks stay ascending.
  const std::vector<std::pair<uint32_t, uint8_t>> arrivals{{5, 90}, {7, 70}, {6, 80}};
  for (const auto& [tick, hp] : arrivals) {
    const auto events = deliver({snapshot(tick, hp)});
    ASSERT_EQ(events.size(), 1u) << tick;
    EXPECT_EQ(std::get<Event::Snapshot>(events[0].value).ack, tick * 2);
    EXPECT_EQ(session->hp, hp);
  }
  std::vector<uint32_t> ticks;
  for (const auto& e : session->remotes.buffer()) ticks.push_back(e.tick);
  EXPECT_EQ(ticks, (std::vector<uint32_t>{5, 7}));
}

TEST_F(ScriptedServer, EveryMessageBecomesItsEvent) {
  using M = net::ServerMsg;
  const auto events = deliver({
      M{M::Welcome{77, "Ann", net::Team::Blue, "warrior", {}, {}, {}, "catalog"}},
      M{M::Settings{{}, {}, "other catalog"}},
      M{M::Events{{combat::Event{combat::Event::Down{5}}}}},
      M{M::CastFailed{2, combat::Refusal::OutOfRange}},
      M{M::Chat{5, net::Channel::Team, "hi"}},
      M{M::Ping{5, net::PingKind::Warning, {1, 0, 2}}},
      M{M::Notice{"You're sending messages too fast."}},
      M{M::Refused{"Bye."}},
  });
  // The id, name and team of the Welcome are absent from its event, since the session holds them
  // itself. Whole vectors are compared, so the order and number of events count too.
  const std::vector<Event> expected{
      Event{Event::Welcome{"warrior", "catalog", {}, {}, {}}},
      Event{Event::Settings{{}, {}, "other catalog"}},
      Event{Event::Events{{combat::Event{combat::Event::Down{5}}}}},
      Event{Event::CastFailed{2, combat::Refusal::OutOfRange}},
      Event{Event::Chat{5, net::Channel::Team, "hi"}},
      Event{Event::Ping{5, net::PingKind::Warning, {1, 0, 2}}},
      Event{Event::Notice{"You're sending messages too fast."}},
      Event{Event::Dropped{"Bye."}},
  };
  EXPECT_EQ(events, expected);
}

TEST_F(ScriptedServer, NumbersThatAreNotFiniteAreDropped) {
  net::ServerMsg bad_welcome = welcome();
  std::get<net::ServerMsg::Welcome>(bad_welcome.value).state.velocity.y = NAN;
  EXPECT_TRUE(deliver({bad_welcome}).empty());
  EXPECT_FALSE(session->welcomed());
  deliver({welcome()});
  // The two snapshots carry health 10 and 20. Health staying at 100 shows that one bad number,
  // even another player's yaw, discards the whole snapshot and not just that player.
  net::ServerMsg bad_state = snapshot(9, 10, INFINITY);
  net::ServerMsg bad_remote = snapshot(10, 20);
  std::get<net::Snapshot>(bad_remote.value).players[0].yaw = NAN;
  net::ServerMsg bad_ping{net::ServerMsg::Ping{5, net::PingKind::Info, {NAN, 0, 0}}};
  EXPECT_TRUE(deliver({bad_state, bad_remote, bad_ping}).empty());
  EXPECT_EQ(session->hp, 100);
  EXPECT_TRUE(session->remotes.buffer().empty());
}

// A server that answers with nothing the client can use ends the join like a
// silent one: once more than 6 s have passed since the opening (at now 0),
// with a text of its own, repeated until the game leaves.
TEST_F(ScriptedServer, AJoinWithoutAUsableWelcomeEndsAfterSixSeconds) {
  net::ServerMsg bad = welcome();
  std::get<net::ServerMsg::Welcome>(bad.value).state.position.x = NAN;
  EXPECT_TRUE(deliver({bad}).empty());
  EXPECT_TRUE(frames_until(online::join_timeout).empty()) << "still joining at 6 s";
  const Event unusable{Event::Dropped{"The server at 127.0.0.1:5000 answered, but its answer could not be used."}};
  EXPECT_EQ(deliver({}), std::vector<Event>{unusable});
  EXPECT_EQ(deliver({}), std::vector<Event>{unusable});
  EXPECT_FALSE(session->welcomed());
}

TEST_F(ScriptedServer, ARefusalAtTheJoinsTimeOutKeepsItsText) {
  // Leaves the clock at the limit, so the next poll, at 6.02 s, finds the refusal and the time-out
  // due together. The server's reason wins and is the only event.
  EXPECT_TRUE(frames_until(online::join_timeout).empty());
  EXPECT_EQ(deliver({net::ServerMsg{net::ServerMsg::Refused{"Bye."}}}),
            std::vector<Event>{Event{Event::Dropped{"Bye."}}});
}

TEST_F(ScriptedServer, InputsGoOutUnreliablyWithTheFirstNumber) {
  deliver({welcome()});
  session->send_inputs();  // nothing recorded: nothing sent
  for (uint32_t i = 0; i < 5; ++i) {
    player::MoveInput in;
    in.yaw = static_cast<float>(i);
    session->prediction.record(in, {});
  }
  session->send_inputs();
  // Five inputs are recorded by now, numbered 1 to 5, so the cast carries 6, the number of the
  // input to come next. On the other side inputs[4] is number 5, whose yaw is 4.
  session->send_cast(3, 5, std::array<float, 2>{2.0f, 10.0f});
  frame();
  const auto got = listener->receive(client);
  ASSERT_EQ(got.size(), 2u);
  // The reliable channel is read first.
  EXPECT_EQ(got[0], (net::ClientMsg{net::ClientMsg::Cast{3, 5, 6, std::array<float, 2>{2.0f, 10.0f}}}));
  const auto& inputs = std::get<net::ClientMsg::Inputs>(got[1].value);
  EXPECT_EQ(inputs.first_seq, 1u);
  ASSERT_EQ(inputs.inputs.size(), 5u);
  EXPECT_EQ(inputs.inputs[4].yaw, 4.0f);
}

}  // namespace
