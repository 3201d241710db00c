#pragma once
// The ping board: one flag per sender, repeats at the same spot folded into
// the flag, the ping sound spaced per sender, and bursts of pings counted so
// the chat shows one growing line instead of many.
//
// Times are seconds on the client clock; positions are world metres, y up.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "client/fight/chat.hpp"
#include "engine/renderer.hpp"
#include "net/messages.hpp"

namespace pings {

// A flag lives this long after it was made or last refreshed.
inline constexpr float flag_seconds = 10.0f;
// A repeat of the same kind this close to the flag only moves it.
inline constexpr float merge_distance = 3.0f;
// Pings of one sender this soon after the burst's first share one chat line.
inline constexpr float burst_seconds = 3.0f;
// One sender's ping sound plays at most this often.
inline constexpr float sound_spacing = 1.5f;

struct Sender {
  std::optional<float> last_sound;
  std::optional<float> burst_start;
  glm::vec3 pos{0.0f};
  float created = 0.0f;
  float refreshed = 0.0f;
  std::optional<net::PingKind> kind;  // none: no flag yet
  uint32_t count = 0;                 // pings in the current burst
};

struct Flag {
  glm::vec3 pos{0.0f};
  float created = 0.0f;
  float refreshed = 0.0f;
  net::PingKind kind;
};

struct Added {
  enum Outcome : uint8_t { Merged = 0, NewBurst = 1, Repeat = 2 };
  Outcome outcome = Merged;
  uint32_t count = 0;  // the burst's pings, for Repeat
  bool sound = false;
};

struct Board {
  // Walked in id order, so flags made at the same time list the same way on
  // every run.
  std::map<uint64_t, Sender> senders;

  Added add(uint64_t sender, net::PingKind kind, glm::vec3 pos, float now);
  // Every live flag, oldest first.
  std::vector<std::pair<uint64_t, Flag>> active(float now) const;
};

// The flag's ring on the ground: popping in from 2.4 m to 1.5 m over 0.6 s,
// fading out over the flag's last half second.
engine::GroundRing ground_ring(const Flag& flag, float now);

// "⚠ Warning, 12 m away" or "Info here, 12 m away".
std::string ping_text(net::PingKind kind, float distance);

// One arriving ping, after the board: a chat line for a new burst, the
// burst's line counted up for a repeat. `lines` maps each sender to the time
// of its current burst line. Returns whether the ping sound may play.
bool arrive(Board& board, chat::Chat& chat, std::map<uint64_t, float>& lines, uint64_t sender,
            std::string_view name, net::PingKind kind, glm::vec3 pos, glm::vec3 own_feet,
            bool blue, float now);

}  // namespace pings
