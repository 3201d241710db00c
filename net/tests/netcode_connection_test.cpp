// Both ends of the secure connection in one process: the handshake, denial
// when full, time-outs, disconnects by either end, payloads both ways, over
// the simulated link and over real loopback sockets.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "net/netcode_client.hpp"
#include "net/netcode_server.hpp"
#include "net/protocol.hpp"

namespace net::netcode {
namespace {

constexpr double start_time = 1'700'000'000.0;
const Address server_address = Address::v4(10, 0, 0, 1, 5000);

// Used for both the tokens and the servers, which must agree on it.
Key test_key() {
  Key k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i * 7 + 1);
  return k;
}

// Makes a token for a single server address, valid for an hour, so a client that is denied or
// times out has nowhere else to go and its final state shows the reason.
std::array<uint8_t, connect_token_bytes> token_for(uint64_t client_id, double now,
                                                  const Address& to = server_address,
                                                  int32_t timeout = 10, const Key& key = test_key()) {
  TokenRequest r;
  r.protocol_id = protocol_id;
  r.create_timestamp = static_cast<uint64_t>(now);
  r.expire_seconds = 3600;
  r.client_id = client_id;
  r.timeout_seconds = timeout;
  r.server_addresses = {to};
  auto token = make_connect_token(r, key);
  EXPECT_TRUE(token.has_value());
  return token->write();
}

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// A server and any number of clients on one simulated network, advanced in
// steps of simulated time.
class Link : public ::testing::Test {
 protected:
  // The link settings are applied before anything is bound or sent, so they hold for the whole
  // handshake. The server's public address has to be the one token_for() writes into the tokens by
  // default.
  void make_server(int max_clients, LinkSettings settings = {}) {
    net_.set_settings(settings);
    ServerConfig config;
    config.protocol_id = protocol_id;
    config.private_key = test_key();
    config.public_addresses = {server_address};
    config.max_clients = max_clients;
    auto socket = net_.bind(server_address);
    ASSERT_TRUE(socket.has_value());
    auto server = Server::create(std::move(config), std::move(*socket), now_);
    ASSERT_TRUE(server.has_value()) << server.error();
    server_.emplace(std::move(*server));
  }

  Client& add_client(uint64_t id, int32_t timeout = 10) {
    auto socket = net_.bind(Address::v4(10, 0, 0, static_cast<uint8_t>(10 + clients_.size()), 0));
    // EXPECT rather than ASSERT, because ASSERT returns nothing and this function has to return a
    // reference.
    EXPECT_TRUE(socket.has_value());
    clients_.push_back(std::make_unique<Client>(std::move(*socket)));
    clients_.back()->connect(token_for(id, now_, server_address, timeout), now_);
    return *clients_.back();
  }

  // Advances simulated time by `seconds` in steps of `dt`, updating every end
  // and collecting the server's events.
  void run(double seconds, double dt = 1.0 / 60.0) {
    // The loop stops at the first step that reaches the end, so it can overshoot by up to one dt;
    // tests leave a margin around every time-out for this.
    const double end = now_ + seconds;
    while (now_ < end) {
      now_ += dt;
      // Time goes to the network first, then the clients, then the server, so all ends share one
      // clock within a step. Events are taken out after every server update, which keeps the
      // server's queue short.
      net_.set_time(now_);
      for (auto& c : clients_) c->update(now_);
      if (server_) {
        server_->update(now_);
        while (auto e = server_->next_event()) events_.push_back(std::move(*e));
      }
    }
  }

  // Covers the whole test so far, not just the last run(), so expected counts are cumulative.
  std::vector<ServerEvent> events_of(ServerEvent::Kind kind) const {
    std::vector<ServerEvent> out;
    for (const auto& e : events_) {
      if (e.kind == kind) out.push_back(e);
    }
    return out;
  }

  double now_ = start_time;
  // Outlives the server and the clients below, whose sockets were bound on it.
  SimNetwork net_{{}, 7};
  std::optional<Server> server_;
  // Held by pointer so that the reference add_client() returns stays valid when the vector grows.
  // It ends when clients_ is cleared.
  std::vector<std::unique_ptr<Client>> clients_;
  std::vector<ServerEvent> events_;
};

TEST_F(Link, HandshakeConnectsAndPayloadsFlowBothWays) {
  make_server(4);
  Client& client = add_client(42);
  run(1.0);
  ASSERT_EQ(client.state(), ClientState::Connected);
  const auto connected = events_of(ServerEvent::Kind::Connected);
  ASSERT_EQ(connected.size(), 1u);
  EXPECT_EQ(connected[0].client_id, 42u);
  // The client learned its slot from the server's keep-alive, the event comes from the server's
  // own table; both must name the same slot.
  EXPECT_EQ(client.client_index(), static_cast<uint32_t>(connected[0].client_index));
  EXPECT_EQ(client.max_clients(), 4u);
  EXPECT_EQ(server_->find_client(42), connected[0].client_index);

  ASSERT_TRUE(client.send_payload(bytes_of("to server")));
  ASSERT_TRUE(server_->send_payload(connected[0].client_index, bytes_of("to client")));
  run(0.1);
  const auto payloads = events_of(ServerEvent::Kind::Payload);
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0].payload, bytes_of("to server"));
  EXPECT_EQ(payloads[0].client_id, 42u);
  EXPECT_EQ(client.receive_payload(), bytes_of("to client"));
  // The payload was handed out once and the queue is empty again.
  EXPECT_EQ(client.receive_payload(), std::nullopt);
}

