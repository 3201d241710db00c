// A second, deliberately separate writer and reader of the secure
// connection's formats, built here from the byte layouts alone and sealed
// with libsodium directly, plays the other end against ours: a hand-made
// client joins our server (and the Listener), and a hand-made server admits
// our client (and a Connection). Nothing here calls our token or packet code,
// so a layout or sealing mistake made the same way on both of our ends still
// shows up.
//
// Sections: the peer's bytes, tokens and packets; a hand client against our
// server; a hand server against our client; the settings a Connection puts on
// the wire; a hand client joining a Listener.
#include <gtest/gtest.h>

#include <sodium.h>

#include <chrono>

#include "base/types.hpp"
#include "net/connection.hpp"
#include "net/listener.hpp"
#include "net/netcode_client.hpp"
#include "net/netcode_server.hpp"

namespace net {
namespace {

using namespace std::chrono_literals;
using base::Bytes;
using PeerKey = std::array<uint8_t, 32>;

// ---------------------------------------------------------------------------
// The peer's bytes, tokens and packets
// ---------------------------------------------------------------------------

// "KEELBRND" read most significant letter first.
constexpr uint64_t keelbrand_id = 0x4B45454C42524E44ull;
// Thirteen bytes, counting the final zero. They open the token and sit in the request, and they
// also lead the associated data of both seals, so a change here stops the private part and the
// packets from opening.
const Bytes version_bytes = {'N', 'E', 'T', 'C', 'O', 'D', 'E', ' ', '1', '.', '0', '2', 0};

// A packet's type takes the low four bits of its first byte, so these values must stay below 16.
// The high four bits hold the number of sequence bytes.
enum : uint8_t { request = 0, denied = 1, challenge = 2, response = 3, keep_alive = 4, payload = 5, disconnect = 6 };

// Appends the low `bytes` bytes of v, lowest first, and drops the rest: put(b, 0x1234, 2) appends
// 34 12. More than eight bytes would shift past the width of v.
void put(Bytes& b, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put(Bytes& b, std::span<const uint8_t> bytes) { b.insert(b.end(), bytes.begin(), bytes.end()); }
// The inverse of the number form of put. It does not check the range, so callers test the size of
// b first.
uint64_t get(std::span<const uint8_t> b, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint64_t{b[at + static_cast<size_t>(i)]} << (8 * i);
  return v;
}

// Makes a repeatable key per seed; seed 1 gives 7, 10, 13 and so on. Because 7 is odd, two
// different seeds differ in every byte, so a key used in the wrong place does not open anything.
PeerKey peer_key(uint8_t seed) {
  PeerKey k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(seed * 7 + i * 3);
  return k;
}

// Type byte, then a.b.c.d or eight 16-bit groups (each little-endian), then
// the port.
void put_address(Bytes& b, const Address& a) {
  // An IPv4 entry takes 7 bytes and an IPv6 entry 19, so whatever follows the address list moves
  // with the families in it.
  if (a.is_v4()) {
    b.push_back(1);
    put(b, std::span<const uint8_t>(a.ip.data(), 4));
  } else {
    b.push_back(2);
    // The address bytes are stored high byte first, so each pair is joined into a number and then
    // written low byte first: 20 01 goes out as 01 20.
    for (size_t g = 0; g < 8; ++g) put(b, uint64_t{a.ip[2 * g]} << 8 | a.ip[2 * g + 1], 2);
  }
  put(b, a.port, 2);
}

// What a test chooses about a token, plus the two sealed forms that seal_token fills in. Changing
// a field after sealing does not change either form, so tests set the fields first. The keys stay
// readable here because the hand-made end seals and opens its packets with them.
struct PeerToken {
  uint64_t protocol = keelbrand_id;
  uint64_t created = 1'700'000'000;
  uint64_t expires = 1'700'003'600;
  uint64_t client_id = 0xC0FFEE;
  uint32_t timeout = 10;
  std::vector<Address> servers;
  PeerKey client_to_server = peer_key(21);
  PeerKey server_to_client = peer_key(22);
  std::array<uint8_t, 24> nonce{};
  Bytes sealed_private;  // 1024 bytes
  Bytes whole;           // 2048 bytes
};

// 29 bytes that are authenticated but not encrypted. The request carries protocol and expiry in
// the clear, and the server must rebuild exactly these bytes to open the private part, so neither
// can be altered on the way.
Bytes token_associated_data(uint64_t protocol, uint64_t expires) {
  Bytes ad = version_bytes;
  put(ad, protocol, 8);
  put(ad, expires, 8);
  return ad;
}

// Seals the private part and lays out the whole token.
PeerToken seal_token(PeerToken t, const PeerKey& key) {
  // Filled before sealing, because the encryption reads it and both the token and the request
  // carry it in the clear for whoever opens the private part.
  for (size_t i = 0; i < t.nonce.size(); ++i) t.nonce[i] = static_cast<uint8_t>(0x90 + i);
  Bytes plain;
  put(plain, t.client_id, 8);
  put(plain, t.timeout, 4);
  put(plain, t.servers.size(), 4);
  for (const Address& a : t.servers) put_address(plain, a);
  put(plain, t.client_to_server);
  put(plain, t.server_to_client);
  // The zero padding gives the private part one fixed size whatever the address list. With one
  // IPv4 server the fields end at 16 + 7 + 64 + 256 = 343 bytes, and the rest up to 1008 is zeros.
  plain.resize(plain.size() + 256, 0);  // user data: none
  plain.resize(1024 - 16, 0);
  const Bytes ad = token_associated_data(t.protocol, t.expires);
  // 1008 bytes of plain text and the 16-byte tag make 1024.
  t.sealed_private.assign(1024, 0);
  unsigned long long n = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(t.sealed_private.data(), &n, plain.data(), plain.size(), ad.data(),
                                             ad.size(), nullptr, t.nonce.data(), key.data());
  EXPECT_EQ(n, 1024u);

  // The client has no key for the private part, so the time-out, addresses and session keys are
  // repeated in the clear after it. The fixed fields before the addresses take 13 + 8 + 8 + 8 + 24
  // + 1024 + 4 + 4 = 1093 bytes.
  Bytes& w = t.whole;
  w = version_bytes;
  put(w, t.protocol, 8);
  put(w, t.created, 8);
  put(w, t.expires, 8);
  put(w, t.nonce);
  put(w, t.sealed_private);
  put(w, t.timeout, 4);
  put(w, t.servers.size(), 4);
  for (const Address& a : t.servers) put_address(w, a);
  put(w, t.client_to_server);
  put(w, t.server_to_client);
  w.resize(2048, 0);
  return t;
}

// Only what the server needs to open the private part, 1 + 13 + 8 + 8 + 24 + 1024 = 1078 bytes.
// The session keys travel only inside the sealed part, and the creation time is left out. This
// packet is not sealed itself, and its first byte is plain zero.
Bytes request_of(const PeerToken& t) {
  Bytes b = {request};
  put(b, version_bytes);
  put(b, t.protocol, 8);
  put(b, t.expires, 8);
  put(b, t.nonce);
  put(b, t.sealed_private);
  return b;
}

// Four zero bytes, then the sequence in eight bytes, low byte first. The nonce depends on the
// number alone, not on how many bytes the packet spends on writing it.
std::array<uint8_t, 12> nonce_of(uint64_t sequence) {
  std::array<uint8_t, 12> n{};
  for (int i = 0; i < 8; ++i) n[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(sequence >> (8 * i));
  return n;
}

// Includes the prefix byte, so changing a packet's type or its count of sequence bytes makes the
// tag fail.
Bytes packet_associated_data(uint64_t protocol, uint8_t prefix) {
  Bytes ad = version_bytes;
  put(ad, protocol, 8);
  ad.push_back(prefix);
  return ad;
}

// Prefix byte, sequence in as few bytes as it needs (low byte first), sealed
// data with its tag.
Bytes seal_packet(uint8_t type, uint64_t sequence, const Bytes& plain, const PeerKey& key,
                  uint64_t protocol = keelbrand_id) {
  // Sequence 0 still takes one byte, 300 takes two and 0x1'0000'0000 takes five. The test against
  // 8 comes first, since a shift by 64 bits would be undefined.
  int count = 1;
  while (count < 8 && (sequence >> (8 * count)) != 0) ++count;
  // A response with sequence 300 gets the prefix 0x23, followed by the bytes 2C 01.
  const auto prefix = static_cast<uint8_t>(count << 4 | type);
  Bytes b = {prefix};
  put(b, sequence, count);
  const Bytes ad = packet_associated_data(protocol, prefix);
  const auto nonce = nonce_of(sequence);
  Bytes sealed(plain.size() + 16);
  unsigned long long n = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), &n, plain.data(), plain.size(), ad.data(), ad.size(),
                                            nullptr, nonce.data(), key.data());
  put(b, sealed);
  return b;
}

// A default one has an empty plain part, which is how join reports a missing answer.
struct Opened {
  uint8_t type = 0;
  uint64_t sequence = 0;
  Bytes plain;
};

// Reads a sealed packet by the layout; nothing when it is malformed or does
// not open.
std::optional<Opened> open_packet(const Bytes& b, const PeerKey& key, uint64_t protocol = keelbrand_id) {
  // The smallest sealed packet: prefix, one sequence byte and the 16-byte tag with no data.
  if (b.size() < 18) return std::nullopt;
  const uint8_t prefix = b[0];
  const size_t count = prefix >> 4;
  // The four-bit count can be anything from 0 to 15. The length test also keeps the subtraction
  // below from wrapping. A request has count 0 and so never opens here.
  if (count < 1 || count > 8 || b.size() < 1 + count + 16) return std::nullopt;
  Opened o;
  o.type = prefix & 0x0F;
  o.sequence = get(b, 1, static_cast<int>(count));
  const Bytes ad = packet_associated_data(protocol, prefix);
  const auto nonce = nonce_of(o.sequence);
  o.plain.resize(b.size() - 1 - count - 16);
  unsigned long long n = 0;
  // A nonzero result means the tag does not match, as with another key, another protocol number or
  // a changed prefix.
  if (crypto_aead_chacha20poly1305_ietf_decrypt(o.plain.data(), &n, nullptr, b.data() + 1 + count, b.size() - 1 - count,
                                                ad.data(), ad.size(), nonce.data(), key.data()) != 0) {
    return std::nullopt;
  }
  return o;
}

// Takes everything waiting at the socket, so a second call returns only what arrived since. All
// datagrams pass through one buffer, which is why each is copied out before the next receive.
std::vector<Bytes> drain(Socket& socket) {
  std::vector<Bytes> got;
  std::array<uint8_t, max_datagram_bytes> buffer{};
  while (auto d = socket.receive_from(buffer)) got.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(d->size));
  return got;
}

// A packet that does not open fails the test but does not end it, so the result can be shorter
// than the input. Unsealed requests must be drained before this is used.
std::vector<Opened> open_all(const std::vector<Bytes>& packets, const PeerKey& key) {
  std::vector<Opened> got;
  for (const Bytes& b : packets) {
    auto o = open_packet(b, key);
    EXPECT_TRUE(o.has_value()) << "a packet of " << b.size() << " bytes does not open";
    if (o) got.push_back(std::move(*o));
  }
  return got;
}

// Keeps the order, so one comparison with a list of types checks the number, kinds and order of
// the packets together.
std::vector<uint8_t> types_of(const std::vector<Opened>& v) {
  std::vector<uint8_t> t;
  for (const Opened& o : v) t.push_back(o.type);
  return t;
}

netcode::Key our_key(const PeerKey& k) {
  netcode::Key out{};
  std::copy(k.begin(), k.end(), out.begin());
  return out;
}

const PeerKey connect_key = peer_key(1);
const Address server_at = Address::v4(10, 0, 0, 1, 5000);
// 100 seconds after the default creation time of a PeerToken and 3500 seconds before its expiry,
// so default tokens are valid.
constexpr double t0 = 1'700'000'100.0;

// ---------------------------------------------------------------------------
// A hand client against our server
// ---------------------------------------------------------------------------

class HandClient : public ::testing::Test {
 protected:
  // Must run before peer() and tick(): the first takes the server's address and family from at_,
  // the second uses server_.
  void start_server(int max_clients, const Address& at = server_at) {
    at_ = at;
    netcode::ServerConfig config;
    config.protocol_id = keelbrand_id;
    config.private_key = our_key(connect_key);
    config.public_addresses = {at};
    config.max_clients = max_clients;
    server_.emplace(*netcode::Server::create(std::move(config), *net_.bind(at), now_));
  }

