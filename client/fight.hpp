#pragma once
// The fight as the client shows and drives it: what the server's combat
// events, refusals, chat lines and pings change (marks over players, floating
// numbers, the bar's own unit, the charge state, the error line, log and chat
// lines), what a started ability press does, and once per frame the
// targeting, auto-attack wish, hover, cursor look and ability presses.
//
// `Fight` holds that state and takes plain data in: a `Scene` with the time,
// the session and the drawn players, and for the per-frame steps a
// `FrameInput`. What it asks of the outside goes out as plain data, drained
// by the game: sound cues, client messages (only while a session exists) and
// trace lines.
//
// Sections:
//   [records]  Other, Look, Mark, FloatingText, Note, Flash, PredictedRush, Click, Sound
//   [scene]    Scene, FrameInput
//   [fight]    Fight

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "client/fight/abilities.hpp"
#include "client/fight/chat.hpp"
#include "client/fight/pings.hpp"
#include "client/fight/targeting.hpp"
#include "client/hud/combat_log.hpp"
#include "client/hud/cursors.hpp"
#include "client/hud/layout.hpp"
#include "client/online/session.hpp"
#include "game/combat.hpp"
#include "game/map.hpp"
#include "game/player_state.hpp"
#include "net/messages.hpp"

namespace client {

// ---------------------------------------------------------------------------
// [records]
// ---------------------------------------------------------------------------

// Another player as drawn this frame.
struct Other {
  std::optional<uint64_t> target;  // that player's own target
  std::string name;                // roster name; empty when not in the roster
  uint64_t id = 0;
  std::size_t class_index = 0;  // into the catalog's classes; 0 when unknown
  glm::vec3 feet{0.0f};
  float yaw = 0.0f;
  net::Team team = net::Team::Blue;
  uint8_t hp = 0;  // 0: down
};

// The mouse cursor's look, drawn by the cursors module.
using cursors::Look;
using cursors::look_name;

// A timed marker over a player: a channelled cast in progress, or a
// crowd-control effect (`control`).
struct Mark {
  std::string label;
  uint64_t player = 0;
  float start = 0.0f;
  float end = 0.0f;
  bool control = false;
  bool operator==(const Mark&) const = default;
};

// One floating combat number; no player means over the local player.
struct FloatingText {
  std::optional<uint64_t> player;
  float born = 0.0f;
  std::string text;
  uint32_t rgb = 0;
  bool operator==(const FloatingText&) const = default;
};

// A text with the time it was set: the error line, the charge note.
struct Note {
  std::string text;
  float time = 0.0f;
  bool operator==(const Note&) const = default;
};

inline constexpr std::size_t flash_slots = 8;

// Per action slot, the times of the slot's visual flashes.
struct Flash {
  using Times = std::array<std::optional<float>, flash_slots>;
  Times pressed;
  Times refused;
  Times queued;
  Times ready_seen;  // the bar's ready mark already announced
};

// The rush a charge press predicts; the fixed steps turn it into each
// movement input's rush until it ends.
struct PredictedRush {
  uint64_t target = 0;
  float speed = 0.0f;
  float stop = 0.0f;
  float until = 0.0f;
  bool operator==(const PredictedRush&) const = default;
};

// A click on the world that did not drag the camera.
struct Click {
  float x = 0.0f, y = 0.0f;
  bool right = false;
};

// The attack button's place in `Fight.hover_slot`.
inline constexpr std::size_t attack_button = hud::attack_slot;

// A sound request as plain data; the game hands it to the sound player.
struct Sound {
  enum Kind : uint8_t {
    Press, Refused, Queued, Ready, Interrupted, Chat, Ping, Died, Kill, Own, Hit, Heard
  };
  Kind kind = Press;
  std::string name;       // Press, Own, Hit, Heard: the sound's name
  bool flag = false;      // Ping: warning; Hit: strong
  float distance = 0.0f;  // Heard
  float pan = 0.0f;       // Heard: -1 left to +1 right

  Sound(Kind k, std::string sound = {}, bool f = false, float d = 0.0f, float p = 0.0f)  // NOLINT
      : kind(k), name(std::move(sound)), flag(f), distance(d), pan(p) {}
  bool operator==(const Sound&) const = default;
};

// A message for the server; the game sends it through the session.
using Outgoing = std::variant<net::ClientMsg::Target, net::ClientMsg::AutoAttack,
                              net::ClientMsg::Cast, net::ClientMsg::Chat, net::ClientMsg::Ping>;

// ---------------------------------------------------------------------------
// [scene]
// ---------------------------------------------------------------------------

// What every call sees of the game.
struct Scene {
  float now = 0.0f;
  const online::Session* session = nullptr;  // joining or welcomed
  std::span<const Other> others;
  player::PlayerState state;  // the own predicted state
  glm::vec3 eye{0.0f};        // the last frame's camera eye
  float camera_yaw = 0.0f;

