#pragma once
// The whole state of a running match and its one step.
//
// [SECTION] Player and the combat view of the player table
// [SECTION] Server: construction, hot reload, roster
// [SECTION] Server: message phase (server/messages_phase.cpp)
// [SECTION] Server: simulation step and broadcasts (server/simulation.cpp)

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>
#include <tl/expected.hpp>

#include "base/config_path.hpp"
#include "base/types.hpp"
#include "base/watched.hpp"
#include "game/catalog.hpp"
#include "game/combat.hpp"
#include "game/map.hpp"
#include "game/movement.hpp"
#include "game/player.hpp"
#include "game/player_state.hpp"
#include "net/listener.hpp"
#include "net/messages.hpp"
#include "net/text_rules.hpp"

namespace server {

// ---------------------------------------------------------------------------
// [SECTION] Player and the combat view of the player table
// ---------------------------------------------------------------------------

inline constexpr size_t max_queued_inputs = 120;
inline constexpr uint32_t max_hellos = 20;
inline constexpr float idle_connection_seconds = 10.0f;
// The capsule centre of a fresh spawn, a little above standing height so it
// settles onto the ground.
inline constexpr float spawn_height = 1.175f;

struct Player {
  std::optional<uint64_t> target;
  std::string name;
  net::Limit chat_limit{5, 5.0f};
  net::Limit ping_limit{20, 1.0f};
  std::deque<std::pair<uint32_t, player::MoveInput>> inputs;
  player::PlayerState state;
  uint32_t rush_from = 0;
  uint32_t last_received = 0;
  uint32_t last_applied = 0;
  uint8_t team = 0;
  bool moved = false;
  bool moving = false;

  glm::vec3 feet() const { return state.position - glm::vec3(0.0f, player::feet_below_center, 0.0f); }
};

inline net::Team team_of(const Player& p) {
  return net::Team(p.team == 0 ? net::Team::Blue : net::Team::Orange);
}

using Players = std::map<uint64_t, Player>;

// What the combat rules see of the players: a read-only view of the table as
// it stands at the moment of each call.
class Positions final : public combat::World {
 public:
  explicit Positions(const Players& players) : players_(players) {}
  float yaw(uint64_t id) const override;
  std::optional<glm::vec3> feet(uint64_t id) const override;
  bool moved(uint64_t id) const override;
  std::optional<uint64_t> target(uint64_t id) const override;

 private:
  const Players& players_;
};

// The health a unit shows on the wire; 0 without a combatant.
uint8_t health_byte(const combat::Combat& combat, uint64_t id);

// A free point on the ground near the centre: the first of 64 spots on a
// golden-angle spiral more than 1.2 m from every player, else the centre.
std::pair<float, float> spawn_spot(const Players& players);

// Where log lines go; standard output and error in the program.
struct LogSinks {
  std::ostream* out;
  std::ostream* err;
};

// ---------------------------------------------------------------------------
// [SECTION] Server
// ---------------------------------------------------------------------------

// Leeways a cast gets on the server for the client's view of the target
// lagging behind the server's own: metres added to ranges (and taken from
// minimum ranges), degrees added to the front arc.
inline constexpr float cast_range_leeway_m = 1.0f;
inline constexpr float cast_arc_leeway_degrees = 10.0f;

// What a match is made with, besides its listener.
struct MatchSettings {
  uint64_t max_players = 20;
  // Where the tuning files are looked for.
  base::Folders folders = base::Folders::of_process();
  float cast_range_leeway = cast_range_leeway_m;
  float cast_arc_leeway = cast_arc_leeway_degrees;
};

struct ServerOptions {
  net::Address bind;
  std::vector<net::Address> public_addresses;
  base::Key key{};
  MatchSettings match;
};

class Server {
 public:
  // Opens the listener (admitting max_players + 4, so that the spare slots
  // carry refusals), builds the level and the combat state and reads the
  // tuning files once (a bad file is reported on `log.err`).
  static tl::expected<std::unique_ptr<Server>, std::string> create(const ServerOptions& options,
                                                                   LogSinks log);
  // The same over a listener already bound (tests and benchmarks bind theirs
  // on loopback or on a simulated link). It should admit max_players + 4.
  static std::unique_ptr<Server> over(net::Listener listener, const MatchSettings& settings,
                                      LogSinks log);

