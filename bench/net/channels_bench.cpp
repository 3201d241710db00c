// Framing overhead of the channel layer: bytes sent per byte of message, for
// a stream of 20-player snapshots (600-1000 bytes, 30 a second, unreliable)
// and for one 10 kB reliable message. Each is measured twice: the channel
// layer's packets alone, and whole datagrams through Connection and Listener
// (the secure connection's prefix, sequence and tag, its keep-alives and the
// handshake included) over a simulated loss-free link.
//
// Counters: `wire_per_byte` = bytes sent toward the receiver / message bytes;
// `acks_per_byte` = bytes sent back (acknowledgements, keep-alives) / message bytes.
#include <benchmark/benchmark.h>

#include <random>

#include "net/channels.hpp"
#include "net/connection.hpp"
#include "net/listener.hpp"

namespace {

using namespace std::chrono_literals;
using net::Bytes;
using net::Duration;

constexpr Duration step = 16'666'668ns;  // flushes at 60 Hz, as the server does

Bytes snapshot_sized(std::mt19937& rng) {
  Bytes m(600 + rng() % 401);
  for (auto& b : m) b = static_cast<uint8_t>(rng());
  return m;
}

// --- the channel layer alone ---------------------------------------------------

struct LinkPair {
  net::ChannelLink a{net::link_config()}, b{net::link_config()};
  size_t forward = 0, back = 0;

  LinkPair() {
    a.set_connected();
    b.set_connected();
  }
  void step_once() {
    a.update(step);
    b.update(step);
    for (const Bytes& p : a.flush()) {
      forward += p.size();
      b.process(p);
    }
    for (const Bytes& p : b.flush()) {
      back += p.size();
      a.process(p);
    }
    while (b.receive(net::channel_unreliable) || b.receive(net::channel_reliable_ordered)) {
    }
  }
};

void report(benchmark::State& state, size_t forward, size_t back, size_t message_bytes) {
  state.counters["wire_per_byte"] = static_cast<double>(forward) / static_cast<double>(message_bytes);
  state.counters["acks_per_byte"] = static_cast<double>(back) / static_cast<double>(message_bytes);
}

// One iteration: one second of snapshots.
void BM_ChannelsSnapshotStream(benchmark::State& state) {
  LinkPair pair;
  std::mt19937 rng(1);
  size_t message_bytes = 0;
  for (auto _ : state) {
    for (int s = 0; s < 60; ++s) {
      if (s % 2 == 0) {
        Bytes m = snapshot_sized(rng);
        message_bytes += m.size();
        pair.a.send(net::channel_unreliable, std::move(m));
      }
      pair.step_once();
    }
  }
  report(state, pair.forward, pair.back, message_bytes);
}
BENCHMARK(BM_ChannelsSnapshotStream)->Unit(benchmark::kMicrosecond);

// One iteration: one 10 kB reliable message, sent and acknowledged.
void BM_ChannelsReliable10k(benchmark::State& state) {
  LinkPair pair;
  std::mt19937 rng(2);
  Bytes m(10'000);
  for (auto& b : m) b = static_cast<uint8_t>(rng());
  size_t message_bytes = 0;
  for (auto _ : state) {
    pair.a.send(net::channel_reliable_ordered, m);
    message_bytes += m.size();
    pair.step_once();
    pair.step_once();
  }
  report(state, pair.forward, pair.back, message_bytes);
}
BENCHMARK(BM_ChannelsReliable10k)->Unit(benchmark::kMicrosecond);

// --- whole datagrams through Connection and Listener ---------------------------

// Counts the bytes of every datagram a socket sends.
class CountingSocket final : public net::Socket {
 public:
  CountingSocket(std::unique_ptr<net::Socket> inner, size_t& sent) : inner_(std::move(inner)), sent_(sent) {}
  net::Address local_address() const override { return inner_->local_address(); }
  tl::expected<void, std::string> send_to(const net::Address& to, std::span<const uint8_t> bytes) override {
    sent_ += bytes.size();
    return inner_->send_to(to, bytes);
  }
  std::optional<net::Datagram> receive_from(std::span<uint8_t> buffer) override {
    return inner_->receive_from(buffer);
  }

 private:
  std::unique_ptr<net::Socket> inner_;
  size_t& sent_;
};

struct Session {
  net::SimNetwork network{net::LinkSettings{0.02, 0.0, 0.0, 0.0}};
  size_t server_sent = 0, client_sent = 0;
  net::Listener listener;
  net::Connection connection;
  Duration now{};

  static net::Key key() {
    net::Key k{};
    k[0] = 1;
    return k;
  }
  Session()
      : listener(*net::Listener::bind(
            std::make_unique<CountingSocket>(*network.bind(net::Address::v4(0, 0, 0, 0, 5000)), server_sent), 24,
            {}, key(), 1'700'000'000s, std::nullopt)),
        connection(*net::Connection::open(
            net::Address::v4(127, 0, 0, 1, 5000), key(),
            std::make_unique<CountingSocket>(*network.bind(net::Address::v4(0, 0, 0, 0, 0)), client_sent),
            1'700'000'000s, 1)) {
    while (connection.status() != net::Status::Connected) step_once();
  }

  void step_once() {
    now += step;
    network.set_time(std::chrono::duration<double>(now).count());
    listener.update(step);
    while (listener.next_event()) {
    }
    connection.update(step);
    while (connection.status() == net::Status::Connected && !connection.receive<Raw>().empty()) {
    }
    listener.flush();
    connection.flush();
  }

  // Messages that are their bytes, so the count is the message layer's size.
  struct Raw {
    Bytes bytes;
    void encode(wire::Writer& w) const { w.raw(bytes); }
    static Raw decode(wire::Reader& r) {
      const auto all = r.raw(r.remaining());
      return {Bytes(all.begin(), all.end())};
    }
  };
};

template <class Send>
void run_session(benchmark::State& state, Send&& send) {
  Session s;
  const size_t server_start = s.server_sent, client_start = s.client_sent;  // after the handshake
  size_t message_bytes = 0;
  for (auto _ : state) message_bytes += send(s);
  for (int i = 0; i < 30; ++i) s.step_once();  // the last acknowledgements
  report(state, s.server_sent - server_start, s.client_sent - client_start, message_bytes);
}

void BM_WireSnapshotStream(benchmark::State& state) {
  std::mt19937 rng(1);
  run_session(state, [&](Session& s) {
    size_t bytes = 0;
    const uint64_t client = s.connection.client_id();
    for (int i = 0; i < 60; ++i) {
      if (i % 2 == 0) {
        Session::Raw m{snapshot_sized(rng)};
        bytes += m.bytes.size();
        s.listener.send_unreliable(client, m);
      }
      s.step_once();
    }
    return bytes;
  });
}
BENCHMARK(BM_WireSnapshotStream)->Unit(benchmark::kMicrosecond);

void BM_WireReliable10k(benchmark::State& state) {
  std::mt19937 rng(2);
  Session::Raw m{Bytes(10'000)};
  for (auto& b : m.bytes) b = static_cast<uint8_t>(rng());
  run_session(state, [&](Session& s) {
    s.listener.send_reliable(s.connection.client_id(), m);
    for (int i = 0; i < 6; ++i) s.step_once();  // past the 20 ms link both ways
    return m.bytes.size();
  });
}
BENCHMARK(BM_WireReliable10k)->Unit(benchmark::kMicrosecond);

}  // namespace
