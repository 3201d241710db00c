/*
 * Keeps recent inputs with their predicted states, and plays back other players from buffered
 * snapshots. record fills the history, to_send reads its tail, and reconcile drops what the server
 * has acknowledged and replays the rest on a mismatch. On the other side push fills the buffer,
 * advance moves the playback clock and sample blends the two snapshots around it; sample gives
 * nothing until advance has run with a snapshot buffered.
 */
#include "client/online/prediction.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <glm/geometric.hpp>

#include "game/player.hpp"

namespace online {

// ---------------------------------------------------------------------------
// Prediction
// ---------------------------------------------------------------------------

uint32_t Prediction::record(const player::MoveInput& input, const player::PlayerState& state) {
  ++seq_;
  history_.push_back(Entry{seq_, input, state});
  while (history_.size() > capacity) history_.pop_front();
  return seq_;
}

std::pair<uint32_t, std::vector<player::MoveInput>> Prediction::to_send() const {
  const size_t n = std::min(send_count, history_.size());
  std::pair<uint32_t, std::vector<player::MoveInput>> out;
  if (n == 0) return out;
  out.second.reserve(n);
  // Numbers are consecutive, so the first one identifies the rest: with 1 to 20 recorded, 9 to 20
  // go out and the number is 9.
  const auto first = history_.end() - static_cast<std::ptrdiff_t>(n);
  out.first = first->seq;
  for (auto it = first; it != history_.end(); ++it) out.second.push_back(it->input);
  return out;
}

bool Prediction::agrees(const player::PlayerState& predicted, const player::PlayerState& server) {
  return glm::distance(predicted.position, server.position) < 0.001f &&
         glm::length(predicted.velocity - server.velocity) < 0.01f &&
         predicted.climb.has_value() == server.climb.has_value() &&
         predicted.swimming == server.swimming;
}

std::optional<player::PlayerState> Prediction::reconcile(uint32_t ack, const player::PlayerState& server,
                                                         const movement::MovementSettings& movement,
                                                         const movement::WaterSettings& water,
                                                         const map::World& world, float dt) {
  while (!history_.empty() && history_.front().seq < ack) history_.pop_front();
  // A newer front means this input was already settled or dropped, so no prediction is left to
  // compare.
  if (history_.empty() || history_.front().seq > ack) return std::nullopt;

  const player::PlayerState predicted = history_.front().state;
  history_.pop_front();
  if (agrees(predicted, server)) return std::nullopt;

  ++corrections_;
  player::PlayerState s = server;
  // Each replayed state replaces the old prediction, so the next acknowledgement is compared with
  // corrected values. With 5 to 8 held and 6 acknowledged, 7 and 8 are replayed.
  for (Entry& e : history_) {
    s = player::step(s, e.input, movement, water, world, dt);
    e.state = s;
  }
  return s;
}

// ---------------------------------------------------------------------------
// Remotes
// ---------------------------------------------------------------------------

bool Remotes::push(uint32_t tick, std::vector<net::RemotePlayer> players) {
  // Ticks must rise strictly: sample searches them in order and divides by their difference.
  if (!buffer_.empty() && buffer_.back().tick >= tick) return false;
  buffer_.push_back(Entry{tick, std::move(players)});
  while (buffer_.size() > capacity) buffer_.pop_front();
  return true;
}

void Remotes::advance(float dt) {
  if (buffer_.empty()) return;
  const float newest = static_cast<float>(buffer_.back().tick);
  const float goal = newest - delay_ticks;
  // NaN (a clock gone bad) fails the first test and snaps back to the goal.
  if (!(started_ && std::abs(goal - clock_) < snap_ticks)) clock_ = goal;
  started_ = true;
  // Half a tick behind the goal gives a rate of 1.05; from one tick off, the rate stays at 0.9 or
  // 1.1.
  const float rate = 1.0f + std::clamp((goal - clock_) * 0.1f, -0.1f, 0.1f);
  clock_ = std::min(clock_ + dt * ticks_per_second * rate, newest);
}

namespace {

// The shorter turn from `from` to `to`, in (−π, π].
float yaw_delta(float from, float to) {
  constexpr float pi = std::numbers::pi_v<float>;
  float d = std::fmod(to - from + pi, 2.0f * pi);
  // fmod keeps the dividend's sign. From 3 to -3 it gives -2.858, raised here to 3.425, so the
  // turn is 0.283 and not -6.
  if (d < 0.0f) d += 2.0f * pi;
  return d - pi;
}

}  // namespace

std::vector<net::RemotePlayer> Remotes::sample() const {
  if (!started_ || buffer_.empty()) return {};
  // The newest entry at or before the clock.
  auto after = std::upper_bound(buffer_.begin(), buffer_.end(), clock_, [](float clock, const Entry& e) {
    return clock < static_cast<float>(e.tick);
  });
  if (after == buffer_.begin()) return buffer_.front().players;
  if (after == buffer_.end()) return buffer_.back().players;
  const Entry& a = *(after - 1);
  const Entry& b = *after;
  const float span = static_cast<float>(b.tick - a.tick);
  const float t = std::clamp((clock_ - static_cast<float>(a.tick)) / span, 0.0f, 1.0f);

  // Starting from the later snapshot drops players who have left and keeps its values for all but
  // feet and yaw.
  std::vector<net::RemotePlayer> out = b.players;
  // Both lists normally come in id order, so the search for each player in A
  // starts just after the previous match and is one look in the usual case.
  const std::vector<net::RemotePlayer>& before = a.players;
  size_t from = 0;
  for (net::RemotePlayer& p : out) {
    const net::RemotePlayer* q = nullptr;
    for (size_t k = 0; k < before.size(); ++k) {
      const size_t i = (from + k) % before.size();
      if (before[i].id == p.id) {
        q = &before[i];
        from = i + 1;
        break;
      }
    }
    // A player new in the later snapshot, or one that jumped, stays at its later position; the
    // negated test also catches NaN.
    if (q == nullptr || !(glm::distance(q->feet, p.feet) < teleport_distance)) continue;
    p.feet = q->feet * (1.0f - t) + p.feet * t;
    p.yaw = q->yaw + t * yaw_delta(q->yaw, p.yaw);
  }
  return out;
}

}  // namespace online
