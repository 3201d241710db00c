/*
 * Runs the client end of a link as two layers: the transport holds the socket and the secure
 * session, and the channels above it turn messages into packets and back. open() makes a connect
 * token and starts the handshake, which later update() calls carry on. update() passes arrived
 * payloads up, flush() passes packets down, and update() also carries the end of either layer over
 * to the other.
 */
#include "net/connection.hpp"

#include "net/netcode_token.hpp"
#include "net/protocol.hpp"

namespace net {

uint64_t make_client_id(Duration since_1970, uint32_t process_id) {
  // A time before 1970 counts as zero, since a negative count would wrap to a huge unsigned
  // number. For 1.5 s and process 2 the result is 1,500,000,000 XOR 8,589,934,592 =
  // 10,089,934,592; two processes started at the same nanosecond still differ in the upper 32
  // bits.
  const auto ns = static_cast<uint64_t>(std::max(since_1970, Duration::zero()).count());
  const uint64_t s = ns / 1'000'000'000u;
  const uint64_t n = ns % 1'000'000'000u;
  return (s * 1'000'000'000u + n) ^ (uint64_t{process_id} << 32);
}

Address client_bind_address(const Address& server) {
  // Port 0 lets the system pick a free port.
  return server.is_v6() ? Address::v6({}, 0) : Address::v4(0, 0, 0, 0, 0);
}

tl::expected<Connection, std::string> Connection::open(const Address& server, const Key& key) {
  auto socket = bind_udp(client_bind_address(server));
  if (!socket) return tl::unexpected(socket.error());
  return open(server, key, std::move(*socket), base::unix_now());
}

tl::expected<Connection, std::string> Connection::open(const Address& server, const Key& key,
                                                       std::unique_ptr<Socket> socket, Duration now,
                                                       uint32_t process) {
  now = std::max(now, Duration::zero());
  const uint64_t id = make_client_id(now, process);
  netcode::TokenRequest request;
  request.protocol_id = protocol_id;
  request.create_timestamp = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
  request.expire_seconds = token_expiry_seconds;
  request.client_id = id;
  request.timeout_seconds = connection_timeout_seconds;
  request.server_addresses = {server};
  auto token = netcode::make_connect_token(request, key);
  if (!token) return tl::unexpected(token.error());

  netcode::Client transport(std::move(socket));
  Connection c(std::move(transport), server, id, now);
  c.transport_.connect(token->write(), c.seconds());
  // A connect that fails at once shows as a finished state, whose name becomes the error text.
  if (c.transport_.finished()) return tl::unexpected(std::string(netcode::to_string(c.transport_.state())));
  return c;
}

Connection::Connection(netcode::Client transport, const Address& server, uint64_t client_id, Duration now)
    : channels_(link_config()), transport_(std::move(transport)), server_(server), client_id_(client_id), now_(now) {}

double Connection::seconds() const { return std::chrono::duration<double>(now_).count(); }

void Connection::queue(uint8_t channel, Bytes message) { channels_.send(channel, std::move(message)); }

void Connection::update(Duration elapsed) {
  channels_.update(elapsed);
  // Only a positive step moves the clock, so the time given to the transport never runs backwards.
  if (elapsed > Duration::zero()) now_ += elapsed;
  if (!channels_.is_disconnected()) {
    transport_.update(seconds());
    if (transport_.connected()) {
      channels_.set_connected();
      while (auto payload = transport_.receive_payload()) channels_.process(*payload);
    } else if (transport_.finished()) {
      channels_.disconnect(DisconnectReason::transport());
    }
  }
  // A channel failure ends the secure connection too, so the server hears of
  // it at once instead of after its time-out.
  if (channels_.is_disconnected() && !transport_.finished()) transport_.disconnect();
}

void Connection::flush() {
  // Returning before channels_.flush() leaves queued messages with the channels until both layers
  // are connected.
  if (!channels_.is_connected() || !transport_.connected()) return;
  for (const Bytes& packet : channels_.flush()) transport_.send_payload(packet);
}

void Connection::close() {
  transport_.disconnect();
  channels_.disconnect(DisconnectReason::transport());
}

}  // namespace net
