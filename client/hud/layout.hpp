#pragma once
// The HUD's layout: one frame's HudState (plain values the game gathers) in,
// the renderer's HudFrame out. Pure: no clock, no state kept between frames;
// every animation is a function of the ages handed in and of "hud.toml".
//
// [SECTION] Tuning      "hud.toml"
// [SECTION] Records     HudState and what it holds
// [SECTION] Layout      scale, anchors, palette, easing, text helpers
// [SECTION] Build       hud::build and the action bar's hit test

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>
#include <tl/expected.hpp>

#include "base/toml_reader.hpp"
#include "client/fight/abilities.hpp"
#include "engine/hud.hpp"

namespace hud {

// ---- [SECTION] Tuning ----------------------------------------------------------

// Timing and shape numbers of the HUD's animations, and three timings of the
// game around it. Times are seconds.
struct Tuning {
  float squash = 0.84f;        // size a slot shrinks to right after a press
  float overshoot = 1.1f;      // size it then grows past its rest size
  float squash_time = 0.05f;   // end of the shrink
  float peak_time = 0.13f;     // end of the growth, at `overshoot`
  float punch_time = 0.28f;    // back at rest size
  float burst_time = 0.26f;    // the white burst over a pressed slot
  float burst_alpha = 0.3f;    // its opacity at the press
  float ring_time = 0.38f;     // the ring after a press or a swing
  float ring_scale = 1.45f;    // its final size against the slot or button
  float fail_flash_time = 0.35f;  // red border after a refused press
  float gcd_darkness = 0.6f;   // veil of the global-cooldown sweep
  float flash_time = 0.6f;     // flash when a cooldown has run out
  float error_time = 1.4f;     // how long the error line stays
  float queue_window = 0.3f;   // a press ready within this is queued
  float damage_time = 0.9f;    // life of a floating combat number

