#pragma once

// Turning a frame read back from the GPU into the pixel rows a PNG wants.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace engine {

// Bytes per read-back row: 4 * width rounded up to a multiple of 256.
std::uint32_t padded_row(std::uint32_t width);

enum class PixelOrder { Rgba, Bgra };
enum class RowOrder { TopDown, BottomUp };

// Strips the row padding, puts the rows top to bottom, swaps BGRA into RGBA
// and makes every pixel opaque. `readback` holds `height` rows of `pitch`
// bytes; a shorter buffer gives an empty result.
std::vector<std::uint8_t> capture_pixels(std::span<const std::uint8_t> readback, std::uint32_t width,
                                         std::uint32_t height, std::uint32_t pitch, PixelOrder order,
                                         RowOrder rows);

// Writes an 8-bit RGBA PNG, rows top to bottom; `rgba` must hold exactly
// width * height * 4 bytes. The image is encoded whole before the file is
// written, as base::platform::write_regular writes it: only a regular file or
// a new one, and a failure leaves no part of the image under `path`. Errors
// are the system's or the encoder's text.
tl::expected<void, std::string> write_png(const std::string& path, std::uint32_t width, std::uint32_t height,
                                          std::span<const std::uint8_t> rgba);

}  // namespace engine
