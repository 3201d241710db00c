/*
 * Turns a few capsule strokes per cursor look into RGBA pixels and writes them out as PNG files. A
 * look selects a Shape in canvas units; image() samples it on a 4 x 4 grid inside each pixel, adds
 * up premultiplied colours and converts the sum back to straight alpha bytes. sheet() and dump()
 * both go through image() for the looks in `drawn` and dereference its result without a test, so
 * that list must hold only looks that have an image.
 */
#include "client/hud/cursors.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <system_error>

#include <fmt/format.h>

#include "engine/capture.hpp"

namespace cursors {
namespace {

glm::vec4 hex(std::uint32_t rgb, float alpha) {
  return {static_cast<float>((rgb >> 16) & 0xFF) / 255.0f, static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
          static_cast<float>(rgb & 0xFF) / 255.0f, alpha};
}

// The dark rim around every look, premultiplied.
constexpr float outline_alpha = 0.85f;
// Multiplied by its alpha here because image() adds it to the sum as it stands; stroke colours are
// multiplied at the moment they are added.
const glm::vec4 outline{0.07f * outline_alpha, 0.08f * outline_alpha, 0.10f * outline_alpha, outline_alpha};
// How far beyond a stroke's edge the rim reaches, canvas units.
constexpr float outline_width = 1.4f;

// Projects p onto the segment and clamps the projection to the two ends, which gives a stroke its
// round caps. For a segment from (0, 0) to (10, 0) and p at (13, 4), t is 1.3 cut to 1, off is (3,
// 4) and the distance 5.
float segment_distance(glm::vec2 p, const Part& part) {
  const glm::vec2 d = part.to - part.from;
  const float length2 = d.x * d.x + d.y * d.y;
  float t = 0.0f;
  // A disc has equal ends; t then stays 0, which avoids dividing by zero and leaves the distance
  // to the point itself.
  if (length2 > 0.0f) {
    const glm::vec2 a = p - part.from;
    t = std::clamp((a.x * d.x + a.y * d.y) / length2, 0.0f, 1.0f);
  }
  const glm::vec2 off = p - part.from - t * d;
  return std::sqrt(off.x * off.x + off.y * off.y);
}

std::uint8_t byte(float unit) { return static_cast<std::uint8_t>(std::round(std::clamp(unit, 0.0f, 1.0f) * 255.0f)); }

// Scales by size / 32, so the hand's x of 11 becomes pixel 22 at size 64. The clamp keeps the
// result inside the image and needs a size of at least 1, which image() ensures by returning early
// for 0.
std::uint16_t hot_pixel(float canvas_units, std::uint16_t size) {
  const float px = std::round(canvas_units * static_cast<float>(size) / canvas);
  return static_cast<std::uint16_t>(std::clamp(px, 0.0f, static_cast<float>(size - 1)));
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The order gives the columns of the sheet, whose tile width assumes three looks. Arrow has to
// stay out, as image() returns nothing for it.
constexpr std::array<Look, 3> drawn = {Look::Sword, Look::SwordFar, Look::Hand};

}  // namespace

std::string_view look_name(Look look) {
  switch (look) {
    case Look::Arrow: return "Arrow";
    case Look::Sword: return "Sword";
    case Look::SwordFar: return "SwordFar";
    case Look::Hand: return "Hand";
  }
  return "Arrow";
}

// Both variants share the strokes, and `far` only selects the second colour of each pair and the
// lower alpha. The order matters: the fuller has to follow the blade to show on it.
Shape sword(bool far) {
  const float a = far ? 0.9f : 1.0f;
  auto c = [&](std::uint32_t normal, std::uint32_t dim) { return hex(far ? dim : normal, a); };
  return {{
              {c(0xEEF2F7, 0x9AA0A8), {2.6f, 2.6f}, {6.0f, 6.0f}, 1.0f},      // tip
              {c(0xEEF2F7, 0x9AA0A8), {5.0f, 5.0f}, {18.5f, 18.5f}, 2.3f},    // blade
              {c(0xC9D2DC, 0x7D838B), {6.5f, 6.5f}, {17.5f, 17.5f}, 0.55f},   // fuller
              {c(0xE2B24A, 0x868B92), {15.0f, 22.5f}, {22.5f, 15.0f}, 1.9f},  // guard
              {c(0x7A4A2A, 0x6B6F75), {20.5f, 20.5f}, {25.5f, 25.5f}, 1.7f},  // grip
              {c(0xE2B24A, 0x868B92), {27.3f, 27.3f}, {27.3f, 27.3f}, 2.6f},  // pommel
          },
          {2.0f, 2.0f}};
}

// The strokes share one colour, so their overlaps leave no seam and the rim follows only the joint
// outline. The hot spot at y 2.0 lies just inside the index finger, whose upper edge is at 3.6 -
// 1.85 = 1.75.
Shape hand() {
  const glm::vec4 skin = hex(0xF2F4F7, 1.0f);
  return {{
              {skin, {13.0f, 19.5f}, {18.0f, 22.5f}, 5.4f},   // palm
              {skin, {11.0f, 3.6f}, {11.0f, 15.0f}, 1.85f},   // index finger
              {skin, {15.0f, 2.8f}, {15.0f, 15.0f}, 1.85f},   // middle finger
              {skin, {19.0f, 4.4f}, {19.0f, 15.5f}, 1.8f},    // ring finger
              {skin, {22.8f, 8.0f}, {22.6f, 16.5f}, 1.6f},    // little finger
              {skin, {5.6f, 13.6f}, {9.6f, 20.0f}, 1.9f},     // thumb
          },
          {11.0f, 2.0f}};
}

std::optional<CursorImage> image(Look look, std::uint16_t size) {
  Shape shape;
  switch (look) {
    case Look::Arrow: return std::nullopt;
    case Look::Sword: shape = sword(false); break;
    case Look::SwordFar: shape = sword(true); break;
    case Look::Hand: shape = hand(); break;
  }
  CursorImage out;
  out.size = size;
  out.rgba.assign(std::size_t{size} * size * 4, 0);
  // Size 0 ends here with no pixels and the hot spot at 0, 0, before the size is used as a
  // divisor.
  if (size == 0) return out;
  out.hotspot_x = hot_pixel(shape.hotspot.x, size);
  out.hotspot_y = hot_pixel(shape.hotspot.y, size);

  const float f = canvas / static_cast<float>(size);
  std::vector<float> distance(shape.parts.size());
  for (std::uint16_t py = 0; py < size; ++py) {
    for (std::uint16_t px = 0; px < size; ++px) {
      glm::vec4 sum{0.0f};
      for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
          // Samples sit in the middle of their grid cells, at 0.125, 0.375, 0.625 and 0.875 of a
          // pixel; f then turns pixels into canvas units, 0.5 each at size 64.
          const glm::vec2 p{(static_cast<float>(px) + (static_cast<float>(sx) + 0.5f) * 0.25f) * f,
                            (static_cast<float>(py) + (static_cast<float>(sy) + 0.5f) * 0.25f) * f};
          float nearest = INFINITY;
          for (std::size_t i = 0; i < shape.parts.size(); ++i) {
            distance[i] = segment_distance(p, shape.parts[i]);
            nearest = std::min(nearest, distance[i] - shape.parts[i].radius);
          }
          bool covered = false;
          // Searches from the last stroke down, so the topmost one decides the sample alone.
          // Strokes are not blended with each other, which keeps the far sword at alpha 0.9 where
          // they overlap.
          for (std::size_t i = shape.parts.size(); i-- > 0;) {
            if (distance[i] < shape.parts[i].radius) {
              const glm::vec4& c = shape.parts[i].rgba;
              sum += glm::vec4(c.r * c.a, c.g * c.a, c.b * c.a, c.a);
              covered = true;
              break;
            }
          }
          if (!covered && nearest < outline_width) sum += outline;
        }
      }
      // Dividing the colour by sum.a undoes the premultiplication, while alpha is the mean of 16
      // samples. Eight opaque white samples and eight empty ones give 255 for the colour and 128
      // for alpha. Untouched pixels stay zero, and 0 / 0 is avoided.
      if (sum.a / 16.0f > 0.0f) {
        std::uint8_t* pixel = &out.rgba[(std::size_t{py} * size + px) * 4];
        pixel[0] = byte(sum.r / sum.a);
        pixel[1] = byte(sum.g / sum.a);
        pixel[2] = byte(sum.b / sum.a);
        pixel[3] = byte(sum.a / 16.0f);
      }
    }
  }
  return out;
}