  // One hand-made client. say() seals with the running sequence and steps it; send() passes bytes
  // on as they are and leaves the counter alone, so a test that picks its own sequence must move
  // the counter itself.
  struct Peer {
    std::unique_ptr<Socket> socket;
    PeerToken token;
    Address server;
    uint64_t sequence = 0;

    void send(const Bytes& b) const { ASSERT_TRUE(socket->send_to(server, b).has_value()); }
    void say(uint8_t type, const Bytes& plain) { send(seal_packet(type, sequence++, plain, token.client_to_server)); }
  };

  // Its token names other servers first, of both families, then ours.
  Peer peer(uint8_t host, uint64_t client_id) {
    // The host number picks the local address and both session keys: host 7 uses key seeds 37 and
    // 67, host 8 uses 38 and 68. Two peers can thus share a client id and still have tokens and
    // keys of their own.
    PeerToken t;
    t.client_id = client_id;
    // With our server last, it is found only if the entries before it, 19 and 7 bytes long, are
    // stepped over correctly.
    t.servers = {Address::v6({0xfd00, 0, 0, 0, 0, 0, 0, 7}, 4000), Address::v4(192, 168, 7, 7, 4000), at_};
    t.client_to_server = peer_key(static_cast<uint8_t>(30 + host));
    t.server_to_client = peer_key(static_cast<uint8_t>(60 + host));
    const Address local = at_.is_v6() ? Address::v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, host}, 6000)
                                      : Address::v4(10, 0, 0, host, 6000);
    return Peer{*net_.bind(local), seal_token(t, connect_key), at_};
  }

  void tick() {
    // Network and server move to the same new time, 10 ms on. Events pile up in events_ over the
    // whole test and are not cleared between ticks, so counts are totals and back() is the latest.
    now_ += 0.01;
    net_.set_time(now_);
    server_->update(now_);
    while (auto e = server_->next_event()) events_.push_back(std::move(*e));
  }

  // What the server sent the peer this tick, opened with its key.
  std::vector<Opened> heard(Peer& p) {
    // Runs one tick and empties only this peer's socket. To see what a second peer got in the same
    // tick, drain its socket directly instead of calling this again.
    tick();
    return open_all(drain(*p.socket), p.token.server_to_client);
  }

  // Request, challenge, response, keep-alive; the opened keep-alive.
  Opened join(Peer& p) {
    // Uses EXPECT rather than ASSERT because a function that returns a value cannot hold ASSERT.
    // Callers check the size of the result before reading it. The response takes sequence 0, so
    // the peer's next one is 1.
    p.send(request_of(p.token));
    const auto got = heard(p);
    EXPECT_EQ(types_of(got), Bytes{challenge});
    if (got.empty()) return {};
    p.say(response, got[0].plain);
    const auto welcome = heard(p);
    EXPECT_EQ(types_of(welcome), Bytes{keep_alive});
    return welcome.empty() ? Opened{} : welcome[0];
  }

  double now_ = t0;
  Address at_ = server_at;
  // Declared before the server, so it is destroyed after it and outlives the socket the server was
  // given.
  SimNetwork net_{{}, 5};
  std::optional<netcode::Server> server_;
  std::vector<netcode::ServerEvent> events_;
};

