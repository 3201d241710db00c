/*
 * Turns a HudState into the rectangles and texts of one frame, and tells which slot lies under a
 * point. build() computes one Layout from the screen size and passes it to each panel; the action
 * slots and the attack button are drawn here with shared helpers for colour, easing and text.
 * Lengths are written for a 1440 x 900 screen and multiplied by the scale s, while animations
 * follow from ages and the Tuning alone. slot_at() repeats the arithmetic of the drawn boxes, so a
 * change of position has to be made in both.
 */
#include "client/hud/layout.hpp"
#include "client/hud/parts.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/decimal.hpp"
#include "base/utf8.hpp"

// [SECTION] Tuning
// [SECTION] Layout
// [SECTION] Action bar and attack button
// [SECTION] Build

namespace hud {

using engine::HudFont;
using engine::HudFrame;
using engine::HudRect;
using engine::HudText;

// ---- [SECTION] Tuning ----------------------------------------------------------

toml_reader::Read<Tuning> Tuning::from_toml(const toml::node& value) {
  Tuning t;
  // Durations and factors feed every animation; NaN or infinity would poison
  // them all, so only finite numbers are taken.
  auto f32 = toml_reader::read_finite_f32;
  toml_reader::Done done = toml_reader::Record(value, "struct Tuning")
                               .table_only()
                               .field("squash", t.squash, f32)
                               .field("overshoot", t.overshoot, f32)
                               .field("squash_time", t.squash_time, f32)
                               .field("peak_time", t.peak_time, f32)
                               .field("punch_time", t.punch_time, f32)
                               .field("burst_time", t.burst_time, f32)
                               .field("burst_alpha", t.burst_alpha, f32)
                               .field("ring_time", t.ring_time, f32)
                               .field("ring_scale", t.ring_scale, f32)
                               .field("fail_flash_time", t.fail_flash_time, f32)
                               .field("gcd_darkness", t.gcd_darkness, f32)
                               .field("flash_time", t.flash_time, f32)
                               .field("error_time", t.error_time, f32)
                               .field("queue_window", t.queue_window, f32)
                               .field("damage_time", t.damage_time, f32)
                               .read();
  // A failed read returns the error alone, so a Tuning with only some fields replaced does not get
  // out.
  if (!done) return tl::unexpected(std::move(done.error()));
  return t;
}

tl::expected<Tuning, std::string> parse_tuning(std::string_view text) {
  return toml_reader::read_text<Tuning>(text, [](const toml::node& root) -> toml_reader::Read<Tuning> {
    // A root that is no table and a missing `hud` key both end as null, which means the defaults
    // and not an error.
    const toml::node* table = root.as_table() != nullptr ? root.as_table()->get("hud") : nullptr;
    if (table == nullptr) return Tuning{};
    return Tuning::from_toml(*table);
  });
}

// ---- [SECTION] Layout ----------------------------------------------------------

float scale(float w, float h) {
  float across = w / 1440.0f;
  float down = h / 900.0f;
  // The smaller ratio wins so that the HUD fits both ways: 1920 x 900 gives min(1.333, 1) = 1.
  float m = std::isnan(down) ? across : std::min(across, down);
  // The HUD stops shrinking at half size: 640 x 360 would give 0.4 and gets 0.5. Written as >= so
  // that NaN fails the test and also ends at 0.5.
  return m >= 0.5f ? m : 0.5f;
}

Layout layout(float w, float h) {
  Layout l;
  l.w = w;
  l.h = h;
  l.s = scale(w, h);
  // 167 is half the width of four slots: three steps of 86 and a last box of 76 make 334. A bar
  // with another number of slots keeps this left edge and is not centred.
  l.bar_left = w / 2.0f - 167.0f * l.s;
  l.bar_top = h - 126.0f * l.s;
  // The attack button is 58 wide and starts 72 to the left, which leaves a gap of 14. The offset
  // of 9 below centres it on the slot height, as (76 - 58) / 2 = 9.
  l.attack_left = l.bar_left - 72.0f * l.s;
  l.attack_top = l.bar_top + 9.0f * l.s;
  l.attack_side = 58.0f * l.s;
  return l;
}

glm::vec4 rgba(std::uint32_t rgb, float alpha) {
  return {static_cast<float>((rgb >> 16) & 0xFF) / 255.0f, static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
          static_cast<float>(rgb & 0xFF) / 255.0f, alpha};
}

HudRect panel(glm::vec2 pos, glm::vec2 size, float radius, float alpha) {
  HudRect r;
  r.pos = pos;
  r.size = size;
  r.radius = radius;
  r.fill = rgba(colors::panel, alpha);
  r.border = rgba(colors::white, 0.13f);
  // The border does not grow with the scale, as this helper is not given s.
  r.border_width = 1.0f;
  return r;
}

// A cubic that starts fast and settles: halfway in time it has covered 0.875 of the way. The clamp
// lets callers pass a share beyond the end.
float ease_out(float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  float u = 1.0f - t;
  return 1.0f - u * u * u;
}

// Slow at both ends, so a movement starts and stops without a jerk; at 0.25 it has reached only
// about 0.156.
float smoothstep(float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// Below 3 s one decimal is shown, above that whole seconds rounded up: 3.2 reads 4 and 2.9 reads
// 2.9.
std::string countdown(float seconds) {
  if (seconds < 3.0f) return base::fixed(seconds, 1);
  return fmt::format("{}", base::saturate_i32(std::ceil(static_cast<double>(seconds))));
}

std::string metres(float m) { return base::fixed(m, 0) + " m"; }

// Returns the text unchanged if it fits; otherwise it drops one character after another from the
// end and measures each attempt with the ellipsis attached. The first that fits is the longest, so
// long texts in narrow boxes cost many measurements.
std::string fit(std::string_view text, float size, HudFont font, float max_width, const Measure& measure) {
  if (measure(text, size, font).first <= max_width) return std::string(text);
  // Character boundaries; a byte that is no UTF-8 counts as one character.
  std::vector<std::size_t> ends;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = base::utf8_length_at(text, i);
    i += n == 0 ? 1 : n;
    ends.push_back(i);
  }
  std::string candidate;
  for (std::size_t k = ends.size(); k-- > 0;) {
    // ends[k - 1] is where the first k characters stop. For a text of six characters k starts at
    // 5, and k = 0 leaves the ellipsis alone.
    std::string_view head = text.substr(0, k == 0 ? 0 : ends[k - 1]);
    // Removes white space before the ellipsis, so a cut after a word does not leave a gap.
    while (!head.empty() && (head.back() == ' ' || head.back() == '\t' || head.back() == '\n' || head.back() == '\r')) {
      head.remove_suffix(1);
    }
    candidate.assign(head);
    candidate += "\xE2\x80\xA6";
    if (measure(candidate, size, font).first <= max_width) return candidate;
  }
  // Reached when not even the ellipsis fits. It is returned all the same, so the result can be
  // wider than max_width.
  return "\xE2\x80\xA6";
}

float text_width(const Measure& measure, std::string_view text, float size, HudFont font) {
  return measure(text, size, font).first;
}

std::string thousands(std::uint32_t n) {
  std::string digits = fmt::format("{}", n);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits still to come are a multiple of three: in 1234567 before
    // the 2 and before the 5. The test of i keeps 123456 from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

namespace {

HudText label(std::string text, float x, float y, float size, glm::vec4 color, float outline, std::uint8_t align,
              HudFont font) {
  HudText t;
  t.text = std::move(text);
  t.x = x;
  t.y = y;
  t.color = color;
  t.size = size;
  t.outline = outline;
  t.align = align;
  t.font = font;
  return t;
}

constexpr std::uint8_t left = 0, centre = 1;

// ---- [SECTION] Action bar and attack button ----------------------------------

using Kind = abilities::SlotState::Kind;

enum class Hint : std::uint8_t { None, Distance, TooClose, Turn };

// The base look of a slot state. action_slot() scales it and then lets the global cooldown,
// queueing, a refusal and hovering change the border or glow.
struct SlotLook {
  std::uint32_t fill;
  float fill_alpha;
  std::uint32_t border;
  float border_alpha;
  float width;  // times s
  float glow;   // times s
  std::uint32_t icon;
  float icon_alpha;
  bool cooldown;  // cooldown sweep and countdown
  Hint hint;
};

// States that can be fixed by moving or turning get a strong border and a hint. CooldownFar
// combines the two families: the sweep and faint icon of a cooldown with the red border and
// distance of a slot out of range.
SlotLook look_of(std::uint32_t kind) {
  switch (kind) {
    case Kind::Ready: return {colors::slot, 0.88f, colors::white, 0.85f, 1.5f, 6.0f, colors::text, 1.0f, false, Hint::None};
    case Kind::Gcd: return {colors::slot, 0.88f, colors::white, 0.85f, 1.5f, 0.0f, colors::text, 1.0f, false, Hint::None};
    case Kind::OutOfRange:
      return {0x3A1E24, 0.94f, colors::red, 0.9f, 1.5f, 0.0f, colors::red, 1.0f, false, Hint::Distance};
    case Kind::TooClose:
      return {0x3A1E24, 0.94f, colors::red, 0.9f, 1.5f, 0.0f, colors::red, 1.0f, false, Hint::TooClose};
    case Kind::NotFacing:
      return {0x3A2F12, 0.94f, colors::amber, 0.9f, 1.5f, 0.0f, colors::amber, 1.0f, false, Hint::Turn};
    case Kind::Cooldown:
      return {colors::slot, 0.88f, colors::white, 0.22f, 1.0f, 0.0f, colors::text, 0.12f, true, Hint::None};
    case Kind::CooldownFar:
      return {colors::slot, 0.88f, colors::red, 0.85f, 1.0f, 0.0f, colors::text, 0.12f, true, Hint::Distance};
    case Kind::Locked:
      return {0x2A2540, 0.92f, colors::lavender, 0.85f, 1.5f, 0.0f, colors::grey, 0.25f, false, Hint::None};
    default:  // NeedsTarget, Unmet
      return {colors::slot, 0.7f, colors::white, 0.18f, 1.0f, 0.0f, colors::grey, 0.35f, false, Hint::None};
  }
}

// Placed by its centre, so effects that change size grow and shrink around the middle of the slot.
HudRect box(float cx, float cy, float side, float radius) {
  HudRect r;
  r.pos = {cx - side / 2.0f, cy - side / 2.0f};
  r.size = {side, side};
  r.radius = radius;
  return r;
}

// Builds the look in layers: the state's base, then the sweep, queueing, refusal and hover, where
// later steps replace or blend what earlier ones left. The order of those blocks is therefore part
// of the design. Press and ready effects come afterwards as separate rectangles.
void action_slot(HudFrame& f, const Slot& slot, std::size_t i, const Layout& l, const Tuning& tuning) {
  const float s = l.s;
  // Slots repeat every 86, a box of 76 and a gap of 10, and 38 leads to the middle. At 1440 x 900
  // bar_left is 553, so the centre of slot 2 is 553 + 172 + 38 = 763.
  const float cx = l.bar_left + 86.0f * s * static_cast<float>(i) + 38.0f * s;
  const float cy = l.bar_top + 38.0f * s;
  const float k = press_scale(slot.pressed, tuning);
  const float side = 76.0f * s * k;
  // At rest the box is computed exactly as the hit test computes it, so the
  // two agree to the last bit at the edges.
  const bool rest = k == 1.0f;
  const float top = rest ? l.bar_top : cy - 38.0f * s * k;
  const float box_left = rest ? l.bar_left + 86.0f * s * static_cast<float>(i) : cx - 38.0f * s * k;
  const float bottom = top + side;
  const std::uint32_t kind = slot.state.kind;
  const SlotLook look = look_of(kind);

  glm::vec4 border = rgba(look.border, look.border_alpha);
  float width = look.width * s;
  float glow = look.glow * s;
  struct Sweep {
    float remaining, alpha_remaining, alpha_rest;
  };
  std::optional<Sweep> sweep;
  if (look.cooldown) {
    // The share of the cooldown still to run, 0.25 with 3 s left of 12. A total of 0 counts as
    // finished, without dividing.
    float part = slot.state.total != 0.0f ? slot.state.left / slot.state.total : 0.0f;
    // NaN (0 / 0) leaves clamp's order unmet; it shows no sweep.
    sweep = Sweep{std::isnan(part) ? 0.0f : std::clamp(part, 0.0f, 1.0f), 0.7f, 0.25f};
  }
  // The global cooldown darkens only slots that show no wait of their own; otherwise it would
  // replace the longer sweep. The glow goes too, so a ready slot does not look usable during it.
  if (slot.gcd && *slot.gcd > 0.0f && kind != Kind::Cooldown && kind != Kind::CooldownFar && kind != Kind::Locked) {
    sweep = Sweep{*slot.gcd, tuning.gcd_darkness, 0.0f};
    glow = 0.0f;
  }
  if (slot.queued) {
    // The border pulses three times a second between opacity 1.0 and 0.2. It starts at full
    // strength because the cosine of 0 is 1.
    border = rgba(colors::light_blue, 0.6f + 0.4f * std::cos(2.0f * 3.14159265f * 3.0f * *slot.queued));
    width = 2.0f * s;
    glow = 8.0f * s;
  }
  // t falls from 1 to 0 over the flash, so the border jumps to red and returns to whatever the
  // steps above chose, a queued pulse included. With a flash time of 0 no age from 0 up passes the
  // test, so nothing is divided by zero.
  if (slot.refused && *slot.refused < tuning.fail_flash_time) {
    float t = 1.0f - *slot.refused / tuning.fail_flash_time;
    border = border + (rgba(colors::red, 1.0f) - border) * t;
    width = 2.0f * s;
  }
  if (slot.hovered) {
    // Added to the border as it now stands, so hovering still shows on queued or refused slots;
    // the opacity is capped at 1.
    border.a = std::min(border.a + 0.15f, 1.0f);
    width += 0.5f * s;
  }

  HudRect body;
  body.pos = {box_left, top};
  body.size = {side, side};
  body.radius = 12.0f * s * k;
  body.fill = rgba(look.fill, look.fill_alpha);
  body.border = border;
  body.border_width = width;
  body.glow = glow;
  f.rect(0, body);
  f.text(0, label(slot.icon, cx, cy, 34.0f * s * k, rgba(look.icon, look.icon_alpha), 0.0f, centre, HudFont::Bold));

  if (sweep) {
    HudRect veil;
    veil.pos = body.pos;
    veil.size = body.size;
    veil.radius = body.radius;
    veil.sweep_remaining = sweep->remaining;
    veil.sweep_alpha_remaining = sweep->alpha_remaining;
    veil.sweep_alpha_rest = sweep->alpha_rest;
    f.rect(1, veil);
  }
  if (look.cooldown) {
    f.text(1, label(countdown(slot.state.left), cx, cy - 2.0f * s, 28.0f * s, rgba(colors::text, 1.0f), 0.85f, centre,
                    HudFont::DisplayBold));
  } else if (kind == Kind::Locked) {
    // The meaning of state.value depends on the state: here it is shown as a number with one
    // decimal, in the distance hint as metres.
    f.text(1, label(base::fixed(slot.state.value, 1), cx, cy - 2.0f * s, 28.0f * s, rgba(colors::pale_lavender, 1.0f),
                    0.85f, centre, HudFont::DisplayBold));
  }
  switch (look.hint) {
    case Hint::Distance:
      // Measured from the bottom of the scaled box, so the hint moves with the punch.
      f.text(1, label(metres(slot.state.value), cx, bottom - 11.0f * s, 12.0f * s, rgba(colors::light_red, 1.0f), 0.6f,
                      centre, HudFont::Bold));
      break;
    case Hint::TooClose:
      f.text(1, label("Too close", cx, bottom - 11.5f * s, 11.0f * s, rgba(colors::light_red, 1.0f), 0.6f, centre,
                      HudFont::Bold));
      break;
    case Hint::Turn:
      f.text(1, label("\xE2\x86\xBB", cx, bottom - 11.0f * s, 14.0f * s, rgba(colors::amber, 1.0f), 0.6f, centre,
                      HudFont::Bold));
      break;
    case Hint::None: break;
  }

  if (slot.pressed) {
    const float a = *slot.pressed;
    if (a < tuning.burst_time) {
      float t = a / tuning.burst_time;
      float alpha = tuning.burst_alpha * (1.0f - t) * (1.0f - t);
      // The diameter grows from 22 to 42 percent of the slot, about 16.7 to 31.9 at scale 1. It
      // leaves out k, so the punch does not distort it.
      float d = (0.22f + 0.2f * ease_out(t)) * 76.0f * s;
      HudRect burst = box(cx, cy, d, 0.0f);
      burst.ellipse = true;
      burst.fill = rgba(colors::white, 0.6f * alpha);
      burst.border = rgba(colors::white, alpha);
      burst.border_width = 0.0f;
      burst.glow = (16.0f + 22.0f * ease_out(t)) * s;
      f.rect(1, burst);
    }
    if (a < tuning.ring_time) {
      float t = a / tuning.ring_time;
      // Grows from the slot's own size to ring_scale times it. With a ring_scale of 1.5, half the
      // time gives 1 + 0.5 * 0.875 = 1.4375.
      float g = 1.0f + (tuning.ring_scale - 1.0f) * ease_out(t);
      HudRect ring = box(cx, cy, 76.0f * s * g, 12.0f * s * g);
      ring.border = rgba(colors::white, 0.8f * (1.0f - t));
      ring.border_width = 1.5f * s;
      f.rect(1, ring);
    }
  }
  if (slot.ready && *slot.ready < tuning.flash_time) {
    float t = *slot.ready / tuning.flash_time;
    float tc = std::clamp(t, 0.0f, 1.0f);
    // Runs opposite to the press ring: the flash starts at 1.3 times the slot and closes in on its
    // edge while it fades.
    float g = 1.0f + 0.3f * (1.0f - tc) * (1.0f - tc) * (1.0f - tc);
    HudRect flash = box(cx, cy, 76.0f * s * g, 12.0f * s * g);
    flash.fill = rgba(colors::white, 0.18f * (1.0f - t) * (1.0f - t));
    flash.border = rgba(colors::white, (1.0f - t) * (1.0f - t));
    flash.border_width = 2.0f * s;
    flash.glow = 10.0f * s;
    f.rect(1, flash);
  }
  const float key_size = 11.5f * s * k;
  // The minimum insets keep the key off the rounded corner on small screens: at scale 0.5 the
  // horizontal one is 6 + 1 = 7 instead of 4.5.
  f.text(1, label(slot.key, box_left + (std::max(6.0f, 7.0f * s) + 2.0f * s) * k,
                  top + (std::max(5.5f, 5.0f * s) + 2.0f * s) * k + 0.5f * 0.73f * key_size, key_size,
                  rgba(colors::grey, 0.95f), 0.5f, left, HudFont::Bold));
  // Positioned from the bar and not from the scaled box, so the name stays still while the slot is
  // punched.
  f.text(0, label(slot.name, cx, l.bar_top + 87.0f * s, 12.0f * s, rgba(colors::grey, 1.0f), 0.4f, centre,
                  HudFont::SemiBold));
}

void attack_button(HudFrame& f, const AttackButton& b, const Layout& l, const Tuning& tuning) {
  const float s = l.s;
  const float bx = l.attack_left, by = l.attack_top, side = l.attack_side;
  const float cxb = bx + 29.0f * s;

  HudRect body;
  body.pos = {bx, by};
  body.size = {side, side};
  body.radius = 12.0f * s;
  std::uint32_t sword = colors::grey;
  float sword_alpha = 0.35f;
  // While auto attack is off only the sword's opacity tells whether there is an enemy to attack.
  // The hover opacity of 0.37 is the resting 0.22 plus the same 0.15 the action slots add.
  if (!b.on) {
    body.fill = rgba(colors::slot, 0.8f);
    body.border = rgba(colors::white, 0.22f);
    body.border_width = 1.0f * s;
    sword_alpha = b.enemy ? 0.8f : 0.35f;
    if (b.hovered) {
      body.border.a = 0.37f;
      body.border_width = 1.5f * s;
    }
  } else {
    // A target out of reach takes precedence over one not faced, both here and in the hint further
    // down, so colour and hint agree.
    if (b.distance) {
      body.fill = rgba(0x3A2216, 0.92f);
      body.border = rgba(colors::red, 0.9f);
      sword = colors::red;
    } else if (b.not_facing) {
      body.fill = rgba(0x3A2F12, 0.94f);
      body.border = rgba(colors::amber, 0.9f);
      sword = colors::amber;
    } else {
      body.fill = rgba(0x3A2216, 0.92f);
      body.border = rgba(colors::orange, 0.95f);
      body.glow = 7.0f * s;
      sword = colors::text;
    }
    sword_alpha = 1.0f;
    body.border_width = 2.0f * s;
    if (b.hovered) {
      body.border.a = 1.0f;
      body.border_width = 2.5f * s;
    }
  }
  f.rect(0, body);

  const glm::vec4 sword_color = rgba(sword, sword_alpha);
  struct Part {
    float left, top, width, height, radius;
  };
  // The sword is put together from rounded bars. Their left offsets count from the button's centre
  // and are minus half the width, -1.4 for a width of 2.8, which keeps each bar centred; the tops
  // count from the button's upper edge.
  const Part parts[] = {{-1.4f, 8.0f, 2.8f, 15.12f, 1.4f},      // blade
                        {-5.6f, 22.56f, 11.2f, 2.24f, 1.12f},   // guard
                        {-1.12f, 24.8f, 2.24f, 3.92f, 0.56f},   // grip
                        {-1.96f, 28.44f, 3.92f, 3.36f, 1.68f}};  // pommel
  for (const Part& p : parts) {
    HudRect r;
    r.pos = {cxb + p.left * s, by + p.top * s};
    r.size = {p.width * s, p.height * s};
    r.radius = p.radius * s;
    r.fill = sword_color;
    f.rect(0, r);
  }

  // The veil covers the part of the swing still to wait and leaves the rest clear, as its second
  // opacity is 0.
  if (b.on && b.swing > 0.0f) {
    HudRect veil;
    veil.pos = {bx, by};
    veil.size = {side, side};
    veil.radius = 12.0f * s;
    veil.sweep_remaining = std::min(b.swing, 1.0f);
    veil.sweep_alpha_remaining = 0.55f;
    veil.sweep_alpha_rest = 0.0f;
    f.rect(1, veil);
  }
  const float hint_y = by + 58.0f * s - 11.5f * s;
  // Neither hint tests b.on; hud_feed fills in the distance and not_facing only while auto attack
  // is on.
  if (b.distance) {
    f.text(1, label(metres(*b.distance), cxb, hint_y, 11.0f * s, rgba(colors::light_red, 1.0f), 0.6f, centre,
                    HudFont::Bold));
  } else if (b.not_facing) {
    f.text(1, label("\xE2\x86\xBB", cxb, hint_y, 12.0f * s, rgba(colors::amber, 1.0f), 0.6f, centre, HudFont::Bold));
  }
  if (b.swing_age && *b.swing_age < tuning.ring_time) {
    float t = *b.swing_age / tuning.ring_time;
    // d is the growth on each side. With a ring_scale of 1.5 it reaches 14.5, so the side of 58
    // ends at 87, which is 1.5 times as large. The radius grows by d as well and keeps the ring
    // parallel to the button.
    float d = ease_out(t) * (tuning.ring_scale - 1.0f) * 29.0f * s;
    HudRect ring;
    ring.pos = {bx - d, by - d};
    ring.size = {side + 2.0f * d, side + 2.0f * d};
    ring.radius = 12.0f * s + d;
    ring.border = rgba(colors::orange, 0.9f * (1.0f - t));
    ring.border_width = 2.0f * s;
    f.rect(1, ring);
  }
  f.text(0, label("Attack", cxb, by + 78.0f * s, 12.0f * s, rgba(b.on ? colors::orange : colors::grey, 1.0f), 0.4f,
                  centre, HudFont::SemiBold));
}

}  // namespace

// The punch has three phases: down to squash, up to overshoot, back to 1. Each begins at the value
// where the one before ends, so the size does not jump as long as squash_time, peak_time and
// punch_time rise in this order. With a squash of 0.9 and an overshoot of 1.1 the size runs 1,
// 0.9, 1.1, 1.
float press_scale(std::optional<float> age, const Tuning& t) {
  // Returns exactly 1, as does the end of the punch; action_slot() compares with 1 to switch to
  // the box of the hit test.
  if (!age || *age < 0.0f) return 1.0f;
  const float a = *age;
  if (a < t.squash_time) return 1.0f + (t.squash - 1.0f) * ease_out(a / t.squash_time);
  // Getting here means a is at least squash_time, so passing this test proves the divisor
  // positive. The next phase is protected the same way.
  if (a < t.peak_time) {
    return t.squash + (t.overshoot - t.squash) * ease_out((a - t.squash_time) / (t.peak_time - t.squash_time));
  }
  if (a < t.punch_time) {
    return t.overshoot + (1.0f - t.overshoot) * smoothstep((a - t.peak_time) / (t.punch_time - t.peak_time));
  }
  return 1.0f;
}

// ---- [SECTION] Build -----------------------------------------------------------

HudFrame build(const HudState& state, const Measure& measure) {
  HudFrame f;
  // Computed once per frame, so the panels agree on the scale and the anchor points.
  const Layout l = layout(state.screen.x, state.screen.y);
  nameplates(f, state, l, measure);
  for (std::size_t i = 0; i < state.slots.size(); ++i) action_slot(f, state.slots[i], i, l, state.tuning);
  attack_button(f, state.attack, l, state.tuning);
  own_frame(f, state, l, measure);
  chat_panel(f, state, l, measure);
  ping_flags(f, state, l);
  target_frames(f, state, l, measure);
  banner(f, state, l);
  error_line(f, state, l);
  floaters(f, state, l);
  tooltip(f, state, l, measure);
  score_panel(f, l);
  minimap(f, state, l);
  return f;
}

// Tests the boxes at rest, so a punch in progress does not change what the pointer hits. Edges
// count as inside and the gaps between slots as outside: at 1440 x 900 slot 1 spans x 639 to 715,
// so (650, 800) gives 1 and (632, 800) gives nothing.
std::optional<std::size_t> slot_at(float x, float y, float w, float h, std::size_t count) {
  const Layout l = layout(w, h);
  const float s = l.s;
  if (count > 0 && l.bar_top <= y && y <= l.bar_top + 76.0f * s) {
    for (std::size_t i = 0; i < count; ++i) {
      float left_edge = l.bar_left + 86.0f * s * static_cast<float>(i);
      if (left_edge <= x && x <= left_edge + 76.0f * s) return i;
    }
  }
  if (l.attack_left <= x && x <= l.attack_left + l.attack_side && l.attack_top <= y &&
      y <= l.attack_top + l.attack_side) {
    // A marker for the button in place of a slot index; callers must test for it before they index
    // the bar.
    return attack_slot;
  }
  return std::nullopt;
}

}  // namespace hud
