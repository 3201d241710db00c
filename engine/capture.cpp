/*
 * Turns a padded GPU read-back into tightly packed, opaque RGBA rows, pixel by pixel, after one
 * size check up front.
 */
#include "engine/capture.hpp"

#include <algorithm>

namespace engine {

// Integer division counts started blocks of 64 pixels, 256 bytes each: width 100 gives 163 / 64 =
// 2 blocks, so 512 bytes.
std::uint32_t padded_row(std::uint32_t width) { return (width + 63) / 64 * 256; }

std::vector<std::uint8_t> capture_pixels(std::span<const std::uint8_t> readback, std::uint32_t width,
                                         std::uint32_t height, std::uint32_t pitch, PixelOrder order,
                                         RowOrder rows) {
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
  // The last row must span the full pitch too, which keeps every read below in bounds.
  if (pitch < row_bytes || readback.size() < static_cast<std::size_t>(pitch) * height) return {};
  std::vector<std::uint8_t> out;
  out.reserve(row_bytes * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint32_t source = rows == RowOrder::TopDown ? y : height - 1 - y;
    const std::uint8_t* p = readback.data() + static_cast<std::size_t>(source) * pitch;
    for (std::uint32_t x = 0; x < width; ++x, p += 4) {
      if (order == PixelOrder::Bgra) {
        out.insert(out.end(), {p[2], p[1], p[0], 255});
      } else {
        out.insert(out.end(), {p[0], p[1], p[2], 255});
      }
    }
  }
  return out;
}

}  // namespace engine
