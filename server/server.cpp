/*
 * Builds the match state, keeps it in step with the settings files and answers lookups in the
 * player table. create binds the port and hands the listener to over, which constructs the server
 * and runs one reload so that files found at start take effect. A file that cannot be read or
 * parsed is reported and the previous values stay in force. Lookups by id accept an id that is not
 * in the table and return a neutral value such as zero, nullopt or "?".
 */
#include "server/server.hpp"

#include <cmath>
#include <iostream>

#include <fmt/format.h>

#include "base/config_path.hpp"

namespace server {

// ---------------------------------------------------------------------------
// Player table helpers
// ---------------------------------------------------------------------------

float Positions::yaw(uint64_t id) const {
  const auto it = players_.find(id);
  return it == players_.end() ? 0.0f : it->second.state.yaw;
}

std::optional<glm::vec3> Positions::feet(uint64_t id) const {
  const auto it = players_.find(id);
  if (it == players_.end()) return std::nullopt;
  return it->second.feet();
}

bool Positions::moved(uint64_t id) const {
  const auto it = players_.find(id);
  return it != players_.end() && it->second.moved;
}

std::optional<uint64_t> Positions::target(uint64_t id) const {
  const auto it = players_.find(id);
  if (it == players_.end()) return std::nullopt;
  return it->second.target;
}

uint8_t health_byte(const combat::Combat& combat, uint64_t id) {
  const auto* unit = combat.find(id);
  return unit == nullptr ? 0 : net::health_byte(unit->hp);
}

// Tries 64 spots on a spiral around the origin, turning 2.399 radians each time while the radius
// grows with the square root of k: 0 for k = 0, 3.0 for k = 4. When every spot is taken, the
// origin is returned even if occupied.
std::pair<float, float> spawn_spot(const Players& players) {
  for (int k = 0; k < 64; ++k) {
    const float angle = static_cast<float>(k) * 2.399f;
    const float radius = 1.5f * std::sqrt(static_cast<float>(k));
    const glm::vec3 c(radius * std::cos(angle), player::feet_below_center, radius * std::sin(angle));
    bool free = true;
    for (const auto& [id, p] : players) {
      const glm::vec3 d = p.state.position - c;
      // Written as a negation so that a NaN distance counts as occupied.
      if (!(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) > 1.2f)) {
        free = false;
        break;
      }
    }
    if (free) return {c.x, c.z};
  }
  return {0.0f, 0.0f};
}

// ---------------------------------------------------------------------------
// Construction, hot reload and roster
// ---------------------------------------------------------------------------

Server::Server(net::Listener l, map::World w, const MatchSettings& settings, LogSinks log)
    : listener_(std::move(l)),
      world_(std::move(w)),
      max_players_(settings.max_players),
      movement_file_{settings.folders.config("movement.toml"), std::nullopt},
      water_file_{settings.folders.config("water.toml"), std::nullopt},
      combat_{combat::Catalog::builtin(), {}, settings.cast_range_leeway, settings.cast_arc_leeway},
      combat_text_(combat::Catalog::builtin_text()),
      combat_file_{settings.folders.config("combat.toml"), std::nullopt},
      log_(log) {}

tl::expected<std::unique_ptr<Server>, std::string> Server::create(const ServerOptions& options,
                                                                  LogSinks log) {
  auto listener = net::Listener::bind(options.bind, options.match.max_players + 4,
                                      options.public_addresses, options.key);
  if (!listener) return tl::unexpected(listener.error());
  return over(std::move(*listener), options.match, log);
}

std::unique_ptr<Server> Server::over(net::Listener listener, const MatchSettings& settings,
                                     LogSinks log) {
  std::unique_ptr<Server> s(new Server(std::move(listener), map::test_world(), settings, log));
  s->reload_settings();  // files present at start replace the built-ins, silently
  return s;
}

void Server::line(std::string_view text) const {
  *log_.out << text << '\n' << std::flush;
}

