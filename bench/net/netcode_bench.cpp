// How many packets the secure connection's server receives, opens and
// answers per second: a server with 24 connected clients over real loopback
// sockets, each client sending one payload per round and the server answering
// each with one of the same size. Also the cost of sealing and opening one
// packet, and of the server's check of one connection request.
#include <benchmark/benchmark.h>

#include <optional>
#include <thread>
#include <vector>

#include "net/netcode_client.hpp"
#include "net/netcode_server.hpp"
#include "net/protocol.hpp"

namespace {

using namespace net;
using namespace net::netcode;

constexpr int client_count = 24;
constexpr double start = 1'700'000'000.0;

Key bench_key() {
  Key k;
  k.fill(0x3C);
  return k;
}

// A server on 127.0.0.1 with 24 clients connected to it.
struct LoopbackRoom {
  std::optional<Server> server;
  std::vector<Client> clients;
  std::vector<int> index_of;  // server slot of each client
  double now = start;

  bool open() {
    auto socket = bind_udp(Address::v4(127, 0, 0, 1, 0));
    if (!socket) return false;
    const Address at = (*socket)->local_address();
    ServerConfig config;
    config.protocol_id = protocol_id;
    config.private_key = bench_key();
    config.public_addresses = {at};
    config.max_clients = client_count;
    auto s = Server::create(std::move(config), std::move(*socket), now);
    if (!s) return false;
    server.emplace(std::move(*s));
    for (int i = 0; i < client_count; ++i) {
      auto cs = bind_udp(Address::v4(127, 0, 0, 1, 0));
      if (!cs) return false;
      clients.emplace_back(std::move(*cs));
      TokenRequest r;
      r.protocol_id = protocol_id;
      r.create_timestamp = static_cast<uint64_t>(now);
      r.expire_seconds = 3600;
      r.client_id = static_cast<uint64_t>(i) + 1;
      r.timeout_seconds = 10;
      r.server_addresses = {at};
      clients.back().connect(make_connect_token(r, bench_key())->write(), now);
    }
    index_of.assign(client_count, -1);
    for (int round = 0; round < 2000; ++round) {
      step_all(0.01);
      while (auto e = server->next_event()) {
        if (e->kind == ServerEvent::Kind::Connected) index_of[e->client_id - 1] = e->client_index;
      }
      bool all = true;
      for (const Client& c : clients) all = all && c.connected();
      if (all && std::find(index_of.begin(), index_of.end(), -1) == index_of.end()) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }

  void step_all(double dt) {
    now += dt;
    for (Client& c : clients) c.update(now);
    server->update(now);
  }
};

void BM_LoopbackServer24(benchmark::State& state) {
  const size_t payload_size = static_cast<size_t>(state.range(0));
  LoopbackRoom room;
  if (!room.open()) {
    state.SkipWithError("loopback clients did not connect");
    return;
  }
  const std::vector<uint8_t> payload(payload_size, 0x5A);
  int64_t answered = 0;
  for (auto _ : state) {
    state.PauseTiming();
    room.now += 0.001;
    for (Client& c : room.clients) c.send_payload(payload);
    state.ResumeTiming();

    // Timed: receive, open, hand out and answer every client's packet.
    room.server->update(room.now);
    while (auto e = room.server->next_event()) {
      if (e->kind != ServerEvent::Kind::Payload) continue;
      room.server->send_payload(e->client_index, e->payload);
      ++answered;
    }

    state.PauseTiming();
    for (Client& c : room.clients) {
      c.update(room.now);
      while (c.receive_payload()) {
      }
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(answered);
  state.counters["answered_per_round"] =
      benchmark::Counter(static_cast<double>(answered) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_LoopbackServer24)->Arg(100)->Arg(1200)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SealPacket(benchmark::State& state) {
  const PayloadPacket packet{std::vector<uint8_t>(static_cast<size_t>(state.range(0)), 1)};
  std::array<uint8_t, max_packet_bytes> out{};
  uint64_t sequence = 0;
  for (auto _ : state) benchmark::DoNotOptimize(write_packet(packet, sequence++, protocol_id, bench_key(), out));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SealPacket)->Arg(100)->Arg(1200);

void BM_OpenPacket(benchmark::State& state) {
  const PayloadPacket packet{std::vector<uint8_t>(static_cast<size_t>(state.range(0)), 1)};
  std::array<uint8_t, max_packet_bytes> out{};
  const size_t n = write_packet(packet, 7, protocol_id, bench_key(), out);
  const std::span<const uint8_t> bytes(out.data(), n);
  const Allowed server = Allowed::server();
  for (auto _ : state) benchmark::DoNotOptimize(read_packet(bytes, protocol_id, bench_key(), server, nullptr));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenPacket)->Arg(100)->Arg(1200);

// Opening the private part of a connect token: the work a server does for
// every genuine request, and the most any request can cost it.
void BM_OpenConnectToken(benchmark::State& state) {
  TokenRequest r;
  r.protocol_id = protocol_id;
  r.create_timestamp = static_cast<uint64_t>(start);
  r.expire_seconds = 3600;
  r.client_id = 1;
  r.timeout_seconds = 10;
  r.server_addresses = {Address::v4(127, 0, 0, 1, 5000)};
  const ConnectToken token = *make_connect_token(r, bench_key());
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        PrivateToken::open(token.private_data, protocol_id, token.expire_timestamp, token.nonce, bench_key()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenConnectToken);

}  // namespace
