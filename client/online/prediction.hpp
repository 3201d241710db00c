#pragma once
// Keeping movement smooth while the server stays authoritative.
//
// Prediction: the own player's recent inputs, each with the state the shared
// movement step predicted after it. The server acknowledges inputs by number
// in its snapshots; when its state for an acknowledged input differs from the
// prediction, the newer inputs are replayed from the server's state through
// the same `player::step` the server runs, so the client never holds a second
// copy of the rule.
//
// Remotes: the other players as the snapshots list them, played back a few
// snapshot ticks behind the newest one and interpolated, so that late and
// lost snapshots do not make them jump.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "game/map.hpp"
#include "game/movement.hpp"
#include "game/player_state.hpp"
#include "net/messages.hpp"

namespace online {

class Prediction {
 public:
  static constexpr size_t capacity = 240;
  // Inputs per ClientMsg::Inputs: each input is resent until it has gone out
  // in six messages, which rides out a burst of lost packets.
  static constexpr size_t send_count = 12;

  struct Entry {
    uint32_t seq = 0;
    player::MoveInput input;
    player::PlayerState state;  // predicted after the input
  };

  // Appends the input and the state predicted after it under the next
  // sequence number (the first is 1) and returns that number.
  uint32_t record(const player::MoveInput& input, const player::PlayerState& state);

  // The newest inputs to send, oldest first, with the number of the first.
  // An empty list when nothing is recorded.
  std::pair<uint32_t, std::vector<player::MoveInput>> to_send() const;

  // Compares the server's state after input `ack` with the prediction and,
  // on a mismatch, replays every newer input from it; returns the corrected
  // newest state, or none when nothing needed correcting. Inputs up to `ack`
  // are forgotten either way.
  std::optional<player::PlayerState> reconcile(uint32_t ack, const player::PlayerState& server,
                                               const movement::MovementSettings& movement,
                                               const movement::WaterSettings& water,
                                               const map::World& world, float dt);

  // Whether a prediction matches the server closely enough to leave alone.
  static bool agrees(const player::PlayerState& predicted, const player::PlayerState& server);

  const std::deque<Entry>& history() const { return history_; }
  uint32_t seq() const { return seq_; }
  uint32_t corrections() const { return corrections_; }

 private:
  std::deque<Entry> history_;
  uint32_t seq_ = 0;
  uint32_t corrections_ = 0;
};

class Remotes {
 public:
  static constexpr size_t capacity = 32;
  // Playback runs this many snapshot ticks behind the newest snapshot.
  static constexpr float delay_ticks = 3.0f;
  static constexpr float ticks_per_second = 30.0f;
  // Farther than this from its goal, the playback clock jumps instead of
  // drifting back at a tenth of extra or less speed.
  static constexpr float snap_ticks = 10.0f;
  // A player that moved this far between two snapshots is not interpolated.
  static constexpr float teleport_distance = 5.0f;

  struct Entry {
    uint32_t tick = 0;
    std::vector<net::RemotePlayer> players;
  };

  // Buffers a snapshot's players when its tick is newer than every buffered
  // one (an older or repeated snapshot is dropped: false), keeping the newest
  // 32.
  bool push(uint32_t tick, std::vector<net::RemotePlayer> players);

  // Moves the playback clock by `dt` seconds.
  void advance(float dt);

  // The other players at the playback clock.
  std::vector<net::RemotePlayer> sample() const;

  const std::deque<Entry>& buffer() const { return buffer_; }
  bool started() const { return started_; }
  float clock() const { return clock_; }

 private:
  std::deque<Entry> buffer_;
  bool started_ = false;
  float clock_ = 0.0f;
};

}  // namespace online
