// Sections:
//   [platform]   every difference between POSIX sockets and Winsock
//   [address]    Address, its text forms and conversions to sockaddr
//   [resolve]    name lookup and the route's local address
//   [udp]        UdpSocket over the operating system
//   [simulated]  SimNetwork and its sockets
#include "net/socket.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <queue>

#include <fmt/format.h>

// ---------------------------------------------------------------------------
// [platform]
// ---------------------------------------------------------------------------
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
namespace {
using NativeSocket = SOCKET;
using SockLen = int;
// SOCKET is unsigned, so failure has to be found by comparing with this constant and not by
// testing for a negative value.
constexpr NativeSocket invalid_socket = INVALID_SOCKET;

// Winsock needs starting once per process before any socket call.
bool start_platform() {
  // The static's initialiser runs once, even with several threads calling, and its result is kept.
  // A failed start is therefore not retried.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}
int last_error() { return WSAGetLastError(); }
std::string error_text(int code) { return fmt::format("socket error {}", code); }
bool would_block(int code) { return code == WSAEWOULDBLOCK; }
// Winsock reports an ICMP "port unreachable" for an earlier send on an
// unconnected UDP socket as a receive error; it says nothing about this
// datagram, so the receive loop skips it.
bool transient_receive_error(int code) {
  // WSAEMSGSIZE reports a datagram larger than the buffer. It is skipped here, whereas POSIX cuts
  // such a datagram to the buffer's size and returns it.
  return code == WSAECONNRESET || code == WSAENETRESET || code == WSAEMSGSIZE;
}
void close_native(NativeSocket s) { closesocket(s); }
bool set_non_blocking(NativeSocket s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}
using BufferPointer = char*;
using ConstBufferPointer = const char*;
using BufferLength = int;
}  // namespace
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
namespace {
using NativeSocket = int;
using SockLen = socklen_t;
constexpr NativeSocket invalid_socket = -1;
// POSIX sockets need no start-up; this lets the shared code below make the same call on both
// platforms.
bool start_platform() { return true; }
int last_error() { return errno; }
std::string error_text(int code) { return std::strerror(code); }
bool would_block(int code) { return code == EAGAIN || code == EWOULDBLOCK; }
// EINTR means a signal interrupted the call. The others report a network error caused by an
// earlier send, so the socket can still receive.
bool transient_receive_error(int code) {
  return code == ECONNREFUSED || code == EINTR || code == ENETUNREACH || code == EHOSTUNREACH;
}
void close_native(NativeSocket s) { ::close(s); }
bool set_non_blocking(NativeSocket s) {
  // The current flags are read first so that setting O_NONBLOCK keeps the others.
  const int flags = fcntl(s, F_GETFL, 0);
  return flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}
using BufferPointer = void*;
using ConstBufferPointer = const void*;
using BufferLength = size_t;
}  // namespace
#endif

namespace net {

// ---------------------------------------------------------------------------
// [address]
// ---------------------------------------------------------------------------

Address Address::v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
  Address r;
  r.family = Family::V4;
  r.ip[0] = a;
  r.ip[1] = b;
  r.ip[2] = c;
  r.ip[3] = d;
  r.port = port;
  return r;
}

Address Address::v6(const std::array<uint16_t, 8>& groups, uint16_t port) {
  Address r;
  r.family = Family::V6;
  for (size_t i = 0; i < 8; ++i) {
    // Stores each group high byte first, which is network order: 0x2001 becomes 0x20, 0x01.
    r.ip[2 * i] = static_cast<uint8_t>(groups[i] >> 8);
    r.ip[2 * i + 1] = static_cast<uint8_t>(groups[i]);
  }
  r.port = port;
  return r;
}

bool Address::is_unspecified() const {
  // Family::None also selects 16 here, but the family test below makes the result false for it.
  const size_t n = is_v4() ? 4 : 16;
  return family != Family::None && std::all_of(ip.begin(), ip.begin() + n, [](uint8_t b) { return b == 0; });
}

Address Address::with_port(uint16_t p) const {
  Address r = *this;
  r.port = p;
  return r;
}

size_t AddressHash::operator()(const Address& a) const {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  auto mix = [&](uint8_t b) { h = (h ^ b) * 1099511628211ull; };
  mix(static_cast<uint8_t>(a.family));
  // Hashes the whole array, including the bytes a V4 address does not use, so those must match too
  // for two V4 addresses to hash alike.
  for (uint8_t b : a.ip) mix(b);
  mix(static_cast<uint8_t>(a.port));
  mix(static_cast<uint8_t>(a.port >> 8));
  return static_cast<size_t>(h);
}

namespace {

tl::expected<uint16_t, std::string> parse_port(std::string_view text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "80x" stops before the end, "-1" does not parse as unsigned,
  // and "65536" parses but is out of range. Port 0 is accepted, and binding uses it to ask for a
  // free port.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value > 65535) {
    return tl::unexpected(std::string("invalid port"));
  }
  return static_cast<uint16_t>(value);
}

// Splits "host:port" / "[v6]:port" into host (brackets removed) and port.
tl::expected<std::pair<std::string, uint16_t>, std::string> split_host_port(std::string_view text) {
  std::string_view host;
  std::string_view rest;
  if (!text.empty() && text.front() == '[') {
    // For "[::1]:80" the closing bracket is at index 4, so host becomes "::1" and rest ":80".
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return tl::unexpected(std::string("invalid address"));
    host = text.substr(1, close - 1);
    rest = text.substr(close + 1);
  } else {
    // The last colon separates the port. For an unbracketed "::1" that leaves ":" as the host,
    // which the colon test below refuses.
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return tl::unexpected(std::string("missing port"));
    host = text.substr(0, colon);
    rest = text.substr(colon);
    // An unbracketed IPv6 literal has more colons and no room for a port.
    if (host.find(':') != std::string_view::npos) return tl::unexpected(std::string("invalid address"));
  }
  // Catches the bracketed form with nothing, or something other than a colon, after the bracket,
  // such as "[::1]". In the other branch rest already starts with a colon.
  if (rest.empty() || rest.front() != ':') return tl::unexpected(std::string("missing port"));
  auto port = parse_port(rest.substr(1));
  if (!port) return tl::unexpected(port.error());
  return std::pair{std::string(host), *port};
}

// Every family other than V4 is written as IPv6, so callers must rule out Family::None first.
void to_sockaddr(const Address& a, sockaddr_storage& out, SockLen& len) {
  // Clears the fields not set below, such as the IPv6 flow information and scope id, which the
  // system would otherwise read as garbage.
  std::memset(&out, 0, sizeof out);
  if (a.is_v4()) {
    auto* s = reinterpret_cast<sockaddr_in*>(&out);
    s->sin_family = AF_INET;
    s->sin_port = htons(a.port);
    // The ip bytes are already in network order and are copied as they are; only the port needs
    // htons.
    std::memcpy(&s->sin_addr, a.ip.data(), 4);
    len = sizeof(sockaddr_in);
  } else {
    auto* s = reinterpret_cast<sockaddr_in6*>(&out);
    s->sin6_family = AF_INET6;
    s->sin6_port = htons(a.port);
    std::memcpy(&s->sin6_addr, a.ip.data(), 16);
    len = sizeof(sockaddr_in6);
  }
}

Address from_sockaddr(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    const auto* s = reinterpret_cast<const sockaddr_in*>(sa);
    Address a;
    a.family = Address::Family::V4;
    std::memcpy(a.ip.data(), &s->sin_addr, 4);
    a.port = ntohs(s->sin_port);
    return a;
  }
  if (sa->sa_family == AF_INET6) {
    const auto* s = reinterpret_cast<const sockaddr_in6*>(sa);
    Address a;
    a.family = Address::Family::V6;
    std::memcpy(a.ip.data(), &s->sin6_addr, 16);
    a.port = ntohs(s->sin6_port);
    return a;
  }
  // Callers test for Family::None to recognise a socket address that is neither IPv4 nor IPv6.
  return {};
}

}  // namespace