  static toml_reader::Read<Tuning> from_toml(const toml::node& value);
  friend bool operator==(const Tuning&, const Tuning&) = default;
};

// The text of "hud.toml": its table `hud` (every key optional, integers taken
// as floats, other keys and tables ignored), or the reader's message.
tl::expected<Tuning, std::string> parse_tuning(std::string_view text);

// ---- [SECTION] Records ---------------------------------------------------------
// Screen lengths are physical px (origin top-left, y down); world lengths m;
// times and ages seconds of the client clock. Colours `rgb` are 0xRRGGBB (the
// top byte is ignored).

// The largest slot index stands for the attack button.
inline constexpr std::size_t attack_slot = std::numeric_limits<std::size_t>::max();

struct CcIcon {
  std::string label;
  std::uint32_t rgb = 0;
  float left = 0.0f;
  float total = 0.0f;  // below 0.01 counts as 0.01
  float age = 0.0f;
};

struct Frame {
  std::string name;
  std::optional<std::string> target;
  std::optional<CcIcon> effect;
  std::optional<std::pair<float, bool>> range;  // metres, too far
  std::uint32_t hp = 0;
  std::uint32_t max_hp = 0;  // 0 draws no health fill
  bool blue = false;
};

struct CastBar {
  std::string label;
  std::optional<float> left;
  float progress = 0.0f;
  std::uint32_t rgb = 0;
  float alpha = 1.0f;
};

struct Mini {
  std::string name;
  std::optional<CcIcon> effect;
  std::uint32_t hp = 0;
  std::uint32_t max_hp = 0;
  bool blue = false;
  bool me = false;
};

struct ChatLine {
  std::string tag;     // "[Team]", "[All]" or empty
  std::string sender;  // empty for system and combat-log lines
  std::string text;
  std::optional<std::uint32_t> color;
  std::uint32_t sender_rgb = 0;
  float alpha = 1.0f;  // 0 or below: skipped
};

struct ChatView {
  std::vector<ChatLine> lines;  // oldest first
  std::optional<std::pair<std::string, std::string>> input;  // tag, typed text
  bool caret = false;
  bool combat = false;  // the combat-log tab is selected
};

struct Tooltip {
  std::string title;
  std::string stats;
  std::string about;
  std::size_t slot = 0;  // attack_slot for the attack button
};

struct AttackButton {
  std::optional<float> distance;   // while on and the enemy is out of reach
  std::optional<float> swing_age;
  float swing = 0.0f;              // remaining part of the swing interval
  bool on = false;
  bool enemy = false;
  bool not_facing = false;
  bool hovered = false;
};

struct Slot {
  std::string key;
  std::string name;
  std::string icon;
  abilities::SlotState state;
  std::optional<float> pressed;  // ages, s
  std::optional<float> refused;
  std::optional<float> ready;
  std::optional<float> queued;
  std::optional<float> gcd;  // remaining part of the global cooldown
  bool hovered = false;
};

struct Plate {
  std::string name;
  std::optional<CcIcon> effect;
  std::uint64_t id = 0;
  glm::vec2 anchor{0.0f};
  float distance = 0.0f;  // beyond 30 m not drawn
  float hp_frac = 0.0f;
  bool blue = false;
  bool targeted = false;
  bool hovered = false;
};

struct Floater {
  std::string text;
  glm::vec2 pos{0.0f};
  float alpha = 1.0f;
  std::uint32_t rgb = 0;
};

struct Blip {
  glm::vec2 pos{0.0f};  // world x, z
  std::uint32_t rgb = 0;
  float yaw = 0.0f;
  bool me = false;
};

struct PingView {
  bool edge = false;
  glm::vec2 dir{0.0f};
  glm::vec2 pos{0.0f};
  float distance = 0.0f;
  float age = 0.0f;
  float left = 0.0f;
  glm::vec2 map{0.0f};
  bool warning = false;
};

// Everything the HUD shows in one frame.
struct HudState {
  Frame me;
  std::optional<CastBar> cast;
  std::optional<Frame> target;
  std::optional<Mini> tot;
  ChatView chat;
  std::optional<std::string> banner;
  std::optional<CastBar> target_cast;
  std::optional<Tooltip> tooltip;
  AttackButton attack;
  std::vector<PingView> pings;
  std::vector<Slot> slots;
  std::vector<Plate> plates;
  std::vector<Blip> blips;
  std::vector<Floater> floaters;
  Tuning tuning;
  glm::vec2 screen{1440.0f, 900.0f};
  std::optional<std::pair<std::string, float>> error;  // text, opacity
  float map_range = 200.0f;
};

// ---- [SECTION] Layout ----------------------------------------------------------

// The renderer's text measure: width and line height, px.
using Measure = std::function<std::pair<float, float>(std::string_view, float, engine::HudFont)>;

// s = max(0.5, min(W / 1440, H / 900)); W / 1440 alone when H / 900 is no number.
float scale(float w, float h);

// The screen anchors every element starts from.
struct Layout {
  float w = 0.0f, h = 0.0f;
  float s = 1.0f;
  float bar_left = 0.0f;  // L = W/2 - 167s
  float bar_top = 0.0f;   // T = H - 126s
  float attack_left = 0.0f, attack_top = 0.0f, attack_side = 0.0f;
};
Layout layout(float w, float h);

// A 0xRRGGBB colour with an alpha, as the renderer takes it.
glm::vec4 rgba(std::uint32_t rgb, float alpha);

// Palette.
namespace colors {
inline constexpr std::uint32_t text = 0xE8EDF3;
inline constexpr std::uint32_t grey = 0xA9B4C0;
inline constexpr std::uint32_t panel = 0x080C12;
inline constexpr std::uint32_t slot = 0x121A26;
inline constexpr std::uint32_t white = 0xFFFFFF;
inline constexpr std::uint32_t red = 0xFF6B6B;
inline constexpr std::uint32_t light_red = 0xFFB3B3;
inline constexpr std::uint32_t banner_red = 0xFF8F8F;
inline constexpr std::uint32_t amber = 0xFFC247;
inline constexpr std::uint32_t orange = 0xFF9A5C;
inline constexpr std::uint32_t lavender = 0x7C6BD6;
inline constexpr std::uint32_t pale_lavender = 0xD9D2FF;
inline constexpr std::uint32_t light_blue = 0x9CC2FF;
inline constexpr std::uint32_t blue = 0x4C8DFF;
inline constexpr std::uint32_t blue_dark = 0x2F5FB3;
inline constexpr std::uint32_t orange_team = 0xFF8A3D;
inline constexpr std::uint32_t orange_dark = 0xA9521C;
inline constexpr std::uint32_t warning = 0xFF6A3D;
}  // namespace colors

// The standard panel: dark fill at `alpha`, a 1 px white border at 0.13.
engine::HudRect panel(glm::vec2 pos, glm::vec2 size, float radius, float alpha);

// Ease-out 1 - (1 - t)^3 and smoothstep t^2 (3 - 2t), t clamped to 0..1.
float ease_out(float t);
float smoothstep(float t);

// Seconds as slots and icons count down: one decimal below 3, else whole
// seconds rounded up.
std::string countdown(float seconds);
// "{:.0} m".
std::string metres(float m);

// The text, shortened with "…" when wider than `max_width`.
std::string fit(std::string_view text, float size, engine::HudFont font, float max_width, const Measure& measure);
// n with a comma between groups of three digits.
std::string thousands(std::uint32_t n);

// ---- [SECTION] Build -----------------------------------------------------------

engine::HudFrame build(const HudState& state, const Measure& measure);

// Which action element lies under (x, y) on a w x h surface with `count`
// slots: a slot index, attack_slot, or none. Rest boxes, edges inside.
std::optional<std::size_t> slot_at(float x, float y, float w, float h, std::size_t count);

// The press scale of a slot pressed `age` seconds ago.
float press_scale(std::optional<float> age, const Tuning& tuning);

// ---- [SECTION] Elements --------------------------------------------------------
// The helpers of the unit frames, nameplates, chat and minimap, public for the
// game's hit tests and for tests; hud::build calls them in its order.

// One unit frame with its top-left at `pos`: name, its target, distance,
// health bar and "{hp} / {max}".
void frame(engine::HudFrame& out, const Frame& unit, glm::vec2 pos, float s, const Measure& measure);
// One cast bar with its top-left at `pos`.
void cast_bar(engine::HudFrame& out, const CastBar& bar, glm::vec2 pos, float s);
// One effect icon in the square `rect` (left, top, width, height), with its
// countdown when `seconds`.
void cc_icon_with(engine::HudFrame& out, const CcIcon& icon, glm::vec4 rect, float s, bool seconds);
// Whether (x, y) lies in the target-of-target box of a w x h surface.
bool tot_at(float x, float y, float w, float h);
// A nameplate's rectangle (left, top, width, height) at scale s.
glm::vec4 plate_rect(const Plate& plate, float s, const Measure& measure);
// A chat message cut into rows: the first `first_room` px wide, the others
// 400s; a word wider than a row is broken by characters.
std::vector<std::string> wrap(std::string_view text, float first_room, float s, const Measure& measure);
// Whether (x, y) lies in the chat panel's box of a w x h surface (edges
// inside): where the wheel scrolls the combat log.
bool chat_at(float x, float y, float w, float h);
// The minimap point of world (x, z): +x right, +z up, beyond `range` on the edge.
glm::vec2 map_point(glm::vec2 world, float range, const Layout& l);

}  // namespace hud
