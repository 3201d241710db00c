#pragma once
// A match of bots (tools/bot.hpp) against the real server in one process:
// the server over a listener on a simulated network, or on real UDP sockets
// on loopback, each bot over its own real Connection, everything on one
// simulated clock advanced a 1/60 s step at a time. Shared by the server
// benchmark and the server's tests.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/step_loop.hpp"
#include "net/connection.hpp"
#include "net/listener.hpp"
#include "net/protocol.hpp"
#include "net/socket.hpp"
#include "server/server.hpp"
#include "tools/bot.hpp"

namespace bots {

// Where the match's datagrams travel.
enum class Wire {
  Simulated,  // a lossless in-process network: no system calls
  Loopback,   // real UDP sockets on 127.0.0.1, as a server's are
};

class BotMatch {
 public:
  static constexpr net::Duration tick{base::step_period_ns};

  // Throws std::runtime_error when a loopback socket can't be opened.
  explicit BotMatch(size_t players, Wire wire = Wire::Simulated) : null_(nullptr) {
    using namespace std::chrono_literals;
    constexpr net::Duration epoch = 1'700'000'000s;
    key_ = *net::parse_key(net::default_connect_key);
    auto bind = [&](uint16_t port) {
      auto socket = wire == Wire::Simulated ? network_.bind(net::Address::v4(0, 0, 0, 0, port))
                                            : net::bind_udp(net::Address::v4(127, 0, 0, 1, port));
      if (!socket) throw std::runtime_error(fmt::format("can't bind a UDP socket: {}", socket.error()));
      return std::move(*socket);
    };
    const uint16_t server_port = wire == Wire::Simulated ? 5000 : 0;
    auto listener = net::Listener::bind(bind(server_port), players + 4, {}, key_, epoch, std::nullopt);
    const net::Address server_address = wire == Wire::Simulated ? net::Address::v4(127, 0, 0, 1, 5000)
                                                                : listener->addr();
    server::MatchSettings match;
    match.max_players = players;
    server_ = server::Server::over(std::move(*listener), match, {&null_, &null_});
    for (size_t i = 0; i < players; ++i) {
      auto socket = std::make_unique<CountingSocket>(bind(0), received_);
      // Distinct opening times give distinct client ids.
      auto conn = *net::Connection::open(server_address, key_, std::move(socket), epoch + now_ + net::Duration(i));
      clients_.push_back(std::make_unique<Client>(
          Client{std::move(conn), Bot(fmt::format("Bot {}", i), static_cast<uint32_t>(i + 1))}));
    }
  }

  // Advances the clock by one step and runs every bot's frame: it reads what
  // arrived, says hello once connected, sends its frame's messages, flushes.
  // The server's step is the caller's (see step).
  void clients_frame() {
    now_ += tick;
    network_.set_time(std::chrono::duration<double>(now_).count());
    for (auto& c : clients_) {
      c->conn.update(tick);
      if (c->conn.status() == net::Status::Connected && !c->greeted) {
        c->conn.send(c->bot.hello());
        c->greeted = true;
      }
      for (const auto& m : c->conn.receive()) c->bot.take(m);
      for (const auto& m : c->bot.frame()) c->conn.send(m);
      c->conn.flush();
    }
  }
  void step() {
    clients_frame();
    server_->step(tick);
  }

  // Steps until every bot is welcomed, at most `max_steps`; whether they are.
  bool join_all(int max_steps = 600) {
    for (int i = 0; i < max_steps && !all_joined(); ++i) step();
    return all_joined();
  }
  bool all_joined() const {
    return std::all_of(clients_.begin(), clients_.end(), [](const auto& c) { return c->bot.joined(); });
  }
  size_t players() const { return server_->players().size(); }

  // What the server's links hold of the packets they sent, summed over the
  // links, with the most pending records one link holds.
  struct LinkRecords {
    size_t links = 0;
    size_t pending = 0;
    size_t most_pending = 0;
    size_t lost = 0;
    size_t bytes = 0;
  };
  LinkRecords server_link_records() const {
    LinkRecords r;
    const net::ChannelServer& channels = server_->listener().channels();
    for (const uint64_t id : channels.clients()) {
      const net::ChannelLink::SentRecords held = channels.find(id)->sent_records();
      ++r.links;
      r.pending += held.pending;
      r.most_pending = std::max(r.most_pending, held.pending);
      r.lost += held.lost;
      r.bytes += held.bytes;
    }
    return r;
  }
  // Bytes of datagrams (UDP payloads) every bot has received, summed.
  uint64_t received_bytes() const { return *received_; }

  server::Server& server() { return *server_; }
  net::SimNetwork& network() { return network_; }

 private:
  struct Client {
    net::Connection conn;
    Bot bot;
    bool greeted = false;
  };

  // A bot's socket, counting the bytes that reach it.
  class CountingSocket final : public net::Socket {
   public:
    CountingSocket(std::unique_ptr<net::Socket> inner, std::shared_ptr<uint64_t> received)
        : inner_(std::move(inner)), received_(std::move(received)) {}
    net::Address local_address() const override { return inner_->local_address(); }
    tl::expected<void, std::string> send_to(const net::Address& to, std::span<const uint8_t> bytes) override {
      return inner_->send_to(to, bytes);
    }
    std::optional<net::Datagram> receive_from(std::span<uint8_t> buffer) override {
      std::optional<net::Datagram> d = inner_->receive_from(buffer);
      if (d) *received_ += d->size;
      return d;
    }

   private:
    std::unique_ptr<net::Socket> inner_;
    std::shared_ptr<uint64_t> received_;
  };

  std::ostream null_;  // discards the log
  std::shared_ptr<uint64_t> received_ = std::make_shared<uint64_t>(0);
  net::SimNetwork network_;
  net::Key key_{};
  net::Duration now_{};
  std::unique_ptr<server::Server> server_;
  std::vector<std::unique_ptr<Client>> clients_;
};

}  // namespace bots
