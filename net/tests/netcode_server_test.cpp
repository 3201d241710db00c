// The server's rules for connection requests and responses, driven by hand
// from a raw socket on the simulated network: who gets an answer, which one,
// and that no answer is ever larger than the request that caused it.
#include <gtest/gtest.h>

#include <cmath>

#include "base/types.hpp"
#include "net/netcode_client.hpp"
#include "net/netcode_server.hpp"
#include "net/protocol.hpp"

namespace net::netcode {
namespace {

// Plays the client's side of the handshake by hand against a real server object on a simulated
// network. make() builds a token, request_bytes() turns it into a datagram, and exchange() sends
// one datagram, ticks the server once and collects the answers; challenge_for() and respond() put
// the two handshake steps on top of that. The clock, the network, the server and the events seen
// so far live in the fixture and carry over from step to step, so the order of calls within a test
// matters. The client half keeps no state: each test holds its own token and challenge.
constexpr double t0 = 1'700'000'000.0;
const Address server_address = Address::v4(10, 0, 0, 1, 5000);

// Byte i is seed ^ (i * 5) cut to eight bits, so key_of(1) starts 1, 4, 11, 14. Two different
// seeds give keys that differ in every byte.
Key key_of(uint8_t seed) {
  Key k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(seed ^ (i * 5));
  return k;
}
const Key shared_key = key_of(1);

using base::Bytes;

// The defaults describe a token the server accepts, so a test overrides just the field it is
// about. Designated initialisers must follow the order of the fields here.
struct TokenShape {
  uint64_t client_id = 1;
  double created = t0;
  uint64_t expire_seconds = 3600;
  uint64_t protocol = protocol_id;
  Address names = server_address;
  Key key = shared_key;
};

// The result is dereferenced unchecked: a shape has to be one that make_connect_token() accepts.
ConnectToken make(const TokenShape& s) {
  TokenRequest r;
  r.protocol_id = s.protocol;
  // Token times are whole seconds, so the cast drops the fraction that the test clock carries.
  r.create_timestamp = static_cast<uint64_t>(s.created);
  r.expire_seconds = s.expire_seconds;
  r.client_id = s.client_id;
  r.timeout_seconds = 10;
  r.server_addresses = {s.names};
  return *make_connect_token(r, s.key);
}

// A well-formed request is 1078 bytes: a type byte, 13 of version, 8 of protocol id, 8 of expiry,
// 24 of nonce and 1024 of sealed data.
Bytes request_bytes(const ConnectToken& token) {
  std::array<uint8_t, max_packet_bytes> out{};
  const size_t n = write_request_packet(request_packet(token), out);
  return Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
}

class ServerRules : public ::testing::Test {
 protected:
  void SetUp() override { start(2); }

  // Also replaces a running server, keeping clock, network and events. It returns void because
  // ASSERT_TRUE needs that; if the bind fails, server_ stays empty.
  void start(int max_clients) {
    ServerConfig config;
    config.protocol_id = protocol_id;
    config.private_key = shared_key;
    // The wildcard entry is not the address the socket is bound to. It is there so a test can name
    // a listed address other than the bound one.
    config.public_addresses = {Address::v4(0, 0, 0, 0, 5000), server_address};
    config.max_clients = max_clients;
    server_.reset();  // frees the address
    auto socket = net_.bind(server_address);
    ASSERT_TRUE(socket.has_value());
    server_.emplace(*Server::create(std::move(config), std::move(*socket), now_));
  }

  // The caller owns the socket, and its address stays taken for as long as the socket lives.
  // Sockets alive together need different last bytes or ports, since the bind result is not
  // checked.
  std::unique_ptr<Socket> raw(uint8_t last_byte, uint16_t port = 6000) {
    return *net_.bind(Address::v4(10, 0, 0, last_byte, port));
  }

  // The network clock moves before update(), so that datagrams due by now can be read in this very
  // step. Events are drained last and pile up in events_.
  void tick(double dt = 0.01) {
    now_ += dt;
    net_.set_time(now_);
    server_->update(now_);
    while (auto e = server_->next_event()) events_.push_back(std::move(*e));
  }

  // Everything the server sent to `socket` so far.
  std::vector<Bytes> answers(Socket& socket) {
    std::vector<Bytes> got;
    std::array<uint8_t, max_datagram_bytes> buffer{};
    // Empties the queue, so the next exchange() counts new answers alone.
    while (auto d = socket.receive_from(buffer)) {
      EXPECT_EQ(d->from, server_address);
      got.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(d->size));
    }
    return got;
  }

