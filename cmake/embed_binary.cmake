# Writes a C++ source defining one file's bytes:
#   cmake -DIN=<file> -DOUT=<source.cpp> -DNAME=<qualified::name> -P embed_binary.cmake
# The source defines `extern const std::span<const unsigned char> NAME`.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
# 32 bytes a line keeps the generated file readable and quick to compile.
string(REGEX REPLACE "(................................................................)" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX MATCH "^(.*)::([^:]*)$" _ "${NAME}")
set(space "${CMAKE_MATCH_1}")
set(symbol "${CMAKE_MATCH_2}")
get_filename_component(from "${IN}" NAME)
file(WRITE "${OUT}.tmp" "// Generated at build time from ${from}; do not edit.
#include <span>

namespace ${space} {
namespace {
const unsigned char bytes[${size}] = {
${bytes}};
}  // namespace
extern const std::span<const unsigned char> ${symbol};
const std::span<const unsigned char> ${symbol}(bytes, ${size});
}  // namespace ${space}
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
