#pragma once
// The client's link to one server: its own UDP socket, the client end of the
// secure connection and the client end of the channel layer over it.
//
// Every frame: update(elapsed), then read status(); while connected,
// receive(); later in the frame flush(). Leaving: close().

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <tl/expected.hpp>

#include "base/platform.hpp"
#include "base/wire.hpp"
#include "net/channels.hpp"
#include "net/link.hpp"
#include "net/messages.hpp"
#include "net/netcode_client.hpp"
#include "net/socket.hpp"
#include "net/text_rules.hpp"

namespace net {

// The id a client puts into its connect token and the server uses as its
// player id: (seconds since 1970 × 10^9 + nanoseconds) XOR (process id × 2^32),
// wrapping in 64 bits.
uint64_t make_client_id(Duration since_1970, uint32_t process_id);

// The address a client socket binds to for reaching `server`: "[::]:0" for an
// IPv6 server, else "0.0.0.0:0".
Address client_bind_address(const Address& server);

class Connection {
 public:
  // Binds a new UDP socket (see client_bind_address), makes a connect token
  // for `server` from the shared key and starts connecting. The error carries
  // the platform's or the token's text.
  static tl::expected<Connection, std::string> open(const Address& server, const Key& key);
  // The same over a given socket with a given time since 1970 and process id
  // (tests run it over a simulated link on simulated time, with fixed ids).
  static tl::expected<Connection, std::string> open(const Address& server, const Key& key,
                                                    std::unique_ptr<Socket> socket, Duration now,
                                                    uint32_t process = base::platform::process_id());

  // Encode the message and queue it on the channel it travels on (see
  // channel_for). Dropped once disconnected. The client sends ClientMsg and
  // receives ServerMsg; any record with the same encode and decode shape
  // travels the same way.
  template <class Msg = ClientMsg>
  void send(const Msg& message) {
    queue(channel_for(message.reliable()), wire::encode(message));
  }
  // The same on a channel of the caller's choice: channel 2 (reliable
  // ordered) or channel 0 (unreliable).
  template <class Msg = ClientMsg>
  void send_reliable(const Msg& message) {
    queue(channel_reliable_ordered, wire::encode(message));
  }
  template <class Msg = ClientMsg>
  void send_unreliable(const Msg& message) {
    queue(channel_unreliable, wire::encode(message));
  }
  // Every message that arrived since the last call: channel 2, then channel 0.
  template <class Msg = ServerMsg>
  std::vector<Msg> receive() {
    return decode_received<Msg>([this](uint8_t channel) { return channels_.receive(channel); });
  }

  // Advances the channel layer by `elapsed`, then the secure connection:
  // reads arrived datagrams, completes the handshake, hands payloads to the
  // channels and applies the 10 s time-out.
  void update(Duration elapsed);
  // Sends the queued messages within the send allowance.
  void flush();
  // Ends the secure connection, sending its disconnect packets at once.
  void close();

  double packet_loss() const { return channels_.packet_loss(); }
  // Seconds; 0 until the server has acknowledged a packet.
  double round_trip() const { return channels_.round_trip(); }
  Status status() const { return channels_.status(); }

  const ChannelLink& channels() const { return channels_; }
  const netcode::Client& transport() const { return transport_; }
  const Address& server() const { return server_; }
  uint64_t client_id() const { return client_id_; }

 private:
  Connection(netcode::Client transport, const Address& server, uint64_t client_id, Duration now);
  void queue(uint8_t channel, Bytes message);
  double seconds() const;

  ChannelLink channels_;
  netcode::Client transport_;
  Address server_;
  uint64_t client_id_ = 0;
  Duration now_{};  // since 1970, advanced by update
};

}  // namespace net
