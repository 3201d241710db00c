/*
 * Turns one read-out of the game into the debug window's lines and graph bars, keeping nothing
 * between calls. debug_lines summarises the frame times through frame_stats, then appends its
 * sections in a fixed order, with the read-out's flags choosing the wording inside a section.
 * graph_bars runs apart from it and takes the average from its caller, so red bars agree with the
 * printed average only when both come from the same frame times.
 */
#include "client/debug_view.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/decimal.hpp"

namespace client {

FrameStats frame_stats(std::span<const float> frame_times) {
  FrameStats s;
  float sum = 0.0f;
  for (const float ms : frame_times) {
    sum += ms;
    s.worst = std::max(s.worst, ms);
  }
  // Counting at least one frame makes an empty span give 0 / 1 = 0 instead of NaN.
  s.avg = sum / static_cast<float>(std::max<size_t>(frame_times.size(), 1));
  return s;
}

namespace {

using base::fixed;

// Starts at 0, so an empty span prints as 0.00 ms.
float largest(std::span<const float> v) {
  float m = 0.0f;
  for (const float x : v) m = std::max(m, x);
  return m;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

std::vector<DebugLine> debug_lines(const DebugView& v) {
  using Kind = DebugLine::Kind;
  std::vector<DebugLine> out;
  const auto text = [&](std::string s) { out.push_back({Kind::Text, std::move(s)}); };
  const auto separator = [&] { out.push_back({Kind::Separator, {}}); };

  const FrameStats stats = frame_stats(v.frame_times);
  // The floor of 0.001 ms keeps the rate finite when no frame is recorded yet. An average of 20 ms
  // gives 1000 / 20 = 50 fps.
  text(fmt::format("{} fps   avg {} ms   worst {} ms", fixed(1000.0f / std::max(stats.avg, 0.001f), 0),
                   fixed(stats.avg, 2), fixed(stats.worst, 2)));
  out.push_back({Kind::Graph, {}});
  text("Red bars: frames over 1.5× average (stutter)");
  text(fmt::format("worst, last 240 frames: limiter woke {} ms late · frame work {} ms",
                   fixed(largest(v.late_times), 2), fixed(largest(v.work_times), 2)));
  separator();

  const float speed = std::sqrt(v.velocity.x * v.velocity.x + v.velocity.z * v.velocity.z);
  text(fmt::format("pos {} {} {}", fixed(v.position.x, 2), fixed(v.position.y - 1.125f, 2), fixed(v.position.z, 2)));
  text(fmt::format("speed {} m/s   vertical {} m/s", fixed(speed, 2), fixed(v.velocity.y, 2)));
  // fmod keeps the sign of its input, so a facing of -90° stays -90 and needs the added turn to
  // show as 270.
  float yaw = std::fmod(v.facing * 57.29578f, 360.0f);
  if (yaw < 0.0f) yaw += 360.0f;
  text(fmt::format("grounded {}   yaw {}°", v.grounded, fixed(yaw, 0)));
  separator();

  std::string water = "dry";
  if (v.swimming) {
    water = fmt::format("swimming, feet {} m under the surface", fixed(v.depth, 2));
  } else if (v.depth > 0.0f) {
    water = fmt::format("in water, wading {} m deep", fixed(v.depth, 2));
  }
  text(fmt::format("water: {}", water));
  std::string gpu = "GPU timing not supported here";
  // A measured time wins over the flag: "measuring…" appears only when there is a timer but no
  // result so far.
  if (v.water_pass_ms) {
    gpu = fixed(*v.water_pass_ms, 3) + " ms on the GPU";
  } else if (v.gpu_timer) {
    gpu = "measuring…";
  }
  text(fmt::format("water pass: {} · look: {}", gpu, v.look_status));
  separator();

  const std::string cap = v.cap > 0 ? fmt::format("cap {} fps", v.cap) : std::string("uncapped");
  text(fmt::format("{} ({}) · present {} · vsync {}", cap, v.focused ? "focused" : "background", v.present_mode,
                   v.vsync ? "on" : "off"));
  separator();

  // The order ranks the states: a welcomed link hides joining, and joining hides offline, so
  // exactly one of the four forms is shown.
  if (v.link) {
    const LinkView& l = *v.link;
    // Seconds become milliseconds and the loss fraction a percentage: 0.045 prints as 45 ms, 0.02
    // as 2.0%.
    text(fmt::format("online as {} · {} playing · ping {} ms · loss {}% · corrections {}", l.name, l.playing,
                     fixed(l.round_trip * 1000.0, 0), fixed(l.loss * 100.0, 1), l.corrections));
    if (l.charge_note) {
      text(fmt::format("last charge ({} s ago): {}", fixed(l.charge_note->first, 0), l.charge_note->second));
    }
    text("Tab / Shift+Tab: enemies · left-click: target · right-click: target and attack · Esc: clear target, then "
         "leave");
    text(fmt::format("1-{} or click: {} · abilities from {}", l.slots, join(l.abilities, ", "), l.combat_status));
    text(fmt::format("M mutes ({}) · {} · hud.toml, audio.toml, combat.toml reload live", l.muted ? "muted" : "on",
                     l.audio_status));
  } else if (v.joining) {
    text("joining…");
  } else if (v.offline) {
    text("offline (test switch)");
  } else {
    text("not connected");
  }
  separator();

  text(fmt::format("movement {} Hz · {} · {} · {}", 60, v.movement_status, v.water_status, v.graphics_status));
  text("WASD move · Space jump · left drag camera · right drag turn · both buttons run");
  text("In water: Space swim up / climb out · X dive · right drag + W swims where you look");
  return out;
}

std::vector<GraphBar> graph_bars(std::span<const float> frame_times, float avg, float w, float h) {
  std::vector<GraphBar> out;
  out.reserve(frame_times.size());
  for (size_t i = 0; i < frame_times.size(); ++i) {
    const float ms = frame_times[i];
    GraphBar b;
    // Spacing follows graph_width, not the number of frames, so a short history fills only the
    // left part. With w = 480, bar 10 stands at x = 20.
    b.x = static_cast<float>(i) * w / graph_width;
    b.bottom = h;
    // y grows downwards, so a slower frame has a smaller top. With h = 50, a frame of about 16.67
    // ms reaches half way (top 25), and 33.3 ms or more is cut off at the full height.
    b.top = h - std::min(ms / 33.333332f, 1.0f) * h;
    b.red = ms > 1.5f * avg;
    out.push_back(b);
  }
  return out;
}

}  // namespace client
