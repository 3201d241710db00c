#pragma once

// The game window and its OpenGL context. The client's App creates one, hands a
// shared handle to the Renderer and uses sdl() for input and the GUI's platform
// glue; everything here runs on the window thread.

#include <cstdint>
#include <memory>
#include <string>

#include <glm/vec2.hpp>
#include <tl/expected.hpp>

struct SDL_Window;

namespace engine {

struct WindowOptions {
  std::string title = "Keelbrand";
  int width = 1600;  // logical pixels
  int height = 900;
};

class Window {
 public:
  // Opens the window with an OpenGL 3.3 core context, preferring an sRGB
  // default framebuffer and falling back to whatever the system offers first.
  // Initialises SDL's video subsystem when nothing has yet. Errors carry SDL's
  // text.
  static tl::expected<std::shared_ptr<Window>, std::string> create(const WindowOptions& options = {});

  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  SDL_Window* sdl() const { return window_; }
  void* gl_context() const { return context_; }  // an SDL_GLContext
  std::uint32_t id() const;

  glm::uvec2 size() const;           // logical pixels
  glm::uvec2 drawable_size() const;  // physical pixels, what the renderer draws
  double scale_factor() const;       // physical over logical pixels, 1 when unknown

  // True when the default framebuffer encodes linear writes to sRGB.
  bool srgb() const { return srgb_; }

  // 1 waits for vertical blank, 0 presents at once. False when the driver
  // refuses (common under a virtual X server); that is not an error.
  bool set_swap_interval(int interval);
  void swap();

 private:
  Window(SDL_Window* window, void* context, bool srgb) : window_(window), context_(context), srgb_(srgb) {}

  SDL_Window* window_;
  void* context_;
  bool srgb_;
};

}  // namespace engine
