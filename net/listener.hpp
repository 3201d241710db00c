#pragma once
// The server's endpoint: one UDP socket, the server end of the secure
// connection with a session per client, and the server end of the channel
// layer with a set of channels per client.
//
// Every step: update(elapsed); take next_event() until none is left;
// receive(id) for each id of clients(); send; flush().

#include <optional>
#include <span>
#include <vector>

#include <tl/expected.hpp>

#include "net/channels.hpp"
#include "net/link.hpp"
#include "net/messages.hpp"
#include "net/netcode_server.hpp"
#include "net/socket.hpp"
#include "net/text_rules.hpp"

namespace net {

// This machine's LAN address: the local address of a UDP socket connected
// (which only picks a route; nothing is sent) toward 192.0.2.1:9. Its port is
// 0. Nothing when there is no route or any step fails.
std::optional<Address> lan_ip();

// The addresses under which a server bound at `bound` accepts connect tokens:
// the bound address, 127.0.0.1 with its port, the LAN address with its port
// (when known), then `configured` in order; an entry equal to the one just
// before it is left out.
std::vector<Address> public_address_list(const Address& bound, const std::optional<Address>& lan,
                                         std::span<const Address> configured);

class Listener {
 public:
  // Binds a UDP socket to `address`, admits at most `max_clients` clients,
  // and accepts tokens sealed with `key` that name an address of the public
  // list. The error carries the platform's text.
  static tl::expected<Listener, std::string> bind(const Address& address, size_t max_clients,
                                                  std::span<const Address> public_addresses, const Key& key);
  // The same over a bound socket, with a given time since 1970 and LAN
  // address (tests run it over a simulated link on simulated time).
  static tl::expected<Listener, std::string> bind(std::unique_ptr<Socket> socket, size_t max_clients,
                                                  std::span<const Address> public_addresses, const Key& key,
                                                  Duration now, const std::optional<Address>& lan);

  // The first public address: the bound one.
  Address addr() const { return addresses_.front(); }
  const std::vector<Address>& addresses() const { return addresses_; }

  // Encode the message and queue it for the client on the channel it travels
  // on (see channel_for); dropped for an id without a connection.
  template <class Msg = ServerMsg>
  void send(uint64_t client, const Msg& message) {
    channels_.send(client, channel_for(message.reliable()), wire::encode(message));
  }
  // A message encoded once for several clients.
  void send_encoded(uint64_t client, Outgoing message) {
    channels_.send(client, channel_for(message.reliable), std::move(message.bytes));
  }
  // The same on a channel of the caller's choice: channel 2 (reliable
  // ordered) or channel 0 (unreliable).
  template <class Msg = ServerMsg>
  void send_reliable(uint64_t client, const Msg& message) {
    channels_.send(client, channel_reliable_ordered, wire::encode(message));
  }
  template <class Msg = ServerMsg>
  void send_unreliable(uint64_t client, const Msg& message) {
    channels_.send(client, channel_unreliable, wire::encode(message));
  }
  // The client's messages since the last call: channel 2, then channel 0;
  // empty for an id without a connection.
  template <class Msg = ClientMsg>
  std::vector<Msg> receive(uint64_t client) {
    ChannelLink* link = channels_.find(client);
    if (link == nullptr) return {};
    return decode_received<Msg>([link](uint8_t channel) { return link->receive(channel); });
  }

  // Advances the channel layer by `elapsed`, then the secure connection:
  // carries out asked-for disconnections, reads every datagram, answers
  // handshakes, hands payloads to each client's channels and applies
  // time-outs. Connection events queue up in channels().
  void update(Duration elapsed);
  // Sends every client's queued messages, within the send allowance each.
  void flush();

  // Connection events in the order they happened.
  std::optional<ConnectionEvent> next_event() { return channels_.next_event(); }
  // Connected client ids, in ascending order.
  std::vector<uint64_t> clients() const { return channels_.clients(); }
  bool is_connected(uint64_t client) const { return channels_.is_connected(client); }
  // Ends a client's connection: carried out by the next update, which queues
  // its Disconnected event with the server's reason.
  void disconnect(uint64_t client) { channels_.disconnect(client); }
  double packet_loss(uint64_t client) const { return channels_.packet_loss(client); }

  // The channel layer itself, for tests of the link.
  ChannelServer& channels() { return channels_; }
  const ChannelServer& channels() const { return channels_; }
  const netcode::Server& transport() const { return transport_; }

 private:
  Listener(netcode::Server transport, std::vector<Address> addresses, Duration now);
  void carry_out_disconnections();
  double seconds() const;

  ChannelServer channels_;
  netcode::Server transport_;
  std::vector<Address> addresses_;
  Duration now_{};  // since 1970, advanced by update
};

}  // namespace net