tl::expected<Address, std::string> Address::parse(std::string_view text) {
  auto parts = split_host_port(text);
  if (!parts) return tl::unexpected(parts.error());
  const auto& [host, port] = *parts;
  Address a;
  const bool bracketed = !text.empty() && text.front() == '[';
  if (!bracketed && inet_pton(AF_INET, host.c_str(), a.ip.data()) == 1) {
    a.family = Family::V4;
  } else if (bracketed && inet_pton(AF_INET6, host.c_str(), a.ip.data()) == 1) {
    a.family = Family::V6;
  } else {
    return tl::unexpected(std::string("invalid address"));
  }
  a.port = port;
  return a;
}

std::string Address::to_string() const {
  // INET6_ADDRSTRLEN is the larger of the two text sizes, so the buffer fits both families.
  char text[INET6_ADDRSTRLEN] = {};
  if (is_v4()) {
    inet_ntop(AF_INET, ip.data(), text, sizeof text);
    return fmt::format("{}:{}", text, port);
  }
  if (is_v6()) {
    inet_ntop(AF_INET6, ip.data(), text, sizeof text);
    return fmt::format("[{}]:{}", text, port);
  }
  return "none";
}

// ---------------------------------------------------------------------------
// [resolve]
// ---------------------------------------------------------------------------