TEST_F(Link, KeepAlivesHoldAnIdleConnectionOpen) {
  make_server(2);
  Client& client = add_client(1);
  // Three times the 10 s time-out with no payload sent, so only keep-alives can have held both
  // ends open.
  run(30.0);
  EXPECT_EQ(client.state(), ClientState::Connected);
  EXPECT_TRUE(events_of(ServerEvent::Kind::Disconnected).empty());
}

TEST_F(Link, AFullServerDeniesTheNextClient) {
  make_server(2);
  add_client(1);
  add_client(2);
  // Both slots must be taken before the third client asks, or which of them is denied would depend
  // on timing.
  run(1.0);
  Client& third = add_client(3);
  run(1.0);
  EXPECT_EQ(clients_[0]->state(), ClientState::Connected);
  EXPECT_EQ(clients_[1]->state(), ClientState::Connected);
  EXPECT_EQ(third.state(), ClientState::ConnectionDenied);
  EXPECT_EQ(events_of(ServerEvent::Kind::Connected).size(), 2u);
}

TEST_F(Link, ClientDisconnectReachesTheServerAndFreesTheSlot) {
  make_server(1);
  Client& first = add_client(1);
  run(1.0);
  first.disconnect();
  // The client is disconnected at once, without waiting for the server, which learns of it during
  // the next run().
  EXPECT_EQ(first.state(), ClientState::Disconnected);
  run(0.5);
  const auto gone = events_of(ServerEvent::Kind::Disconnected);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].client_id, 1u);
  // Half a second is far too short for a time-out, so the slot was freed by the client's own
  // packet.
  EXPECT_EQ(gone[0].cause, DisconnectCause::ClientClosed);
  Client& second = add_client(2);
  run(1.0);
  // With a single slot, the second client can connect only if the first one's was released.
  EXPECT_EQ(second.state(), ClientState::Connected);
}

TEST_F(Link, ServerDisconnectReachesTheClient) {
  make_server(2);
  Client& client = add_client(9);
  run(1.0);
  server_->disconnect_client(*server_->find_client(9));
  run(0.5);
  // Disconnected rather than ConnectionTimedOut: the client was told, and did not merely stop
  // hearing from the server.
  EXPECT_EQ(client.state(), ClientState::Disconnected);
  const auto gone = events_of(ServerEvent::Kind::Disconnected);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].cause, DisconnectCause::ServerClosed);
  EXPECT_EQ(server_->connected_count(), 0);
}

TEST_F(Link, SilentServerTimesTheClientOut) {
  make_server(2);
  Client& client = add_client(5);
  run(1.0);
  server_.reset();  // gone without a word
  // 9.5 s of silence is inside the token's 10 s and 10.5 s is past it; the margins absorb the gap
  // since the last packet and the step overshoot.
  run(9.5);
  EXPECT_EQ(client.state(), ClientState::Connected);
  run(1.0);
  EXPECT_EQ(client.state(), ClientState::ConnectionTimedOut);
}

TEST_F(Link, SilentClientIsTimedOutByTheServer) {
  make_server(2);
  add_client(5);
  run(1.0);
  // Destroys the client without calling disconnect(), so the server has only the silence to go by,
  // as the cause below confirms.
  clients_.clear();
  run(11.0);
  const auto gone = events_of(ServerEvent::Kind::Disconnected);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].cause, DisconnectCause::TimedOut);
}

TEST_F(Link, NoServerMeansTheRequestTimesOut) {
  Client& client = add_client(5);
  // With no server bound the requests reach nobody; the two checks fall at 9.5 s and 10.5 s,
  // either side of the 10 s time-out.
  run(9.5);
  EXPECT_EQ(client.state(), ClientState::SendingConnectionRequest);
  run(1.0);
  EXPECT_EQ(client.state(), ClientState::ConnectionRequestTimedOut);
}

