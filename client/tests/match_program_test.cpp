// A whole match of real programs: the `server` on a free loopback port and two
// headless `client`s that join it by their join variables, one walking, each
// ending with a scripted capture. A probe player watches the roster and the
// snapshots; the server's log tells the joins and the leaves.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>
#include <glm/geometric.hpp>

#include "client/tests/client_run.hpp"
#include "net/link.hpp"
#include "server/tests/probe.hpp"

namespace {

using namespace std::chrono_literals;
using Msg = net::ServerMsg;
constexpr auto Out = probe::ServerProcess::Stream::Out;

using client_test::ClientRun;

void start_client(ClientRun& c, uint16_t port) { client_test::start_client(c, port, 6); }

TEST(MatchProgram, TwoClientsJoinWalkAndLeave) {
  probe::WorkDir dir;
  for (const char* name : {"movement.toml", "water.toml", "combat.toml"}) dir.copy_shipped_config(name);
  std::unique_ptr<probe::ServerProcess> server;
  uint16_t port = 0;
  for (int attempt = 0; attempt < 3 && !server; ++attempt) {
    port = probe::free_udp_port();
    dir.write_config("server.toml", fmt::format("port = {}\n", port));
    server = std::make_unique<probe::ServerProcess>(dir);
    if (!server->wait_prefix("players can connect to: ")) server.reset();
  }
  ASSERT_TRUE(server) << "the server did not start";

  ClientRun ann{"Ann", "KEELBRAND_WALK=1", dir.path() / "ann", {}, {}, -1};
  ClientRun bob{"Bob", "", dir.path() / "bob", {}, {}, -1};
  start_client(ann, port);
  start_client(bob, port);

  // Joins are logged as they come; Ann and Bob end up on both teams.
  const auto joined = [](const std::string& l) { return l == "Ann joined (1 playing)" || l == "Ann joined (2 playing)" ||
                                                   l == "Bob joined (1 playing)" || l == "Bob joined (2 playing)"; };
  ASSERT_TRUE(server->wait_lines(Out, joined, 2, 60s)) << "both clients should join";

  probe::Probe eve(port);
  probe::Probes probes{&eve};
  ASSERT_TRUE(probe::pump_until(probes, [&] { return eve.status() == net::Status::Connected; }));
  eve.send(net::ClientMsg::Hello{"Eve", net::game_version});
  std::optional<net::RosterEntry> ann_entry, bob_entry;
  ASSERT_TRUE(probe::pump_until(probes, [&] {
    for (const auto& roster : eve.all<Msg::Roster>()) {
      for (const auto& e : roster.players) {
        if (e.name == "Ann") ann_entry = e;
        if (e.name == "Bob") bob_entry = e;
      }
    }
    return ann_entry && bob_entry;
  }));
  EXPECT_NE(ann_entry->team, bob_entry->team);

  // Ann's feet move in Eve's snapshots while Bob stands.
  const auto feet_of = [&](uint64_t id) -> std::vector<glm::vec3> {
    std::vector<glm::vec3> out;
    for (const auto& s : eve.all<Msg::Snapshot>()) {
      for (const auto& p : s.players) {
        if (p.id == id) out.push_back(p.feet);
      }
    }
    return out;
  };
  ASSERT_TRUE(probe::pump_until(probes, [&] {
    const auto a = feet_of(ann_entry->id);
    return a.size() > 2 && glm::distance(a.front(), a.back()) > 2.0f;
  }, 30s)) << "Ann never walked 2 m";
  const auto b = feet_of(bob_entry->id);
  ASSERT_FALSE(b.empty());
  EXPECT_LT(glm::distance(b.front(), b.back()), 0.1f);

  // Each client ends by itself after its capture, and its leave is logged
  // long before the server would time the link out: the client said it left.
  const std::chrono::milliseconds well_before_time_out =
      std::chrono::seconds(net::connection_timeout_seconds) / 2;
  for (ClientRun* c : {&ann, &bob}) {
    ASSERT_TRUE(probe::pump_until(probes, [&] { return c->done.load(); }, 120s)) << c->name << " did not end";
    c->thread.join();
    EXPECT_EQ(c->exit_code, 0) << c->name;
    EXPECT_TRUE(server->wait_lines(Out,
                                   [&](const std::string& l) { return l.starts_with(c->name + " left"); }, 1,
                                   well_before_time_out))
        << c->name << "'s leave was not logged before the time-out could have ended the link";
    EXPECT_TRUE(std::filesystem::exists(c->folder / "shot.png")) << c->name;
  }
}

}  // namespace
