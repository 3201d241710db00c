/*
 * Turns arriving pings into flags, chat lines and a decision on the sound. An arriving ping first
 * goes to the board, which merges it into the sender's live flag, starts a burst or counts up the
 * running one. That outcome then decides whether the chat gains a line, rewrites one or stays as
 * it is. Drawing code reads the board separately, asking for the live flags and a ground ring for
 * each.
 */
#include "client/fight/pings.hpp"

#include <algorithm>
#include <compare>

#include <fmt/format.h>
#include <glm/geometric.hpp>

#include "base/decimal.hpp"

namespace pings {

Added Board::add(uint64_t id, net::PingKind kind, glm::vec3 pos, float now) {
  Sender& s = senders[id];
  // A merge keeps `created` and leaves the burst and sound clocks alone, so the ring does not pop
  // in again and the chat stays quiet.
  if (s.kind && *s.kind == kind && now - s.refreshed < flag_seconds &&
      glm::distance(s.pos, pos) <= merge_distance) {
    s.pos = pos;
    s.refreshed = now;
    return {Added::Merged, s.count, false};
  }
  s.pos = pos;
  s.created = now;
  s.refreshed = now;
  s.kind = kind;

  Added out;
  if (!s.last_sound || now - *s.last_sound >= sound_spacing) {
    s.last_sound = now;
    out.sound = true;
  }
  // The window runs from the burst's first ping and repeats do not extend it: unmerged pings at 0,
  // 2 and 4 s give a new burst, a repeat counted 2, then a new burst.
  if (!s.burst_start || now - *s.burst_start >= burst_seconds) {
    s.burst_start = now;
    s.count = 1;
    out.outcome = Added::NewBurst;
  } else {
    ++s.count;
    out.outcome = Added::Repeat;
  }
  out.count = s.count;
  return out;
}

std::vector<std::pair<uint64_t, Flag>> Board::active(float now) const {
  std::vector<std::pair<uint64_t, Flag>> out;
  for (const auto& [id, s] : senders) {
    if (s.kind && now - s.refreshed < flag_seconds) {
      out.push_back({id, Flag{s.pos, s.created, s.refreshed, *s.kind}});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return std::strong_order(a.second.created, b.second.created) < 0;
  });
  return out;
}

engine::GroundRing ground_ring(const Flag& flag, float now) {
  const float t = std::clamp((now - flag.created) / 0.6f, 0.0f, 1.0f);
  const glm::vec3 color = flag.kind == net::PingKind::Warning
                              ? glm::vec3(255.0f, 106.0f, 61.0f) / 255.0f
                              : glm::vec3(76.0f, 141.0f, 255.0f) / 255.0f;
  // A flag refreshed 9.75 s ago has 0.25 s left, which gives an alpha of 0.5.
  const float alpha = std::clamp((flag.refreshed - now + flag_seconds) * 2.0f, 0.0f, 1.0f);
  return {flag.pos, ((1.0f - t) * 0.6f + 1.0f) * 1.5f, color, alpha};
}

std::string ping_text(net::PingKind kind, float distance) {
  const std::string metres = base::fixed(distance, 0);
  return kind == net::PingKind::Warning ? fmt::format("⚠ Warning, {} m away", metres)
                                        : fmt::format("Info here, {} m away", metres);
}

bool arrive(Board& board, chat::Chat& chat, std::map<uint64_t, float>& lines, uint64_t sender,
            std::string_view name, net::PingKind kind, glm::vec3 pos, glm::vec3 own_feet,
            bool blue, float now) {
  const std::string text = ping_text(kind, glm::distance(own_feet, pos));
  const Added added = board.add(sender, kind, pos, now);
  if (added.outcome == Added::NewBurst) {
    chat.push({std::string(name), text, now, blue, net::Channel::Team});
    lines[sender] = now;
  } else if (added.outcome == Added::Repeat) {
    // The burst's line keeps its time, so it fades with the burst's first ping.
    if (const auto it = lines.find(sender); it != lines.end()) {
      for (auto line = chat.history.rbegin(); line != chat.history.rend(); ++line) {
        // Exact float equality works because the same `now` went into both the line and the map.
        // If the history has already dropped the line, nothing is rewritten.
        if (line->time == it->second && line->sender == name) {
          line->text = fmt::format("{} (×{})", text, added.count);
          break;
        }
      }
    }
  }
  return added.sound;
}

}  // namespace pings
