/*
 * Draws one frame at a time with OpenGL into off-screen textures and then shows it in the window
 * or saves it as a PNG. Renderer::create makes every GL object once and hands them over in a Gl,
 * which all later calls share. Each render call uploads uniforms, box instances, particles and
 * rings, then runs the passes in a fixed order: world into the scene target, a blit into the frame
 * target, then water, particles, rings, HUD and GUI on top. The later passes test against the
 * depth left by the world pass, so their order matters. GL calls need the window's context to be
 * current.
 */
#include "engine/renderer.hpp"
#include "engine/fonts.hpp"

// [SECTION] GL objects and helpers
// [SECTION] set-up
// [SECTION] size, vsync, clock, ripple field, text
// [SECTION] frame: uploads
// [SECTION] frame: passes
// [SECTION] frame: capture and present

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <stdexcept>
#include <vector>

#include <SDL.h>
#include <epoxy/gl.h>
#include <fmt/core.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>

#include "engine/capture.hpp"
#include "engine/globals.hpp"
#include "engine/gpu_timer.hpp"
#include "engine/hud.hpp"
#include "engine/hud_renderer.hpp"
#include "engine/ripple_map.hpp"
#include "engine/shaders.hpp"
#include "engine/window.hpp"

namespace engine {

// ---------------------------------------------------------------------------
// [SECTION] GL objects and helpers

namespace {

// The drawing happens in sRGB textures whatever the window's framebuffer is;
// the finished frame is copied to the window byte for byte, so the picture is
// right even where the system offers no sRGB framebuffer.
constexpr GLenum colour_format = GL_SRGB8_ALPHA8;

// The sky's horizon colour, linear: the scene's clear colour above water.
constexpr glm::vec4 sky_clear{0.349f, 0.516f, 0.718f, 1.0f};

// OpenGL presents with a swap interval: 1 waits for vertical blank, 0 not.
constexpr std::array<PresentMode, 2> gl_present_modes{PresentMode::Fifo, PresentMode::Immediate};

// Zero means not linked yet; create fills all six slots before a Renderer exists.
struct Programs {
  GLuint world = 0, outline = 0, water = 0, blit = 0, particles = 0, rings = 0;
};

// Joins the parts into one shader in the order given, so a shared prelude has to come first. On
// success the caller owns the shader and must delete it; on failure it is deleted here and the
// driver's log is returned.
tl::expected<GLuint, std::string> compile(GLenum stage, std::initializer_list<const char*> parts) {
  const std::vector<const char*> sources(parts);
  const GLuint shader = glCreateShader(stage);
  glShaderSource(shader, static_cast<GLsizei>(sources.size()), sources.data(), nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok == GL_TRUE) return shader;
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  // A driver may report a log length of 0; the string still gets one NUL byte, so the error is
  // then simply empty.
  std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
  glGetShaderInfoLog(shader, length, nullptr, log.data());
  glDeleteShader(shader);
  // Going through c_str() cuts the text at its first NUL, which drops the terminator that the log
  // length counts.
  return tl::unexpected(log.c_str());
}

// Links one program of the module and binds its `Globals` block and its
// scene textures to their fixed slots.
tl::expected<GLuint, std::string> link(const char* name, std::initializer_list<const char*> vertex,
                                       std::initializer_list<const char*> fragment) {
  auto vs = compile(GL_VERTEX_SHADER, vertex);
  if (!vs) return tl::unexpected(fmt::format("shader {} (vertex): {}", name, vs.error()));
  auto fs = compile(GL_FRAGMENT_SHADER, fragment);
  if (!fs) {
    // The vertex shader already exists at this point and nothing else would release it.
    glDeleteShader(*vs);
    return tl::unexpected(fmt::format("shader {} (fragment): {}", name, fs.error()));
  }
  const GLuint program = glCreateProgram();
  glAttachShader(program, *vs);
  glAttachShader(program, *fs);
  glLinkProgram(program);
  // A shader attached to a program is only marked for deletion, so the program keeps working and
  // the shaders go when it is deleted.
  glDeleteShader(*vs);
  glDeleteShader(*fs);
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok != GL_TRUE) {
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
    glGetProgramInfoLog(program, length, nullptr, log.data());
    glDeleteProgram(program);
    return tl::unexpected(fmt::format("shader {}: {}", name, log.c_str()));
  }
  const GLuint block = glGetUniformBlockIndex(program, "Globals");
  // The linker may drop a block the program does not use, and the index is then invalid; that is
  // no error here.
  if (block != GL_INVALID_INDEX) glUniformBlockBinding(program, block, shaders::globals_binding);
  // glUniform1i writes to the program in use, so it has to be made current first. A sampler the
  // program lacks has location -1, which GL ignores, so the same four lines serve every program.
  glUseProgram(program);
  glUniform1i(glGetUniformLocation(program, "scene_depth"), shaders::unit_scene_depth);
  glUniform1i(glGetUniformLocation(program, "scene_color"), shaders::unit_scene_color);
  glUniform1i(glGetUniformLocation(program, "ripple_map"), shaders::unit_ripple_map);
  glUniform1i(glGetUniformLocation(program, "ripple_field"), shaders::unit_ripple_field);
  glUseProgram(0);
  return program;
}

// A new texture expects a full chain of mipmaps and counts as incomplete without one. Limiting it
// to level 0 makes a single image enough, even under a sampler that filters between levels. The
// texture stays bound for the caller.
void single_level(GLuint texture) {
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
}

// Leaves the new buffer bound to the target, which the vertex array set-up in create relies on for
// the index buffer. Null data reserves the bytes without filling them.
GLuint make_buffer(GLenum target, GLsizeiptr bytes, const void* data, GLenum usage) {
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(target, buffer);
  glBufferData(target, bytes, data, usage);
  return buffer;
}

// Records the attribute in the bound vertex array, reading from whatever buffer is bound to
// GL_ARRAY_BUFFER at the time of the call; both must be bound beforehand. A divisor of 0 advances
// per vertex, 1 per instance.
void float_attribute(GLuint location, GLint count, GLsizei stride, std::size_t offset, GLuint divisor) {
  glEnableVertexAttribArray(location);
  glVertexAttribPointer(location, count, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offset));
  glVertexAttribDivisor(location, divisor);
}

}  // namespace

