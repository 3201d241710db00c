#pragma once
// A simulated player for load runs: it joins, walks in a direction that
// changes now and then, jumps, picks a target among the others, switches its
// auto attack on, casts, and chats and pings a little. It only decides what to
// send each 1/60 s frame and takes in what arrives; the caller owns the link.
// Shared by the server benchmark (simulated link) and the load tool (UDP).

#include <cstdint>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "net/messages.hpp"
#include "net/protocol.hpp"

namespace bots {

class Bot {
 public:
  Bot(std::string name, uint32_t seed) : name_(std::move(name)), rng_(seed) {}

  net::ClientMsg hello() const { return {net::ClientMsg::Hello{name_, net::game_version}}; }

  void take(const net::ServerMsg& msg) {
    if (const auto* w = std::get_if<net::ServerMsg::Welcome>(&msg.value)) {
      id_ = w->id;
    } else if (std::holds_alternative<net::ServerMsg::Refused>(msg.value)) {
      refused_ = true;
    } else if (const auto* r = std::get_if<net::ServerMsg::Roster>(&msg.value)) {
      others_.clear();
      for (const auto& p : r->players) {
        if (!id_ || p.id != *id_) others_.push_back(p.id);
      }
    } else if (std::holds_alternative<net::ServerMsg::Snapshot>(msg.value)) {
      ++snapshots_;
    }
  }

  bool joined() const { return id_.has_value(); }
  bool refused() const { return refused_; }
  uint64_t snapshots() const { return snapshots_; }

  // What to send in one frame, in order. Nothing until welcomed.
  std::vector<net::ClientMsg> frame() {
    std::vector<net::ClientMsg> out;
    if (!joined()) return out;
    ++frame_;
    if (frame_ == 1) out.push_back({net::ClientMsg::AutoAttack{true}});
    if (frame_ >= next_turn_) turn();

    player::MoveInput in = walk_;
    in.jump = chance(100);
    inputs_.push_back(in);
    if (inputs_.size() > max_inputs_sent) inputs_.erase(inputs_.begin());
    const uint32_t newest = frame_;  // one input per frame, numbered from 1

    if (chance(120) && !others_.empty()) {
      target_ = others_[pick(others_.size())];
      out.push_back({net::ClientMsg::Target{target_}});
    }
    if (chance(90)) {
      const auto slot = static_cast<uint8_t>(pick(3));
      out.push_back({net::ClientMsg::Cast{slot, target_, newest + 1, std::nullopt}});
    }
    if (chance(600)) {
      const auto channel = chance(2) ? net::Channel::All : net::Channel::Team;
      out.push_back({net::ClientMsg::Chat{channel, "gg from " + name_}});
    }
    if (chance(300)) {
      out.push_back({net::ClientMsg::Ping{net::PingKind::Info,
                                          glm::vec3(spread(20.0f), 0.0f, spread(20.0f))}});
    }
    // The newest inputs go out on every second frame, as a client sends them.
    if (frame_ % 2 == 0) {
      const auto count = static_cast<uint32_t>(inputs_.size());
      out.push_back({net::ClientMsg::Inputs{newest - count + 1, inputs_}});
    }
    return out;
  }

 private:
  static constexpr size_t max_inputs_sent = 12;

  bool chance(uint32_t one_in) { return pick(one_in) == 0; }
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  float spread(float r) { return std::uniform_real_distribution<float>(-r, r)(rng_); }

  // A new heading and keys every one to two seconds; now and then a pause.
  void turn() {
    next_turn_ = frame_ + 60 + static_cast<uint32_t>(pick(60));
    walk_ = {};
    walk_.yaw = spread(std::numbers::pi_v<float>);
    if (chance(10)) return;
    walk_.keys.forward = !chance(5);
    walk_.keys.back = !walk_.keys.forward;
    walk_.keys.left = chance(4);
    walk_.keys.right = !walk_.keys.left && chance(3);
  }

  std::string name_;
  std::mt19937 rng_;
  std::optional<uint64_t> id_;
  bool refused_ = false;
  uint64_t snapshots_ = 0;
  std::vector<uint64_t> others_;
  std::optional<uint64_t> target_;
  uint32_t frame_ = 0;
  uint32_t next_turn_ = 0;
  player::MoveInput walk_;
  std::vector<player::MoveInput> inputs_;
};

}  // namespace bots