TEST_F(HandClient, HandshakeFromTheLayoutsAloneConnects) {
  start_server(3);
  Peer p = peer(7, 0xC0FFEE);
  ASSERT_EQ(p.token.whole.size(), 2048u);
  const Bytes req = request_of(p.token);
  ASSERT_EQ(req.size(), 1078u);
  p.send(req);
  tick();
  // Kept unopened, because the sizes on the wire are compared below.
  const auto raw = drain(*p.socket);
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_LT(raw[0].size(), req.size());  // no amplification
  const auto c = open_packet(raw[0], p.token.server_to_client);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->type, challenge);
  // Challenge token sequence, then the 300-byte sealed challenge token.
  ASSERT_EQ(c->plain.size(), 308u);
  // Prefix, one sequence byte, data and tag: 1 + 1 + 308 + 16 = 326 bytes.
  EXPECT_EQ(raw[0].size(), 1 + (raw[0][0] >> 4) + 308 + 16u);
  EXPECT_EQ(get(c->plain, 0, 8), 0u);  // the first challenge token of this server

  p.say(response, c->plain);
  const auto welcome = heard(p);
  ASSERT_EQ(types_of(welcome), Bytes{keep_alive});
  ASSERT_EQ(welcome[0].plain.size(), 8u);
  EXPECT_EQ(get(welcome[0].plain, 0, 4), 0u);  // client index
  EXPECT_EQ(get(welcome[0].plain, 4, 4), 3u);  // max clients
  EXPECT_EQ(welcome[0].sequence, 0u);          // the slot's packets count from zero
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].kind, netcode::ServerEvent::Kind::Connected);
  EXPECT_EQ(events_[0].client_id, 0xC0FFEEu);
  EXPECT_EQ(server_->client_address(0), p.socket->local_address());
}

