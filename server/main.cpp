// The server program: read the settings, open the port, announce, and step
// the match sixty times a second until the process is killed.

#include <iostream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/platform.hpp"
#include "base/step_loop.hpp"
#include "net/protocol.hpp"
#include "server/server.hpp"
#include "server/settings.hpp"

int main() {
  // Log lines reach a pipe as they are written.
  std::cout.setf(std::ios::unitbuf);

  const base::Folders folders = base::Folders::of_process();
  const server::ServerSettings settings = server::load_server_settings(folders, std::cerr);
  const auto key = settings.key();
  if (!key) {
    std::cerr << "Bad config/server.toml: " << key.error() << '\n';
    return 1;
  }
  server::ServerOptions options;
  options.public_addresses = settings.resolve_public(std::cerr);
  options.bind = net::Address::v4(0, 0, 0, 0, settings.port);
  options.match.max_players = settings.max_players;
  options.key = *key;
  options.match.folders = folders;

  auto created = server::Server::create(options, server::LogSinks{&std::cout, &std::cerr});
  if (!created) {
    std::cerr << fmt::format("Can't open UDP port {}: {}. Is another server already running?",
                             settings.port, created.error())
              << '\n';
    return 1;
  }
  server::Server& srv = **created;

  // The port bound, which `port = 0` leaves to the system.
  std::cout << fmt::format(
      "Keelbrand server v{} on UDP port {} \u00b7 {} Hz movement, {} Hz snapshots \u00b7 up to {} "
      "players\n",
      net::game_version, srv.listener().transport().local_address().port, 60, 30, settings.max_players);
  std::vector<std::string> addresses;
  for (const auto& a : srv.listener().addresses()) addresses.push_back(a.to_string());
  std::cout << fmt::format("players can connect to: [{}]\n", fmt::join(addresses, ", "));

  const std::chrono::nanoseconds period(base::step_period_ns);
  base::run_loop(
      [&] {
        srv.step(period);
        return true;
      },
      base::LoopClock{base::platform::monotonic_ns, base::platform::sleep_ns,
                      base::platform::spin_pause});
  return 0;
}
