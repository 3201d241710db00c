#pragma once
// "server.toml": the UDP port, the player limit, the announced addresses and
// the connect key, read once at start.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "base/config_path.hpp"
#include "base/types.hpp"
#include "net/socket.hpp"

namespace server {

// The transport's slots are the player limit plus four (for refusals); keep
// that within what a server end can hold.
inline constexpr uint64_t max_players_limit = 1000;

struct ServerSettings {
  uint16_t port = 5000;
  uint64_t max_players = 20;
  std::vector<std::string> public_addresses;
  // 64 hex digits; blank means the default key.
  std::string connect_key;

  static tl::expected<ServerSettings, std::string> from_toml(std::string_view text);

  // The connect key in force, or "connect_key must be 64 hex digits".
  tl::expected<base::Key, std::string> key() const;

  // The announced addresses, resolved, IPv4 only; an entry that does not
  // resolve is reported on `errors` and skipped.
  std::vector<net::Address> resolve_public(std::ostream& errors) const;

  bool operator==(const ServerSettings&) const = default;
};

// Reads "server.toml" by the configuration lookup rule: defaults when missing;
// defaults and one line on `errors` when invalid.
ServerSettings load_server_settings(const base::Folders& folders, std::ostream& errors);
ServerSettings load_server_settings_from(const std::string& path, std::ostream& errors);

}  // namespace server
