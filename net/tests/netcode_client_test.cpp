// The client's state machine against a server played by hand from raw
// sockets: request pacing, challenge, keep-alive, denial, each time-out, the
// token's lifetime and moving on to the next server address.
#include <gtest/gtest.h>

#include "base/types.hpp"
#include "net/netcode_client.hpp"
#include "net/netcode_server.hpp"
#include "net/protocol.hpp"

namespace net::netcode {
namespace {

// Whole seconds survive the cast to the token's integer timestamp, and a double this large still
// resolves well under a microsecond, so steps of 0.01 s add up closely enough.
constexpr double t0 = 1'700'000'000.0;
const Address first_server = Address::v4(10, 0, 0, 1, 5000);
const Address second_server = Address::v4(10, 0, 0, 2, 5000);

// Seals the tokens in connect() and opens them in start_real_server(); both must use the same key
// or the real server could not read the client's token.
Key shared_key() {
  Key k{};
  k.fill(0x5A);
  return k;
}

using base::Bytes;

// Holds one client, the token it was given and a network whose clock is now_. A test binds a fake
// server or starts a real one, calls connect(), then alternates run() with say() and heard().
// Nothing moves between calls to run(), so each test decides exactly when a packet is seen.
class ClientMachine : public ::testing::Test {
 protected:
  // Each call makes a fresh token and replaces the client. The token stays in token_ because
  // heard() and say() need its two session keys, so both depend on connect() having run first. The
  // 10 s time-out set here is what the tests below count against.
  void connect(std::vector<Address> servers = {first_server}, uint64_t expire_seconds = 3600) {
    TokenRequest r;
    r.protocol_id = protocol_id;
    r.create_timestamp = static_cast<uint64_t>(now_);
    r.expire_seconds = expire_seconds;
    r.client_id = 77;
    r.timeout_seconds = 10;
    r.server_addresses = std::move(servers);
    token_ = *make_connect_token(r, shared_key());
    client_.emplace(*net_.bind(Address::v4(10, 0, 0, 9, 0)));
    client_->connect(token_.write(), now_);
  }

  // The network's clock moves before the client and server are updated, so both ends work at the
  // same instant. A real server's events are drained and discarded, since these tests judge the
  // outcome from the client alone.
  void run(double seconds, double dt = 0.01) {
    const double end = now_ + seconds - 1e-9;
    while (now_ < end) {
      now_ += dt;
      net_.set_time(now_);
      client_->update(now_);
      if (real_server_) {
        real_server_->update(now_);
        while (real_server_->next_event()) {
        }
      }
    }
  }

  // Plays a server at `where`: what the client sent it since the last call.
  std::vector<ReadPacket> heard(Socket& fake) {
    std::vector<ReadPacket> got;
    std::array<uint8_t, max_datagram_bytes> buffer{};
    while (auto d = fake.receive_from(buffer)) {
      const std::span<const uint8_t> bytes(buffer.data(), d->size);
      // Requests are tried first because they are read without a session key and carry no sequence
      // number, hence the 0 stored beside them. Everything else must open with the
      // client-to-server key. The null replay window means repeats are counted too, and datagrams
      // neither reader accepts are left out.
      if (auto request = read_request_packet(bytes)) {
        got.push_back(ReadPacket{0, *request});
      } else if (auto p = read_packet(bytes, protocol_id, token_.client_to_server_key, Allowed::server(),
                                      nullptr)) {
        got.push_back(std::move(*p));
      }
    }
    return got;
  }

  // Seals as the server would and sends to the client's current address; the client sees it during
  // the next run(). The sequence number goes up with each packet, across all fake sockets and
  // reconnects, so the replay window has no reason to refuse a later one.
  void say(Socket& fake, const Packet& p) {
    std::array<uint8_t, max_packet_bytes> out{};
    const size_t n = write_packet(p, fake_sequence_++, protocol_id, token_.server_to_client_key, out);
    ASSERT_TRUE(fake.send_to(client_->local_address(), std::span<const uint8_t>(out.data(), n)));
  }

  void start_real_server(const Address& at) {
    ServerConfig config;
    config.protocol_id = protocol_id;
    config.private_key = shared_key();
    config.public_addresses = {at};
    config.max_clients = 4;
    real_server_.emplace(*Server::create(std::move(config), *net_.bind(at), now_));
  }