// Everything that belongs to the GL context. It has no destructor of its own: the Renderer's
// destructor deletes the GL names while the context is current. The passes are const because they
// change GL state but none of these fields.
struct Renderer::Gl {
  // The size of the targets in pixels, kept at 1 or more: create raises a zero side to 1 and
  // resize ignores zero sizes.
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  PresentMode present_mode = PresentMode::Fifo;
  std::chrono::steady_clock::time_point start;

  // Targets: the world pass draws into "scene" (colour + depth), everything
  // after it into "frame" (colour + the same depth, read-only), which is then
  // copied to the window or read back for a capture. The water samples a copy
  // of the depth, since GL forbids sampling a texture it is testing against.
  GLuint depth = 0, depth_copy = 0, scene = 0, frame = 0;
  // The framebuffers refer to the textures by name, so giving a texture new storage on a resize
  // does not call for attaching it again.
  GLuint scene_fbo = 0, frame_fbo = 0, depth_copy_fbo = 0;

  // A sampler bound to a texture unit overrides the filter and wrap settings of the texture bound
  // there.
  GLuint scene_sampler = 0, ripple_sampler = 0, depth_sampler = 0;
  GLuint ripples = 0, ripple_field = 0;
  // The allocated size of the ripple field texture. set_ripple_field compares against it to decide
  // on new storage, and ripple_field sizes its read-back by it, so it must change together with
  // the texture.
  glm::uvec2 field_size{1, 1};
  // The rectangle that came with the ripple field; render passes it on to the shaders in the
  // globals.
  glm::vec4 field{0.0f};

  GLuint globals = 0;
  Programs programs;
  // The first three fix the attribute layout of boxes, particles and rings. The empty one has no
  // attributes: a core profile refuses to draw without a vertex array, even when the shader needs
  // no input.
  GLuint box_vao = 0, particle_vao = 0, ring_vao = 0, empty_vao = 0;
  GLuint cube_vertices = 0, cube_indices = 0, instances = 0, particles = 0, rings = 0;
  GLsizei index_count = 0;

  // Times the water pass where the driver has timestamp queries.
  std::unique_ptr<GpuTimer> timer;

  // Scratch lists reused every frame, sized once.
  std::vector<Instance> instance_list;
  // Filled with at most max_particles and max_rings entries, matching both the reserved capacity
  // and the size of the GL buffers.
  std::vector<GpuParticle> particle_list;
  std::vector<GpuRing> ring_list;

  std::unique_ptr<HudRenderer> hud;
  // True only if create made the Dear ImGui context; one that existed before is left for its owner
  // to destroy.
  bool owns_gui_context = false;

  void allocate_targets();
  void point_instances(std::uint32_t first) const;
  void bind_scene_inputs() const;
  // Draws the instances from first up to but not including end, so 3 and 5 draw instances 3 and 4.
  void draw_boxes(GLuint program, std::uint32_t first, std::uint32_t end) const;

  void world_pass(const Camera& camera, const WaterLook& look, const InstanceRanges& r) const;
  void blit_pass() const;
  void water_pass(const InstanceRanges& r) const;
  void particles_pass(std::size_t count) const;
  void rings_pass(std::size_t count) const;
  void hud_pass(const HudFrame& hud) const;
  void gui_pass(ImDrawData* gui) const;
  // Writes the frame to `path`; the reason when it could not.
  std::optional<std::string> write_capture(const std::string& path) const;
  void present(Window& window) const;
};

// ---------------------------------------------------------------------------
// [SECTION] set-up

Renderer::Renderer(std::shared_ptr<Window> window, std::unique_ptr<Gl> gl)
    : window_(std::move(window)), gl_(std::move(gl)) {}

