#include "server/watched.hpp"

#include <fstream>
#include <sstream>

#include "game/wire.hpp"

namespace server {

std::optional<std::string> Watched::changed() {
  std::error_code ec;
  const auto t = std::filesystem::last_write_time(path, ec);
  if (ec) {
    if (!stamp) return std::nullopt;
    stamp.reset();
  } else {
    if (stamp && *stamp == t) return std::nullopt;
    stamp = t;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  std::ostringstream text;
  text << in.rdbuf();
  // Bytes that are not UTF-8 are no text at all: read like a failed read.
  if (in.bad() || !wire::valid_utf8(text.view())) return std::string();
  return std::move(text).str();
}

}  // namespace server