tl::expected<std::vector<Address>, std::string> resolve(std::string_view host_port) {
  auto parts = split_host_port(host_port);
  if (!parts) return tl::unexpected(parts.error());
  if (!start_platform()) return tl::unexpected(std::string("sockets are unavailable"));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may list the same address once for each type it supports.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  // No service name is passed, so the results carry no useful port; the one from the text is
  // filled in below.
  const int rc = getaddrinfo(parts->first.c_str(), nullptr, &hints, &found);
  if (rc != 0) return tl::unexpected(std::string(gai_strerror(rc)));
  std::vector<Address> out;
  for (const addrinfo* p = found; p != nullptr; p = p->ai_next) {
    Address a = from_sockaddr(p->ai_addr);
    if (a.family == Address::Family::None) continue;
    a.port = parts->second;
    // Drops duplicates while keeping the resolver's order, so the first entry remains its first
    // choice.
    if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  }
  // The addresses were copied by value, so nothing in `out` points into the list being freed.
  freeaddrinfo(found);
  if (out.empty()) return tl::unexpected(std::string("no address found"));
  return out;
}

std::optional<Address> local_address_toward(const Address& remote) {
  if (!start_platform() || remote.family == Address::Family::None) return std::nullopt;
  const NativeSocket s = ::socket(remote.is_v6() ? AF_INET6 : AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == invalid_socket) return std::nullopt;
  std::optional<Address> result;
  sockaddr_storage to{};
  SockLen to_len = 0;
  to_sockaddr(remote, to, to_len);
  // Connecting a UDP socket sends nothing. It makes the system choose a route and a local address,
  // which getsockname then reads. The port in the result belongs to this temporary socket, so only
  // the IP part remains meaningful after the close.
  if (::connect(s, reinterpret_cast<const sockaddr*>(&to), to_len) == 0) {
    sockaddr_storage local{};
    SockLen len = sizeof local;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
      Address a = from_sockaddr(reinterpret_cast<const sockaddr*>(&local));
      if (a.family != Address::Family::None) result = a;
    }
  }
  close_native(s);
  return result;
}

// ---------------------------------------------------------------------------
// [udp]
// ---------------------------------------------------------------------------

namespace {

// Owns the native socket from construction on and closes it in the destructor. Copying is deleted
// because two owners would close the same handle.
class UdpSocket final : public Socket {
 public:
  UdpSocket(NativeSocket s, Address local) : socket_(s), local_(local) {}
  ~UdpSocket() override { close_native(socket_); }
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  Address local_address() const override { return local_; }

  tl::expected<void, std::string> send_to(const Address& to, std::span<const uint8_t> bytes) override {
    // bind_udp makes IPv6 sockets IPv6-only, so neither kind of socket can reach the other family.
    if (to.family != local_.family) return tl::unexpected(std::string("address family mismatch"));
    sockaddr_storage addr{};
    SockLen len = 0;
    to_sockaddr(to, addr, len);
    const auto sent = ::sendto(socket_, reinterpret_cast<ConstBufferPointer>(bytes.data()),
                               static_cast<BufferLength>(bytes.size()), 0,
                               reinterpret_cast<const sockaddr*>(&addr), len);
    // The socket is non-blocking, so a full send buffer also ends up here as an error instead of
    // waiting for room.
    if (sent < 0) return tl::unexpected(error_text(last_error()));
    return {};
  }