std::vector<std::uint8_t> sheet() {
  constexpr std::uint32_t tile = sheet_side / 3;  // 192
  constexpr std::uint32_t zoom = tile / 32;       // 6
  constexpr std::array<std::uint32_t, 3> backgrounds = {0xA4C4E4, 0x6A9A5C, 0x20242A};
  std::vector<std::uint8_t> rgba(std::size_t{sheet_side} * sheet_side * 4);
  for (std::uint32_t column = 0; column < drawn.size(); ++column) {
    const CursorImage cursor = *image(drawn[column], 32);
    for (std::uint32_t row = 0; row < backgrounds.size(); ++row) {
      const std::uint32_t bg = backgrounds[row];
      const float back[3] = {static_cast<float>((bg >> 16) & 0xFF), static_cast<float>((bg >> 8) & 0xFF),
                             static_cast<float>(bg & 0xFF)};
      for (std::uint32_t y = 0; y < tile; ++y) {
        for (std::uint32_t x = 0; x < tile; ++x) {
          // Integer division repeats each source pixel six times in both directions: x 13 in a
          // tile reads source column 2.
          const std::uint8_t* src = &cursor.rgba[(std::size_t{y / zoom} * 32 + x / zoom) * 4];
          const float a = static_cast<float>(src[3]) / 255.0f;
          std::uint8_t* dst = &rgba[(std::size_t{row * tile + y} * sheet_side + column * tile + x) * 4];
          for (int c = 0; c < 3; ++c) {
            const float v = back[c] * (1.0f - a) + static_cast<float>(src[c]) * a;
            dst[c] = static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
          }
          dst[3] = 255;
        }
      }
      // The hot spot: the middle of its magnified pixel, in magenta.
      std::uint8_t* mark = &rgba[(std::size_t{row * tile + cursor.hotspot_y * zoom + zoom / 2} * sheet_side +
                                  column * tile + cursor.hotspot_x * zoom + zoom / 2) *
                                 4];
      // Alpha is already 255 from the tile loop, so only the colour is replaced.
      mark[0] = 0xFF;
      mark[1] = 0x00;
      mark[2] = 0xFF;
    }
  }
  return rgba;
}

