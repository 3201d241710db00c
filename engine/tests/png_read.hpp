#pragma once
// Reading a PNG back as 8-bit RGBA, for tests that check pictures the
// programs wrote. Each test keeps its own picture type (the pixel accessors it
// needs); any type with `width`, `height` and an `rgba` byte vector will do.

#include <filesystem>

#include <png.h>

namespace png_test {

// The picture at `path`, or an empty one (0 × 0) when it cannot be read.
template <class Picture>
Picture read_png(const std::filesystem::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Picture p{};
  if (!png_image_begin_read_from_file(&image, path.c_str())) return p;
  image.format = PNG_FORMAT_RGBA;
  p.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, p.rgba.data(), 0, nullptr)) return Picture{};
  p.width = image.width;
  p.height = image.height;
  return p;
}

}  // namespace png_test