// The server finds its own IPv6 address in the token only if the eight groups
// and the port are read as written.
TEST_F(HandClient, AnIPv6ServerFindsItselfInTheToken) {
  // The groups mix values that need one byte and two. A swapped group would read 0x1234 as 0x3412
  // and the server would not match its own address.
  start_server(2, Address::v6({0x2001, 0xdb8, 0x1234, 0, 0, 0xab, 0xcdef, 1}, 5000));
  Peer p = peer(7, 5);
  const Opened welcome = join(p);
  ASSERT_EQ(welcome.plain.size(), 8u);
  EXPECT_EQ(get(welcome.plain, 4, 4), 2u);
  EXPECT_EQ(server_->connected_count(), 1);
}

TEST_F(HandClient, KeepAlivesLeadPayloadsUntilTheClientIsHeardFrom) {
  start_server(3);
  Peer p = peer(7, 11);
  join(p);
  const Bytes data = {1, 2, 3};

  // The server has heard nothing since the response, so it cannot know that its first keep-alive
  // arrived. A client drops payloads until it has one, so another goes ahead of the data.
  ASSERT_TRUE(server_->send_payload(0, data));
  auto got = heard(p);
  ASSERT_EQ(types_of(got), (Bytes{keep_alive, payload}));
  EXPECT_LT(got[0].sequence, got[1].sequence);
  EXPECT_EQ(got[1].plain, data);

  p.say(keep_alive, Bytes(8, 0));  // confirms
  tick();
  ASSERT_TRUE(server_->send_payload(0, data));
  got = heard(p);
  ASSERT_EQ(types_of(got), Bytes{payload});

  // A payload confirms as well, for a second client.
  Peer q = peer(8, 12);
  // The first client still holds slot 0, so this one gets slot 1, the index used for sending
  // below.
  join(q);
  q.say(payload, Bytes{9});
  tick();
  ASSERT_TRUE(server_->send_payload(1, data));
  EXPECT_EQ(types_of(heard(q)), Bytes{payload});
}

TEST_F(HandClient, PayloadsArriveOnceAndADisconnectFreesTheSlot) {
  start_server(3);
  Peer p = peer(7, 11);
  join(p);
  const Bytes hello = {'h', 'i'};
  const Bytes packet = seal_packet(payload, 40, hello, p.token.client_to_server);
  p.send(packet);
  p.send(packet);  // replayed
  // A sequence written with more bytes than it needs is the same number.
  Bytes padded = {static_cast<uint8_t>(0x30 | payload), 40, 0, 0};
  {
    // seal_packet always picks the shortest form, so this one is sealed by hand. The prefix 0x35
    // is part of the associated data and needs its own seal, while the nonce is the same as for
    // the short form. The packet therefore opens, and only the replay check can refuse it.
    const Bytes ad = packet_associated_data(keelbrand_id, padded[0]);
    Bytes body(hello.size() + 16);
    unsigned long long n = 0;
    const auto nonce = nonce_of(40);
    crypto_aead_chacha20poly1305_ietf_encrypt(body.data(), &n, hello.data(), hello.size(), ad.data(), ad.size(), nullptr,
                                              nonce.data(), p.token.client_to_server.data());
    put(padded, body);
  }
  p.send(padded);
  tick();
  const auto count_payloads = [&] {
    return std::count_if(events_.begin(), events_.end(),
                         [](const auto& e) { return e.kind == netcode::ServerEvent::Kind::Payload; });
  };
  EXPECT_EQ(count_payloads(), 1);
  EXPECT_EQ(events_.back().payload, hello);

  // The packets above were sealed directly, so the counter still stands at 1. This carries it on
  // past 40.
  p.sequence = 41;
  p.say(disconnect, {});
  tick();
  ASSERT_EQ(events_.back().kind, netcode::ServerEvent::Kind::Disconnected);
  EXPECT_EQ(events_.back().cause, netcode::DisconnectCause::ClientClosed);
  EXPECT_EQ(server_->connected_count(), 0);
}