// The token's time-out is the client's business; the server keeps its own,
// so a token saying "never time out" cannot hold a slot forever.
TEST_F(Link, ServerIgnoresTheTokensTimeOut) {
  make_server(2);
  Client& client = add_client(5, -1);
  run(1.0);
  ASSERT_EQ(client.state(), ClientState::Connected);
  // The reference `client` is dead from here on, so only the server's events are checked.
  clients_.clear();
  run(11.0);
  const auto gone = events_of(ServerEvent::Kind::Disconnected);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].cause, DisconnectCause::TimedOut);
}

// 24 clients over a bad link: every one connects, and the replay window
// keeps each duplicated payload from being delivered twice.
TEST_F(Link, BadLinkStillConnectsEveryoneAndNeverDeliversAPayloadTwice) {
  make_server(24, LinkSettings{0.25, 0.25, 0.05, 0.10});
  // Ids run from 1 to 24 in the order of clients_, so the client at index i has id i + 1; the
  // checks below rely on it.
  for (uint64_t id = 1; id <= 24; ++id) add_client(id);
  // Leaves time for lost handshake packets to be sent again.
  run(5.0);
  for (const auto& c : clients_) ASSERT_EQ(c->state(), ClientState::Connected);
  ASSERT_EQ(server_->connected_count(), 24);

  // On a link that loses and delays packets, slots need not be given out in id order, so the
  // server's sends look up each client's slot here.
  std::map<uint64_t, int> id_to_index;
  for (const auto& e : events_of(ServerEvent::Kind::Connected)) id_to_index[e.client_id] = e.client_index;
  std::vector<std::set<uint32_t>> client_got(clients_.size());
  // Five seconds in rounds of 1/30 s is at most about 150 rounds, or 3600 payloads towards the
  // server. The check at the end asks for more than 8 in 10 of what was really sent, which for 150
  // rounds is 2880.
  const double end = now_ + 5.0;
  uint32_t counter = 0;
  while (now_ < end) {
    ++counter;
    for (size_t i = 0; i < clients_.size(); ++i) {
      // The counter in two bytes, low first, then the sender's or receiver's index. Round 130 for
      // client 4 is 0x82, 0x00, 0x04, 0xAA, so each payload in one direction is unique and a
      // repeat can be recognised.
      const uint8_t b[4] = {uint8_t(counter), uint8_t(counter >> 8), uint8_t(i), 0xAA};
      clients_[i]->send_payload(b);
      server_->send_payload(id_to_index[i + 1], b);
    }
    run(1.0 / 30.0);
    for (size_t i = 0; i < clients_.size(); ++i) {
      // Emptied every round so that the bounded receive queue does not drop payloads; insert()
      // reports false if this counter value was already received.
      while (auto p = clients_[i]->receive_payload()) {
        ASSERT_EQ(p->size(), 4u);
        const uint32_t n = (*p)[0] | (*p)[1] << 8;
        EXPECT_TRUE(client_got[i].insert(n).second) << "client " << i << " got " << n << " twice";
      }
    }
  }
  run(1.0);  // let the last ones land
  std::map<std::pair<uint64_t, uint32_t>, int> server_got;
  for (const auto& e : events_of(ServerEvent::Kind::Payload)) {
    ASSERT_EQ(e.payload.size(), 4u);
    // The index inside the payload must match the id the server reports, so no payload is credited
    // to another client's slot.
    EXPECT_EQ(e.payload[2] + 1u, e.client_id);
    ++server_got[{e.client_id, e.payload[0] | e.payload[1] << 8}];
  }
  // Counted per client and counter value; a duplicate that slipped through would make this 2.
  for (const auto& [key, times] : server_got) EXPECT_EQ(times, 1);
  // About 5 % loss: the great majority arrives.
  EXPECT_GT(server_got.size(), counter * 24 * 8 / 10);
  // Proves the link really did duplicate packets; otherwise the checks for repeats would pass
  // without testing anything.
  EXPECT_GT(net_.stats().duplicated, 0u);
  EXPECT_TRUE(events_of(ServerEvent::Kind::Disconnected).empty());
}

// A peer that sends faster than the application reads cannot make either end
// hold more than a bounded number of payloads.
TEST_F(Link, UnreadPayloadsAreBoundedAtBothEnds) {
  make_server(2);
  Client& client = add_client(3);
  run(1.0);
  const int index = *server_->find_client(3);
  const size_t flood = receive_queue_limit + 100;
  // All sends happen before either end is updated, so the whole flood is waiting when each end
  // next receives.
  for (size_t i = 0; i < flood; ++i) {
    ASSERT_TRUE(client.send_payload(bytes_of("x")));
    ASSERT_TRUE(server_->send_payload(index, bytes_of("y")));
  }
  // One step by hand instead of run(), which would empty the server's queue into events_ and hide
  // its limit.
  now_ += 0.01;
  net_.set_time(now_);
  server_->update(now_);
  client.update(now_);
  size_t server_payloads = 0;
  while (auto e = server_->next_event()) server_payloads += e->kind == ServerEvent::Kind::Payload;
  size_t client_payloads = 0;
  while (client.receive_payload()) ++client_payloads;
  // Exactly the limit: the 100 extra payloads are dropped and the earlier ones kept available to
  // read.
  EXPECT_EQ(server_payloads, receive_queue_limit);
  EXPECT_EQ(client_payloads, receive_queue_limit);
  // Once read, the queues take new payloads again.
  ASSERT_TRUE(client.send_payload(bytes_of("z")));
  run(0.05);
  const auto payloads = events_of(ServerEvent::Kind::Payload);
  ASSERT_FALSE(payloads.empty());
  EXPECT_EQ(payloads.back().payload, bytes_of("z"));
}

