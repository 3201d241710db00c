#pragma once
// The client end of the secure connection: connects with a connect token to
// the token's server addresses in turn, then carries payload packets both
// ways and keeps the connection alive.
//
// Usage, once per frame:
//   client.update(now);                       // reads datagrams, sends, times out
//   while (auto p = client.receive_payload()) ...;
//   client.send_payload(bytes);               // only while connected
// `now` is seconds since 1970 (base::unix_now), the clock the token's
// timestamps use; it must not go back.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "net/netcode_packet.hpp"
#include "net/netcode_replay.hpp"
#include "net/netcode_token.hpp"
#include "net/socket.hpp"

namespace net::netcode {

// Negative states are final errors; `Connected` is the goal.
enum class ClientState : int8_t {
  ConnectTokenExpired = -6,
  InvalidConnectToken = -5,
  ConnectionTimedOut = -4,
  ConnectionResponseTimedOut = -3,
  ConnectionRequestTimedOut = -2,
  ConnectionDenied = -1,
  Disconnected = 0,
  SendingConnectionRequest = 1,
  SendingConnectionResponse = 2,
  Connected = 3,
};

// "connected", "connection denied", … for logs and tests.
const char* to_string(ClientState state);


class Client {
 public:
  // Takes over the socket (bound to any local address of the servers' family).
  explicit Client(std::unique_ptr<Socket> socket);

  // Starts connecting with a 2048-byte connect token to its first server
  // address. A token that does not read gives InvalidConnectToken; otherwise
  // the state is SendingConnectionRequest.
  void connect(std::span<const uint8_t> connect_token, double now);

  // Reads every waiting datagram, advances the handshake, sends requests,
  // responses or keep-alives as due, and applies the time-outs.
  void update(double now);

  // Sends one payload packet (1 to 1200 bytes) while connected; false (and
  // nothing sent) otherwise, or when the socket refuses it.
  bool send_payload(std::span<const uint8_t> payload);

  // The next payload received while connected, oldest first. Payloads beyond
  // `receive_queue_limit` unread ones are dropped.
  std::optional<std::vector<uint8_t>> receive_payload();

  // While connected, sends the redundant disconnect packets at once; in any
  // non-error state the client ends Disconnected. Safe to call repeatedly.
  void disconnect();

  ClientState state() const { return state_; }
  bool connected() const { return state_ == ClientState::Connected; }
  // Final: an error state or Disconnected after having connected or tried to.
  bool finished() const { return static_cast<int>(state_) <= 0; }

  // Known once connected (from the server's first keep-alive).
  uint32_t client_index() const { return client_index_; }
  uint32_t max_clients() const { return max_clients_; }
  // The server address currently being tried or connected to.
  Address server_address() const;
  Address local_address() const { return socket_->local_address(); }

 private:
  void process(std::span<const uint8_t> bytes, const Address& from, double now);
  void send_packet(const Packet& packet, double now);
  void try_next_server_or(ClientState failure, double now);
  void start_server(size_t index, double now);
  void set_state(ClientState s) { state_ = s; }

  std::unique_ptr<Socket> socket_;
  ClientState state_ = ClientState::Disconnected;
  std::optional<ConnectToken> token_;
  size_t server_index_ = 0;
  double now_ = 0.0;  // of the last connect or update
  double connect_start_time_ = 0.0;
  double last_send_time_ = 0.0;
  double last_receive_time_ = 0.0;
  uint64_t sequence_ = 0;  // one counter for every sealed packet, so no nonce repeats under a key
  ReplayProtection replay_;
  std::optional<ChallengePacket> challenge_;
  uint32_t client_index_ = 0;
  uint32_t max_clients_ = 0;
  std::deque<std::vector<uint8_t>> received_;
};

}  // namespace net::netcode
