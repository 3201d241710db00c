/*
 * Opens an SDL window with an OpenGL 3.3 core context and wraps both handles in one owning object.
 * Creation sets the context attributes, makes the window, then the context, and asks the live
 * framebuffer whether it encodes sRGB, since the request alone doesn't guarantee it. The other
 * methods pass straight through to SDL on those handles, which stay valid until the destructor.
 */
#include "engine/window.hpp"

#include <SDL.h>
#include <epoxy/gl.h>

namespace engine {
namespace {

// SDL reads these attributes when it creates the window and context, so this must run before both.
// The reset keeps values from an earlier attempt out of this one.
void set_context_attributes(bool srgb) {
  SDL_GL_ResetAttributes();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  // The renderer keeps its own depth and colour targets; the window's
  // framebuffer only receives the finished picture.
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_FRAMEBUFFER_SRGB_CAPABLE, srgb ? 1 : 0);
}

// Whether writes to the default framebuffer are sRGB-encoded.
bool default_framebuffer_srgb() {
  GLint encoding = GL_LINEAR;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING,
                                        &encoding);
  // If the query fails, `encoding` keeps GL_LINEAR. Draining the error queue keeps that failure
  // from surfacing at a later, unrelated glGetError.
  while (glGetError() != GL_NO_ERROR) {
  }
  return encoding == GL_SRGB;
}

}  // namespace

tl::expected<std::shared_ptr<Window>, std::string> Window::create(const WindowOptions& options) {
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0 && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    return tl::unexpected(std::string(SDL_GetError()));
  }
  const Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  // An sRGB-capable framebuffer first; when the system has none, whatever it
  // offers.
  std::string error;
  // If both attempts fail, the caller gets the error of the second one.
  for (bool srgb : {true, false}) {
    set_context_attributes(srgb);
    SDL_Window* window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          options.width, options.height, flags);
    if (!window) {
      error = SDL_GetError();
      continue;
    }
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context) {
      error = SDL_GetError();
      SDL_DestroyWindow(window);
      continue;
    }
    // The framebuffer query in the next statement needs this context to be current.
    SDL_GL_MakeCurrent(window, context);
    return std::shared_ptr<Window>(new Window(window, context, default_framebuffer_srgb()));
  }
  return tl::unexpected(error);
}

Window::~Window() {
  SDL_GL_DeleteContext(context_);
  SDL_DestroyWindow(window_);
}

std::uint32_t Window::id() const { return SDL_GetWindowID(window_); }

glm::uvec2 Window::size() const {
  int w = 0, h = 0;
  SDL_GetWindowSize(window_, &w, &h);
  return {static_cast<unsigned>(std::max(w, 0)), static_cast<unsigned>(std::max(h, 0))};
}

glm::uvec2 Window::drawable_size() const {
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(window_, &w, &h);
  return {static_cast<unsigned>(std::max(w, 0)), static_cast<unsigned>(std::max(h, 0))};
}

// Compares widths only: 3200 physical over 1600 logical gives 2.0. A zero width gives 1.0 instead
// of a division by zero.
double Window::scale_factor() const {
  const glm::uvec2 logical = size();
  const glm::uvec2 physical = drawable_size();
  if (logical.x == 0 || physical.x == 0) return 1.0;
  return static_cast<double>(physical.x) / static_cast<double>(logical.x);
}

bool Window::set_swap_interval(int interval) { return SDL_GL_SetSwapInterval(interval) == 0; }

void Window::swap() { SDL_GL_SwapWindow(window_); }

}  // namespace engine
