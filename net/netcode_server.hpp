#pragma once
// The server end of the secure connection: answers connection requests that
// carry a valid connect token, admits up to `max_clients` clients into slots,
// carries their payload packets and keeps them alive.
//
// Usage, once per step:
//   server.update(now);                          // reads datagrams, answers, times out
//   while (auto e = server.next_event()) ...;    // connects, payloads, disconnects, in order
//   server.send_payload(index, bytes);
// `now` is seconds since 1970 (base::unix_now); it must not go back.
//
// Safety: every client holds the connect key, so anyone can make a valid
// token. A token's own time-out is never used: the server times clients and
// pending handshakes out after its own `timeout_seconds`.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "net/netcode_packet.hpp"
#include "net/netcode_replay.hpp"
#include "net/netcode_token.hpp"
#include "net/socket.hpp"

namespace net::netcode {

inline constexpr int max_server_clients = 1024;

struct ServerConfig {
  uint64_t protocol_id = 0;
  // The connect key tokens are sealed with; always from the caller.
  Key private_key{};
  // The addresses clients may name in their tokens; a request whose token
  // names none of them is ignored.
  std::vector<Address> public_addresses;
  int max_clients = 1;                // 1 to max_server_clients
  double timeout_seconds = 10.0;      // silence after which a client or pending handshake ends
  double keep_alive_interval = 0.1;   // keep-alive to a client that got no other packet this long
};

// Why a slot was emptied.
enum class DisconnectCause : uint8_t {
  TimedOut,        // nothing received for timeout_seconds
  ClientClosed,    // the client's disconnect packet arrived
  ServerClosed,    // disconnect_client / disconnect_all was called
};

struct ServerEvent {
  enum class Kind : uint8_t { Connected, Payload, Disconnected };
  Kind kind = Kind::Connected;
  int client_index = -1;
  uint64_t client_id = 0;
  Address address;
  DisconnectCause cause = DisconnectCause::TimedOut;  // Disconnected only
  std::vector<uint8_t> payload;                       // Payload only
};

class Server {
 public:
  // Fails for max_clients outside 1-max_server_clients, no public address, a
  // time-out that is not a positive finite number, or a null socket.
  static tl::expected<Server, std::string> create(ServerConfig config,
                                                  std::unique_ptr<Socket> socket, double now);

  // Reads every waiting datagram and answers it, sends keep-alives as due,
  // and times out silent clients and stale handshakes. Events queue up.
  void update(double now);

  // The next event, in the order things happened. A slot's events run
  // Connected, Payload..., Disconnected; after Disconnected nothing more
  // comes for that client id. Payload events wait in a bounded queue
  // (`receive_queue_limit` per client; the excess is dropped).
  std::optional<ServerEvent> next_event();

  // Sends one payload packet (1 to 1200 bytes) to a connected client; false
  // otherwise. Until the client proves it has the keep-alive (by sending
  // anything), each payload is preceded by one.
  bool send_payload(int client_index, std::span<const uint8_t> payload);

  // Sends the redundant disconnect packets at once, empties the slot and
  // queues a Disconnected event (ServerClosed). Ignored for an empty slot.
  void disconnect_client(int client_index);
  void disconnect_all();

  bool client_connected(int client_index) const;
  uint64_t client_id(int client_index) const;
  Address client_address(int client_index) const;
  const UserData& client_user_data(int client_index) const;
  std::optional<int> find_client(uint64_t client_id) const;
  int connected_count() const;
  int max_clients() const { return config_.max_clients; }
  Address local_address() const { return socket_->local_address(); }
  const ServerConfig& config() const { return config_; }

  Server(Server&&) noexcept = default;
  Server& operator=(Server&&) noexcept = default;

 private:
  // A connected client.
  struct Slot {
    bool connected = false;
    bool confirmed = false;  // the client has shown it got its keep-alive
    uint64_t client_id = 0;
    Address address;
    Key send_key{};     // server to client
    Key receive_key{};  // client to server
    UserData user_data{};
    uint64_t sequence = 0;
    double last_send_time = 0.0;
    double last_receive_time = 0.0;
    size_t queued_payloads = 0;
    ReplayProtection replay;
  };
  // An address that sent a valid request and is in the handshake: the keys
  // its packets are opened and sealed with.
  struct Mapping {
    bool used = false;
    Address address;
    Key send_key{};
    Key receive_key{};
    double created = 0.0;
    double last_access = 0.0;
    uint64_t expire_timestamp = 0;
  };
  // A connect token seen in a request (by its tag) and the address it came
  // from, so one token serves one address only.
  struct TokenUse {
    std::array<uint8_t, mac_bytes> mac{};
    Address address;
    double time = -1.0;  // negative: empty entry
  };
  Server(ServerConfig config, std::unique_ptr<Socket> socket, double now);

  void process(std::span<const uint8_t> bytes, const Address& from);
  void process_request(std::span<const uint8_t> bytes, const Address& from);
  void process_response(const ResponsePacket& packet, Mapping& mapping, const Address& from);
  void process_connected(ReadPacket& read, int index);
  void send_to_address(const Packet& packet, const Address& to, const Key& key);
  void send_to_slot(const Packet& packet, int index);
  void transmit(Slot& slot, std::span<const uint8_t> bytes);
  void reset_slot(int index, DisconnectCause cause);
  void check_timeouts();
  void send_keep_alives();
  int find_slot_by_address(const Address& a) const;
  Mapping* find_mapping(const Address& a);
  bool mapping_alive(const Mapping& m) const;
  int free_slot() const;

  ServerConfig config_;
  std::unique_ptr<Socket> socket_;
  double now_ = 0.0;
  Key challenge_key_{};           // drawn at start; challenge tokens never outlive the server
  uint64_t challenge_sequence_ = 0;
  uint64_t handshake_sequence_ = 0;  // packets sent before a slot exists; see netcode_server.cpp
  std::vector<Slot> slots_;
  // The connected slots by address and by client id.
  std::unordered_map<Address, int, AddressHash> slot_by_address_;
  std::unordered_map<uint64_t, int> slot_by_id_;
  std::vector<Mapping> mappings_;
  std::vector<TokenUse> token_uses_;
  std::deque<ServerEvent> events_;
};

}  // namespace net::netcode