  double now_ = t0;
  // Declared before the client and the server so that it is destroyed after them and the sockets
  // they hold.
  SimNetwork net_{{}, 11};
  ConnectToken token_;
  std::optional<Client> client_;
  std::optional<Server> real_server_;
  uint64_t fake_sequence_ = 0;
};

size_t count_of(const std::vector<ReadPacket>& v, PacketType t) {
  return static_cast<size_t>(std::count_if(v.begin(), v.end(), [&](const ReadPacket& p) { return packet_type(p.packet) == t; }));
}

TEST_F(ClientMachine, UnreadableTokensGiveInvalidConnectToken) {
  connect();
  auto bytes = token_.write();
  // The first 100 bytes are a truncated token, refused on its length.
  client_->connect(std::span<const uint8_t>(bytes.data(), 100), now_);
  EXPECT_EQ(client_->state(), ClientState::InvalidConnectToken);
  // The create time follows 13 version bytes and 8 of protocol id, so 21 + 7 is its highest byte,
  // low byte first. 0xFF there puts it near 1.8e19 seconds, far beyond the expiry.
  bytes[21 + 7] = 0xFF;  // created after it expires
  client_->connect(bytes, now_);
  EXPECT_EQ(client_->state(), ClientState::InvalidConnectToken);
  // A later update must leave the error in place rather than start sending.
  client_->update(now_ + 1);
  EXPECT_EQ(client_->state(), ClientState::InvalidConnectToken);
}

TEST_F(ClientMachine, RequestsGoOutAtTenHertzUntilTheRequestTimesOut) {
  auto fake = *net_.bind(first_server);
  connect();
  EXPECT_EQ(client_->state(), ClientState::SendingConnectionRequest);
  run(1.0);
  const auto got = heard(*fake);
  // Ten are expected in one second; one either way allows for where the first and last fall on the
  // step boundaries.
  EXPECT_GE(got.size(), 9u);
  EXPECT_LE(got.size(), 11u);
  EXPECT_EQ(count_of(got, PacketType::ConnectionRequest), got.size());
  // 1.0 + 9.2 s is 10.2 s in all, just past the 10 s time-out.
  run(9.2);
  EXPECT_EQ(client_->state(), ClientState::ConnectionRequestTimedOut);
}

TEST_F(ClientMachine, ChallengeThenKeepAliveConnects) {
  auto fake = *net_.bind(first_server);
  connect();
  run(0.2);
  ChallengePacket c;
  c.token_sequence = 12;
  // Arbitrary bytes will do: the client cannot read the challenge token and only has to echo it
  // with its sequence number.
  c.token.fill(9);
  say(*fake, c);
  // Long enough for the response to be sent at least twice, which shows it is repeated until the
  // server answers.
  run(0.3);
  EXPECT_EQ(client_->state(), ClientState::SendingConnectionResponse);
  const auto responses = heard(*fake);
  ASSERT_GE(count_of(responses, PacketType::ConnectionResponse), 2u);
  const auto& r = std::get<ResponsePacket>(responses.back().packet);
  EXPECT_EQ(r.token_sequence, 12u);
  EXPECT_EQ(r.token, c.token);

  // A payload that overtakes the keep-alive is dropped.
  say(*fake, PayloadPacket{Bytes{1}});
  // Lets the early payload be handled before the keep-alive is even sent, so it meets a client
  // that is not yet connected.
  run(0.02);
  // Slot 3 of 8; the client learns both numbers from this packet.
  say(*fake, KeepAlivePacket{3, 8});
  run(0.02);
  say(*fake, PayloadPacket{Bytes{2}});
  run(0.02);
  EXPECT_EQ(client_->state(), ClientState::Connected);
  EXPECT_EQ(client_->client_index(), 3u);
  EXPECT_EQ(client_->max_clients(), 8u);
  EXPECT_EQ(client_->receive_payload(), Bytes{2});
  EXPECT_EQ(client_->receive_payload(), std::nullopt);
}

TEST_F(ClientMachine, NoKeepAliveAfterTheChallengeTimesTheResponseOut) {
  auto fake = *net_.bind(first_server);
  connect();
  run(0.1);
  say(*fake, ChallengePacket{});
  // 9.9 s after connecting and 9.8 s after the challenge, so still inside the time-out on either
  // count; the next 0.5 s passes it on both.
  run(9.8);
  EXPECT_EQ(client_->state(), ClientState::SendingConnectionResponse);
  run(0.5);
  EXPECT_EQ(client_->state(), ClientState::ConnectionResponseTimedOut);
}

TEST_F(ClientMachine, DenialEndsTheAttemptWithNoOtherServer) {
  auto fake = *net_.bind(first_server);
  connect();
  run(0.1);
  say(*fake, DeniedPacket{});
  run(0.1);
  EXPECT_EQ(client_->state(), ClientState::ConnectionDenied);
}

TEST_F(ClientMachine, PacketsFromAnyOtherAddressAreIgnored) {
  auto fake = *net_.bind(first_server);
  auto impostor = *net_.bind(Address::v4(10, 0, 0, 66, 5000));
  connect();
  run(0.1);
  // Sealed with the right key and a fresh sequence number, so the source address is the only
  // ground for ignoring it.
  say(*impostor, DeniedPacket{});
  run(0.1);
  EXPECT_EQ(client_->state(), ClientState::SendingConnectionRequest);
}

TEST_F(ClientMachine, ADeniedClientMovesOnToTheNextServerAddress) {
  auto fake = *net_.bind(first_server);
  start_real_server(second_server);
  connect({first_server, second_server});
  run(0.1);
  say(*fake, DeniedPacket{});
  // Half a second has to cover the whole handshake with the second server.
  run(0.5);
  EXPECT_EQ(client_->state(), ClientState::Connected);
  EXPECT_EQ(client_->server_address(), second_server);
}

TEST_F(ClientMachine, ASilentFirstServerGivesWayToTheSecondAfterItsTimeOut) {
  start_real_server(second_server);
  connect({first_server, second_server});
  // Nothing is bound at the first address. At 9.9 s the client is still trying it; by 10.4 s it
  // has given up and finished a handshake with the second.
  run(9.9);
  EXPECT_EQ(client_->state(), ClientState::SendingConnectionRequest);
  EXPECT_EQ(client_->server_address(), first_server);
  run(0.5);
  EXPECT_EQ(client_->state(), ClientState::Connected);
  EXPECT_EQ(client_->server_address(), second_server);
}

TEST_F(ClientMachine, TheTokensLifetimeBoundsTheWholeAttempt) {
  // A 5 s lifetime is shorter than the 10 s time-out, so expiry comes first: at 5.1 s the attempt
  // ends although the second address is untried.
  connect({first_server, second_server}, 5);
  run(4.9);
  EXPECT_EQ(client_->state(), ClientState::SendingConnectionRequest);
  run(0.2);
  EXPECT_EQ(client_->state(), ClientState::ConnectTokenExpired);
}

TEST_F(ClientMachine, DisconnectSendsRedundantDisconnectPacketsOnlyWhenConnected) {
  auto fake = *net_.bind(first_server);
  connect();
  run(0.1);
  // Still requesting, so there is no connection to close and no packet to send.
  client_->disconnect();
  EXPECT_EQ(client_->state(), ClientState::Disconnected);
  run(0.1);
  EXPECT_EQ(count_of(heard(*fake), PacketType::ConnectionDisconnect), 0u);

  connect();
  run(0.1);
  say(*fake, ChallengePacket{});
  run(0.1);
  say(*fake, KeepAlivePacket{0, 1});
  run(0.1);
  ASSERT_EQ(client_->state(), ClientState::Connected);
  // Empties the fake's socket so the count below covers only what follows the disconnect.
  heard(*fake);
  client_->disconnect();
  run(0.1);
  // An exact count works only because the default link delivers every copy.
  EXPECT_EQ(count_of(heard(*fake), PacketType::ConnectionDisconnect), static_cast<size_t>(disconnect_packet_count));
  EXPECT_FALSE(client_->send_payload(Bytes{1}));
}

TEST_F(ClientMachine, PayloadSizesOutsideOneTo1200AreRefused) {
  auto fake = *net_.bind(first_server);
  connect();
  run(0.1);
  say(*fake, ChallengePacket{});
  run(0.1);
  say(*fake, KeepAlivePacket{0, 1});
  run(0.1);
  // Sending also fails when not connected, so without this check the refusals below would prove
  // nothing about size.
  ASSERT_TRUE(client_->connected());
  EXPECT_FALSE(client_->send_payload(Bytes{}));
  EXPECT_FALSE(client_->send_payload(Bytes(1201, 0)));
  EXPECT_TRUE(client_->send_payload(Bytes(1200, 0)));
}

}  // namespace
}  // namespace net::netcode
