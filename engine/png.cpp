#include <csetjmp>
#include <new>
#include <string_view>
#include <vector>

#include <png.h>

#include "base/platform.hpp"
#include "engine/capture.hpp"

namespace engine {
namespace {

// libpng reports errors through a callback that must not return; it longjmps
// back into write_png with the message kept here.
struct PngError {
  std::string message;
};

void on_error(png_structp png, png_const_charp message) {
  auto* error = static_cast<PngError*>(png_get_error_ptr(png));
  error->message = message ? message : "unknown error";
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// The encoder writes into memory: the file is written whole afterwards, so a
// failed write leaves no cut-off image and names the system's reason.
void on_write(png_structp png, png_bytep data, png_size_t length) {
  auto* bytes = static_cast<std::vector<char>*>(png_get_io_ptr(png));
  // No exception may pass through the encoder's C frames; its own error path
  // is taken outside the handler.
  bool full = false;
  try {
    bytes->insert(bytes->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    full = true;
  }
  if (full) png_error(png, "out of memory");
}

void on_flush(png_structp) {}

}  // namespace

tl::expected<void, std::string> write_png(const std::string& path, std::uint32_t width, std::uint32_t height,
                                          std::span<const std::uint8_t> rgba) {
  PngError error;
  std::vector<char> encoded;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, on_error, on_warning);
  if (!png) return tl::unexpected(std::string("cannot start the PNG encoder"));
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return tl::unexpected(std::string("cannot start the PNG encoder"));
  }
  // Nothing with a destructor may be created between setjmp and the end of
  // the encoding: a longjmp would skip it.
  std::vector<png_bytep> rows(height);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return tl::unexpected(error.message);
  }
  png_set_write_fn(png, &encoded, on_write, on_flush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  if (rgba.size() != static_cast<std::size_t>(width) * height * 4) {
    png_error(png, "image data does not match the image size");
  }
  for (std::uint32_t y = 0; y < height; ++y) {
    rows[y] = const_cast<png_bytep>(rgba.data() + static_cast<std::size_t>(y) * width * 4);
  }
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return base::platform::write_regular(path, std::string_view(encoded.data(), encoded.size()));
}

}  // namespace engine
