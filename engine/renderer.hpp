#pragma once

// The client's whole GPU side: one Renderer per game window. It is made once,
// follows the window's size and the vsync setting, and draws each frame from
// plain draw inputs that it keeps no longer than the call.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <tl/expected.hpp>

#include "engine/water_look.hpp"

struct ImDrawData;

namespace engine {

class Window;
struct HudFrame;
enum class HudFont : std::uint8_t;

// --- Draw inputs --------------------------------------------------------------

// One box: `model` maps the unit cube (-1 to +1 on every axis) onto the box
// (rotation times half extents, then translation; column-major). `color` is
// sRGB red, green, blue and, in w, the strength of the grid lines on solid
// faces (0 for none). Water volumes ignore the colour; outlines ignore w.
struct Instance {
  glm::mat4 model{1.0f};
  glm::vec4 color{0.0f};
};

// One spray drop or mist puff.
struct Particle {
  glm::vec3 pos{0.0f};  // m
  glm::vec3 vel{0.0f};  // m/s, only stretches the drop along its screen motion
  float size = 0.0f;    // radius, m
  float alpha = 0.0f;   // clamped to 0 to 1 on upload
};

// One ring marker on the ground, drawn 3 cm above its centre.
struct GroundRing {
  glm::vec3 centre{0.0f};  // m
  float radius = 0.0f;     // m
  glm::vec3 color{0.0f};   // sRGB
  float alpha = 0.0f;      // clamped to 0 to 1 on upload
};

struct Camera {
  glm::vec3 eye{0.0f};
  glm::vec3 target{0.0f, 0.0f, -1.0f};
  float fov_y = 1.0f;       // vertical field of view, radians
  bool underwater = false;  // the eye is below the water surface
};

// A wake trail point is a glm::vec4: x, z (m), the client time it was laid
// (s, as Renderer::time), the mover's speed (m/s); trails are newest first.

// Per-frame limits; whatever lies beyond them is silently not drawn.
inline constexpr std::size_t max_instances = 4096;
inline constexpr std::size_t max_particles = 4096;
inline constexpr std::size_t max_rings = 64;
inline constexpr std::size_t max_trail = 32;

// The right-handed look-at view from eye to target (+y up) under an infinite
// perspective with reversed depth: a point d metres ahead gets depth 0.1 / d.
glm::mat4 view_proj(const Camera& camera, std::uint32_t width, std::uint32_t height);

// How frames reach the screen. OpenGL offers fifo (swap interval 1) and
// immediate (swap interval 0).
enum class PresentMode { Fifo, Immediate, Mailbox };

// Fifo when vsync is on; else the first of mailbox, immediate, fifo that is
// supported; fifo when none is.
PresentMode choose_present_mode(bool vsync, std::span<const PresentMode> supported);

// --- Renderer -----------------------------------------------------------------

class Renderer {
 public:
  // Builds every GPU resource that frames later only fill and draw, on the
  // window's GL context (made current here), and Dear ImGui's OpenGL renderer
  // (creating the ImGui context when there is none; the client adds the SDL
  // input glue on window->sdl() and window->gl_context()). Errors are the
  // client's fatal set-up texts.
  static tl::expected<std::unique_ptr<Renderer>, std::string> create(std::shared_ptr<Window> window);

  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // The window's new drawable size in physical pixels; a zero side (a
  // minimised window) changes nothing.
  void resize(std::uint32_t width, std::uint32_t height);
  void set_vsync(bool on);
  PresentMode present_mode() const;

  // Draws and presents one frame, or, when `capture` holds a path, writes the
  // frame to that PNG file instead of presenting it (and clears `capture`).
  // `gui` is the frame's ImGui draw data (ImGui::GetDrawData() after
  // ImGui::Render()), or null.
  void render(const Camera& camera, std::span<const Instance> solids, std::span<const Instance> water,
              std::span<const Particle> particles, std::span<const GroundRing> rings,
              std::span<const Instance> outlines, std::span<const glm::vec4> trail, const WaterLook& look,
              const HudFrame& hud, ImDrawData* gui);

  // The client clock: seconds since the renderer was made. It never wraps, so
  // timers stored as absolute readings stay valid all session; the shaders get
  // it reduced modulo an hour, where single precision still resolves frames.
  double time() const;

  // The view-projection of the frame for the current drawing size; the client
  // projects and picks with the same matrix.
  glm::mat4 view_proj(const Camera& camera) const;

  // The client's simulated ripple slopes: `rect` = min x, min z, size x, size z
  // of the simulated area (m); `data` = width x height pairs of signed bytes
  // (slope along x, along z), x fastest, rows advancing along z. Data shorter
  // than 2 * width * height bytes is refused and changes nothing.
  void set_ripple_field(const glm::vec4& rect, std::uint32_t width, std::uint32_t height,
                        std::span<const std::uint8_t> data);
  // The ripple field in force, its bytes read back from the GPU (slow; for
  // tests of what the client hands over).
  struct RippleField {
    glm::vec4 rect{0.0f};
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> data;
  };
  RippleField ripple_field() const;

  // The GPU time of the water pass in milliseconds, smoothed over frames;
  // absent until the first measurement arrives, and always absent without
  // a GPU timer.
  std::optional<float> water_ms() const;
  // Whether the driver offers timestamp queries to time the water pass.
  bool has_gpu_timer() const;

  // Width of the widest line and the line height of a HUD text, in px.
  std::pair<float, float> measure_text(std::string_view text, float size, HudFont font);

  // The drawing size in physical pixels (each at least 1).
  std::uint32_t width() const;
  std::uint32_t height() const;
  Window& window() const { return *window_; }
  const std::shared_ptr<Window>& window_handle() const { return window_; }

  // A PNG path: the next render writes its frame there instead of presenting.
  std::optional<std::string> capture;
  // Why that capture was not written (also said on standard error), or none
  // once it was.
  std::optional<std::string> capture_error;

  struct Gl;  // the GL objects, kept out of this header

 private:
  Renderer(std::shared_ptr<Window> window, std::unique_ptr<Gl> gl);

  std::shared_ptr<Window> window_;
  std::unique_ptr<Gl> gl_;
};

}  // namespace engine
