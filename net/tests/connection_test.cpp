/*
 * Runs the client Connection and the server Listener against each other, mostly over a simulated
 * network whose clock moves only when a test steps it, and at the end over real loopback sockets.
 * SimWorld holds both ends: a test queues messages or closes an end, steps the world until a
 * condition holds or simulated time runs out, then compares what came out with what went in. Note
 * carries arbitrary bytes through the same templated send and receive calls that the game messages
 * use. Fixed seeds, a fixed process id and a fixed start time keep the simulated runs repeatable.
 * The first tests cover the helper functions for ids and addresses, which need no connection.
 */
#include "net/connection.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <thread>

#include "net/listener.hpp"
#include "net/tests/channel_sim.hpp"

namespace net {
namespace {

using namespace std::chrono_literals;
using test::message_number;
using test::numbered_message;

// A message of any bytes, standing in for the game's messages: its length,
// then the bytes.
struct Note {
  Bytes body;

  // The length goes first because decode takes it to know how many bytes belong to the body; an
  // empty body is just a count of zero.
  void encode(wire::Writer& w) const {
    w.count(body.size());
    w.raw(body);
  }
  static Note decode(wire::Reader& r) {
    // The count comes from the packet, so it is compared with the bytes that are left before it is
    // narrowed to size_t or used to read. A payload that claims 200 bytes and holds none fails
    // here with UnexpectedEnd, and the empty Note returned is only a filler: the failure is
    // recorded in the reader.
    const uint64_t n = r.count();
    if (!r.ok() || n > r.remaining()) {
      r.fail(wire::DecodeError::UnexpectedEnd);
      return {};
    }
    const auto bytes = r.raw(static_cast<size_t>(n));
    // The bytes are copied into the Note's own storage, so the result does not depend on the
    // reader's buffer.
    return {Bytes(bytes.begin(), bytes.end())};
  }
  bool operator==(const Note&) const = default;
};

// Both ends use this key by default; a client and server with different keys never connect, as
// RefusedTokensGetNoAnswerAndTimeOut shows. The bytes start 1, 8, 15 and are cut to eight bits.
const Key key = [] {
  Key k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i * 7 + 1);
  return k;
}();

// --- ids, addresses ------------------------------------------------------------

TEST(ClientId, SecondsNanosecondsAndProcessId) {
  // The id is the time in nanoseconds with the process id XORed into its upper 32 bits. At time
  // zero, process 1234 therefore gives 1234 << 32, and process 0 leaves the nanoseconds as they
  // are. At -5 s the time counts as zero, so process 7 gives 7 << 32.
  const struct {
    Duration now;
    uint32_t pid;
    uint64_t id;
  } cases[] = {
      {Duration::zero(), 0, 0},
      {Duration::zero(), 1234, uint64_t{1234} << 32},  // a clock before 1970 reads zero
      {1'700'000'000s + 123ns, 0, 1'700'000'000'000'000'123ull},
      {1'700'000'000s + 123ns, 0xFFFFFFFF, 1'700'000'000'000'000'123ull ^ 0xFFFFFFFF00000000ull},
      {-5s, 7, uint64_t{7} << 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now.count());
    EXPECT_EQ(make_client_id(c.now, c.pid), c.id);
  }
  // Same nanosecond, different processes; same process, different times.
  EXPECT_NE(make_client_id(1s, 100), make_client_id(1s, 101));
  // One nanosecond is enough to change the id, which SimWorld::join relies on to tell its clients
  // apart.
  EXPECT_NE(make_client_id(1s, 100), make_client_id(1s + 1ns, 100));
}

TEST(ClientBindAddress, UnspecifiedOfTheServersFamily) {
  // The client binds to port 0, which leaves the choice of port to the system, and in the family
  // of the server's address, as an IPv4 socket can't reach an IPv6 server.
  EXPECT_EQ(client_bind_address(*Address::parse("[::1]:5000")).to_string(), "[::]:0");
  EXPECT_EQ(client_bind_address(*Address::parse("10.1.2.3:5000")).to_string(), "0.0.0.0:0");
}

TEST(PublicAddresses, ListInOrderWithoutNeighbouringRepeats) {
  auto a = [](const char* text) { return *Address::parse(text); };
  const Address lan = a("192.168.1.20:0");
  const struct {
    const char* name;
    Address bound;
    std::optional<Address> lan;
    std::vector<Address> configured;
    std::vector<Address> list;
  } cases[] = {
      {"plain", a("0.0.0.0:5000"), lan, {}, {a("0.0.0.0:5000"), a("127.0.0.1:5000"), a("192.168.1.20:5000")}},
      {"no route", a("0.0.0.0:5000"), std::nullopt, {a("9.9.9.9:1")},
       {a("0.0.0.0:5000"), a("127.0.0.1:5000"), a("9.9.9.9:1")}},
      {"configured LAN first", a("0.0.0.0:5000"), lan, {a("192.168.1.20:5000"), a("8.8.8.8:5000")},
       {a("0.0.0.0:5000"), a("127.0.0.1:5000"), a("192.168.1.20:5000"), a("8.8.8.8:5000")}},
      {"repeats apart stay", a("0.0.0.0:5000"), std::nullopt,
       {a("8.8.8.8:5000"), a("9.9.9.9:5000"), a("8.8.8.8:5000"), a("8.8.8.8:5000")},
       {a("0.0.0.0:5000"), a("127.0.0.1:5000"), a("8.8.8.8:5000"), a("9.9.9.9:5000"), a("8.8.8.8:5000")}},
      {"bound to loopback", a("127.0.0.1:4000"), std::nullopt, {}, {a("127.0.0.1:4000")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(public_address_list(c.bound, c.lan, c.configured), c.list);
  }
}

TEST(LanIp, AnAddressWithoutPortOrNothing) {
  // A machine with no usable route may give nothing, and the test passes then too. When there is
  // an address its port must be 0, since public_address_list is what fills in the port.
  if (const auto ip = lan_ip()) {
    EXPECT_TRUE(ip->is_v4());
    EXPECT_EQ(ip->port, 0);
    EXPECT_FALSE(ip->is_unspecified());
  }
}

// --- both ends over a simulated link -----------------------------------------

constexpr Duration tick = 16'666'668ns;
// Ids and the handshake's clock checks see epoch plus elapsed time, while SimWorld::now counts
// from zero, so tests can compare now directly with durations such as 10s.
constexpr Duration epoch = 1'700'000'000s;  // the simulated wall clock starts here

// A Listener on port 5000 and any number of Connections over one simulated
// network, all on one simulated clock.
struct SimWorld {
  // The server's wall clock can be set ahead of the clients' and its key can differ from theirs,
  // which is how a test gets tokens refused. The LAN address is passed as nullopt, so the run
  // doesn't depend on the machine's own network.
  explicit SimWorld(LinkSettings c = {}, size_t max_clients = 24, uint64_t seed = 1,
                    Duration server_clock_ahead = {}, const Key& server_key = key)
      : network(c, seed),
        listener(*Listener::bind(*network.bind(Address::v4(0, 0, 0, 0, 5000)), max_clients, {}, server_key,
                                 epoch + server_clock_ahead, std::nullopt)) {}

  // The nudge is the number of clients so far, in nanoseconds: the first gets epoch + now exactly,
  // the third 2 ns more. Clients are never removed from the vector and a tick is millions of
  // nanoseconds, so ids stay distinct across steps as well. Opening does not complete the
  // handshake; the caller has to step the world for that.
  Connection& join(const Key& client_key = key) {
    // Clients of one process that open in the same nanosecond would share an
    // id; real clocks move on between opens, the simulated one is nudged. A
    // fixed process id keeps the ids, and with them the run, the same.
    auto c = Connection::open(server, client_key, *network.bind(Address::v4(0, 0, 0, 0, 0)),
                              epoch + now + Duration(clients.size()), 4242);
    EXPECT_TRUE(c.has_value());
    // Each Connection lives behind a unique_ptr, so the reference returned here stays valid when
    // later joins make the vector grow.
    clients.push_back(std::make_unique<Connection>(std::move(*c)));
    return *clients.back();
  }

  // One frame of every end: update, events, then flush.
  void step() {
    // Time moves before any end updates, so that the network and both ends agree on the current
    // moment. Flushing comes after all the updates, so what a test queued before the step leaves
    // in this step and is read by the other end in a later one.
    now += tick;
    network.set_time(std::chrono::duration<double>(now).count());
    // Events are drained into the vector in every step and kept for the whole run, so a test can
    // count them or look at the last one long after they happened.
    listener.update(tick);
    while (auto e = listener.channels().next_event()) events.push_back(*e);
    for (auto& c : clients) c->update(tick);
    listener.flush();
    for (auto& c : clients) c->flush();
  }

  // Checks the condition before each step and once more after the last, so a condition that
  // already holds costs no time. Callers often drain messages inside the condition, which makes it
  // run once per frame like a game loop. With a condition that is always false it simply lets time
  // pass: a limit of 1s is 60 steps, as 59 ticks come to about 0.983 s.
  template <class Done>
  bool run_until(Done&& done, Duration limit) {
    for (const Duration end = now + limit; now < end;) {
      if (done()) return true;
      step();
    }
    return done();
  }

  int count(ConnectionEvent::Kind kind) const {
    return static_cast<int>(std::count_if(events.begin(), events.end(), [&](auto& e) { return e.kind == kind; }));
  }

  const Address server = Address::v4(127, 0, 0, 1, 5000);
  // Members are built in the order declared here, and the listener's initialiser binds on the
  // network, so the network has to come first. Destruction runs the other way: clients go before
  // the listener, and the listener before the network.
  SimNetwork network;
  Listener listener;
  std::vector<std::unique_ptr<Connection>> clients;
  std::vector<ConnectionEvent> events;
  Duration now{};
};

TEST(Connection, ConnectsAndExchangesMessages) {
  SimWorld world;
  Connection& c = world.join();
  EXPECT_EQ(c.status(), Status::Connecting);
  EXPECT_EQ(c.server(), world.server);
  // The first client gets no nudge and now is still zero, so its id can be computed from epoch
  // alone.
  EXPECT_EQ(c.client_id(), make_client_id(epoch, 4242));  // the id the server will know it by
  c.send_reliable(Note{{1, 2, 3}});  // queued while connecting
  ASSERT_TRUE(world.run_until([&] { return world.listener.channels().clients().size() == 1; }, 2s));
  ASSERT_EQ(world.events.size(), 1u);
  EXPECT_EQ(world.events[0], (ConnectionEvent{ConnectionEvent::Kind::Connected, c.client_id(), {}}));

  const uint64_t id = c.client_id();
  std::vector<Note> at_server;
  // receive hands over what has arrived and removes it, so the condition must collect the messages
  // itself; whatever it dropped could not be read again afterwards.
  ASSERT_TRUE(world.run_until(
      [&] {
        for (auto& n : world.listener.receive<Note>(id)) at_server.push_back(n);
        return !at_server.empty();
      },
      2s));
  EXPECT_EQ(at_server, (std::vector<Note>{Note{{1, 2, 3}}}));
  EXPECT_EQ(c.status(), Status::Connected);

  // The unreliable message is sent first on purpose: the reversed order on arrival shows that
  // receive goes by channel and not by time of sending.
  world.listener.send_unreliable(id, Note{{9}});
  world.listener.send_reliable(id, Note{{7}});
  std::vector<Note> at_client;
  ASSERT_TRUE(world.run_until(
      [&] {
        for (auto& n : c.receive<Note>()) at_client.push_back(n);
        return at_client.size() == 2;
      },
      2s));
  // Channel 2 first, then channel 0, when both arrived in one update.
  EXPECT_EQ(at_client, (std::vector<Note>{Note{{7}}, Note{{9}}}));
  EXPECT_TRUE(c.receive<Note>().empty());
  EXPECT_TRUE(world.listener.receive<Note>(id).empty());
  EXPECT_TRUE(world.listener.receive<Note>(id + 1).empty());  // never connected
}

TEST(Connection, GameMessagesTravelOnTheirChannels) {
  SimWorld world;
  Connection& c = world.join();
  ASSERT_TRUE(world.run_until([&] { return c.status() == Status::Connected; }, 2s));
  const uint64_t id = c.client_id();
  const ClientMsg hello{ClientMsg::Hello{"Ann", game_version}};
  const ClientMsg inputs{ClientMsg::Inputs{41, {player::MoveInput{}}}};
  c.send_unreliable(inputs);
  c.send_reliable(hello);
  Snapshot snap;
  snap.tick = 3;
  snap.players = {RemotePlayer{id + 1, {1.0f, 2.0f, 3.0f}, 0.5f, false, id, 200}};
  const ServerMsg snapshot{snap};
  const ServerMsg notice{ServerMsg::Notice{"You're sending messages too fast."}};
  world.listener.send_unreliable(id, snapshot);
  world.listener.send_reliable(id, notice);

  std::vector<ClientMsg> at_server;
  std::vector<ServerMsg> at_client;
  // The result is not asserted, because the comparisons below fail with the actual lists if
  // something is missing. Using >= instead of == also lets an extra message end the wait and show
  // up there.
  world.run_until(
      [&] {
        for (auto& m : world.listener.receive(id)) at_server.push_back(m);
        for (auto& m : c.receive()) at_client.push_back(m);
        return at_server.size() >= 2 && at_client.size() >= 2;
      },
      2s);
  // Sent in the same frame, so they arrive in one update: channel 2 first.
  EXPECT_EQ(at_server, (std::vector<ClientMsg>{hello, inputs}));
  EXPECT_EQ(at_client, (std::vector<ServerMsg>{notice, snapshot}));
}

// send(message) puts each message where the table of messages says, without
// the sender naming a channel: inputs and snapshots unreliable.
TEST(Connection, SendPicksTheChannelFromTheMessage) {
  SimWorld world;
  Connection& c = world.join();
  ASSERT_TRUE(world.run_until([&] { return c.status() == Status::Connected; }, 2s));
  const uint64_t id = c.client_id();
  const ClientMsg inputs{ClientMsg::Inputs{41, {player::MoveInput{}}}};
  const ClientMsg hello{ClientMsg::Hello{"Ann", game_version}};
  c.send(inputs);
  // Nothing has been flushed yet, so memory in use on a channel shows which one the message was
  // queued on.
  EXPECT_GT(c.channels().send_memory(channel_unreliable), 0u);
  c.send(hello);
  EXPECT_GT(c.channels().send_memory(channel_reliable_ordered), 0u);

  Snapshot snap;
  snap.tick = 3;
  const ServerMsg snapshot{snap};
  const ServerMsg notice{ServerMsg::Notice{"hi"}};
  const ServerMsg roster{ServerMsg::Roster{}};
  world.listener.send(id, snapshot);
  world.listener.send(id, notice);
  // send_encoded takes a message already encoded by outgoing and has to follow the same table. The
  // roster comes out among the channel 2 messages and the second snapshot on channel 0, just as
  // with plain send.
  world.listener.send_encoded(id, outgoing(roster));
  world.listener.send_encoded(id, outgoing(snapshot));

  std::vector<ClientMsg> at_server;
  std::vector<ServerMsg> at_client;
  world.run_until(
      [&] {
        for (auto& m : world.listener.receive(id)) at_server.push_back(m);
        for (auto& m : c.receive()) at_client.push_back(m);
        return at_server.size() >= 2 && at_client.size() >= 4;
      },
      2s);
  // Sent in one frame, received in one update: channel 2 first, so a
  // message sent first on channel 0 comes out after those of channel 2.
  EXPECT_EQ(at_server, (std::vector<ClientMsg>{hello, inputs}));
  EXPECT_EQ(at_client, (std::vector<ServerMsg>{notice, roster, snapshot, snapshot}));
}

TEST(Connection, RoundTripTimeFollowsTheLink) {
  SimWorld world(LinkSettings{0.05, 0.0, 0.0, 0.0});
  Connection& c = world.join();
  EXPECT_EQ(c.round_trip(), 0.0);  // nothing acknowledged yet
  ASSERT_TRUE(world.run_until([&] { return c.status() == Status::Connected; }, 2s));
  // Traffic both ways for a second, so that acknowledgements flow.
  for (int i = 0; i < 60; ++i) {
    // Both ends send in each of the 60 steps, and both read so that nothing piles up. The results
    // are dropped, since only the timing matters here.
    c.send(ClientMsg{ClientMsg::Inputs{static_cast<uint32_t>(i), {}}});
    world.listener.send(c.client_id(), ServerMsg{Snapshot{}});
    world.step();
    c.receive();
    world.listener.receive(c.client_id());
  }
  // 50 ms each way, plus up to a frame before an acknowledgement leaves.
  EXPECT_GE(c.round_trip(), 0.1);
  // Two ticks of slack on top of the two 50 ms trips put the upper bound at about 0.133 s.
  EXPECT_LE(c.round_trip(), 0.1 + 2 * std::chrono::duration<double>(tick).count());
}

TEST(Connection, UndecodableMessageIsSkippedBetweenGoodOnes) {
  SimWorld world;
  Connection& c = world.join();
  ASSERT_TRUE(world.run_until([&] { return c.status() == Status::Connected; }, 2s));
  const uint64_t id = c.client_id();
  world.listener.send_reliable(id, Note{{1}});
  // Sent through the channel layer directly, so Note::encode can't write a matching length. The
  // braces make a single byte of value 200; parentheses would make 200 zero bytes. As the channel
  // is ordered, the second good note arrives only after this one has been dealt with.
  world.listener.channels().send(id, channel_reliable_ordered, Bytes{200});  // claims 200 bytes, has none
  world.listener.send_reliable(id, Note{{2}});
  std::vector<Note> got;
  world.run_until(
      [&] {
        for (auto& n : c.receive<Note>()) got.push_back(n);
        return got.size() >= 2;
      },
      2s);
  EXPECT_EQ(got, (std::vector<Note>{Note{{1}}, Note{{2}}}));
  EXPECT_EQ(c.status(), Status::Connected);
}

TEST(Connection, EveryReliableMessageArrivesOnceOverABadLink) {
  SimWorld world(test::bad_link, 24, 17);
  std::vector<Connection*> conns;
  for (int i = 0; i < 3; ++i) conns.push_back(&world.join());
  ASSERT_TRUE(world.run_until([&] { return world.listener.channels().clients().size() == 3; }, 10s));

  std::mt19937_64 rng(5);
  // Per client: what the client sent and what the server got, and the other way.
  struct Flow {
    std::vector<Bytes> sent, got;
  };
  std::vector<Flow> up(3), down(3), up_unreliable(3);
  // The server gets both kinds of message from one receive call. Unreliable ones are numbered from
  // 2^40 upwards, far above any reliable number in this test, so the number alone tells which list
  // a message belongs to.
  constexpr uint64_t unreliable_mark = uint64_t{1} << 40;
  for (int t = 0; t < 300; ++t) {
    for (size_t i = 0; i < 3; ++i) {
      const uint64_t id = conns[i]->client_id();
      if (rng() % 2 == 0) {
        // The message number is the count sent so far, so numbers run 0, 1, 2 in each flow. Most
        // bodies stay below 308 bytes, and about one in ten may reach 8007, which mixes small
        // messages with large ones.
        up[i].sent.push_back(numbered_message(up[i].sent.size(), 8 + rng() % (rng() % 10 == 0 ? 8000 : 300)));
        conns[i]->send_reliable(Note{up[i].sent.back()});
        down[i].sent.push_back(numbered_message(down[i].sent.size(), 8 + rng() % 2000));
        world.listener.send_reliable(id, Note{down[i].sent.back()});
      }
      up_unreliable[i].sent.push_back(numbered_message(unreliable_mark + up_unreliable[i].sent.size(), 8 + rng() % 900));
      conns[i]->send_unreliable(Note{up_unreliable[i].sent.back()});
    }
    world.step();
    for (size_t i = 0; i < 3; ++i) {
      for (auto& n : world.listener.receive<Note>(conns[i]->client_id())) {
        (*message_number(n.body) >= unreliable_mark ? up_unreliable[i] : up[i]).got.push_back(n.body);
      }
      for (auto& n : conns[i]->receive<Note>()) down[i].got.push_back(n.body);
    }
  }
  // Sending has stopped; stepping goes on until lost reliable messages have been sent again and
  // delivered. Only reliable counts are awaited, as unreliable messages may be gone for good. An
  // early return leaves the later clients unread for that frame, and a later call collects their
  // messages.
  ASSERT_TRUE(world.run_until(
      [&] {
        for (size_t i = 0; i < 3; ++i) {
          for (auto& n : world.listener.receive<Note>(conns[i]->client_id())) {
            (*message_number(n.body) >= unreliable_mark ? up_unreliable[i] : up[i]).got.push_back(n.body);
          }
          for (auto& n : conns[i]->receive<Note>()) down[i].got.push_back(n.body);
          if (up[i].got.size() < up[i].sent.size() || down[i].got.size() < down[i].sent.size()) return false;
        }
        return true;
      },
      60s));
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(up[i].got, up[i].sent);  // once each, in order, byte for byte
    EXPECT_EQ(down[i].got, down[i].sent);
    std::set<uint64_t> seen;
    // Unreliable messages may be missing or out of order, but each one that arrives must be one
    // that was sent, unchanged, and seen for the first time. One goes out per step, so 300 in all,
    // and more than 240 different ones have to get through.
    for (const Bytes& m : up_unreliable[i].got) {
      const auto n = message_number(m);
      ASSERT_TRUE(n && *n >= unreliable_mark && *n - unreliable_mark < up_unreliable[i].sent.size());
      EXPECT_EQ(m, up_unreliable[i].sent[*n - unreliable_mark]);
      EXPECT_TRUE(seen.insert(*n).second);
    }
    EXPECT_GT(seen.size(), up_unreliable[i].sent.size() * 8 / 10);
    EXPECT_EQ(conns[i]->status(), Status::Connected);
    EXPECT_LT(conns[i]->packet_loss(), 0.5);
  }
}

// --- ends of a connection -----------------------------------------------------

TEST(Connection, ClientCloseIsTheTransportsReasonAtTheServer) {
  SimWorld world;
  Connection& c = world.join();
  ASSERT_TRUE(world.run_until([&] { return c.status() == Status::Connected; }, 2s));
  c.close();
  // close takes effect locally at once, with no step in between; the server learns of it only when
  // later steps carry the disconnect across.
  EXPECT_EQ(c.status(), Status::Disconnected);
  c.send_reliable(Note{{1}});  // dropped
  EXPECT_EQ(c.channels().send_memory(channel_reliable_ordered), 0u);
  ASSERT_TRUE(world.run_until([&] { return world.count(ConnectionEvent::Kind::Disconnected) == 1; }, 2s));
  EXPECT_EQ(world.events.back().client, c.client_id());
  EXPECT_EQ(world.events.back().reason.text(), "connection terminated by the transport layer");
  EXPECT_TRUE(world.listener.channels().clients().empty());
}

TEST(Connection, ServerDisconnectsByIdWithTheServerReason) {
  SimWorld world;
  Connection& c = world.join();
  Connection& other = world.join();
  ASSERT_TRUE(world.run_until([&] { return world.listener.clients().size() == 2; }, 2s));
  // The call is made between steps, and the event with the server's reason appears in the next
  // one. The client is told only that the transport ended, so the two sides report different
  // reasons for the same disconnect.
  world.listener.disconnect(c.client_id());
  world.step();
  ASSERT_EQ(world.count(ConnectionEvent::Kind::Disconnected), 1);
  EXPECT_EQ(world.events.back().client, c.client_id());
  EXPECT_EQ(world.events.back().reason.text(), "connection terminated by the server");
  EXPECT_TRUE(world.run_until([&] { return c.status() == Status::Disconnected; }, 2s));
  EXPECT_EQ(c.channels().disconnect_reason()->text(), "connection terminated by the transport layer");
  EXPECT_EQ(other.status(), Status::Connected);
  EXPECT_EQ(world.listener.clients(), std::vector<uint64_t>{other.client_id()});
  // A further second gives a repeated event for the same client time to appear before the count is
  // checked again.
  world.run_until([] { return false; }, 1s);
  EXPECT_EQ(world.count(ConnectionEvent::Kind::Disconnected), 1);  // once
}

TEST(Connection, SilenceEndsBothSidesAfterTenSeconds) {
  SimWorld world;
  Connection& c = world.join();
  ASSERT_TRUE(world.run_until([&] { return c.status() == Status::Connected; }, 2s));
  // The third setting is the loss rate, and 1.0 drops every packet. Neither side can tell the
  // other anything, so each has to notice the silence by itself.
  world.network.set_settings({0.0, 0.0, 1.0, 0.0});  // the link goes dead
  ASSERT_TRUE(world.run_until([&] { return c.status() == Status::Disconnected; }, 11s));
  EXPECT_GE(world.now, 10s);
  // No steps run after the client gives up, so the server must have timed out by that same frame.
  EXPECT_EQ(world.count(ConnectionEvent::Kind::Disconnected), 1);
  EXPECT_EQ(world.events.back().reason.text(), "connection terminated by the transport layer");
}

TEST(Connection, ChannelFailureOfTheClientEndsTheConnection) {
  SimWorld world;
  Connection& c = world.join();
  ASSERT_TRUE(world.run_until([&] { return c.status() == Status::Connected; }, 2s));
  // The failure happens inside the send call, so the status and reason can be checked without a
  // step.
  c.send_reliable(Note{Bytes(5 * 1024 * 1024)});  // with its length prefix, over the limit
  EXPECT_EQ(c.status(), Status::Disconnected);
  EXPECT_EQ(c.channels().disconnect_reason()->text(),
            "send channel 2 with error: reliable channel memory usage was exhausted");
  // The server hears of it through the secure connection's disconnect packets.
  ASSERT_TRUE(world.run_until([&] { return world.count(ConnectionEvent::Kind::Disconnected) == 1; }, 1s));
  EXPECT_EQ(world.events.back().reason.text(), "connection terminated by the transport layer");
}

TEST(Connection, ServerSendFailureEndsThatClientWithItsReason) {
  SimWorld world;
  Connection& c = world.join();
  ASSERT_TRUE(world.run_until([&] { return c.status() == Status::Connected; }, 2s));
  world.listener.send_reliable(c.client_id(), Note{Bytes(6 * 1024 * 1024)});
  // A send failure on the server shows up as an event in the next step. The event carries the
  // channel error itself, as the failure arose on this side, unlike in the test above, where the
  // server sees just the transport's reason.
  world.step();
  ASSERT_EQ(world.count(ConnectionEvent::Kind::Disconnected), 1);
  EXPECT_EQ(world.events.back().reason.text(), "send channel 2 with error: reliable channel memory usage was exhausted");
  EXPECT_TRUE(world.run_until([&] { return c.status() == Status::Disconnected; }, 2s));
}

TEST(Connection, TwentyFifthClientIsDenied) {
  SimWorld world({}, 24);
  for (int i = 0; i < 25; ++i) world.join();
  world.run_until([&] { return world.listener.channels().clients().size() == 24; }, 5s);
  // The extra second lets the refusal reach the one client left over. Which of the 25 is refused
  // is not checked.
  world.run_until([] { return false; }, 1s);
  EXPECT_EQ(world.count(ConnectionEvent::Kind::Connected), 24);
  int connected = 0, disconnected = 0;
  for (auto& c : world.clients) {
    connected += c->status() == Status::Connected;
    disconnected += c->status() == Status::Disconnected;
  }
  EXPECT_EQ(connected, 24);
  EXPECT_EQ(disconnected, 1);
}

TEST(Connection, RefusedTokensGetNoAnswerAndTimeOut) {
  Key other_key = key;
  // A single flipped bit is enough to make the keys differ.
  other_key[0] ^= 1;
  const struct {
    const char* name;
    Duration server_ahead;
    Key server_key;
  } cases[] = {
      {"server clock more than an hour ahead", 3601s, key},
      {"another key", 0s, other_key},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimWorld world({}, 24, 1, c.server_ahead, c.server_key);
    Connection& conn = world.join();
    // The server stays silent instead of refusing, so the client runs into its ten-second timeout,
    // and the server records no event at all, not even a failed connection.
    EXPECT_TRUE(world.run_until([&] { return conn.status() == Status::Disconnected; }, 11s));
    EXPECT_GE(world.now, 10s);
    EXPECT_TRUE(world.events.empty());
  }
}

// Clients join and leave over a link that loses and doubles a quarter of the
// packets, with reliable messages of up to 100 kB both ways; before a client
// leaves, everything either side sent it has arrived once, in order, byte for
// byte.
TEST(Connection, SoakManyClientsJoiningAndLeaving) {
  SimWorld world(test::soak_link, 24, 99);
  std::mt19937_64 rng(7);
  // Of a hundred draws, 70 give up to 307 bytes, 26 up to 4007 and 4 up to 100,007, so large
  // messages are rare but do occur among many small ones.
  auto size = [&] {
    const uint64_t r = rng() % 100;
    return r < 70 ? 8 + rng() % 300 : r < 96 ? 8 + rng() % 4000 : 8 + rng() % 100'000;
  };
  struct Session {
    // Points at a Connection owned by world.clients, which keeps it alive after the session is
    // erased.
    Connection* conn;
    std::vector<Bytes> up_sent, up_got, down_sent, down_got;
    int sends_left;
    // Set once the server has seen the client connect and never cleared. Sends wait for it,
    // because the server can't queue for a client it doesn't know yet.
    bool joined = false;
  };
  std::vector<Session> sessions;
  size_t opened = 0, left = 0;
  constexpr size_t total = 30;
  std::set<uint64_t> ids;
  // The bound is 7200 steps, two simulated minutes, so a stuck session ends the loop and fails the
  // count below instead of hanging.
  for (int t = 0; t < 60 * 120 && left < total; ++t) {
    if (opened < total && sessions.size() < 10 && rng() % 30 == 0) {
      sessions.push_back({&world.join(), {}, {}, {}, {}, static_cast<int>(10 + rng() % 30)});
      ids.insert(sessions.back().conn->client_id());
      ++opened;
    }
    for (Session& s : sessions) {
      const uint64_t id = s.conn->client_id();
      s.joined = s.joined || world.listener.channels().is_connected(id);
      if (s.joined && s.sends_left > 0 && rng() % 6 == 0) {
        --s.sends_left;
        s.up_sent.push_back(numbered_message(s.up_sent.size(), size()));
        s.conn->send_reliable(Note{s.up_sent.back()});
        s.down_sent.push_back(numbered_message(s.down_sent.size(), size()));
        world.listener.send_reliable(id, Note{s.down_sent.back()});
      }
    }
    world.step();
    for (auto it = sessions.begin(); it != sessions.end();) {
      Session& s = *it;
      for (auto& n : world.listener.receive<Note>(s.conn->client_id())) s.up_got.push_back(std::move(n.body));
      for (auto& n : s.conn->receive<Note>()) s.down_got.push_back(std::move(n.body));
      // sends_left starts between 10 and 39 and drops only after joining, so a session still
      // connecting can't pass as done just because its lists are empty.
      const bool done = s.sends_left == 0 && s.up_got.size() >= s.up_sent.size() &&
                        s.down_got.size() >= s.down_sent.size();
      if (!done) {
        ++it;
        continue;
      }
      SCOPED_TRACE(s.conn->client_id());
      EXPECT_EQ(s.up_got, s.up_sent);
      EXPECT_EQ(s.down_got, s.down_sent);
      EXPECT_EQ(s.conn->status(), Status::Connected);
      // The connection stays in world.clients, so later steps still update and flush it after the
      // close.
      s.conn->close();
      ++left;
      // erase returns the next session, so the iterator isn't advanced again; the reference s is
      // invalid from here on.
      it = sessions.erase(it);
    }
  }
  EXPECT_EQ(left, total);
  // Every client connected once and, after leaving, disconnected once.
  world.run_until([&] { return world.count(ConnectionEvent::Kind::Disconnected) == static_cast<int>(total); },
                  12s);
  EXPECT_EQ(world.count(ConnectionEvent::Kind::Connected), static_cast<int>(total));
  EXPECT_EQ(world.count(ConnectionEvent::Kind::Disconnected), static_cast<int>(total));
  EXPECT_EQ(ids.size(), total);
  EXPECT_TRUE(world.listener.channels().clients().empty());
}

// --- real sockets ---------------------------------------------------------------

TEST(Connection, EndToEndOverLoopbackSockets) {
  auto listener = Listener::bind(Address::v4(127, 0, 0, 1, 0), 4, {}, key);
  ASSERT_TRUE(listener) << listener.error();
  // Bound to port 0, so the real port has to be read back before the client can dial it.
  const Address server = listener->addr();
  EXPECT_NE(server.port, 0);
  auto conn = Connection::open(server, key);
  ASSERT_TRUE(conn) << conn.error();
  EXPECT_EQ(conn->transport().local_address().to_string().substr(0, 8), "0.0.0.0:");

  std::vector<Note> at_server, at_client;
  bool replied = false;
  auto last = std::chrono::steady_clock::now();
  const auto give_up = last + 10s;
  while (at_client.empty() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(2ms);
    const auto now = std::chrono::steady_clock::now();
    // Real sockets need real time: each pass hands both ends the time measured since the previous
    // pass, not a fixed tick.
    const auto elapsed = std::chrono::duration_cast<Duration>(now - last);
    last = now;
    listener->update(elapsed);
    // Events are read and thrown away; this test judges by messages alone.
    while (listener->channels().next_event()) {
    }
    conn->update(elapsed);
    // The note is sent again on each pass until the server has read one, so several copies may
    // arrive. That is why only at_server[0] is compared below, while the replied flag limits the
    // answer to one and lets at_client be compared whole.
    if (conn->status() == Status::Connected && at_server.empty()) conn->send_reliable(Note{{'h', 'i'}});
    for (auto& n : listener->receive<Note>(conn->client_id())) at_server.push_back(n);
    if (!at_server.empty() && !replied) {
      listener->send_reliable(conn->client_id(), Note{{'o', 'k'}});
      replied = true;
    }
    for (auto& n : conn->receive<Note>()) at_client.push_back(n);
    listener->flush();
    conn->flush();
  }
  ASSERT_FALSE(at_server.empty());
  EXPECT_EQ(at_server[0], (Note{{'h', 'i'}}));
  EXPECT_EQ(at_client, (std::vector<Note>{Note{{'o', 'k'}}}));
  conn->close();
}

TEST(Listener, PortZeroIsTheChosenPortThroughoutTheList) {
  SimNetwork network;
  const Address configured = Address::v4(203, 0, 113, 5, 7000);
  auto listener = Listener::bind(*network.bind(Address::v4(0, 0, 0, 0, 0)), 4, std::vector<Address>{configured},
                                 key, epoch, Address::v4(192, 168, 0, 9, 0));
  ASSERT_TRUE(listener) << listener.error();
  const uint16_t port = listener->addr().port;
  EXPECT_NE(port, 0);
  // The addresses for loopback and LAN were given no port and take the chosen one, while the
  // configured address keeps 7000.
  EXPECT_EQ(listener->addresses(),
            (std::vector<Address>{Address::v4(0, 0, 0, 0, port), Address::v4(127, 0, 0, 1, port),
                                  Address::v4(192, 168, 0, 9, port), configured}));
}

TEST(Listener, BindFailsWhenThePortIsTaken) {
  auto first = Listener::bind(Address::v4(127, 0, 0, 1, 0), 4, {}, key);
  ASSERT_TRUE(first);
  // first is still in scope and holds its port, so binding the same address again has to fail.
  auto second = Listener::bind(first->addr(), 4, {}, key);
  EXPECT_FALSE(second);
}

}  // namespace
}  // namespace net
