/*
 * Runs the client's handshake and connected session as a state machine driven by `update`.
 * `connect` reads a token and starts on its first address; each update then drains the socket
 * through `process`, which moves the state forward, sends what the current state calls for and
 * checks the time-outs. When an address fails during the handshake, `try_next_server_or` moves on
 * to the next one before giving up. `token_` supplies the keys, addresses and time limits, so it
 * must be set before anything is sent, and `now_` keeps the last time given for the calls that
 * take none.
 */
#include "net/netcode_client.hpp"

#include <cassert>

namespace net::netcode {

const char* to_string(ClientState state) {
  switch (state) {
    case ClientState::ConnectTokenExpired: return "connect token expired";
    case ClientState::InvalidConnectToken: return "invalid connect token";
    case ClientState::ConnectionTimedOut: return "connection timed out";
    case ClientState::ConnectionResponseTimedOut: return "connection response timed out";
    case ClientState::ConnectionRequestTimedOut: return "connection request timed out";
    case ClientState::ConnectionDenied: return "connection denied";
    case ClientState::Disconnected: return "disconnected";
    case ClientState::SendingConnectionRequest: return "sending connection request";
    case ClientState::SendingConnectionResponse: return "sending connection response";
    case ClientState::Connected: return "connected";
  }
  // Reached only by a value that is no enumerator; leaving `default` out of the switch lets a
  // compiler warn about a missing case.
  return "unknown";
}

Client::Client(std::unique_ptr<Socket> socket) : socket_(std::move(socket)) { assert(socket_); }

Address Client::server_address() const {
  if (!token_ || server_index_ >= token_->server_addresses.size()) return {};
  return token_->server_addresses[server_index_];
}

void Client::connect(std::span<const uint8_t> connect_token, double now) {
  // Must run before `token_` changes: a live session's disconnect packets are sealed with the old
  // token's key and go to the old address.
  disconnect();
  auto token = ConnectToken::read(connect_token);
  if (!token) {
    token_.reset();
    set_state(ClientState::InvalidConnectToken);
    return;
  }
  token_ = std::move(*token);
  now_ = now;
  connect_start_time_ = now;
  start_server(0, now);
}

// Begins an attempt at one address and drops what belonged to the previous one: replay window,
// challenge and unread payloads. `sequence_` runs on, because the token's sending key is the same
// for every address and a reused number would repeat a nonce. `connect_start_time_` stays too, so
// all attempts share one lifetime.
void Client::start_server(size_t index, double now) {
  server_index_ = index;
  // Nothing sent yet to this server: the first request goes out at once.
  last_send_time_ = now - 2 * packet_send_interval;
  last_receive_time_ = now;
  replay_.reset();
  challenge_.reset();
  received_.clear();
  set_state(ClientState::SendingConnectionRequest);
}

// With three addresses, a failure at index 1 starts index 2, while a failure at index 2 sets
// `failure`.
void Client::try_next_server_or(ClientState failure, double now) {
  if (token_ && server_index_ + 1 < token_->server_addresses.size()) {
    start_server(server_index_ + 1, now);
    return;
  }
  set_state(failure);
}

void Client::update(double now) {
  now_ = now;
  if (!token_) return;

  std::array<uint8_t, max_datagram_bytes> buffer{};
  // A server cannot hold the client here forever: each update reads at most
  // a bounded number of datagrams; the rest wait for the next one.
  for (int i = 0; i < 4096 && state_ > ClientState::Disconnected; ++i) {
    auto got = socket_->receive_from(buffer);
    if (!got) break;
    process(std::span<const uint8_t>(buffer.data(), got->size), got->from, now);
  }
  // A packet just processed may have ended the session; nothing more is sent then.
  if (state_ <= ClientState::Disconnected) return;

  // The whole handshake, across every server address, must finish within the
  // token's lifetime.
  if (state_ != ClientState::Connected &&
      now - connect_start_time_ >=
          static_cast<double>(token_->expire_timestamp - token_->create_timestamp)) {
    set_state(ClientState::ConnectTokenExpired);
    return;
  }

  if (now - last_send_time_ >= packet_send_interval) {
    switch (state_) {
      case ClientState::SendingConnectionRequest: {
        std::array<uint8_t, max_packet_bytes> out{};
        const size_t n = write_request_packet(request_packet(*token_), out);
        (void)socket_->send_to(server_address(), std::span<const uint8_t>(out.data(), n));
        last_send_time_ = now;
        break;
      }
      case ClientState::SendingConnectionResponse:
        // `challenge_` holds a value here: `process` fills it just before entering this state, and
        // `start_server`, which clears it, also leaves the state.
        send_packet(ResponsePacket{challenge_->token_sequence, challenge_->token}, now);
        break;
      case ClientState::Connected:
        send_packet(KeepAlivePacket{client_index_, max_clients_}, now);
        break;
      default:
        break;
    }
  }

  // A negative time-out in the token turns time-outs off (for debugging).
  const int timeout = token_->timeout_seconds;
  // With a time-out of 5, a challenge taken at 100.0 gives the response phase until 105.0, since
  // repeated challenges do not move `last_receive_time_`.
  if (timeout >= 0 && now - last_receive_time_ >= static_cast<double>(timeout)) {
    switch (state_) {
      case ClientState::SendingConnectionRequest:
        try_next_server_or(ClientState::ConnectionRequestTimedOut, now);
        break;
      case ClientState::SendingConnectionResponse:
        try_next_server_or(ClientState::ConnectionResponseTimedOut, now);
        break;
      case ClientState::Connected:
        set_state(ClientState::ConnectionTimedOut);
        break;
      default:
        break;
    }
  }
}

void Client::process(std::span<const uint8_t> bytes, const Address& from, double now) {
  // Comes before any decryption, and also drops late datagrams from a different address given up
  // earlier.
  if (from != server_address()) return;
  auto read = read_packet(bytes, token_->protocol_id, token_->server_to_client_key,
                          Allowed::client(), &replay_);
  if (!read) return;
  switch (packet_type(read->packet)) {
    case PacketType::ConnectionDenied:
      if (state_ == ClientState::SendingConnectionRequest ||
          state_ == ClientState::SendingConnectionResponse) {
        try_next_server_or(ClientState::ConnectionDenied, now);
      }
      break;
    case PacketType::ConnectionChallenge:
      // Only the first challenge of an attempt counts. Repeats neither replace the stored one nor
      // extend the time-out.
      if (state_ == ClientState::SendingConnectionRequest) {
        challenge_ = std::get<ChallengePacket>(read->packet);
        last_receive_time_ = now;
        last_send_time_ = now - 2 * packet_send_interval;  // answer at once
        set_state(ClientState::SendingConnectionResponse);
      }
      break;
    case PacketType::ConnectionKeepAlive:
      if (state_ == ClientState::SendingConnectionResponse) {
        const auto& k = std::get<KeepAlivePacket>(read->packet);
        client_index_ = k.client_index;
        max_clients_ = k.max_clients;
        last_receive_time_ = now;
        set_state(ClientState::Connected);
      } else if (state_ == ClientState::Connected) {
        last_receive_time_ = now;
      }
      break;
    case PacketType::ConnectionPayload:
      // Payloads that overtake the first keep-alive are dropped.
      if (state_ == ClientState::Connected) {
        last_receive_time_ = now;
        // A full queue loses the payload, but the packet has already proved the server alive, so
        // the receive time above moves either way.
        if (received_.size() < receive_queue_limit) {
          received_.push_back(std::move(std::get<PayloadPacket>(read->packet).data));
        }
      }
      break;
    case PacketType::ConnectionDisconnect:
      if (state_ == ClientState::Connected) set_state(ClientState::Disconnected);
      break;
    default:
      break;
  }
}

void Client::send_packet(const Packet& packet, double now) {
  std::array<uint8_t, max_packet_bytes> out{};
  const size_t n = write_packet(packet, sequence_++, token_->protocol_id,
                                token_->client_to_server_key, out);
  (void)socket_->send_to(server_address(), std::span<const uint8_t>(out.data(), n));
  last_send_time_ = now;
}

bool Client::send_payload(std::span<const uint8_t> payload) {
  if (state_ != ClientState::Connected || payload.empty() || payload.size() > max_payload_bytes) {
    return false;
  }
  std::array<uint8_t, max_packet_bytes> out{};
  const size_t n = write_payload_packet(payload, sequence_++, token_->protocol_id,
                                        token_->client_to_server_key, out);
  // On refusal the sequence number stays spent, but `last_send_time_` does not move, so a
  // keep-alive still goes out when due.
  if (!socket_->send_to(server_address(), std::span<const uint8_t>(out.data(), n))) return false;
  // A payload stands in for a keep-alive. Its time is the last update's.
  last_send_time_ = now_;
  return true;
}

// Does not look at the state: payloads queued before a time-out or the server's disconnect can
// still be read, until `disconnect` or a new attempt clears them.
std::optional<std::vector<uint8_t>> Client::receive_payload() {
  if (received_.empty()) return std::nullopt;
  auto p = std::move(received_.front());
  received_.pop_front();
  return p;
}

// Error states are left as they are, so the reason for a failure survives this call. Each
// redundant packet takes a sequence number of its own from `send_packet`.
void Client::disconnect() {
  if (state_ == ClientState::Connected) {
    for (int i = 0; i < disconnect_packet_count; ++i) send_packet(DisconnectPacket{}, now_);
  }
  if (state_ > ClientState::Disconnected) set_state(ClientState::Disconnected);
  received_.clear();
}

}  // namespace net::netcode