// Builds the renderer on the window's GL context, or returns a message saying which stage failed.
// The context is made current first, since every GL call after it acts on the current context.
tl::expected<std::unique_ptr<Renderer>, std::string> Renderer::create(std::shared_ptr<Window> window) {
  if (SDL_GL_MakeCurrent(window->sdl(), window->gl_context()) != 0) {
    return tl::unexpected(fmt::format("create surface: {}", SDL_GetError()));
  }
  // The version comes as ten times the major plus the minor number. 3.2 gives 32 and is refused,
  // 4.5 gives 45 and has clip control built in, and 4.2 passes only if the driver offers the
  // extension.
  const int version = epoxy_gl_version();
  if (version < 33 || !(version >= 45 || epoxy_has_gl_extension("GL_ARB_clip_control"))) {
    // glGetString may return null, hence the fallback text.
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    return tl::unexpected(fmt::format("no GPU adapter: OpenGL 3.3 with clip control is needed, this is {}",
                                      name ? name : "unknown"));
  }

  auto gl = std::make_unique<Gl>();
  const glm::uvec2 size = window->drawable_size();
  // A window without any area would give zero-sized attachments, and a framebuffer with those is
  // incomplete.
  gl->width = std::max(size.x, 1u);
  gl->height = std::max(size.y, 1u);

  // Reversed depth: near maps to 1, infinity to 0, cleared to 0.
  glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);

  glGenTextures(1, &gl->depth);
  glGenTextures(1, &gl->depth_copy);
  glGenTextures(1, &gl->scene);
  glGenTextures(1, &gl->frame);
  for (GLuint t : {gl->depth, gl->depth_copy, gl->scene, gl->frame}) single_level(t);
  glGenFramebuffers(1, &gl->scene_fbo);
  glGenFramebuffers(1, &gl->frame_fbo);
  glGenFramebuffers(1, &gl->depth_copy_fbo);
  // The textures need storage before they are attached, or the completeness checks below would
  // fail.
  gl->allocate_targets();
  glBindFramebuffer(GL_FRAMEBUFFER, gl->scene_fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, gl->scene, 0);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, gl->depth, 0);
  const GLenum scene_status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  glBindFramebuffer(GL_FRAMEBUFFER, gl->frame_fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, gl->frame, 0);
  // This is the depth texture the scene framebuffer also uses. Sharing it lets the passes into the
  // frame be hidden by the solids without drawing those again.
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, gl->depth, 0);
  const GLenum frame_status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  glBindFramebuffer(GL_FRAMEBUFFER, gl->depth_copy_fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, gl->depth_copy, 0);
  // This framebuffer has no colour attachment. In OpenGL 3.3 it would be incomplete if a draw or
  // read buffer still named one.
  glDrawBuffer(GL_NONE);
  glReadBuffer(GL_NONE);
  const GLenum copy_status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (scene_status != GL_FRAMEBUFFER_COMPLETE || frame_status != GL_FRAMEBUFFER_COMPLETE ||
      copy_status != GL_FRAMEBUFFER_COMPLETE) {
    return tl::unexpected(std::string("surface not supported"));
  }

  // The one shader module, as six programs.
  using namespace shaders;
  const std::array<std::pair<GLuint*, tl::expected<GLuint, std::string>>, 6> programs{{
      {&gl->programs.world, link("world", {prelude, vs_box}, {prelude, fs_solid})},
      {&gl->programs.outline, link("outline", {prelude, vs_box}, {prelude, fs_outline})},
      {&gl->programs.water, link("water", {prelude, vs_box}, {prelude, scene_inputs, fs_water})},
      {&gl->programs.blit, link("blit", {prelude, vs_blit}, {prelude, scene_inputs, fs_blit})},
      {&gl->programs.particles, link("particles", {prelude, vs_particle}, {prelude, fs_particle})},
      {&gl->programs.rings, link("ground rings", {prelude, vs_ring}, {prelude, fs_ring})},
  }};
  // All six links have run by now; the first failed one in list order supplies the message, which
  // already names its shader.
  for (const auto& [slot, program] : programs) {
    if (!program) return tl::unexpected(fmt::format("request device: {}", program.error()));
    *slot = *program;
  }

  // Storage only; render overwrites the whole block every frame.
  gl->globals = make_buffer(GL_UNIFORM_BUFFER, sizeof(Globals), nullptr, GL_DYNAMIC_DRAW);

  // Samplers. "scene": clamped, linear, nearest between levels. "ripples":
  // repeating, trilinear, anisotropic where the driver can. Depth is only
  // ever fetched texel by texel.
  glGenSamplers(1, &gl->scene_sampler);
  glSamplerParameteri(gl->scene_sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(gl->scene_sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(gl->scene_sampler, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(gl->scene_sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glSamplerParameteri(gl->scene_sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
  glSamplerParameterf(gl->scene_sampler, GL_TEXTURE_MIN_LOD, 0.0f);
  glSamplerParameterf(gl->scene_sampler, GL_TEXTURE_MAX_LOD, 32.0f);
  glGenSamplers(1, &gl->ripple_sampler);
  glSamplerParameteri(gl->ripple_sampler, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glSamplerParameteri(gl->ripple_sampler, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glSamplerParameteri(gl->ripple_sampler, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(gl->ripple_sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glSamplerParameteri(gl->ripple_sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glSamplerParameterf(gl->ripple_sampler, GL_TEXTURE_MIN_LOD, 0.0f);
  glSamplerParameterf(gl->ripple_sampler, GL_TEXTURE_MAX_LOD, 32.0f);
  // Mesa's software rasteriser filters anisotropically tap by tap: with the
  // water's three ripple samples per pixel that made a frame filled with water
  // several times slower there, and it is where headless runs draw.
  const auto* gl_renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  // A null name becomes an empty one, which matches neither software rasteriser.
  const std::string_view renderer_name = gl_renderer ? gl_renderer : "";
  const bool software = renderer_name.find("llvmpipe") != std::string_view::npos ||
                        renderer_name.find("softpipe") != std::string_view::npos;
  // The anisotropy setting exists only with one of these extensions. Setting it without them would
  // raise a GL error, and the check at the end of set-up would then fail.
  if (!software && (epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") ||
                    epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic"))) {
    glSamplerParameterf(gl->ripple_sampler, GL_TEXTURE_MAX_ANISOTROPY_EXT, 8.0f);
  }
  glGenSamplers(1, &gl->depth_sampler);
  glSamplerParameteri(gl->depth_sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glSamplerParameteri(gl->depth_sampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glSamplerParameteri(gl->depth_sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(gl->depth_sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);

  // The ripple map, nine levels, each quantised from the float average of
  // the level above.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glGenTextures(1, &gl->ripples);
  glBindTexture(GL_TEXTURE_2D, gl->ripples);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, ripple_levels - 1);
  const std::vector<std::vector<std::uint8_t>> levels = ripple_level_bytes();
  GLsizei level_size = static_cast<GLsizei>(ripple_size);
  // Each level has half the side of the one before, and two signed bytes per texel. Level 2 is
  // therefore ripple_size / 4 on a side, and its byte list must hold (ripple_size / 4) squared
  // times 2 bytes.
  for (std::size_t level = 0; level < levels.size(); ++level, level_size /= 2) {
    glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), GL_RG8_SNORM, level_size, level_size, 0, GL_RG, GL_BYTE,
                 levels[level].data());
  }
  // The simulated ripple field is 1 x 1 and unused until the client sets one.
  glGenTextures(1, &gl->ripple_field);
  // Also leaves the texture bound, so the one-texel upload below goes to it.
  single_level(gl->ripple_field);
  const std::array<std::uint8_t, 2> flat{0, 0};
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RG8_SNORM, 1, 1, 0, GL_RG, GL_BYTE, flat.data());
  glBindTexture(GL_TEXTURE_2D, 0);

  // Vertex buffers, sized once for the per-frame limits.
  const CubeMesh mesh = cube_mesh();
  gl->index_count = static_cast<GLsizei>(mesh.indices.size());
  // sizeof gives the byte count here because the mesh holds fixed-size arrays; with a vector it
  // would measure the vector object instead.
  gl->cube_vertices = make_buffer(GL_ARRAY_BUFFER, sizeof(mesh.vertices), mesh.vertices.data(), GL_STATIC_DRAW);
  // The three streaming buffers get no data yet. glBufferSubData cannot grow a buffer, so no frame
  // may upload more than these limits.
  gl->instances = make_buffer(GL_ARRAY_BUFFER, max_instances * sizeof(Instance), nullptr, GL_STREAM_DRAW);
  gl->particles = make_buffer(GL_ARRAY_BUFFER, max_particles * sizeof(GpuParticle), nullptr, GL_STREAM_DRAW);
  gl->rings = make_buffer(GL_ARRAY_BUFFER, max_rings * sizeof(GpuRing), nullptr, GL_STREAM_DRAW);

  glGenVertexArrays(1, &gl->box_vao);
  glBindVertexArray(gl->box_vao);
  // The index buffer binding is stored in the bound vertex array, so it is made while box_vao is
  // bound. Made earlier, box_vao would have no indices to draw with.
  gl->cube_indices = make_buffer(GL_ELEMENT_ARRAY_BUFFER, sizeof(mesh.indices), mesh.indices.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, gl->cube_vertices);
  float_attribute(0, 3, sizeof(Vertex), offsetof(Vertex, pos), 0);
  float_attribute(1, 3, sizeof(Vertex), offsetof(Vertex, normal), 0);
  // Sets up locations 2 to 6 for the instance data; draw_boxes points them again for the range it
  // draws.
  gl->point_instances(0);
  glGenVertexArrays(1, &gl->particle_vao);
  glBindVertexArray(gl->particle_vao);
  glBindBuffer(GL_ARRAY_BUFFER, gl->particles);
  // Both attributes advance once per instance, so all six vertices of a particle read the same
  // record. The rings below work the same way.
  float_attribute(0, 4, sizeof(GpuParticle), offsetof(GpuParticle, pos_size), 1);
  float_attribute(1, 4, sizeof(GpuParticle), offsetof(GpuParticle, vel_alpha), 1);
  glGenVertexArrays(1, &gl->ring_vao);
  glBindVertexArray(gl->ring_vao);
  glBindBuffer(GL_ARRAY_BUFFER, gl->rings);
  float_attribute(0, 4, sizeof(GpuRing), offsetof(GpuRing, centre_radius), 1);
  float_attribute(1, 4, sizeof(GpuRing), offsetof(GpuRing, color_alpha), 1);
  glGenVertexArrays(1, &gl->empty_vao);
  // Unbinding keeps later index buffer bindings from changing the last vertex array.
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);

  // With the capacity reserved, filling the lists up to their limits does not allocate during a
  // frame.
  gl->instance_list.reserve(max_instances);
  gl->particle_list.reserve(max_particles);
  gl->ring_list.reserve(max_rings);

  // Dear ImGui's OpenGL renderer. The client writes no settings file and
  // draws its own cursors.
  if (ImGui::GetCurrentContext() == nullptr) {
    ImGui::CreateContext();
    gl->owns_gui_context = true;
  }
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  // The windows' texts hold characters beyond Latin-1 ("Joining…"), which
  // the toolkit's built-in bitmap font lacks: it draws with Inter instead.
  if (io.Fonts->Fonts.empty()) {
    // Pairs of first and last character, ended by a zero: 0x20 to 0xFF, and 0x2026, the ellipsis,
    // alone. The array is static because the font atlas keeps the pointer and reads it when it is
    // built.
    static const ImWchar gui_ranges[] = {0x0020, 0x00FF, 0x2026, 0x2026, 0};
    ImFontConfig font;
    font.FontDataOwnedByAtlas = false;  // the bytes are the program's own, never freed
    io.Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(fonts::inter_regular.data()),
                                   static_cast<int>(fonts::inter_regular.size()), 15.0f, &font, gui_ranges);
  }
  if (!ImGui_ImplOpenGL3_Init("#version 330 core") || !ImGui_ImplOpenGL3_CreateDeviceObjects()) {
    if (gl->owns_gui_context) ImGui::DestroyContext();
    return tl::unexpected(std::string("request device: the GUI renderer did not start"));
  }

  // The HUD draws into the sRGB frame target.
  try {
    // The constructor reports failure by throwing, while create reports it as a value, so the
    // exception becomes an error text below.
    gl->hud = std::make_unique<HudRenderer>(true);
  } catch (const std::exception& e) {
    ImGui_ImplOpenGL3_Shutdown();
    if (gl->owns_gui_context) ImGui::DestroyContext();
    return tl::unexpected(fmt::format("request device: {}", e.what()));
  }

  // Presenting without waiting for vertical blank until the settings say.
  gl->present_mode = choose_present_mode(false, gl_present_modes);
  window->set_swap_interval(gl->present_mode == PresentMode::Fifo ? 1 : 0);

  // May be null, in which case water_pass runs untimed and water_ms returns nothing.
  gl->timer = GpuTimer::create();

  // GL keeps an error until it is asked for, so this one check covers the many calls above that
  // are not checked one by one.
  if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
    return tl::unexpected(fmt::format("request device: GL error 0x{:04x} during set-up", error));
  }
  // The clock starts at the end of set-up, so the time spent on shaders and textures is not part
  // of time().
  gl->start = std::chrono::steady_clock::now();
  return std::unique_ptr<Renderer>(new Renderer(std::move(window), std::move(gl)));
}

// Releases the GL objects with the window's context current, as the delete calls act on that
// context. The shared pointer keeps the window alive until this is done.
Renderer::~Renderer() {
  if (!gl_) return;
  SDL_GL_MakeCurrent(window_->sdl(), window_->gl_context());
  // The HUD and the timer go before the rest, while the context is current, rather than when the
  // Gl itself is destroyed.
  gl_->hud.reset();
  gl_->timer.reset();
  ImGui_ImplOpenGL3_Shutdown();
  if (gl_->owns_gui_context) ImGui::DestroyContext();
  Gl& g = *gl_;
  for (GLuint p : {g.programs.world, g.programs.outline, g.programs.water, g.programs.blit, g.programs.particles,
                   g.programs.rings}) {
    glDeleteProgram(p);
  }
  const std::array<GLuint, 7> textures{g.depth, g.depth_copy, g.scene, g.frame, g.ripples, g.ripple_field, 0};
  glDeleteTextures(6, textures.data());
  const std::array<GLuint, 3> fbos{g.scene_fbo, g.frame_fbo, g.depth_copy_fbo};
  glDeleteFramebuffers(3, fbos.data());
  const std::array<GLuint, 3> samplers{g.scene_sampler, g.ripple_sampler, g.depth_sampler};
  glDeleteSamplers(3, samplers.data());
  const std::array<GLuint, 6> buffers{g.globals, g.cube_vertices, g.cube_indices, g.instances, g.particles, g.rings};
  glDeleteBuffers(6, buffers.data());
  const std::array<GLuint, 4> vaos{g.box_vao, g.particle_vao, g.ring_vao, g.empty_vao};
  glDeleteVertexArrays(4, vaos.data());
}

// Gives the four targets storage for the present width and height under the same texture names.
// The old pixels are lost, and the new contents are undefined until a frame has been drawn.
void Renderer::Gl::allocate_targets() {
  const auto w = static_cast<GLsizei>(width), h = static_cast<GLsizei>(height);
  for (GLuint t : {depth, depth_copy}) {
    glBindTexture(GL_TEXTURE_2D, t);
    // Both depth textures need the same format, because glBlitFramebuffer copies depth only
    // between equal formats.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT32F, w, h, 0, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
  }
  for (GLuint t : {scene, frame}) {
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, colour_format, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
}

// GL 3.3 has no base instance for indexed draws: the instance attributes are
// pointed at the first instance of the range instead.
void Renderer::Gl::point_instances(std::uint32_t first) const {
  glBindBuffer(GL_ARRAY_BUFFER, instances);
  // The offset of the first instance in bytes; the attributes count on from there, so instance 0
  // of the draw is instance `first` of the buffer.
  const std::size_t base = static_cast<std::size_t>(first) * sizeof(Instance);
  for (GLuint column = 0; column < 4; ++column) {
    // A matrix attribute takes one location per column. The columns lie at bytes 0, 16, 32 and 48
    // of an Instance and go to locations 2 to 5, so the matrix must stay its first member.
    float_attribute(2 + column, 4, sizeof(Instance), base + column * sizeof(glm::vec4), 1);
  }
  float_attribute(6, 4, sizeof(Instance), base + offsetof(Instance, color), 1);
}

// ---------------------------------------------------------------------------
// [SECTION] size, vsync, clock, ripple field, text

void Renderer::resize(std::uint32_t width, std::uint32_t height) {
  // A window with no area keeps the old targets, so later frames still have something valid to
  // draw into.
  if (width == 0 || height == 0) return;
  if (width == gl_->width && height == gl_->height) return;
  gl_->width = width;
  gl_->height = height;
  gl_->allocate_targets();
}

// Picks the mode from what GL can offer and touches the window only if the mode changes.
void Renderer::set_vsync(bool on) {
  const PresentMode mode = choose_present_mode(on, gl_present_modes);
  if (mode == gl_->present_mode) return;
  gl_->present_mode = mode;
  // A refused interval (some virtual displays) leaves the driver's choice.
  window_->set_swap_interval(mode == PresentMode::Fifo ? 1 : 0);
}

PresentMode Renderer::present_mode() const { return gl_->present_mode; }

// Seconds since set-up ended, from a steady clock, so changes to the system time do not make it
// jump.
double Renderer::time() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - gl_->start).count();
}

// The aspect ratio comes from the render targets, not from the window, so it matches the picture
// being drawn even before a resize arrives.
glm::mat4 Renderer::view_proj(const Camera& camera) const { return engine::view_proj(camera, gl_->width, gl_->height); }

std::optional<float> Renderer::water_ms() const { return gl_->timer ? gl_->timer->ms() : std::nullopt; }
bool Renderer::has_gpu_timer() const { return gl_->timer != nullptr; }

std::uint32_t Renderer::width() const { return gl_->width; }
std::uint32_t Renderer::height() const { return gl_->height; }

// Replaces the simulated ripple field and its rectangle; the shaders see both from the next render
// on. The data holds two signed bytes per texel, row after row without padding.
void Renderer::set_ripple_field(const glm::vec4& rect, std::uint32_t width, std::uint32_t height,
                                std::span<const std::uint8_t> data) {
  // Too little data leaves the old field and rectangle as they were. A field of 64 x 32 needs 64 *
  // 32 * 2 = 4096 bytes; extra bytes are ignored.
  if (data.size() < static_cast<std::size_t>(width) * height * 2) return;
  glBindTexture(GL_TEXTURE_2D, gl_->ripple_field);
  // Rows are packed tightly. With GL's default alignment of 4, a row of 3 texels, 6 bytes, would
  // be read as 8 and every later row would shift.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const glm::uvec2 size{std::max(width, 1u), std::max(height, 1u)};
  // New storage only on a change of size; otherwise the upload below reuses the texture.
  if (size != gl_->field_size) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RG8_SNORM, static_cast<GLsizei>(size.x), static_cast<GLsizei>(size.y), 0,
                 GL_RG, GL_BYTE, nullptr);
    gl_->field_size = size;
  }
  gl_->field = rect;
  if (width > 0 && height > 0) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RG,
                    GL_BYTE, data.data());
  }
  glBindTexture(GL_TEXTURE_2D, 0);
}

// Reads the field back from the texture, with the rectangle last set. The call waits for the GPU,
// so it is costly inside a frame.
Renderer::RippleField Renderer::ripple_field() const {
  RippleField out{gl_->field, gl_->field_size.x, gl_->field_size.y, {}};
  out.data.resize(static_cast<std::size_t>(out.width) * out.height * 2);
  glBindTexture(GL_TEXTURE_2D, gl_->ripple_field);
  // Keeps GL from padding the rows, which would write past the end of the vector sized above.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RG, GL_BYTE, out.data.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  return out;
}

std::pair<float, float> Renderer::measure_text(std::string_view text, float size, HudFont font) {
  return gl_->hud->shape(text, size, font);
}

// ---------------------------------------------------------------------------
// [SECTION] frame: uploads

void Renderer::render(const Camera& camera, std::span<const Instance> solids, std::span<const Instance> water,
                      std::span<const Particle> particles, std::span<const GroundRing> rings,
                      std::span<const Instance> outlines, std::span<const glm::vec4> trail, const WaterLook& look,
                      const HudFrame& hud, ImDrawData* gui) {
  Gl& g = *gl_;
  // Taking the request also clears it, so one request captures exactly one frame.
  const std::optional<std::string> shot = std::exchange(capture, std::nullopt);

  // Trail points carry client-clock times, the shaders the clock reduced
  // modulo an hour: each point goes over as its age on the shader clock.
  const double now = time();
  const float shader_now = shader_time(now);
  std::array<glm::vec4, max_trail> aged{};
  // Points beyond max_trail are left out, from the end of the list.
  const std::size_t trail_used = std::min(trail.size(), max_trail);
  for (std::size_t i = 0; i < trail_used; ++i) {
    aged[i] = trail[i];
    // With now = 3605 the shader clock reads 5. A point made at 3599 is 6 seconds old and gets 5 -
    // 6 = -1, so subtracting it from the shader clock still gives 6 although the hour has turned
    // over. The age is taken in double before it is narrowed.
    aged[i].z = shader_now - static_cast<float>(now - static_cast<double>(trail[i].z));
  }
  const Globals globals = fill_globals(camera, view_proj(camera), look, shader_now, g.field,
                                       std::span<const glm::vec4>(aged.data(), trail_used));
  glBindBuffer(GL_UNIFORM_BUFFER, g.globals);
  glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(Globals), &globals);
  glBindBufferBase(GL_UNIFORM_BUFFER, shaders::globals_binding, g.globals);

  // The three lists lie one after another in one buffer: solids from 0, water from `solids`,
  // outlines from `water_end` up to `total`. With 3 solids, 2 water boxes and 1 outline the marks
  // are 3, 5 and 6.
  const InstanceRanges ranges = pack_instances(solids, water, outlines, g.instance_list);
  if (ranges.total > 0) {
    glBindBuffer(GL_ARRAY_BUFFER, g.instances);
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(ranges.total * sizeof(Instance)),
                    g.instance_list.data());
  }
  // Clearing keeps the reserved capacity.
  g.particle_list.clear();
  // Particles beyond the limit are dropped, since the GL buffer has no room for them.
  for (const Particle& p : particles.first(std::min(particles.size(), max_particles))) {
    g.particle_list.push_back(to_gpu(p));
  }
  if (!g.particle_list.empty()) {
    glBindBuffer(GL_ARRAY_BUFFER, g.particles);
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(g.particle_list.size() * sizeof(GpuParticle)),
                    g.particle_list.data());
  }
  g.ring_list.clear();
  for (const GroundRing& r : rings.first(std::min(rings.size(), max_rings))) g.ring_list.push_back(to_gpu(r));
  if (!g.ring_list.empty()) {
    glBindBuffer(GL_ARRAY_BUFFER, g.rings);
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(g.ring_list.size() * sizeof(GpuRing)),
                    g.ring_list.data());
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);

  // The world pass fills the colour and depth that the others read. The blit clears the frame and
  // so has to come before anything drawn into it; the HUD and GUI come last to lie on top.
  g.world_pass(camera, look, ranges);
  g.blit_pass();
  // Without water the copy of the depth is skipped too.
  if (ranges.solids < ranges.water_end) g.water_pass(ranges);
  if (!g.particle_list.empty()) g.particles_pass(g.particle_list.size());
  if (!g.ring_list.empty()) g.rings_pass(g.ring_list.size());
  g.hud_pass(hud);
  g.gui_pass(gui);

  if (shot) {
    // A successful capture clears the previous error; frames without a capture leave it alone. A
    // captured frame is not shown in the window.
    capture_error = g.write_capture(*shot);
  } else {
    g.present(*window_);
  }
}

