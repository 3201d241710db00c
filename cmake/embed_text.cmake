# Writes a C++ source defining one text from a file, byte for byte:
#   cmake -DIN=<file> -DOUT=<source.cpp> -DNAME=<qualified::name> -P embed_text.cmake
# The source defines `extern const std::string_view NAME`. The bytes are
# written as numbers, so any content (quotes, backslashes, UTF-8) survives.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX MATCH "^(.*)::([^:]*)$" _ "${NAME}")
set(space "${CMAKE_MATCH_1}")
set(symbol "${CMAKE_MATCH_2}")
get_filename_component(from "${IN}" NAME)
file(WRITE "${OUT}.tmp" "// Generated at build time from ${from}; edit that file instead.
#include <string_view>

namespace ${space} {
namespace {
const char bytes[${size} + 1] = {
  ${bytes}0};
}  // namespace
extern const std::string_view ${symbol};
const std::string_view ${symbol}(bytes, ${size});
}  // namespace ${space}
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