void Server::error_line(std::string_view text) const {
  *log_.err << text << '\n' << std::flush;
}

float Server::combat_now() const {
  // Match time rather than wall time: 90 steps give 1.5 seconds however long they took.
  return static_cast<float>(steps_) * (1.0f / 60.0f);
}

namespace {

// Re-reads one settings file into `held` when it changed; reports a bad file
// and keeps the values in force.
template <class Settings>
bool reload_one(base::Watched& file, Settings& held, std::string_view name,
                const std::function<void(std::string_view)>& error_line) {
  // The result has two layers: an empty optional means nothing new, while a present value holds
  // either the text or a read error.
  const auto text = file.changed();
  if (!text) return false;
  if (!*text) {
    error_line(fmt::format("bad {}, kept previous values: {}", name, text->error()));
    return false;
  }
  auto read = Settings::from_toml(**text);
  if (!read) {
    error_line(fmt::format("bad {}, kept previous values: {}", name, read.error()));
    return false;
  }
  // Compares parsed values, so an edit that leaves them equal, such as a new comment in the file,
  // is no change.
  if (*read == held) return false;
  held = *read;
  return true;
}

}  // namespace

bool Server::reload_settings() {
  const auto err = [this](std::string_view t) { error_line(t); };
  bool changed = reload_one(movement_file_, movement_, "movement.toml", err);
  // Handled apart from reload_one because the raw text is stored beside the catalog; both must
  // change together, since the welcome message sends this text to clients.
  if (const auto text = combat_file_.changed()) {
    auto read = *text ? combat::Catalog::parse(**text) : tl::unexpected(text->error());
    if (!read) {
      error_line(fmt::format("bad combat.toml, kept previous values: {}", read.error()));
    } else if (!(*read == combat_.catalog)) {
      combat_.set_catalog(std::move(*read));
      combat_text_ = **text;
      changed = true;
    }
  }
  // The call stands left of || so that it runs even when changed is already true; the other way
  // round, the water file would be skipped.
  changed = reload_one(water_file_, water_, "water.toml", err) || changed;
  return changed;
}

void Server::send_roster() {
  net::ServerMsg::Roster roster;
  for (const auto& [id, p] : players_) {
    std::string class_id;
    if (const auto* unit = combat_.find(id)) {
      // An index past the end of the catalog leaves class_id empty instead of reading out of
      // range.
      if (unit->class_index < combat_.catalog.classes.size()) {
        class_id = combat_.catalog.classes[unit->class_index].id;
      }
    }
    roster.players.push_back(net::RosterEntry{id, p.name, team_of(p), class_id});
  }
  const net::ServerMsg msg{roster};
  for (const auto& [id, p] : players_) listener_.send(id, msg);
}

std::string Server::name_of(uint64_t id) const {
  const auto it = players_.find(id);
  return it == players_.end() ? std::string("?") : it->second.name;
}

std::string Server::sight(uint64_t caster, std::optional<uint64_t> target,
                          std::optional<std::array<float, 2>> client_sight) const {
  std::string text = "no target";
  const auto c = players_.find(caster);
  // A missing target gives the same end() as an unknown id, so one check covers both.
  const auto t = target ? players_.find(*target) : players_.end();
  if (c != players_.end() && t != players_.end()) {
    const glm::vec3 from = c->second.feet();
    const glm::vec3 to = t->second.feet();
    const glm::vec3 d = to - from;
    const float dist = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    const float angle = combat::off_nose(from, c->second.state.yaw, to);
    text = fmt::format("server {:.1f} m {:.0f}°", dist, angle);
  }
  // The client's figures are appended even without a server measurement, as in "no target · client
  // 8.0 m 12°".
  if (client_sight) {
    text = fmt::format("{} · client {:.1f} m {:.0f}°", text, (*client_sight)[0], (*client_sight)[1]);
  }
  return text;
}

}  // namespace server