// ---------------------------------------------------------------------------
// [SECTION] frame: passes
//
// Each pass sets the whole GL state it relies on: the HUD and GUI renderers
// leave their own behind.

void Renderer::Gl::draw_boxes(GLuint program, std::uint32_t first, std::uint32_t end) const {
  glUseProgram(program);
  glBindVertexArray(box_vao);
  point_instances(first);
  // The indices come from box_vao and are read as 16-bit values, which must match the mesh's index
  // type.
  glDrawElementsInstanced(GL_TRIANGLES, index_count, GL_UNSIGNED_SHORT, nullptr,
                          static_cast<GLsizei>(end - first));
}

void Renderer::Gl::world_pass(const Camera& camera, const WaterLook& look, const InstanceRanges& r) const {
  glBindFramebuffer(GL_FRAMEBUFFER, scene_fbo);
  glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  glEnable(GL_FRAMEBUFFER_SRGB);
  glDisable(GL_BLEND);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_STENCIL_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // Clearing obeys the depth mask, and the later passes switch it off. Without this line the depth
  // of the last frame would stay.
  glDepthMask(GL_TRUE);
  // The clear colour is linear because GL encodes it to sRGB on writing. Under water the
  // background takes the water's scatter colour instead of the sky.
  const glm::vec4 clear = camera.underwater ? glm::vec4(linear(look.scatter_color), 1.0f) : sky_clear;
  glClearColor(clear.r, clear.g, clear.b, clear.a);
  glClearDepth(0.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
  // With reversed depth a nearer surface has the larger value, so a fragment wins if it is greater
  // than what is stored.
  glDepthFunc(GL_GREATER);
  glEnable(GL_CULL_FACE);
  glFrontFace(GL_CCW);
  glCullFace(GL_BACK);
  if (r.solids > 0) draw_boxes(programs.world, 0, r.solids);
  if (r.total > r.water_end) {
    // Culling the front leaves only the faces turned away from the camera, and the depth test
    // hides those wherever a nearer solid covers them.
    glCullFace(GL_FRONT);
    draw_boxes(programs.outline, r.water_end, r.total);
  }
}

// Binds the four textures to the units that link assigned to the samplers, each with its own
// sampler object.
void Renderer::Gl::bind_scene_inputs() const {
  glActiveTexture(GL_TEXTURE0 + shaders::unit_scene_depth);
  glBindTexture(GL_TEXTURE_2D, depth_copy);
  glBindSampler(shaders::unit_scene_depth, depth_sampler);
  glActiveTexture(GL_TEXTURE0 + shaders::unit_scene_color);
  glBindTexture(GL_TEXTURE_2D, scene);
  glBindSampler(shaders::unit_scene_color, scene_sampler);
  glActiveTexture(GL_TEXTURE0 + shaders::unit_ripple_map);
  glBindTexture(GL_TEXTURE_2D, ripples);
  glBindSampler(shaders::unit_ripple_map, ripple_sampler);
  glActiveTexture(GL_TEXTURE0 + shaders::unit_ripple_field);
  glBindTexture(GL_TEXTURE_2D, ripple_field);
  // The field takes the clamping sampler: unlike the ripple map it must not repeat past its edge.
  glBindSampler(shaders::unit_ripple_field, scene_sampler);
  // Later glBindTexture calls act on the active unit, so it goes back to 0 rather than staying on
  // the ripple field's.
  glActiveTexture(GL_TEXTURE0);
}

void Renderer::Gl::blit_pass() const {
  glBindFramebuffer(GL_FRAMEBUFFER, frame_fbo);
  glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  glEnable(GL_FRAMEBUFFER_SRGB);
  // Turning the depth test off also stops depth writes, so the shared depth from the world pass
  // survives for the passes that follow.
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_BLEND);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glUseProgram(programs.blit);
  bind_scene_inputs();
  glBindVertexArray(empty_vao);
  // Three vertices with no attributes: the vertex shader has to work out their positions from the
  // vertex number.
  glDrawArrays(GL_TRIANGLES, 0, 3);
}

