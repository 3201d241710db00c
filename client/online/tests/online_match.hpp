#pragma once
// A match run in one process for the client's online tests and benchmarks:
// the real server library over a simulated network, and clients that play it
// as the game does each frame (poll the session, reconcile on snapshots, one
// fixed movement step with the shared rule, record, send every second step,
// flush), all on one simulated clock.

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "client/online/session.hpp"
#include "game/map.hpp"
#include "game/player.hpp"
#include "net/connection.hpp"
#include "net/protocol.hpp"
#include "net/socket.hpp"
#include "server/server.hpp"

namespace online_match {

using namespace std::chrono_literals;

inline constexpr net::Duration tick = 16'666'668ns;
inline constexpr net::Duration epoch = 1'700'000'000s;
inline constexpr float step_seconds = 1.0f / 60.0f;
inline const net::Address server_address = net::Address::v4(127, 0, 0, 1, 5000);

// One client as the game runs it.
struct Player {
  online::Session session;
  player::PlayerState state;
  movement::MovementSettings movement;
  movement::WaterSettings water;
  std::vector<online::Event> events;  // everything the session reported
  bool dropped = false;
  uint64_t steps = 0;
  float largest_correction = 0.0f;  // metres, the biggest jump a reconcile made
};

// The input of the player's step number `step` (from 0).
using Script = std::function<player::MoveInput(uint64_t step)>;

class Match {
 public:
  explicit Match(net::LinkSettings link = {}, uint64_t seed = 1, uint64_t max_players = 20)
      : network(link, seed), key(*net::parse_key(net::default_connect_key)) {
    auto listener = net::Listener::bind(*network.bind(net::Address::v4(0, 0, 0, 0, 5000)), max_players + 4, {},
                                        key, epoch, std::nullopt);
    server::MatchSettings match;
    match.max_players = max_players;
    server = server::Server::over(std::move(*listener), match, {&out, &err});
  }

  online::Session::Clock::time_point clock() const { return online::Session::Clock::time_point(now); }

  // A session opened toward `to` (the server unless told otherwise).
  Player& open(const std::string& name, net::Address to = server_address) {
    auto socket = network.bind(net::Address::v4(0, 0, 0, 0, 0));
    auto connection = net::Connection::open(to, key, std::move(*socket),
                                            epoch + now + net::Duration(players.size()), 1000 + players.size());
    players.push_back(std::make_unique<Player>(
        Player{online::Session::over(std::move(*connection), name, clock()), {}, {}, {}, {}}));
    scripts.push_back([](uint64_t) { return player::MoveInput{}; });
    return *players.back();
  }

  // One server step with every client's frame before it.
  void step() {
    now += tick;
    network.set_time(std::chrono::duration<double>(now).count());
    for (size_t i = 0; i < players.size(); ++i) frame(*players[i], scripts[i]);
    if (server_running) server->step(tick);
  }
  void steps(int n) {
    for (int i = 0; i < n; ++i) step();
  }
  template <class Done>
  bool run_until(Done&& done, int max_steps = 600) {
    for (int i = 0; i < max_steps && !done(); ++i) step();
    return done();
  }

  // The server's record of a player, by the session's id.
  const server::Player* on_server(const Player& p) const {
    if (!p.session.id) return nullptr;
    const auto it = server->players().find(*p.session.id);
    return it == server->players().end() ? nullptr : &it->second;
  }

  net::SimNetwork network;
  net::Key key;
  net::Duration now{};
  std::ostringstream out, err;
  std::unique_ptr<server::Server> server;
  bool server_running = true;
  map::World world = map::test_world();
  std::vector<std::unique_ptr<Player>> players;
  std::vector<Script> scripts;

 private:
  void frame(Player& p, const Script& script) {
    if (p.dropped) return;
    for (online::Event& e : p.session.poll(tick, clock())) {
      if (const auto* w = std::get_if<online::Event::Welcome>(&e.value)) {
        p.state = w->state;
        p.movement = w->movement;
        p.water = w->water;
      } else if (const auto* s = std::get_if<online::Event::Settings>(&e.value)) {
        p.movement = s->movement;
        p.water = s->water;
      } else if (const auto* s = std::get_if<online::Event::Snapshot>(&e.value)) {
        if (auto fixed = p.session.prediction.reconcile(s->ack, s->state, p.movement, p.water, world, step_seconds)) {
          p.largest_correction = std::max(p.largest_correction, glm::distance(fixed->position, p.state.position));
          p.state = *fixed;
        }
      } else if (std::holds_alternative<online::Event::Dropped>(e.value)) {
        p.dropped = true;
      }
      p.events.push_back(std::move(e));
    }
    if (p.dropped) return;
    if (p.session.welcomed()) {
      const player::MoveInput input = script(p.steps++);
      p.state = player::step(p.state, input, p.movement, p.water, world, step_seconds);
      if (p.session.prediction.record(input, p.state) % 2 == 0) p.session.send_inputs();
    }
    p.session.flush();
  }
};

template <class T>
std::vector<T> all(const Player& p) {
  std::vector<T> out;
  for (const auto& e : p.events) {
    if (const auto* v = std::get_if<T>(&e.value)) out.push_back(*v);
  }
  return out;
}

// A walk that keeps changing: runs, turns, strafes, jumps and stops, so the
// prediction meets every kind of step.
inline player::MoveInput wandering(uint64_t step) {
  player::MoveInput in;
  const uint64_t phase = (step / 90) % 6;
  in.keys.forward = phase == 0 || phase == 1 || phase == 3;
  in.keys.left = phase == 1 || phase == 4;
  in.keys.back = phase == 4;
  in.keys.right = phase == 5;
  in.jump = step % 150 == 40;
  in.yaw = static_cast<float>(step % 720) * 0.0087f;
  return in;
}

}  // namespace online_match