  std::optional<Datagram> receive_from(std::span<uint8_t> buffer) override {
    // Bounded, so a stream of failing receives cannot hold the caller.
    for (int attempt = 0; attempt < 64; ++attempt) {
      sockaddr_storage from{};
      SockLen len = sizeof from;
      const auto got = ::recvfrom(socket_, reinterpret_cast<BufferPointer>(buffer.data()),
                                  static_cast<BufferLength>(buffer.size()), 0,
                                  reinterpret_cast<sockaddr*>(&from), &len);
      // Zero is a valid result: UDP allows empty datagrams, and it does not mean the end of a
      // stream.
      if (got >= 0) {
        Address a = from_sockaddr(reinterpret_cast<const sockaddr*>(&from));
        if (a.family == Address::Family::None) continue;
        return Datagram{a, std::min(static_cast<size_t>(got), buffer.size())};
      }
      const int code = last_error();
      // An empty queue and a lasting error both return nullopt, so the caller cannot tell them
      // apart. Only transient errors go round the loop again.
      if (would_block(code) || !transient_receive_error(code)) return std::nullopt;
    }
    return std::nullopt;
  }

 private:
  NativeSocket socket_;
  Address local_;
};

}  // namespace

tl::expected<std::unique_ptr<Socket>, std::string> bind_udp(const Address& local) {
  if (local.family == Address::Family::None) return tl::unexpected(std::string("no address to bind"));
  if (!start_platform()) return tl::unexpected(std::string("sockets are unavailable"));
  const NativeSocket s = ::socket(local.is_v6() ? AF_INET6 : AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == invalid_socket) return tl::unexpected(error_text(last_error()));
  // Failures after the socket is created go through here, because no UdpSocket owns the handle
  // yet. The error code is passed in, so it is read before closing the socket can overwrite it.
  auto fail = [&](int code) {
    close_native(s);
    return tl::unexpected(error_text(code));
  };
  if (local.is_v6()) {
    // Has to be set before bind. It leaves the same port free for a separate IPv4 socket, and
    // system defaults for this option differ.
    int on = 1;
    if (::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on), sizeof on) != 0) {
      return fail(last_error());
    }
  }
  // Room for bursts: a flush may put up to 60 kB of packets per client on the
  // wire at once.
  int buffer = 4 * 1024 * 1024;
  ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&buffer), sizeof buffer);
  ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&buffer), sizeof buffer);
  sockaddr_storage addr{};
  SockLen len = 0;
  to_sockaddr(local, addr, len);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), len) != 0) return fail(last_error());
  // receive_from depends on this: on a blocking socket it would wait for a datagram instead of
  // returning nullopt.
  if (!set_non_blocking(s)) return fail(last_error());
  sockaddr_storage bound{};
  SockLen bound_len = sizeof bound;
  // Asks for the address actually bound, because a request for port 0 is given its real port by
  // the system.
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &bound_len) != 0) return fail(last_error());
  const Address actual = from_sockaddr(reinterpret_cast<const sockaddr*>(&bound));
  return std::unique_ptr<Socket>(std::make_unique<UdpSocket>(s, actual));
}

// ---------------------------------------------------------------------------
// [simulated]
// ---------------------------------------------------------------------------

namespace {

// splitmix64: small, fast, and the same sequence on every platform, unlike
// the standard library's distributions.
struct InFlight {
  double due = 0.0;
  uint64_t order = 0;  // keeps equal due times in send order
  Address from;
  Address to;
  std::vector<uint8_t> bytes;
  // Together with std::greater this puts the earliest datagram on top of the queue. With equal due
  // times the lower order wins: (1.0, 3) leaves before (1.0, 7).
  bool operator>(const InFlight& o) const { return due != o.due ? due > o.due : order > o.order; }
};

}  // namespace