// The water surface, drawn over the copied scene; it tests against the
// scene's depth and samples a copy of it.
void Renderer::Gl::water_pass(const InstanceRanges& r) const {
  const auto w = static_cast<GLint>(width), h = static_cast<GLint>(height);
  // Copies the depth once the solids are drawn and before the water samples it; both framebuffers
  // have the same size, so texels match one to one.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, scene_fbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, depth_copy_fbo);
  glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, frame_fbo);
  glViewport(0, 0, w, h);
  glEnable(GL_FRAMEBUFFER_SRGB);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_GREATER);
  // The water leaves no depth, so particles and rings are later tested against the solids alone.
  glDepthMask(GL_FALSE);
  // Drawing both sides keeps the surface visible from below.
  glDisable(GL_CULL_FACE);
  // The water's output replaces the copied scene; what shows through must come from the scene
  // colour the shader can sample.
  glDisable(GL_BLEND);
  bind_scene_inputs();
  // begin may decline to measure, and end is called only after a begin that succeeded.
  const bool timed = timer && timer->begin();
  draw_boxes(programs.water, r.solids, r.water_end);
  if (timed) timer->end();
}

void Renderer::Gl::particles_pass(std::size_t count) const {
  glBindFramebuffer(GL_FRAMEBUFFER, frame_fbo);
  glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  glEnable(GL_FRAMEBUFFER_SRGB);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_GREATER);
  glDepthMask(GL_FALSE);
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  // The colour is expected to be already multiplied by its alpha: the result is source + target *
  // (1 - alpha). A source of 0.2 with alpha 0.5 over 0.6 gives 0.2 + 0.3 = 0.5, computed on linear
  // values.
  glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glUseProgram(programs.particles);
  glBindVertexArray(particle_vao);
  // Six vertices, two triangles, for each particle.
  glDrawArraysInstanced(GL_TRIANGLES, 0, 6, static_cast<GLsizei>(count));
}

