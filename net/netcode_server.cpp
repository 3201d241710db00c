// Sections:
//   creation and events
//   receiving: dispatch, connection requests, connection responses, connected clients
//   sending: keep-alives, payloads, disconnects
//   time-outs and lookups
#include "net/netcode_server.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

#include <fmt/format.h>

namespace net::netcode {
namespace {

// Sequence numbers of packets sent before a client has a slot (denials and
// challenges) have the top bit set, and slot packets start at zero, so the two
// can never use one nonce under the same session key. The lower bits start at
// a random point so a restarted server does not repeat its first nonces.
constexpr uint64_t handshake_sequence_bit = uint64_t{1} << 63;

constexpr int max_datagrams_per_update = 65536;

}  // namespace

// ---------------------------------------------------------------------------
// creation and events
// ---------------------------------------------------------------------------

tl::expected<Server, std::string> Server::create(ServerConfig config, std::unique_ptr<Socket> socket,
                                                 double now) {
  if (config.max_clients < 1 || config.max_clients > max_server_clients) {
    return tl::unexpected(fmt::format("max clients must be 1 to {}, not {}", max_server_clients,
                                      config.max_clients));
  }
  if (config.public_addresses.empty()) return tl::unexpected(std::string("no public address"));
  if (!std::isfinite(config.timeout_seconds) || config.timeout_seconds <= 0.0) {
    return tl::unexpected(std::string("the time-out must be a positive number of seconds"));
  }
  if (!std::isfinite(config.keep_alive_interval) || config.keep_alive_interval <= 0.0) {
    return tl::unexpected(std::string("the keep-alive interval must be a positive number of seconds"));
  }
  if (!socket) return tl::unexpected(std::string("no socket"));
  return Server(std::move(config), std::move(socket), now);
}

Server::Server(ServerConfig config, std::unique_ptr<Socket> socket, double now)
    : config_(std::move(config)), socket_(std::move(socket)), now_(now) {
  challenge_key_ = random_key();
  std::array<uint8_t, 8> start{};
  random_bytes(start);
  for (int i = 0; i < 8; ++i) handshake_sequence_ |= uint64_t{start[i]} << (8 * i);
  handshake_sequence_ &= ~handshake_sequence_bit >> 1;  // room to count up without reaching the top bit
  slots_.resize(static_cast<size_t>(config_.max_clients));
  // Room for several handshakes per slot, as a full server still sees
  // clients trying; a fixed table bounds what strangers can make us hold.
  mappings_.resize(static_cast<size_t>(config_.max_clients) * 4);
  token_uses_.resize(static_cast<size_t>(config_.max_clients) * 8);
}

std::optional<ServerEvent> Server::next_event() {
  if (events_.empty()) return std::nullopt;
  ServerEvent e = std::move(events_.front());
  events_.pop_front();
  if (e.kind == ServerEvent::Kind::Payload) {
    Slot& s = slots_[static_cast<size_t>(e.client_index)];
    if (s.connected && s.client_id == e.client_id && s.queued_payloads > 0) --s.queued_payloads;
  }
  return e;
}

void Server::update(double now) {
  if (now > now_) now_ = now;
  std::array<uint8_t, max_datagram_bytes> buffer{};
  for (int i = 0; i < max_datagrams_per_update; ++i) {
    auto got = socket_->receive_from(buffer);
    if (!got) break;
    process(std::span<const uint8_t>(buffer.data(), got->size), got->from);
  }
  send_keep_alives();
  check_timeouts();
}

// ---------------------------------------------------------------------------
// receiving
// ---------------------------------------------------------------------------

void Server::process(std::span<const uint8_t> bytes, const Address& from) {
  if (bytes.empty()) return;
  if (bytes[0] == 0) {
    process_request(bytes, from);
    return;
  }
  const auto type = peek_sealed_packet(bytes, Allowed::server());
  if (!type) return;

  const int index = find_slot_by_address(from);
  if (index >= 0) {
    Slot& slot = slots_[static_cast<size_t>(index)];
    auto read = read_packet(bytes, config_.protocol_id, slot.receive_key, Allowed::server(), &slot.replay);
    // A response from a connected address is ignored: that client is in.
    if (!read || *type == PacketType::ConnectionResponse) return;
    process_connected(*read, index);
    return;
  }

  // An address without a slot may only be answering a challenge.
  if (*type != PacketType::ConnectionResponse) return;
  Mapping* mapping = find_mapping(from);
  if (mapping == nullptr) return;
  auto read = read_packet(bytes, config_.protocol_id, mapping->receive_key, Allowed::server(), nullptr);
  if (!read) return;
  mapping->last_access = now_;
  process_response(std::get<ResponsePacket>(read->packet), *mapping, from);
}

// The checks run in this order so that the cheapest rejections come first
// and nothing is answered unless the token is genuine. Every answer (a
// denial, a challenge) is far smaller than the 1078-byte request, so the
// server cannot be used to amplify traffic toward a forged source address.
void Server::process_request(std::span<const uint8_t> bytes, const Address& from) {
  const auto request = read_request_packet(bytes);  // size and version info
  if (!request) return;
  if (request->protocol_id != config_.protocol_id) return;
  if (static_cast<double>(request->expire_timestamp) <= now_) return;
  auto token = PrivateToken::open(request->private_data, request->protocol_id,
                                  request->expire_timestamp, request->nonce, config_.private_key);
  if (!token) return;
  const bool names_us = std::any_of(
      token->server_addresses.begin(), token->server_addresses.end(), [&](const Address& a) {
        return std::find(config_.public_addresses.begin(), config_.public_addresses.end(), a) !=
               config_.public_addresses.end();
      });
  if (!names_us) return;
  if (find_slot_by_address(from) >= 0) return;
  if (find_client(token->client_id)) return;

  // One token, one address: a token copied off the wire is useless elsewhere.
  std::array<uint8_t, mac_bytes> mac{};
  std::copy(request->private_data.end() - mac_bytes, request->private_data.end(), mac.begin());
  TokenUse* use = nullptr;
  for (TokenUse& u : token_uses_) {
    if (u.time >= 0.0 && u.mac == mac) {
      use = &u;
      break;
    }
  }
  if (use != nullptr && use->address != from) return;
  if (use == nullptr) {
    use = &*std::min_element(token_uses_.begin(), token_uses_.end(),
                             [](const TokenUse& a, const TokenUse& b) { return a.time < b.time; });
    use->mac = mac;
    use->address = from;
  }
  use->time = now_;

  if (free_slot() < 0) {
    send_to_address(DeniedPacket{}, from, token->server_to_client_key);
    return;
  }

  Mapping* mapping = find_mapping(from);
  if (mapping != nullptr && (mapping->receive_key != token->client_to_server_key ||
                             mapping->send_key != token->server_to_client_key)) {
    mapping = nullptr;  // another token from this address: start its handshake afresh
  }
  if (mapping == nullptr) {
    for (Mapping& m : mappings_) {
      if (m.used && m.address == from) m.used = false;
    }
    for (Mapping& m : mappings_) {
      if (!m.used || !mapping_alive(m)) {
        mapping = &m;
        break;
      }
    }
    if (mapping == nullptr) return;  // too many handshakes in progress
    *mapping = Mapping{true, from, token->server_to_client_key, token->client_to_server_key, now_,
                       now_, request->expire_timestamp};
  }
  mapping->last_access = now_;

  ChallengeToken challenge{token->client_id, token->user_data};
  const uint64_t sequence = challenge_sequence_++;
  send_to_address(ChallengePacket{sequence, challenge.seal(sequence, challenge_key_)}, from,
                  mapping->send_key);
}

void Server::process_response(const ResponsePacket& packet, Mapping& mapping, const Address& from) {
  const auto challenge = ChallengeToken::open(packet.token, packet.token_sequence, challenge_key_);
  if (!challenge) return;
  if (find_slot_by_address(from) >= 0) return;
  if (find_client(challenge->client_id)) return;
  const int index = free_slot();
  if (index < 0) {
    send_to_address(DeniedPacket{}, from, mapping.send_key);
    return;
  }
  Slot& slot = slots_[static_cast<size_t>(index)];
  slot = Slot{};
  slot.connected = true;
  slot.confirmed = false;
  slot.client_id = challenge->client_id;
  slot.address = from;
  slot.send_key = mapping.send_key;
  slot.receive_key = mapping.receive_key;
  slot.user_data = challenge->user_data;
  slot.last_receive_time = now_;
  slot.last_send_time = now_;
  mapping.used = false;  // the slot holds the keys now
  slot_by_address_.emplace(from, index);
  slot_by_id_.emplace(slot.client_id, index);

  ServerEvent e;
  e.kind = ServerEvent::Kind::Connected;
  e.client_index = index;
  e.client_id = slot.client_id;
  e.address = from;
  events_.push_back(std::move(e));
  send_to_slot(KeepAlivePacket{static_cast<uint32_t>(index), static_cast<uint32_t>(config_.max_clients)},
               index);
}

void Server::process_connected(ReadPacket& read, int index) {
  Slot& slot = slots_[static_cast<size_t>(index)];
  switch (packet_type(read.packet)) {
    case PacketType::ConnectionKeepAlive:
      slot.last_receive_time = now_;
      slot.confirmed = true;
      break;
    case PacketType::ConnectionPayload: {
      slot.last_receive_time = now_;
      slot.confirmed = true;
      if (slot.queued_payloads >= receive_queue_limit) break;
      ++slot.queued_payloads;
      ServerEvent e;
      e.kind = ServerEvent::Kind::Payload;
      e.client_index = index;
      e.client_id = slot.client_id;
      e.address = slot.address;
      e.payload = std::move(std::get<PayloadPacket>(read.packet).data);
      events_.push_back(std::move(e));
      break;
    }
    case PacketType::ConnectionDisconnect:
      reset_slot(index, DisconnectCause::ClientClosed);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// sending
// ---------------------------------------------------------------------------

void Server::send_to_address(const Packet& packet, const Address& to, const Key& key) {
  std::array<uint8_t, max_packet_bytes> out{};
  const uint64_t sequence = handshake_sequence_bit | handshake_sequence_++;
  const size_t n = write_packet(packet, sequence, config_.protocol_id, key, out);
  (void)socket_->send_to(to, std::span<const uint8_t>(out.data(), n));
}

void Server::send_to_slot(const Packet& packet, int index) {
  Slot& slot = slots_[static_cast<size_t>(index)];
  std::array<uint8_t, max_packet_bytes> out{};
  const size_t n = write_packet(packet, slot.sequence++, config_.protocol_id, slot.send_key, out);
  transmit(slot, std::span<const uint8_t>(out.data(), n));
}

void Server::transmit(Slot& slot, std::span<const uint8_t> bytes) {
  (void)socket_->send_to(slot.address, bytes);
  slot.last_send_time = now_;
}

void Server::send_keep_alives() {
  for (int i = 0; i < config_.max_clients; ++i) {
    const Slot& slot = slots_[static_cast<size_t>(i)];
    if (slot.connected && now_ - slot.last_send_time >= config_.keep_alive_interval) {
      send_to_slot(KeepAlivePacket{static_cast<uint32_t>(i), static_cast<uint32_t>(config_.max_clients)}, i);
    }
  }
}

bool Server::send_payload(int client_index, std::span<const uint8_t> payload) {
  if (!client_connected(client_index) || payload.empty() || payload.size() > max_payload_bytes) {
    return false;
  }
  Slot& slot = slots_[static_cast<size_t>(client_index)];
  // Until the client answers, it may not have its keep-alive yet and would
  // drop payloads; each one carries the client index and count ahead of it.
  if (!slot.confirmed) {
    send_to_slot(KeepAlivePacket{static_cast<uint32_t>(client_index),
                                 static_cast<uint32_t>(config_.max_clients)},
                 client_index);
  }
  // Left uninitialised: only the n bytes written are sent, and clearing it
  // for every payload of every client showed in the step's profile.
  std::array<uint8_t, max_packet_bytes> out;
  const size_t n = write_payload_packet(payload, slot.sequence++, config_.protocol_id, slot.send_key, out);
  transmit(slot, std::span<const uint8_t>(out.data(), n));
  return true;
}

void Server::disconnect_client(int client_index) {
  if (!client_connected(client_index)) return;
  for (int i = 0; i < disconnect_packet_count; ++i) send_to_slot(DisconnectPacket{}, client_index);
  reset_slot(client_index, DisconnectCause::ServerClosed);
}

void Server::disconnect_all() {
  for (int i = 0; i < config_.max_clients; ++i) disconnect_client(i);
}

// ---------------------------------------------------------------------------
// time-outs and lookups
// ---------------------------------------------------------------------------

void Server::reset_slot(int index, DisconnectCause cause) {
  Slot& slot = slots_[static_cast<size_t>(index)];
  ServerEvent e;
  e.kind = ServerEvent::Kind::Disconnected;
  e.client_index = index;
  e.client_id = slot.client_id;
  e.address = slot.address;
  e.cause = cause;
  events_.push_back(std::move(e));
  slot_by_address_.erase(slot.address);
  slot_by_id_.erase(slot.client_id);
  slot = Slot{};
}

void Server::check_timeouts() {
  // The server's own time-out, never the token's: tokens are made by anyone
  // holding the shared key, and a negative one would keep a slot forever.
  for (int i = 0; i < config_.max_clients; ++i) {
    const Slot& slot = slots_[static_cast<size_t>(i)];
    if (slot.connected && now_ - slot.last_receive_time >= config_.timeout_seconds) {
      reset_slot(i, DisconnectCause::TimedOut);
    }
  }
  for (Mapping& m : mappings_) {
    if (m.used && !mapping_alive(m)) m.used = false;
  }
}

bool Server::mapping_alive(const Mapping& m) const {
  return m.used && now_ - m.last_access < config_.timeout_seconds &&
         now_ - m.created < config_.timeout_seconds &&
         static_cast<double>(m.expire_timestamp) > now_;
}

Server::Mapping* Server::find_mapping(const Address& a) {
  for (Mapping& m : mappings_) {
    if (m.used && m.address == a) return mapping_alive(m) ? &m : nullptr;
  }
  return nullptr;
}

// Both lookups run for every packet received or sent; a connected slot's
// address and client id are each unique (a response is refused for either
// when it is in use), so each maps to one slot.
int Server::find_slot_by_address(const Address& a) const {
  const auto it = slot_by_address_.find(a);
  return it == slot_by_address_.end() ? -1 : it->second;
}

std::optional<int> Server::find_client(uint64_t client_id) const {
  const auto it = slot_by_id_.find(client_id);
  if (it == slot_by_id_.end()) return std::nullopt;
  return it->second;
}

int Server::free_slot() const {
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i].connected) return static_cast<int>(i);
  }
  return -1;
}

bool Server::client_connected(int client_index) const {
  return client_index >= 0 && client_index < config_.max_clients &&
         slots_[static_cast<size_t>(client_index)].connected;
}

uint64_t Server::client_id(int client_index) const {
  return client_connected(client_index) ? slots_[static_cast<size_t>(client_index)].client_id : 0;
}

Address Server::client_address(int client_index) const {
  return client_connected(client_index) ? slots_[static_cast<size_t>(client_index)].address : Address{};
}

const UserData& Server::client_user_data(int client_index) const {
  static const UserData none{};
  return client_connected(client_index) ? slots_[static_cast<size_t>(client_index)].user_data : none;
}

int Server::connected_count() const {
  return static_cast<int>(std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.connected; }));
}

}  // namespace net::netcode