// Two handshakes for one client id from two addresses: the first response
// connects; the second, though its challenge token is genuine, is ignored.
TEST_F(HandClient, ASecondResponseForAConnectedIdIsIgnored) {
  start_server(3);
  Peer first = peer(7, 99);
  Peer second = peer(8, 99);
  // Both requests arrive before either response, so each address gets a challenge while the id is
  // not yet connected.
  first.send(request_of(first.token));
  second.send(request_of(second.token));
  const auto c1 = heard(first);
  const auto c2 = open_all(drain(*second.socket), second.token.server_to_client);
  ASSERT_EQ(types_of(c1), Bytes{challenge});
  ASSERT_EQ(types_of(c2), Bytes{challenge});
  first.say(response, c1[0].plain);
  EXPECT_EQ(types_of(heard(first)), Bytes{keep_alive});
  second.say(response, c2[0].plain);
  // Two of the three slots are free, so it is the id that stops this response. There is neither a
  // welcome nor a denial.
  EXPECT_TRUE(heard(second).empty());
  EXPECT_EQ(server_->connected_count(), 1);
  EXPECT_EQ(server_->client_address(0), first.socket->local_address());
}

// A genuine packet whose opened data has the wrong size for its type is
// ignored only after it has advanced the replay window: its sequence is
// spent, and so is everything the window leaves behind.
TEST_F(HandClient, AGenuinePacketOfTheWrongSizeStillAdvancesTheReplayWindow) {
  start_server(2);
  Peer p = peer(7, 11);
  join(p);
  const auto payloads = [&] {
    return std::count_if(events_.begin(), events_.end(),
                         [](const auto& e) { return e.kind == netcode::ServerEvent::Kind::Payload; });
  };
  struct Case {
    const char* name;
    uint8_t type;
    size_t size;
  };
  const std::vector<Case> cases = {
      {"keep-alive of 7 bytes", keep_alive, 7},
      {"keep-alive of 9 bytes", keep_alive, 9},
      {"disconnect with data", disconnect, 1},
      {"payload of 1201 bytes", payload, 1201},
      {"payload of 1260 bytes", payload, 1260},
  };
  // Each case starts far ahead of the one before, at 2000, 3000 and so on, so no earlier packet
  // affects it.
  uint64_t sequence = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sequence += 1000;
    p.send(seal_packet(c.type, sequence, Bytes(c.size, 0x42), p.token.client_to_server));
    tick();
    EXPECT_EQ(server_->connected_count(), 1);
    const auto before = payloads();
    // Take the first case. 2000 has been used by the bad packet, and 1700 was never sent and is
    // newer than anything accepted before. Both are refused only if the bad packet moved the
    // window to 2000.
    p.send(seal_packet(payload, sequence, Bytes{1}, p.token.client_to_server));        // spent
    p.send(seal_packet(payload, sequence - 300, Bytes{2}, p.token.client_to_server));  // behind the window
    tick();
    EXPECT_EQ(payloads(), before);
    // The next number up still gets through, so the bad packet cost its own sequence and neither
    // the connection nor later packets.
    p.send(seal_packet(payload, sequence + 1, Bytes{3}, p.token.client_to_server));
    tick();
    EXPECT_EQ(payloads(), before + 1);
  }
}

TEST_F(HandClient, AFullServerAnswersWithADenialAndAServerDisconnectIsRedundant) {
  start_server(1);
  Peer p = peer(7, 11);
  join(p);
  Peer q = peer(8, 12);
  q.send(request_of(q.token));
  tick();
  const auto raw = drain(*q.socket);
  ASSERT_EQ(raw.size(), 1u);
  // The denied client has no slot, yet the denial is sealed with the key from its own token.
  const auto d = open_packet(raw[0], q.token.server_to_client);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->type, denied);
  EXPECT_TRUE(d->plain.empty());

  server_->disconnect_client(0);
  tick();
  const auto bye = open_all(drain(*p.socket), p.token.server_to_client);
  ASSERT_GE(bye.size(), 2u);
  // A disconnect gets no answer, so it is sent several times in case some are lost. Each copy has
  // a new sequence and is not a replay of the one before.
  for (size_t i = 0; i < bye.size(); ++i) {
    EXPECT_EQ(bye[i].type, disconnect);
    EXPECT_TRUE(bye[i].plain.empty());
    if (i > 0) {
      EXPECT_GT(bye[i].sequence, bye[i - 1].sequence);
    }
  }
}

