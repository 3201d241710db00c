/*
 * Runs the server end of many links over one socket, with the transport holding the secure
 * sessions and the channel layer a link per client. The client id ties the two together: transport
 * events are passed to the channels by id, and the transport's own index is looked up again
 * whenever something goes the other way. update() moves time and payloads upwards, and flush()
 * sends the packets that the channels produce.
 */
#include "net/listener.hpp"

#include <algorithm>

#include "net/protocol.hpp"

namespace net {

std::optional<Address> lan_ip() {
  // A documentation-range address with the discard port: connecting only
  // chooses the route and with it the local address.
  auto local = local_address_toward(Address::v4(192, 0, 2, 1, 9));
  if (!local) return std::nullopt;
  return local->with_port(0);
}

std::vector<Address> public_address_list(const Address& bound, const std::optional<Address>& lan,
                                         std::span<const Address> configured) {
  std::vector<Address> all = {bound, Address::v4(127, 0, 0, 1, bound.port)};
  if (lan) all.push_back(lan->with_port(bound.port));
  all.insert(all.end(), configured.begin(), configured.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

tl::expected<Listener, std::string> Listener::bind(const Address& address, size_t max_clients,
                                                   std::span<const Address> public_addresses, const Key& key) {
  auto socket = bind_udp(address);
  if (!socket) return tl::unexpected(socket.error());
  return bind(std::move(*socket), max_clients, public_addresses, key, base::unix_now(), lan_ip());
}

tl::expected<Listener, std::string> Listener::bind(std::unique_ptr<Socket> socket, size_t max_clients,
                                                   std::span<const Address> public_addresses, const Key& key,
                                                   Duration now, const std::optional<Address>& lan) {
  if (!socket) return tl::unexpected(std::string("no socket"));
  const Address bound = socket->local_address();
  // The bound address heads the public list and lends its port to the loopback and LAN entries, so
  // nothing can be built without it.
  if (bound.family == Address::Family::None) return tl::unexpected(std::string("the socket has no local address"));
  std::vector<Address> addresses = public_address_list(bound, lan, public_addresses);

  netcode::ServerConfig config;
  config.protocol_id = protocol_id;
  config.private_key = key;
  // Copied rather than moved, because the Listener keeps the same list.
  config.public_addresses = addresses;
  // The cap comes before the narrowing to int, which a huge size_t would not survive. It lies one
  // above the limit, so a request that is too large still reaches create() as too large instead of
  // being quietly lowered.
  config.max_clients = static_cast<int>(std::min<size_t>(max_clients, netcode::max_server_clients + 1));
  config.timeout_seconds = connection_timeout_seconds;
  now = std::max(now, Duration::zero());
  auto transport = netcode::Server::create(std::move(config), std::move(socket),
                                           std::chrono::duration<double>(now).count());
  if (!transport) return tl::unexpected(transport.error());
  return Listener(std::move(*transport), std::move(addresses), now);
}

Listener::Listener(netcode::Server transport, std::vector<Address> addresses, Duration now)
    : channels_(link_config()), transport_(std::move(transport)), addresses_(std::move(addresses)), now_(now) {}

double Listener::seconds() const { return std::chrono::duration<double>(now_).count(); }

// Links the channel layer ended (asked for by the server, or failed) leave the
// secure connection with its disconnect packets; their events are queued now.
void Listener::carry_out_disconnections() {
  for (const uint64_t id : channels_.take_disconnections()) {
    if (auto index = transport_.find_client(id)) transport_.disconnect_client(*index);
  }
}

void Listener::update(Duration elapsed) {
  channels_.update(elapsed);
  if (elapsed > Duration::zero()) now_ += elapsed;
  // Disconnections asked for since the last update are carried out first, so their transport
  // events are already waiting for the loop below.
  carry_out_disconnections();

  transport_.update(seconds());
  // Events are taken in the transport's order, so a client's Connected adds its link before its
  // later payloads are processed.
  while (auto e = transport_.next_event()) {
    switch (e->kind) {
      case netcode::ServerEvent::Kind::Connected: channels_.add_connection(e->client_id); break;
      case netcode::ServerEvent::Kind::Payload: channels_.process(e->client_id, e->payload); break;
      // Also the echo of a disconnection carried out above, whose link is
      // already gone: then nothing happens.
      case netcode::ServerEvent::Kind::Disconnected: channels_.remove_connection(e->client_id); break;
    }
  }
  // A second pass catches links that ended while the loop ran, without waiting for the next
  // update.
  carry_out_disconnections();
}

void Listener::flush() {
  for (const uint64_t id : channels_.clients()) {
    const auto index = transport_.find_client(id);
    // Without a session the link is not flushed, and its messages stay queued.
    if (!index) continue;
    for (const Bytes& packet : channels_.find(id)->flush()) transport_.send_payload(*index, packet);
  }
}

}  // namespace net