  // No time passes between the server's update and the reading, which relies on the default link
  // adding no delay. An empty result means the server stayed silent.
  std::vector<Bytes> exchange(Socket& socket, const Bytes& bytes) {
    EXPECT_TRUE(socket.send_to(server_address, bytes).has_value());
    tick();
    return answers(socket);
  }

  // Opens the datagram as the token's owner would, with the server-to-client key. The packet's
  // sequence is dropped; a test that needs it calls read_packet() itself.
  static std::optional<Packet> open_answer(const Bytes& b, const ConnectToken& token) {
    auto read = read_packet(b, protocol_id, token.server_to_client_key, Allowed::client(), nullptr);
    if (!read) return std::nullopt;
    return read->packet;
  }

  // Sends the response to a challenge sealed for `token`'s owner.
  std::vector<Bytes> respond(Socket& socket, const ConnectToken& token, const ChallengePacket& c,
                             uint64_t sequence = 0) {
    std::array<uint8_t, max_packet_bytes> out{};
    // The challenge token is echoed as received, inside a packet sealed with the other session
    // key, client to server.
    const size_t n = write_packet(ResponsePacket{c.token_sequence, c.token}, sequence, protocol_id,
                                  token.client_to_server_key, out);
    return exchange(socket, Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n)));
  }

  // Asserts as well as fetches: exactly one answer, and it must be a challenge. On failure it
  // returns an empty packet, so the test goes on without dereferencing nothing.
  ChallengePacket challenge_for(Socket& socket, const ConnectToken& token) {
    const auto got = exchange(socket, request_bytes(token));
    EXPECT_EQ(got.size(), 1u);
    if (got.empty()) return {};
    auto p = open_answer(got[0], token);
    EXPECT_TRUE(p && std::holds_alternative<ChallengePacket>(*p));
    return p ? std::get<ChallengePacket>(*p) : ChallengePacket{};
  }

  double now_ = t0;
  // Declared before server_, so it is destroyed after the server and the socket the server owns.
  SimNetwork net_{{}, 3};
  std::optional<Server> server_;
  // Never cleared, so a size check counts from the start of the test.
  std::vector<ServerEvent> events_;
};

TEST_F(ServerRules, OnlyAGenuineCurrentTokenForThisServerIsAnswered) {
  struct Case {
    const char* name;
    Bytes request;
    bool answered;
  };
  Bytes short_request = request_bytes(make({}));
  short_request.pop_back();
  Bytes long_request = request_bytes(make({}));
  long_request.push_back(0);
  Bytes other_version = request_bytes(make({}));
  // The version text starts at byte 1, after the packet type, so byte 10 is its point: "1.02"
  // becomes "1902".
  other_version[10] = '9';
  Bytes tampered = request_bytes(make({}));
  // The sealed part covers bytes 54 to 1077, so this flips one bit inside it.
  tampered[600] ^= 0x01;
  Bytes moved_expiry = request_bytes(make({}));
  // The second-lowest byte of the expiry goes from 0xFF to 0xFE, which moves it 256 seconds
  // earlier, from t0 + 3600 to t0 + 3344. That is still in the future, so the refusal comes from
  // the broken seal and not from the expiry check.
  moved_expiry[22 + 1] ^= 0x01;  // the expire timestamp in the clear: sealed in as associated data
  // In the "very second" case the creation time is cut to t0 - 3600, so the token expires at
  // exactly t0 while the clock reads a few hundredths past it: expiry equal to the current whole
  // second already counts as expired.
  const std::vector<Case> cases = {
      {"genuine", request_bytes(make({.client_id = 100})), true},
      {"expired an hour ago", request_bytes(make({.created = t0 - 7200})), false},
      {"expires this very second", request_bytes(make({.created = t0 - 3600 + 0.01, .expire_seconds = 3600})), false},
      {"sealed with another key", request_bytes(make({.key = key_of(2)})), false},
      {"made for another protocol", request_bytes(make({.protocol = protocol_id ^ 1})), false},
      {"names another server", request_bytes(make({.names = Address::v4(10, 0, 0, 2, 5000)})), false},
      {"names another port", request_bytes(make({.names = server_address.with_port(5001)})), false},
      {"1077 bytes", short_request, false},
      {"1079 bytes", long_request, false},
      {"other version info", other_version, false},
      {"private part tampered", tampered, false},
      {"expiry changed", moved_expiry, false},
  };
  // A fresh host for each case, so that no case meets a handshake left by an earlier one.
  uint8_t host = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto socket = raw(host++);
    const auto got = exchange(*socket, c.request);
    EXPECT_EQ(got.size(), c.answered ? 1u : 0u);
    for (const auto& answer : got) EXPECT_LT(answer.size(), c.request.size());
  }
}