// A full server denies only a request that passed every earlier check: bad
// tokens, a connected address, a connected client id and a token taken by
// another address are ignored, not denied.
TEST_F(HandClient, AFullServerDeniesOnlyAfterEveryOtherCheck) {
  start_server(1);
  Peer p = peer(7, 11);
  join(p);
  // Builds a genuine token with one thing changed. The change runs before sealing, so the private
  // part and its associated data agree with it and only the check in question can fail.
  const auto token_like = [&](uint64_t id, auto&& change) {
    PeerToken t;
    t.client_id = id;
    t.servers = {server_at};
    t.created = static_cast<uint64_t>(now_) - 10;
    t.expires = t.created + 3600;
    PeerKey key = connect_key;
    change(t, key);
    return seal_token(t, key);
  };
  const auto same = [](PeerToken&, PeerKey&) {};
  struct Case {
    const char* name;
    PeerToken token;
    // Not owned. The sockets of stranger, thief and p live until the end of the test, longer than
    // the table.
    Socket* from;
    bool denied;
  };
  auto stranger = *net_.bind(Address::v4(10, 0, 0, 40, 6000));
  auto thief = *net_.bind(Address::v4(10, 0, 0, 41, 6000));
  // Three rows use this token and their order matters. The first use ties it to the stranger's
  // address even though the answer is a denial; the other address is then ignored, and the first
  // one is denied again.
  const PeerToken shared = token_like(60, same);
  const std::vector<Case> cases = {
      {"genuine", token_like(50, same), stranger.get(), true},
      {"from the connected address", token_like(51, same), p.socket.get(), false},
      {"with the connected id", token_like(11, same), stranger.get(), false},
      {"first use of a token", shared, stranger.get(), true},
      {"the same token from another address", shared, thief.get(), false},
      {"the same token again from its first address", shared, stranger.get(), true},
      {"expired", token_like(52, [&](PeerToken& t, PeerKey&) { t.expires = static_cast<uint64_t>(now_); }),
       stranger.get(), false},
      {"another protocol", token_like(53, [](PeerToken& t, PeerKey&) { t.protocol = keelbrand_id + 1; }),
       stranger.get(), false},
      {"another key", token_like(54, [](PeerToken&, PeerKey& k) { k = peer_key(99); }), stranger.get(), false},
      {"another server", token_like(55, [](PeerToken& t, PeerKey&) { t.servers = {server_at.with_port(5001)}; }),
       stranger.get(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.from->send_to(server_at, request_of(c.token)));
    tick();
    size_t denials = 0;
    for (const Bytes& b : drain(*c.from)) {
      // The tokens in the table use key seed 22 towards the client, while the connected peer's
      // traffic uses seed 67. That traffic does not open here and is not counted.
      const auto o = open_packet(b, c.token.server_to_client);
      if (!o) continue;  // the connected client's own traffic
      EXPECT_EQ(o->type, denied);
      EXPECT_TRUE(o->plain.empty());
      ++denials;
    }
    EXPECT_EQ(denials, c.denied ? 1u : 0u);
  }
  EXPECT_EQ(server_->connected_count(), 1);
}

// ---------------------------------------------------------------------------
// A hand server against our client
// ---------------------------------------------------------------------------

class HandServer : public ::testing::Test {
 protected:
  void SetUp() override { begin(server_at); }

  // Our client, given a hand-made token for a server at `at` played by `fake_`.
  void begin(const Address& at) {
    client_.reset();  // frees both addresses for a fresh start
    fake_.reset();
    fake_ = *net_.bind(at);
    PeerToken t;
    t.created = static_cast<uint64_t>(now_);
    t.expires = t.created + 3600;
    t.servers = {at};
    token_ = seal_token(t, connect_key);
    client_.emplace(*net_.bind(at.is_v6() ? Address::v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 9}, 7000)
                                          : Address::v4(10, 0, 0, 9, 7000)));
    // The client is given nothing but the token, so it must read the server's address and both
    // keys from the public part.
    client_->connect(token_.whole, now_);
  }

  void tick() {
    now_ += 0.01;
    net_.set_time(now_);
    client_->update(now_);
  }

  // The caller picks the sequence. It must be new for each packet that should be accepted, and
  // repeating one makes a replay.
  void say(uint8_t type, const Bytes& plain, uint64_t sequence) {
    ASSERT_TRUE(fake_->send_to(client_->local_address(), seal_packet(type, sequence, plain, token_.server_to_client)));
  }

  // Sent by the client, opened with the client's key (requests are taken as they are).
  std::vector<Opened> heard() { return open_all(drain(*fake_), token_.client_to_server); }

  // 8 + 300 = 308 bytes, the size of real challenge data. The client has no means to open the
  // token inside and only echoes it, so any bytes will do.
  Bytes challenge_data() const {
    Bytes c;
    put(c, 0x0123456789ABCDEFull, 8);
    for (int i = 0; i < 300; ++i) c.push_back(static_cast<uint8_t>(i * 7));
    return c;
  }

  // Request, challenge, response, keep-alive with index 5 of 16.
  void admit() {
    tick();
    // The request is not sealed and would fail in open_all, so it is removed before a test calls
    // heard().
    drain(*fake_);
    say(challenge, challenge_data(), 0x1'0000'0000ull);
    tick();
    drain(*fake_);
    // Sequence 0 is accepted although the challenge had a far higher one, so a challenge does not
    // move the client's replay window.
    say(keep_alive, Bytes{5, 0, 0, 0, 16, 0, 0, 0}, 0);
    tick();
    // A failed ASSERT leaves only this helper, and the calling test runs on.
    ASSERT_EQ(client_->state(), netcode::ClientState::Connected);
  }

  double now_ = t0;
  SimNetwork net_{{}, 9};
  std::unique_ptr<Socket> fake_;
  PeerToken token_;
  std::optional<netcode::Client> client_;
};