  // The own id while welcomed.
  std::optional<uint64_t> me() const;
  net::Team team() const;
  // The own feet point of the predicted state.
  glm::vec3 own_feet() const;
  const Other* other(uint64_t id) const;
  // The roster entry of a player, or null.
  const online::Member* member(uint64_t id) const;
};

// The scripted test variables as read this frame; none: unset or not text.
struct Drivers {
  bool tab = false;
  bool face = false;
  bool hover_player = false;
  std::optional<std::string> attack;
  float origin = 0.0f;  // the game time the timed drivers count from
  std::optional<std::string> hover;
};

// What the per-frame steps read besides the scene.
struct FrameInput {
  glm::vec3 feet{0.0f};  // the interpolated own feet point
  const map::World* world = nullptr;
  glm::mat4 view_proj{1.0f};
  float width = 1.0f, height = 1.0f;  // surface size, pixels
  std::span<const targeting::PlateRect> plates;
  glm::vec2 cursor{0.0f};
  bool cursor_inside = true;
  bool left_drag = false, right_drag = false;
  bool in_game = false;
  std::optional<uint64_t> tot_shown;
  bool moving = false;  // movement asked for this frame (keys, drags, jump, dive, moved)
  float queue_window = 0.3f;
  float damage_time = 1.2f;
  float error_time = 2.0f;
  Drivers drivers;
};

// What `update_target` hands back to the game.
struct TargetStep {
  bool look_changed = false;   // set the window's cursor for `Fight.cursor_look`
  std::optional<float> facing;  // the face driver turns the player
};

// ---------------------------------------------------------------------------
// [fight]
// ---------------------------------------------------------------------------

struct Fight {
  abilities::Bar bar;
  combat_log::Log log;
  chat::Chat chat;
  pings::Board board;
  std::map<uint64_t, float> ping_lines;  // sender -> time of its burst's chat line
  bool team_hint = false;

  std::vector<Mark> marks;
  std::vector<FloatingText> floaters;  // oldest first
  std::map<uint64_t, float> down_at;
  std::map<uint64_t, std::pair<combat::AuraKind, float>> cc_at;
  std::optional<float> swing_at;
  Flash flash;
  std::optional<Note> error;
  std::optional<Note> charge_note;
  std::optional<PredictedRush> rush;
  std::optional<player::ChargeEnd> rush_end;

  std::optional<uint64_t> target;
  std::optional<uint64_t> sent_target;
  bool auto_attack = false;
  std::optional<bool> tab;  // a Tab press waiting; true: backwards
  std::optional<Click> click;
  bool attack_request = false;
  bool attack_driver_done = false;
  std::optional<uint64_t> hovered;
  std::optional<std::pair<std::size_t, float>> hover_slot;
  std::vector<std::size_t> presses;
  Look cursor_look = Look::Arrow;

  // Trace lines are made only while this is set (the log variable).
  bool tracing = false;

  // Drained by the game after each call.
  std::vector<Sound> sounds;
  std::vector<Outgoing> outbox;  // only ever filled while a session exists
  std::vector<std::string> trace;      // whole lines, each ending in a line break

  // --- what the server says ---

  void event(const combat::Event& event, const Scene& scene);
  void cast_failed(uint8_t slot, combat::Refusal reason, const Scene& scene);
  void chat_line(uint64_t from, net::Channel channel, std::string text, const Scene& scene);
  void ping(uint64_t from, net::PingKind kind, glm::vec3 at, const Scene& scene);
  void notice(std::string text, const Scene& scene);

  // --- the local player ---

  // The effects of a press that has started: flash, sound, auto attack,
  // predicted charge, and the cast sent with its sight.
  void used(std::size_t slot, const Scene& scene);
  // An open chat line's key; on a message, the hint and the send.
  void chat_key(const chat::Key& key, const Scene& scene);
  // What the server judges casts by about the current target, measured from
  // `feet`; none without a drawn target.
  std::optional<combat::TargetInfo> target_info(glm::vec3 feet, const Scene& scene) const;
  // The player under a screen point: nameplates first, then the pick ray.
  std::optional<uint64_t> player_at(float x, float y, const Scene& scene,
                                    const FrameInput& in) const;

  // --- once per frame ---

  TargetStep update_target(const Scene& scene, const FrameInput& in);
  void update_abilities(const Scene& scene, const FrameInput& in);
};

// A damage or heal amount as a whole number: halves away from zero, negative
// and not-a-number amounts 0, too large ones the largest.
uint32_t whole(float amount);

}  // namespace client