void Renderer::Gl::rings_pass(std::size_t count) const {
  glBindFramebuffer(GL_FRAMEBUFFER, frame_fbo);
  glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  glEnable(GL_FRAMEBUFFER_SRGB);
  glEnable(GL_DEPTH_TEST);
  // Equal depth passes here, unlike in the other passes, so a ring fragment at exactly the depth
  // of the ground is still drawn.
  glDepthFunc(GL_GEQUAL);
  glDepthMask(GL_FALSE);
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glUseProgram(programs.rings);
  glBindVertexArray(ring_vao);
  glDrawArraysInstanced(GL_TRIANGLES, 0, 6, static_cast<GLsizei>(count));
}

// The HUD over the finished picture; an empty frame records nothing.
void Renderer::Gl::hud_pass(const HudFrame& frame) const {
  if (frame.is_empty()) return;
  // Preparing comes before the framebuffer is bound, so any binding it changes does not affect the
  // drawing.
  hud->prepare(frame, width, height);
  glBindFramebuffer(GL_FRAMEBUFFER, frame_fbo);
  glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  glEnable(GL_FRAMEBUFFER_SRGB);
  glDepthMask(GL_FALSE);
  hud->draw();
}

void Renderer::Gl::gui_pass(ImDrawData* gui) const {
  // There may be no GUI this frame, or one without any vertices.
  if (gui == nullptr || gui->TotalVtxCount == 0) return;
  glBindFramebuffer(GL_FRAMEBUFFER, frame_fbo);
  // The GUI's colours are already sRGB bytes.
  glDisable(GL_FRAMEBUFFER_SRGB);
  ImGui_ImplOpenGL3_RenderDrawData(gui);
}

