/*
 * Turns the text of server.toml into a ServerSettings, and its key and address strings into the
 * types the network code takes. load_server_settings picks the path, load_server_settings_from
 * reads the file, and from_toml parses it; a parse error comes back as text and ends as one line
 * on `errors` plus the defaults. key and resolve_public work on the stored strings when they are
 * called, so a malformed key or an unknown host does not make loading fail.
 */
#include "server/settings.hpp"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/config_path.hpp"
#include "base/toml_reader.hpp"
#include "base/watched.hpp"
#include "net/protocol.hpp"
#include "net/text_rules.hpp"

namespace server {

tl::expected<ServerSettings, std::string> ServerSettings::from_toml(std::string_view text) {
  return toml_reader::read_text<ServerSettings>(
      text, [](const toml::node& root) -> toml_reader::Read<ServerSettings> {
        // Starts from the member defaults, so a key absent from the file keeps its value: "port =
        // 6000" alone still gives 20 players.
        ServerSettings s;
        const auto done = toml_reader::Record(root, "struct ServerSettings")
                              .field("port", s.port)
                              .field("max_players", s.max_players)
                              .field("public_addresses", s.public_addresses)
                              .field("connect_key", s.connect_key)
                              .read();
        if (!done) return tl::unexpected(done.error());
        // The default of 20 is below the limit, so a larger value must have come from the file;
        // that is why the node looked up next exists and can be dereferenced.
        if (s.max_players > max_players_limit) {
          return tl::unexpected(toml_reader::fault_at(
              *root.as_table()->get("max_players"),
              fmt::format("invalid value: integer `{}`, expected at most {}", s.max_players,
                          max_players_limit)));
        }
        return s;
      });
}

tl::expected<base::Key, std::string> ServerSettings::key() const {
  const auto parsed = net::parse_key(net::is_blank(connect_key)
                                         ? std::string_view(net::default_connect_key)
                                         : std::string_view(connect_key));
  if (!parsed) return tl::unexpected(std::string("connect_key must be 64 hex digits"));
  return *parsed;
}

std::vector<net::Address> ServerSettings::resolve_public(std::ostream& errors) const {
  std::vector<net::Address> out;
  for (const std::string& entry : public_addresses) {
    const auto found = net::resolve(entry);
    if (!found) {
      errors << fmt::format("can't resolve public address {}: {}", entry, found.error()) << '\n'
             << std::flush;
      continue;
    }
    for (const net::Address& a : *found) {
      // One entry may resolve to several addresses. Every IPv4 one is kept, in the resolver's
      // order, and the others are dropped without a line on `errors`.
      if (a.is_v4()) out.push_back(a);
    }
  }
  return out;
}

ServerSettings load_server_settings_from(const std::string& path, std::ostream& errors) {
  const auto text = base::read_text(path);
  // Only this fault counts as a missing file and stays silent; any other read fault goes on to be
  // reported below.
  if (!text && text.error() == base::TextFault::Unreadable) return {};  // no file: the defaults
  auto settings = text ? ServerSettings::from_toml(*text) : tl::unexpected(base::to_text(text.error()));
  if (!settings) {
    errors << "bad server.toml, using defaults: " << settings.error() << '\n' << std::flush;
    return {};
  }
  return *settings;
}

ServerSettings load_server_settings(const base::Folders& folders, std::ostream& errors) {
  return load_server_settings_from(folders.config("server.toml").string(), errors);
}

}  // namespace server