TEST_F(HandServer, RequestIsTheTokensPublicPartByteForByte) {
  tick();
  const auto raw = drain(*fake_);
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw[0], request_of(token_));
}

// The client sends to the IPv6 address the token names only if it reads the
// eight groups and the port as written.
TEST_F(HandServer, AnIPv6ServerAddressIsReadAsWritten) {
  begin(Address::v6({0x2001, 0xdb8, 0x1234, 0, 0, 0xab, 0xcdef, 1}, 5000));
  // The hand-made server is bound to exactly this address and port, so one misread group sends the
  // request elsewhere and nothing arrives.
  tick();
  const auto raw = drain(*fake_);
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw[0], request_of(token_));
}

TEST_F(HandServer, ChallengeThenKeepAliveConnectsWithTheServersIndex) {
  tick();
  drain(*fake_);
  // States are compared as numbers here to pin their values: 1 while requesting, 2 after the
  // challenge, 3 once connected, 0 after a disconnect and -1 after a denial.
  EXPECT_EQ(static_cast<int>(client_->state()), 1);
  say(challenge, challenge_data(), 0x1'0000'0000ull);  // five sequence bytes
  tick();
  EXPECT_EQ(static_cast<int>(client_->state()), 2);
  const auto answers = heard();
  ASSERT_EQ(types_of(answers), Bytes{response});
  EXPECT_EQ(answers[0].plain, challenge_data());  // the token sequence and token, echoed

  say(payload, Bytes{1, 2}, 0);  // before the keep-alive: dropped
  tick();
  say(keep_alive, Bytes{5, 0, 0, 0, 16, 0, 0, 0}, 1);
  tick();
  EXPECT_EQ(static_cast<int>(client_->state()), 3);
  EXPECT_EQ(client_->client_index(), 5u);
  EXPECT_EQ(client_->max_clients(), 16u);
  EXPECT_FALSE(client_->receive_payload().has_value());
}

TEST_F(HandServer, ConnectedTrafficBothWaysThenTheServersDisconnect) {
  admit();
  say(payload, Bytes{7, 8, 9}, 1);
  say(payload, Bytes{7, 8, 9}, 1);  // replayed
  tick();
  EXPECT_EQ(client_->receive_payload(), (Bytes{7, 8, 9}));
  EXPECT_FALSE(client_->receive_payload().has_value());

  // Clears what the client sent while joining, so that the payload comes first in the list below.
  drain(*fake_);
  ASSERT_TRUE(client_->send_payload(Bytes{4, 4}));
  // 30 ticks make 0.3 seconds, in which at least two keep-alives must follow the payload.
  for (int i = 0; i < 30; ++i) tick();  // idle: keep-alives follow
  const auto sent = heard();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0].type, payload);
  EXPECT_EQ(sent[0].plain, (Bytes{4, 4}));
  for (size_t i = 1; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].type, keep_alive);
    EXPECT_EQ(sent[i].plain.size(), 8u);
    EXPECT_GT(sent[i].sequence, sent[i - 1].sequence);
  }

  say(disconnect, {}, 2);
  tick();
  EXPECT_EQ(static_cast<int>(client_->state()), 0);
}

TEST_F(HandServer, ClientDisconnectSendsSeveralDisconnectPackets) {
  admit();
  drain(*fake_);
  client_->disconnect();
  // No tick in between: the packets must leave during disconnect() itself.
  const auto sent = heard();
  ASSERT_GE(sent.size(), 2u);
  for (const Opened& o : sent) {
    EXPECT_EQ(o.type, disconnect);
    EXPECT_TRUE(o.plain.empty());
  }
  EXPECT_EQ(static_cast<int>(client_->state()), 0);
}

TEST_F(HandServer, DenialWhileRequestingOrResponding) {
  for (const bool after_challenge : {false, true}) {
    SCOPED_TRACE(after_challenge);
    // Each round needs a new client, since the round before ends in the denied state.
    begin(server_at);
    tick();
    if (after_challenge) {
      say(challenge, challenge_data(), 3);
      tick();
      ASSERT_EQ(static_cast<int>(client_->state()), 2);
    }
    say(denied, {}, 4);
    tick();
    EXPECT_EQ(static_cast<int>(client_->state()), -1);
  }
}

// ---------------------------------------------------------------------------
// The settings a Connection puts on the wire
// ---------------------------------------------------------------------------