// ---------------------------------------------------------------------------
// [SECTION] frame: capture and present

std::optional<std::string> Renderer::Gl::write_capture(const std::string& path) const {
  // The bytes per row in the read-back, which may exceed width * 4.
  const std::uint32_t pitch = padded_row(width);
  std::vector<std::uint8_t> readback(static_cast<std::size_t>(pitch) * height);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, frame_fbo);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  // Reading with sRGB conversion off hands back the bytes as stored: sRGB,
  // as they would appear on screen.
  glDisable(GL_FRAMEBUFFER_SRGB);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  // GL wants the row length in pixels, at 4 bytes each: a pitch of 512 bytes becomes 128.
  glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(pitch / 4));
  glReadPixels(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA, GL_UNSIGNED_BYTE,
               readback.data());
  // The row length would otherwise also spread out the rows that ripple_field reads back.
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  // An error left by an earlier call in the frame also shows up here and fails the capture.
  if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
    std::string reason = fmt::format("capture map failed: GL error 0x{:04x}", error);
    std::fprintf(stderr, "%s\n", reason.c_str());
    return reason;
  }
  // GL returns the bottom row first and a PNG starts at the top, so the rows are turned over here
  // and the padding goes.
  const std::vector<std::uint8_t> pixels =
      capture_pixels(readback, width, height, pitch, PixelOrder::Rgba, RowOrder::BottomUp);
  if (auto written = write_png(path, width, height, pixels); !written) {
    std::string reason = "capture failed: " + written.error();
    std::fprintf(stderr, "%s\n", reason.c_str());
    return reason;
  }
  return std::nullopt;
}

// Copies the frame to the window without scaling, which expects the window's framebuffer to have
// the size last given to resize. The swap may wait for vertical blank, depending on the present
// mode.
void Renderer::Gl::present(Window& window) const {
  const auto w = static_cast<GLint>(width), h = static_cast<GLint>(height);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, frame_fbo);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  // A byte-for-byte copy: the frame is already sRGB-encoded.
  glDisable(GL_FRAMEBUFFER_SRGB);
  // The scissor rectangle also clips blits, so one left on would cut the picture.
  glDisable(GL_SCISSOR_TEST);
  glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  window.swap();
}

}  // namespace engine