TEST_F(ServerRules, AnyListedPublicAddressWillDo) {
  auto socket = raw(20);
  const ConnectToken token = make({.names = Address::v4(0, 0, 0, 0, 5000)});
  challenge_for(*socket, token);
}

TEST_F(ServerRules, ATokenServesTheFirstAddressThatUsedItOnly) {
  const ConnectToken token = make({});
  auto first = raw(20);
  auto thief = raw(21);
  challenge_for(*first, token);
  // The bytes are the ones that just earned the first address a challenge, so the server has to
  // remember who used the token.
  EXPECT_TRUE(exchange(*thief, request_bytes(token)).empty());
  // The owner may repeat its request (its challenge may have been lost).
  challenge_for(*first, token);
}

TEST_F(ServerRules, ChallengeResponseConnectsAndAnswersWithAKeepAlive) {
  const ConnectToken token = make({.client_id = 55});
  auto socket = raw(20);
  const ChallengePacket c = challenge_for(*socket, token);
  const auto got = respond(*socket, token, c);
  ASSERT_EQ(got.size(), 1u);
  auto keep_alive = open_answer(got[0], token);
  ASSERT_TRUE(keep_alive && std::holds_alternative<KeepAlivePacket>(*keep_alive));
  EXPECT_EQ(std::get<KeepAlivePacket>(*keep_alive).max_clients, 2u);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].kind, ServerEvent::Kind::Connected);
  EXPECT_EQ(events_[0].client_id, 55u);
  EXPECT_EQ(events_[0].address, socket->local_address());
  EXPECT_EQ(static_cast<int>(std::get<KeepAlivePacket>(*keep_alive).client_index), events_[0].client_index);

  // Connected now: a second response and a new request from the same address
  // are ignored, as is another address with the same client id.
  EXPECT_TRUE(respond(*socket, token, c, 1).empty());
  // One of the two slots is still free, so silence here is due to the address being connected; a
  // full server would have sent a denial.
  EXPECT_TRUE(exchange(*socket, request_bytes(make({.client_id = 56}))).empty());
  auto other = raw(21);
  EXPECT_TRUE(exchange(*other, request_bytes(make({.client_id = 55}))).empty());
  EXPECT_EQ(server_->connected_count(), 1);
}

TEST_F(ServerRules, ResponsesThatDoNotHoldUpAreIgnored) {
  const ConnectToken token = make({});
  auto socket = raw(20);
  ChallengePacket c = challenge_for(*socket, token);
  ChallengePacket altered = c;
  // respond() seals the outer packet correctly, so it is the seal of the challenge token inside
  // that fails. The next case breaks the same seal through its sequence, which serves as the
  // nonce.
  altered.token[10] ^= 1;
  EXPECT_TRUE(respond(*socket, token, altered).empty());
  ChallengePacket other_sequence = c;
  ++other_sequence.token_sequence;
  EXPECT_TRUE(respond(*socket, token, other_sequence).empty());
  // A genuine response from an address that never sent a request.
  auto stranger = raw(21);
  EXPECT_TRUE(respond(*stranger, token, c).empty());
  EXPECT_TRUE(events_.empty());
  // The refused attempts used up neither the handshake nor packet sequence 0, which this response
  // uses again.
  EXPECT_EQ(respond(*socket, token, c).size(), 1u);
}

TEST_F(ServerRules, AFullServerDeniesRequestsAndLateResponses) {
  start(1);
  auto early = raw(20);
  const ConnectToken early_token = make({.client_id = 1});
  // A challenge reserves no slot, which is what lets the second client take the only one.
  const ChallengePacket early_challenge = challenge_for(*early, early_token);

  auto winner = raw(21);
  const ConnectToken winner_token = make({.client_id = 2});
  respond(*winner, winner_token, challenge_for(*winner, winner_token));
  ASSERT_EQ(server_->connected_count(), 1);

  // The early client's response arrives when the last slot is gone.
  auto late = respond(*early, early_token, early_challenge);
  ASSERT_EQ(late.size(), 1u);
  auto denied = open_answer(late[0], early_token);
  ASSERT_TRUE(denied && std::holds_alternative<DeniedPacket>(*denied));

  auto latecomer = raw(22);
  const ConnectToken latecomer_token = make({.client_id = 3});
  const Bytes request = request_bytes(latecomer_token);
  auto got = exchange(*latecomer, request);
  ASSERT_EQ(got.size(), 1u);
  // Type byte, sequence and 16-byte tag around an empty body: 25 bytes. Handshake sequences have
  // the top bit set, so all eight sequence bytes are sent.
  EXPECT_EQ(got[0].size(), 1 + 8 + 16u);
  EXPECT_LT(got[0].size(), request.size());
  auto d = open_answer(got[0], latecomer_token);
  ASSERT_TRUE(d && std::holds_alternative<DeniedPacket>(*d));
}

