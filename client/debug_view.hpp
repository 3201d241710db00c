#pragma once
// The debug window's content as plain data: its lines top to bottom (texts,
// separators and the frame graph's place) and the graph's bars, built from a
// read-out of the game. The window itself only draws these.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

namespace client {

// Frame times summarised for the first line and the graph.
struct FrameStats {
  float avg = 0.0f;    // ms; the sum over the count (over 1 when empty)
  float worst = 0.0f;  // ms; 0 when empty
};
FrameStats frame_stats(std::span<const float> frame_times);

// What the link section shows while a session is welcomed.
struct LinkView {
  std::string name;  // as the server accepted it
  size_t playing = 0;
  double round_trip = 0.0;  // s
  double loss = 0.0;        // 0 to 1
  uint32_t corrections = 0;
  std::optional<std::pair<float, std::string>> charge_note;  // seconds ago, text
  size_t slots = 0;
  std::vector<std::string> abilities;  // names in slot order
  std::string combat_status;
  bool muted = false;
  std::string audio_status;
};

struct DebugView {
  std::span<const float> frame_times, late_times, work_times;  // ms, oldest first
  glm::vec3 position{0.0f};  // capsule centre
  glm::vec3 velocity{0.0f};
  bool grounded = false;
  bool swimming = false;
  float depth = 0.0f;
  float facing = 0.0f;  // radians
  bool gpu_timer = false;
  std::optional<float> water_pass_ms;
  std::string look_status;
  unsigned cap = 0;  // the limiter's rate, 0 for none
  bool focused = false;
  std::string present_mode;
  bool vsync = false;
  std::optional<LinkView> link;  // welcomed
  bool joining = false;
  bool offline = false;
  std::string movement_status, water_status, graphics_status;
};

struct DebugLine {
  enum class Kind : uint8_t { Text, Separator, Graph };
  Kind kind = Kind::Text;
  std::string text;
  bool operator==(const DebugLine&) const = default;
};

std::vector<DebugLine> debug_lines(const DebugView& view);

// One bar of the frame graph in an area of w × h with its top-left at 0, 0:
// from (x, bottom) up to (x, top).
struct GraphBar {
  float x = 0.0f;
  float top = 0.0f;
  float bottom = 0.0f;
  bool red = false;  // the frame took over 1.5 × the average
  bool operator==(const GraphBar&) const = default;
};
inline constexpr float graph_width = 240.0f;
inline constexpr float graph_height = 50.0f;
std::vector<GraphBar> graph_bars(std::span<const float> frame_times, float avg, float w, float h);

}  // namespace client