// Shared by the network and its sockets. A datagram goes from schedule into in_flight, and
// deliver_due moves it to an inbox once its time has come. schedule and deliver_due do not lock,
// so callers must hold `mutex`.
struct SimNetwork::State {
  std::mutex mutex;  // sockets may be used from more than one thread in a test
  LinkFate fate;
  double now = 0.0;
  uint64_t order = 0;
  uint16_t next_port = 49152;
  LinkStats stats;
  std::priority_queue<InFlight, std::vector<InFlight>, std::greater<>> in_flight;
  // Datagrams that are due, per bound address.
  std::map<std::pair<int, std::array<uint8_t, 18>>, std::deque<InFlight>> inboxes;

  // Packs the address into a value std::map can order: 16 ip bytes followed by the port, high byte
  // first, paired with the family.
  static std::pair<int, std::array<uint8_t, 18>> key(const Address& a) {
    std::array<uint8_t, 18> k{};
    std::copy(a.ip.begin(), a.ip.end(), k.begin());
    k[16] = static_cast<uint8_t>(a.port >> 8);
    k[17] = static_cast<uint8_t>(a.port);
    return {static_cast<int>(a.family), k};
  }

  void schedule(const Address& from, const Address& to, std::span<const uint8_t> bytes) {
    // Counts calls, not copies: a duplicated datagram adds one to sent and one to duplicated, but
    // can add two to delivered.
    ++stats.sent;
    const LinkFate::Copies copies = fate.next();
    if (copies.count == 0) ++stats.lost;
    if (copies.count == 2) ++stats.duplicated;
    for (int i = 0; i < copies.count; ++i) {
      // Each copy owns its bytes, so the sender may reuse its buffer at once. Each also has its
      // own delay, so with jitter a later datagram can overtake an earlier one.
      in_flight.push(InFlight{now + copies.delay[i], order++, from, to,
                              std::vector<uint8_t>(bytes.begin(), bytes.end())});
    }
  }

  // Moves every due datagram into the inbox of the socket it routes to.
  void deliver_due() {
    // Includes equality, so a datagram with zero delay is due without the clock moving.
    while (!in_flight.empty() && in_flight.top().due <= now) {
      InFlight d = in_flight.top();
      in_flight.pop();
      auto it = inboxes.find(key(d.to));
      if (it == inboxes.end()) {
        // No socket is bound to the exact address, so look for one bound to the same family and
        // port with the default ip bytes, the way a wildcard bind receives for every local
        // address.
        Address any;
        any.family = d.to.family;
        any.port = d.to.port;
        it = inboxes.find(key(any));
      }
      if (it == inboxes.end()) {
        // Routing is decided when a datagram falls due, not when it is sent. A receiver that was
        // closed in between is counted here, while one bound in between still gets the datagram.
        ++stats.undeliverable;
        continue;
      }
      it->second.push_back(std::move(d));
    }
  }
};

namespace {

class SimSocket final : public Socket {
 public:
  SimSocket(std::shared_ptr<SimNetwork::State> state, Address local)
      : state_(std::move(state)), local_(local) {}
  // Erasing the inbox discards unread datagrams and frees the address for another bind. The shared
  // pointer keeps the state alive even if the SimNetwork is destroyed first.
  ~SimSocket() override {
    std::lock_guard lock(state_->mutex);
    state_->inboxes.erase(SimNetwork::State::key(local_));
  }
  SimSocket(const SimSocket&) = delete;
  SimSocket& operator=(const SimSocket&) = delete;

  Address local_address() const override { return local_; }

  tl::expected<void, std::string> send_to(const Address& to, std::span<const uint8_t> bytes) override {
    if (to.family != local_.family) return tl::unexpected(std::string("address family mismatch"));
    // Refused before scheduling, so an oversized message does not appear in the statistics.
    if (bytes.size() > 65507) return tl::unexpected(std::string("message too long"));
    Address from = local_;
    if (from.is_unspecified()) {
      from = from.is_v4() ? Address::v4(127, 0, 0, 1, local_.port)
                          : Address::v6({0, 0, 0, 0, 0, 0, 0, 1}, local_.port);
    }
    std::lock_guard lock(state_->mutex);
    state_->schedule(from, to, bytes);
    return {};
  }