  // One tick of the match; `dt` is the loop's step period.
  void step(std::chrono::nanoseconds dt);

  // The step's combat clock: the step count times 1/60, in 32-bit floats.
  float combat_now() const;

  const net::Listener& listener() const { return listener_; }
  const Players& players() const { return players_; }
  const movement::MovementSettings& movement() const { return movement_; }
  const movement::WaterSettings& water() const { return water_; }
  const combat::Combat& combat() const { return combat_; }
  // The text of the catalog in force, as sent to clients.
  const std::string& combat_text() const { return combat_text_; }
  // How many hellos each connection sent.
  const std::map<uint64_t, uint32_t>& hellos() const { return hellos_; }
  uint64_t steps() const { return steps_; }
  uint32_t snapshot_tick() const { return snapshot_tick_; }

  // For tests that set a scene up directly: a player's record, the combat
  // state and the events still to be sent this step.
  Player& player(uint64_t id) { return players_.at(id); }
  combat::Combat& combat() { return combat_; }
  std::vector<combat::Event>& events() { return events_; }

 private:
  Server(net::Listener listener, map::World world, const MatchSettings& settings, LogSinks log);

  // Hot reload and roster.
  // Polls the three tuning files once; true when a value in force changed.
  bool reload_settings();
  void send_roster();
  // The diagnostic text of a cast for the charge log lines.
  std::string sight(uint64_t caster, std::optional<uint64_t> target,
                    std::optional<std::array<float, 2>> client_sight) const;

  // Message phase.
  void handle_connection_events();
  void handle_messages();
  void on_connected(uint64_t id);
  void on_disconnected(uint64_t id, const std::string& reason);
  void drop_idle_connections();
  void on_hello(uint64_t id, const net::ClientMsg::Hello& hello);
  void refuse(uint64_t id, const std::string& name, const std::string& reason);
  void accept(uint64_t id, const std::string& name);
  void on_inputs(Player& p, const net::ClientMsg::Inputs& msg);
  void on_target(uint64_t id, Player& p, const net::ClientMsg::Target& msg);
  void on_cast(uint64_t id, Player& p, const net::ClientMsg::Cast& msg);
  void on_chat(uint64_t id, Player& p, const net::ClientMsg::Chat& msg);
  void on_ping(uint64_t id, Player& p, const net::ClientMsg::Ping& msg);

  // Simulation.
  void reload_cycle(std::chrono::nanoseconds dt);
  // Each player's feet at the start of a step, sorted by id.
  using FeetById = std::vector<std::pair<uint64_t, glm::vec3>>;
  void move_player(uint64_t id, Player& p, float now, const FeetById& feet);
  void event_pass();
  void send_snapshots();

  void line(std::string_view text) const;
  void error_line(std::string_view text) const;
  std::string name_of(uint64_t id) const;

  net::Listener listener_;
  map::World world_;
  Players players_;
  std::map<uint64_t, uint32_t> hellos_;
  // When each connection that is not (yet) a player connected, on the combat
  // clock; one that stays so for 10 s is disconnected, so the slots beyond
  // the player limit only ever carry refusals.
  std::map<uint64_t, float> pending_;
  uint64_t max_players_ = 0;
  base::Watched movement_file_;
  base::Watched water_file_;
  movement::MovementSettings movement_;
  movement::WaterSettings water_;
  combat::Combat combat_;
  std::string combat_text_;
  base::Watched combat_file_;
  std::vector<combat::Event> events_;
  uint64_t steps_ = 0;
  float reload_timer_ = 0.0f;
  uint32_t snapshot_tick_ = 0;

  LogSinks log_;
};

}  // namespace server