TEST(HandServerOfConnection, TokenCarriesTheGamesSettingsAndTheHandshakeCompletes) {
  SimNetwork net({}, 13);
  auto fake = *net.bind(server_at);
  const Duration opened_at = 1'700'000'000s + 250ms;
  auto c = Connection::open(server_at, our_key(connect_key), *net.bind(Address::v4(10, 0, 0, 9, 0)), opened_at, 77);
  ASSERT_TRUE(c.has_value()) << c.error();
  net.set_time(1'700'000'000.25);
  c->update(10ms);
  net.set_time(1'700'000'000.26);
  const auto raw = drain(*fake);
  ASSERT_EQ(raw.size(), 1u);
  // Offsets in the request: type at 0, version at 1, protocol at 14, expiry at 22, nonce at 30 and
  // the private part from 54 to the end at 1078.
  const Bytes& req = raw[0];
  ASSERT_EQ(req.size(), 1078u);
  EXPECT_EQ(req[0], 0);
  EXPECT_EQ(Bytes(req.begin() + 1, req.begin() + 14), version_bytes);
  EXPECT_EQ(std::string(req.begin() + 14, req.begin() + 22), "DNRBLEEK");  // little-endian "KEELBRND"
  const uint64_t expires = get(req, 22, 8);
  // Opened a quarter of a second past the whole second, so the fraction is cut off before the hour
  // is added.
  EXPECT_EQ(expires, 1'700'000'000u + 3600u);

  Bytes plain(1008);
  const Bytes ad = token_associated_data(keelbrand_id, expires);
  unsigned long long n = 0;
  ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &n, nullptr, req.data() + 54, 1024, ad.data(),
                                                       ad.size(), req.data() + 30, connect_key.data()),
            0);
  EXPECT_EQ(get(plain, 0, 8), c->client_id());
  EXPECT_EQ(get(plain, 8, 4), 10u);  // time-out
  EXPECT_EQ(get(plain, 12, 4), 1u);  // one server address
  Bytes address;
  put_address(address, server_at);
  EXPECT_TRUE(std::equal(address.begin(), address.end(), plain.begin() + 16));
  // 16 + 7 = 23, so the keys lie at 23 and 55 and the zeros start at 87. The rest of the handshake
  // is sealed with the keys read here, so swapping them would break it.
  const size_t keys_at = 16 + address.size();
  PeerKey to_server{}, to_client{};
  std::copy_n(plain.begin() + static_cast<std::ptrdiff_t>(keys_at), 32, to_server.begin());
  std::copy_n(plain.begin() + static_cast<std::ptrdiff_t>(keys_at) + 32, 32, to_client.begin());
  // No user data, and zeros up to the end.
  EXPECT_TRUE(std::all_of(plain.begin() + static_cast<std::ptrdiff_t>(keys_at) + 64, plain.end(),
                          [](uint8_t b) { return b == 0; }));

  // The connection was bound with port 0, so its real address is read back for the replies.
  const Address from = c->transport().local_address();
  Bytes challenge_plain(308, 0x5C);
  ASSERT_TRUE(fake->send_to(from, seal_packet(challenge, 0, challenge_plain, to_client)));
  net.set_time(1'700'000'000.27);
  c->update(10ms);
  net.set_time(1'700'000'000.28);
  const auto answers = open_all(drain(*fake), to_server);
  ASSERT_EQ(types_of(answers), Bytes{response});
  ASSERT_TRUE(fake->send_to(from, seal_packet(keep_alive, 0, Bytes{0, 0, 0, 0, 1, 0, 0, 0}, to_client)));
  net.set_time(1'700'000'000.29);
  c->update(10ms);
  EXPECT_EQ(c->status(), Status::Connected);
}

// ---------------------------------------------------------------------------
// A hand client joining a Listener
// ---------------------------------------------------------------------------

TEST(HandClientOfListener, JoinsWithATokenForTheBoundAddress) {
  SimNetwork net({}, 17);
  const Duration start = 1'700'000'000s;
  auto listener = Listener::bind(*net.bind(server_at), 6, {}, our_key(connect_key), start, std::nullopt);
  ASSERT_TRUE(listener.has_value()) << listener.error();
  auto socket = *net.bind(Address::v4(10, 0, 0, 7, 6000));
  PeerToken t;
  t.created = 1'700'000'000;
  t.expires = t.created + 3600;
  // Wider than 32 bits, so an id cut short on the way would show in the event.
  t.client_id = 0xABCDEF0123ull;
  t.servers = {server_at};
  t = seal_token(t, connect_key);

  double clock = 1'700'000'000.0;
  std::vector<ConnectionEvent> events;
  // One round for the listener: move the clock, update, collect events and open what came back. It
  // reads t by reference, so t must keep the keys it was sealed with.
  const auto step = [&] {
    clock += 0.01;
    net.set_time(clock);
    listener->update(10ms);
    while (auto e = listener->channels().next_event()) events.push_back(*e);
    return open_all(drain(*socket), t.server_to_client);
  };
  ASSERT_TRUE(socket->send_to(server_at, request_of(t)));
  const auto c = step();
  ASSERT_EQ(types_of(c), Bytes{challenge});
  ASSERT_TRUE(socket->send_to(server_at, seal_packet(response, 0, c[0].plain, t.client_to_server)));
  const auto k = step();
  ASSERT_EQ(types_of(k), Bytes{keep_alive});
  ASSERT_EQ(k[0].plain.size(), 8u);
  // The 6 given to bind comes back as the maximum number of clients.
  EXPECT_EQ(get(k[0].plain, 4, 4), 6u);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, ConnectionEvent::Kind::Connected);
  EXPECT_EQ(events[0].client, 0xABCDEF0123ull);
}

}  // namespace
}  // namespace net
