#pragma once
// The HUD feed: what the game holds, turned into one frame's HudState for
// hud::build. Plain data in (the bar, chat, log, ping board and views of the
// drawn players, marks and floating numbers), plain data out; every timer is
// an absolute reading of the client clock compared with `now`.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "client/fight/abilities.hpp"
#include "client/fight/chat.hpp"
#include "client/fight/pings.hpp"
#include "client/hud/combat_log.hpp"
#include "client/hud/layout.hpp"
#include "game/combat.hpp"
#include "net/messages.hpp"

namespace map {
struct World;
}

namespace hud_feed {

// Another player as drawn this frame.
struct Player {
  std::uint64_t id = 0;
  std::string_view name;
  glm::vec3 feet{0.0f};
  float yaw = 0.0f;
  net::Team team = net::Team::Blue;
  std::uint8_t hp = 0;  // 0: down
  std::size_t class_index = 0;
  std::optional<std::uint64_t> target;
};

// A timed marker over a player: a channel, or a crowd-control effect.
struct Mark {
  std::string_view label;
  std::uint64_t player = 0;
  float start = 0.0f;
  float end = 0.0f;
  bool control = false;
};

// A floating combat number; no player: over the local player.
struct Floating {
  std::optional<std::uint64_t> player;
  float born = 0.0f;
  std::string_view text;
  std::uint32_t rgb = 0;
};

// Per action slot, the times of its last press, refusal and queueing.
using SlotTimes = std::array<std::optional<float>, 8>;

struct Input {
  float now = 0.0f;
  glm::vec2 screen{1440.0f, 900.0f};
  hud::Tuning tuning;

  // The local player.
  const abilities::Bar* bar = nullptr;
  bool welcomed = false;
  std::optional<std::uint64_t> me;  // the own id while welcomed
  std::string_view own_name = "You";
  net::Team team = net::Team::Blue;
  std::optional<std::uint8_t> session_hp;  // with a session
  glm::vec3 feet{0.0f};       // interpolated feet point
  glm::vec3 state_feet{0.0f};  // the predicted state's feet point
  float facing = 0.0f;
  std::optional<float> busy;
  std::optional<combat::TargetInfo> target_info;

  // What the game shows.
  std::span<const Player> others;
  std::span<const Mark> marks;
  std::span<const Floating> floaters;
  // player -> the kind and start of its latest crowd-control effect
  const std::map<std::uint64_t, std::pair<combat::AuraKind, float>>* cc_at = nullptr;
  std::optional<std::uint64_t> target;
  std::optional<std::uint64_t> hovered;
  std::optional<std::pair<std::size_t, float>> hover_slot;  // slot, when the hover began
  bool auto_attack = false;
  std::optional<float> swing_at;
  SlotTimes pressed, refused, queued;
  std::optional<std::pair<std::string_view, float>> error;  // text, when it was set

  const chat::Chat* chat = nullptr;
  const combat_log::Log* log = nullptr;
  bool combat_tab = false;
  const pings::Board* board = nullptr;

  // The camera of the frame, for points over players and flags.
  glm::mat4 view_proj{1.0f};
  glm::vec3 eye{0.0f};
  const map::World* world = nullptr;  // sight tests of the nameplates; none: no plates
};

struct Output {
  hud::HudState state;
  std::optional<std::uint64_t> tot_shown;
};

Output feed(const Input& in);

// The crowd-control icon of a player, or none.
std::optional<hud::CcIcon> cc_icon(const Input& in, std::uint64_t id);

// A health value as a whole number: toward zero, negatives 0, saturating.
std::uint32_t health(float hp);

}  // namespace hud_feed