TEST_F(Link, ClientIdsAndAddressesAreReportedPerSlot) {
  make_server(3);
  add_client(7);
  add_client(8);
  run(1.0);
  // Slots 0 and 1 are taken, in either order, so each event is compared with the slot it names.
  for (const auto& e : events_of(ServerEvent::Kind::Connected)) {
    EXPECT_TRUE(server_->client_connected(e.client_index));
    EXPECT_EQ(server_->client_id(e.client_index), e.client_id);
    EXPECT_EQ(server_->client_address(e.client_index), e.address);
  }
  EXPECT_EQ(server_->client_address(0).is_v4(), true);
  // Slot 2 exists but is empty, while -1 and 3 lie outside the three slots; all are simply
  // reported as not connected.
  EXPECT_FALSE(server_->client_connected(2));
  EXPECT_FALSE(server_->client_connected(-1));
  EXPECT_FALSE(server_->client_connected(3));
  EXPECT_FALSE(server_->send_payload(2, bytes_of("nobody")));
}

// The same handshake and exchange over the operating system's sockets on
// 127.0.0.1. Time is still passed in; only delivery is real.
TEST(Loopback, ConnectsExchangesAndDisconnectsOverRealSockets) {
  // Port 0 lets the system pick a free port, so the test cannot collide with another program. The
  // real port is known only after binding, and both the server's config and the token need it.
  auto server_socket = bind_udp(Address::v4(127, 0, 0, 1, 0));
  ASSERT_TRUE(server_socket.has_value()) << server_socket.error();
  const Address at = (*server_socket)->local_address();
  ASSERT_NE(at.port, 0);
  ServerConfig config;
  config.protocol_id = protocol_id;
  config.private_key = test_key();
  config.public_addresses = {at};
  config.max_clients = 2;
  double now = start_time;
  auto server = Server::create(std::move(config), std::move(*server_socket), now);
  ASSERT_TRUE(server.has_value());
  auto client_socket = bind_udp(Address::v4(127, 0, 0, 1, 0));
  ASSERT_TRUE(client_socket.has_value());
  Client client(std::move(*client_socket));
  client.connect(token_for(31, now, at), now);

  std::vector<ServerEvent> events;
  // Advances the passed-in clock by 0.01 s per step without sleeping. The waits below stop after
  // 500 steps, which is 5 s of that clock, so no single wait reaches the 10 s time-out.
  auto step = [&](int times) {
    for (int i = 0; i < times; ++i) {
      now += 0.01;
      client.update(now);
      server->update(now);
      while (auto e = server->next_event()) events.push_back(std::move(*e));
    }
  };
  // Loopback delivery is near-instant but not synchronous: allow many steps.
  for (int i = 0; i < 500 && !(client.connected() && !events.empty()); ++i) step(1);
  ASSERT_EQ(client.state(), ClientState::Connected);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].client_id, 31u);
  // Both ends must agree on the port the system gave the client.
  EXPECT_EQ(events[0].address, client.local_address());

  ASSERT_TRUE(client.send_payload(bytes_of("ping")));
  ASSERT_TRUE(server->send_payload(events[0].client_index, bytes_of("pong")));
  std::optional<std::vector<uint8_t>> got;
  for (int i = 0; i < 500 && !got; ++i) {
    step(1);
    got = client.receive_payload();
  }
  EXPECT_EQ(got, bytes_of("pong"));
  // The ping may already have arrived while waiting for the pong, in which case this loop does
  // nothing.
  for (int i = 0; i < 500 && events.size() < 2; ++i) step(1);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[1].kind, ServerEvent::Kind::Payload);
  EXPECT_EQ(events[1].payload, bytes_of("ping"));

  client.disconnect();
  // Waits for the server's last event to be the disconnect; its cause then shows that the client's
  // packet arrived and not that it timed out.
  for (int i = 0; i < 500 && events.back().kind != ServerEvent::Kind::Disconnected; ++i) step(1);
  EXPECT_EQ(events.back().kind, ServerEvent::Kind::Disconnected);
  EXPECT_EQ(events.back().cause, DisconnectCause::ClientClosed);
}

}  // namespace
}  // namespace net::netcode
