#pragma once
// Datagram sockets behind one small interface, so the secure connection runs
// unchanged over the operating system's UDP sockets and over an in-process
// simulated link whose clock, delays, losses and duplicates a test controls.
//
// Sections:
//   Address        an IPv4 or IPv6 address with a port, and its text forms
//   Socket         the interface the transport reads and writes through
//   UDP            the operating system's sockets (platform details live in socket.cpp only)
//   Simulated link a seeded, clocked network of in-process sockets

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace net {

// ---------------------------------------------------------------------------
// Address
// ---------------------------------------------------------------------------

// A socket address. The family numbers are those the netcode connect token
// uses for its address types (1 IPv4, 2 IPv6).
struct Address {
  enum class Family : uint8_t { None = 0, V4 = 1, V6 = 2 };

  Family family = Family::None;
  // Network byte order. IPv4 uses the first 4 bytes; the rest stay zero so
  // that equal addresses compare equal byte for byte.
  std::array<uint8_t, 16> ip{};
  uint16_t port = 0;

  static Address v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port);
  // Eight 16-bit groups as written in "[a:b:c:d:e:f:g:h]:port".
  static Address v6(const std::array<uint16_t, 8>& groups, uint16_t port);

  // A numeric address with a port: "1.2.3.4:5000" or "[::1]:5000". No name
  // lookup (see `resolve`).
  static tl::expected<Address, std::string> parse(std::string_view text);

  // "1.2.3.4:5000", "[::1]:5000", "none" for an empty address.
  std::string to_string() const;

  bool is_v4() const { return family == Family::V4; }
  bool is_v6() const { return family == Family::V6; }
  // 0.0.0.0 or [::], any port.
  bool is_unspecified() const;
  // The same address with another port.
  Address with_port(uint16_t p) const;

  friend bool operator==(const Address&, const Address&) = default;
};

struct AddressHash {
  size_t operator()(const Address& a) const;
};

// Resolves "host:port" (a name or an IP literal, IPv6 literals in brackets)
// with the operating system's resolver; every result in the resolver's order.
// Fails with the resolver's text, or "missing port" / "invalid port".
tl::expected<std::vector<Address>, std::string> resolve(std::string_view host_port);

// The local address the system would use to send toward `remote` (a UDP
// socket is connected, which only picks a route; nothing is sent). Nothing
// when there is no route or any step fails.
std::optional<Address> local_address_toward(const Address& remote);

// ---------------------------------------------------------------------------
// Socket
// ---------------------------------------------------------------------------

// Large enough for any netcode packet (at most 1225 bytes); a longer datagram
// arrives cut to this size, which no reader accepts.
inline constexpr size_t max_datagram_bytes = 1500;

struct Datagram {
  Address from;
  size_t size = 0;  // bytes written into the caller's buffer
};

// A bound, non-blocking datagram socket.
class Socket {
 public:
  virtual ~Socket() = default;

  // The bound address (with the system-chosen port when bound to port 0).
  virtual Address local_address() const = 0;

  // Sends one datagram. A failure carries the platform's text; success only
  // means the datagram left, never that it arrives.
  virtual tl::expected<void, std::string> send_to(const Address& to,
                                                  std::span<const uint8_t> bytes) = 0;

  // Takes the next waiting datagram into `buffer` without blocking; nothing
  // when none waits. Transient receive errors (an ICMP "port unreachable"
  // reported on the next receive, for one) are skipped, not returned.
  virtual std::optional<Datagram> receive_from(std::span<uint8_t> buffer) = 0;
};

// ---------------------------------------------------------------------------
// UDP
// ---------------------------------------------------------------------------

// Binds a non-blocking UDP socket of the address's family. An IPv6 socket is
// IPv6-only. The error carries the platform's text.
tl::expected<std::unique_ptr<Socket>, std::string> bind_udp(const Address& local);

// ---------------------------------------------------------------------------
// Simulated link
// ---------------------------------------------------------------------------

// How the simulated network treats every datagram, the same in both
// directions. Each datagram (and each duplicate, independently) is delayed by
// `latency` plus a uniform random amount in [-jitter, +jitter] (never below
// zero), so jitter larger than the spacing of packets reorders them.
struct LinkSettings {
  double latency = 0.0;     // seconds
  double jitter = 0.0;      // seconds
  double loss = 0.0;        // probability in [0, 1] that a datagram is dropped
  double duplicates = 0.0;  // probability in [0, 1] that a delivered datagram also arrives a second time
};

// The fate of each datagram on a simulated link, from the settings and a
// seeded random sequence, so a run repeats exactly. SimNetwork draws every
// datagram's fate from one; tests that pair two ends without sockets use one
// per direction.
class LinkFate {
 public:
  explicit LinkFate(LinkSettings settings = {}, uint64_t seed = 1) : settings(settings), state_(seed) {}

  // The copies of one datagram that arrive, each with its delay in seconds:
  // none when it is lost, else one, or two when it is duplicated.
  struct Copies {
    int count = 0;
    double delay[2] = {0.0, 0.0};
  };
  Copies next();

  LinkSettings settings;

 private:
  double unit();  // uniform in [0, 1)
  uint64_t state_;
};

struct LinkStats {
  uint64_t sent = 0;        // datagrams handed to send_to
  uint64_t lost = 0;        // dropped by the loss setting
  uint64_t duplicated = 0;  // extra copies made
  uint64_t undeliverable = 0;  // no socket bound at the destination when due
  uint64_t delivered = 0;   // taken by receive_from
};

// An in-process network of sockets on simulated time. Sockets made by `bind`
// share it (they keep it alive). Time only moves through `set_time`, and the
// random choices come from the seed, so a run repeats exactly.
//
// Routing: a datagram goes to the socket bound to exactly its destination,
// else to the socket bound to the unspecified address of that family on that
// port. A socket bound to an unspecified address sends from the loopback
// address (127.0.0.1 or ::1) with its port. Port 0 picks a free port from
// 49152 upwards.
class SimNetwork {
 public:
  explicit SimNetwork(LinkSettings settings = {}, uint64_t seed = 1);

  void set_settings(const LinkSettings& settings);
  // Moves the clock; datagrams due at or before `now` arrive: they become
  // receivable, or are counted undeliverable when nothing is bound at their
  // destination then. Time never goes back: an earlier value is ignored.
  void set_time(double now);
  double time() const;

  // Fails with "address in use" when a socket is bound there already.
  tl::expected<std::unique_ptr<Socket>, std::string> bind(const Address& local);

  LinkStats stats() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace net
