#pragma once
// The mouse cursors the client draws itself: a sword over an enemy within
// reach, a dimmed sword beyond reach, an open hand over a team mate. Each is a
// few thick strokes on a 32 x 32 canvas, rasterised on the CPU to an RGBA
// image of any size with its hot spot, and dumped to PNG files on request.
// Plain data in and out; the window's cursor handles live in window_cursors.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>
#include <tl/expected.hpp>

namespace cursors {

// The cursor's look; Arrow is the system's own and has no image.
enum class Look : std::uint8_t { Arrow, Sword, SwordFar, Hand };
// "Arrow", "Sword", "SwordFar", "Hand": trace lines and, lower-cased, file names.
std::string_view look_name(Look look);

// One stroke: every canvas point within `radius` of the segment from `from`
// to `to` (a capsule; a zero-length segment is a disc). Canvas units, x right,
// y down. Later strokes lie on top of earlier ones.
struct Part {
  glm::vec4 rgba{0.0f};  // sRGB 0..1, straight alpha
  glm::vec2 from{0.0f};
  glm::vec2 to{0.0f};
  float radius = 0.0f;
};

// A look's strokes in drawing order and its hot spot in canvas units.
struct Shape {
  std::vector<Part> parts;
  glm::vec2 hotspot{0.0f};
};

struct CursorImage {
  std::vector<std::uint8_t> rgba;  // size x size pixels, rows from the top
  std::uint16_t hotspot_x = 0;
  std::uint16_t hotspot_y = 0;
  std::uint16_t size = 0;
};

inline constexpr float canvas = 32.0f;

// The sword; the far one has the same shape in greyer colours at alpha 0.9.
Shape sword(bool far);
Shape hand();

// The look drawn at size x size pixels (16 samples a pixel, a dark outline
// about 1.4 canvas units wide); none for Arrow.
std::optional<CursorImage> image(Look look, std::uint16_t size);

// The 576 x 576 opaque overview: the three drawn looks at 32 px magnified six
// times over three backgrounds, each hot spot marked magenta.
inline constexpr std::uint32_t sheet_side = 576;
std::vector<std::uint8_t> sheet();

// Writes sword-32.png ... hand-64.png and sheet.png into `folder`, creating
// it. Success is the line to print; the first failure ends the dump and
// says where and why. Files written before stay whole; the one that failed
// is left as it was (see engine::write_png).
tl::expected<std::string, std::string> dump(const std::filesystem::path& folder);

}  // namespace cursors