tl::expected<std::string, std::string> dump(const std::filesystem::path& folder) {
  std::error_code error;
  // With an error code the call reports a failure instead of throwing, and a folder that already
  // exists is no error.
  std::filesystem::create_directories(folder, error);
  if (error) return tl::unexpected(fmt::format("can't create {}: {}", folder.string(), error.message()));

  auto write = [&](const std::filesystem::path& path, std::uint32_t side,
                   const std::vector<std::uint8_t>& rgba) -> tl::expected<void, std::string> {
    tl::expected<void, std::string> written = engine::write_png(path.string(), side, side, rgba);
    if (!written) return tl::unexpected(fmt::format("can't write {}: {}", path.string(), written.error()));
    return {};
  };
  for (Look look : drawn) {
    for (std::uint16_t size : {std::uint16_t{32}, std::uint16_t{64}}) {
      const CursorImage cursor = *image(look, size);
      // Only the file name is lower-cased; the folder is used as given.
      const std::filesystem::path path = folder / lower(fmt::format("{}-{}.png", look_name(look), size));
      if (auto written = write(path, size, cursor.rgba); !written) return tl::unexpected(written.error());
    }
  }
  if (auto written = write(folder / "sheet.png", sheet_side, sheet()); !written) {
    return tl::unexpected(written.error());
  }
  return fmt::format("cursors written to {}", folder.string());
}

}  // namespace cursors