TEST_F(ServerRules, AHandshakeLeftUnansweredExpiresAfterTheServersTimeOut) {
  const ConnectToken token = make({});
  auto socket = raw(20);
  const ChallengePacket c = challenge_for(*socket, token);
  // Small steps keep the server updating throughout. The token itself is good for an hour, so what
  // has run out is the handshake entry.
  for (int i = 0; i < 1010; ++i) tick();  // 10.1 s of silence
  EXPECT_TRUE(respond(*socket, token, c).empty());
  EXPECT_TRUE(events_.empty());
}

// Denials and challenges go out before a slot exists, under the same session
// key that slot packets will use from sequence 0; they are numbered in the top
// half of the sequence space so no nonce is ever used twice under one key.
TEST_F(ServerRules, HandshakePacketsAndSlotPacketsNeverShareASequence) {
  const ConnectToken token = make({});
  auto socket = raw(20);
  const auto got = exchange(*socket, request_bytes(token));
  ASSERT_EQ(got.size(), 1u);
  auto challenge = read_packet(got[0], protocol_id, token.server_to_client_key, Allowed::client(), nullptr);
  ASSERT_TRUE(challenge.has_value());
  EXPECT_GE(challenge->sequence, uint64_t{1} << 63);
  const auto keep_alive = respond(*socket, token, std::get<ChallengePacket>(challenge->packet));
  ASSERT_EQ(keep_alive.size(), 1u);
  auto first = read_packet(keep_alive[0], protocol_id, token.server_to_client_key, Allowed::client(), nullptr);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->sequence, 0u);
}

// Strangers with valid tokens (anyone with the shared key) can start
// handshakes, but only so many at once: the table is fixed, a request beyond
// it is ignored, and entries come free after the server's time-out.
TEST_F(ServerRules, HandshakesInProgressAreBoundedAndExpire) {
  const int table = 2 * 4;  // max clients x 4
  std::vector<std::unique_ptr<Socket>> sockets;
  for (int i = 0; i < table; ++i) {
    sockets.push_back(raw(static_cast<uint8_t>(100 + i)));
    // Different hosts and client ids, so each request takes an entry of its own. The vector keeps
    // the sockets bound.
    challenge_for(*sockets.back(), make({.client_id = 1000u + static_cast<uint64_t>(i)}));
  }
  auto one_more = raw(99);
  // Both slots are free and the token is valid. A full table is met with silence, unlike full
  // slots, which bring a denial.
  EXPECT_TRUE(exchange(*one_more, request_bytes(make({.client_id = 5}))).empty());
  for (int i = 0; i < 1001; ++i) tick();
  EXPECT_EQ(exchange(*one_more, request_bytes(make({.client_id = 5, .created = now_}))).size(), 1u);
}

TEST_F(ServerRules, ConstructionRefusesUnusableSettings) {
  // A working setup from which each check below spoils one thing; the first create() shows that it
  // is accepted unspoiled.
  auto config = [] {
    ServerConfig c;
    c.protocol_id = protocol_id;
    c.public_addresses = {server_address};
    c.max_clients = 4;
    return c;
  };
  // Port 0 asks for a free port, so each call yields a new socket.
  auto socket = [&] { return *net_.bind(Address::v4(10, 0, 9, 9, 0)); };
  EXPECT_TRUE(Server::create(config(), socket(), now_).has_value());
  ServerConfig none = config();
  none.max_clients = 0;
  EXPECT_FALSE(Server::create(none, socket(), now_).has_value());
  ServerConfig too_many = config();
  too_many.max_clients = max_server_clients + 1;
  EXPECT_FALSE(Server::create(too_many, socket(), now_).has_value());
  ServerConfig no_address = config();
  no_address.public_addresses.clear();
  EXPECT_FALSE(Server::create(no_address, socket(), now_).has_value());
  // NaN compares false with everything, so a plain "t <= 0" test would let it through.
  for (double t : {0.0, -1.0, std::nan(""), HUGE_VAL}) {
    ServerConfig bad = config();
    bad.timeout_seconds = t;
    EXPECT_FALSE(Server::create(bad, socket(), now_).has_value());
  }
  EXPECT_FALSE(Server::create(config(), nullptr, now_).has_value());
}

}  // namespace
}  // namespace net::netcode