  std::optional<Datagram> receive_from(std::span<uint8_t> buffer) override {
    std::lock_guard lock(state_->mutex);
    // Needed besides the call in set_time: datagrams sent since then with no delay are already
    // due.
    state_->deliver_due();
    auto& inbox = state_->inboxes[SimNetwork::State::key(local_)];
    if (inbox.empty()) return std::nullopt;
    InFlight d = std::move(inbox.front());
    inbox.pop_front();
    ++state_->stats.delivered;
    // As with a real UDP socket, the part that does not fit is lost, because the datagram has
    // already left the inbox.
    const size_t n = std::min(d.bytes.size(), buffer.size());
    std::copy_n(d.bytes.begin(), n, buffer.begin());
    return Datagram{d.from, n};
  }

 private:
  std::shared_ptr<SimNetwork::State> state_;
  Address local_;
};

}  // namespace

double LinkFate::unit() {
  // The state advances by a fixed step and the lines below scramble a copy of it, so the same seed
  // gives the same sequence.
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // Keeps the top 53 bits, as many as a double holds exactly, and scales them into [0, 1). The
  // largest result is 1 - 2^-53, never 1.
  return static_cast<double>(z >> 11) * 0x1.0p-53;
}

LinkFate::Copies LinkFate::next() {
  Copies c;
  // unit() stays below 1, so a loss of 1.0 drops every datagram and 0.0 drops none. A lost
  // datagram uses one draw, a single copy three and a duplicated one four, so the order of draws
  // is part of what a seed reproduces.
  if (unit() < settings.loss) return c;
  c.count = unit() < settings.duplicates ? 2 : 1;
  for (int i = 0; i < c.count; ++i) {
    // Maps [0, 1) to [-jitter, jitter). With a draw of 0.75, jitter 0.02 and latency 0.05, spread
    // is 0.01 and the delay 0.06.
    const double spread = (unit() * 2.0 - 1.0) * settings.jitter;
    // When jitter exceeds latency the sum can be negative, which would make a datagram due before
    // it was sent.
    c.delay[i] = std::max(0.0, settings.latency + spread);
  }
  return c;
}

SimNetwork::SimNetwork(LinkSettings settings, uint64_t seed) : state_(std::make_shared<State>()) {
  state_->fate = LinkFate(settings, seed);
}

void SimNetwork::set_settings(const LinkSettings& settings) {
  std::lock_guard lock(state_->mutex);
  // Replaces the settings only: the random sequence continues, and datagrams in flight keep the
  // due times they have.
  state_->fate.settings = settings;
}

void SimNetwork::set_time(double now) {
  std::lock_guard lock(state_->mutex);
  // The clock does not run backwards; an earlier time is ignored, though delivery still runs.
  if (now > state_->now) state_->now = now;
  state_->deliver_due();
}

double SimNetwork::time() const {
  std::lock_guard lock(state_->mutex);
  return state_->now;
}

LinkStats SimNetwork::stats() const {
  std::lock_guard lock(state_->mutex);
  return state_->stats;
}

tl::expected<std::unique_ptr<Socket>, std::string> SimNetwork::bind(const Address& local) {
  if (local.family == Address::Family::None) return tl::unexpected(std::string("no address to bind"));
  std::lock_guard lock(state_->mutex);
  Address bound = local;
  if (bound.port == 0) {
    // Next port free at this address; the range wraps within 49152-65535.
    for (int tries = 0; tries < 16384; ++tries) {
      // The search continues from the last port tried, so a port that was just released is not
      // handed out again at once. 16384 tries cover 49152 to 65535 exactly once.
      const uint16_t p = state_->next_port;
      state_->next_port = p == 65535 ? 49152 : static_cast<uint16_t>(p + 1);
      // Only this exact address counts, so the same port may be in use at another ip.
      if (!state_->inboxes.contains(State::key(bound.with_port(p)))) {
        bound.port = p;
        break;
      }
    }
    // Still 0 means that every port in the range was taken at this address.
    if (bound.port == 0) return tl::unexpected(std::string("no free port"));
  }
  // Compares exact addresses, so a wildcard and a specific address can share a port; deliver_due
  // then prefers the specific one.
  if (state_->inboxes.contains(State::key(bound))) return tl::unexpected(std::string("address in use"));
  // Indexing creates the empty inbox, and its presence is what marks the address as bound.
  state_->inboxes[State::key(bound)];
  return std::unique_ptr<Socket>(std::make_unique<SimSocket>(state_, bound));
}

}  // namespace net
