#include "server/watched.hpp"

#include <fstream>
#include <sstream>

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
  if (in.bad()) return std::string();
  return std::move(text).str();
}

}  // namespace server
