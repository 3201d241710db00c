// A whole match of real programs: the `server` on a free loopback port and two
// headless `client`s that join it by their join variables, one walking, each
// ending with a scripted capture. A probe player, there before them, watches
// the roster and the snapshots; the server's log tells the joins and the
// leaves.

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
  uint16_t port = 0;
  const std::unique_ptr<probe::ServerProcess> server = client_test::start_server(dir, port);
  ASSERT_TRUE(server) << "the server did not start";

  // Eve joins first and watches everything after: each client is seen for
  // as long as it plays, however long either took to start and join. The
  // guards below (300 s) only catch a hang.
  probe::Probe eve(port);
  probe::Probes probes{&eve};
  ASSERT_TRUE(probe::pump_until(probes, [&] { return eve.status() == net::Status::Connected; }, 300s));
  eve.send(net::ClientMsg::Hello{"Eve", net::game_version});
  ASSERT_TRUE(probe::pump_until(probes, [&] { return !eve.all<Msg::Welcome>().empty(); }, 300s));

  ClientRun ann{"Ann", "KEELBRAND_WALK=1", dir.path() / "ann", {}, {}, -1};
  ClientRun bob{"Bob", "", dir.path() / "bob", {}, {}, -1};
  start_client(ann, port);
  start_client(bob, port);

  std::optional<net::RosterEntry> ann_entry, bob_entry;
  ASSERT_TRUE(probe::pump_until(probes, [&] {
    for (const auto& roster : eve.all<Msg::Roster>()) {
      for (const auto& e : roster.players) {
        if (e.name == "Ann") ann_entry = e;
        if (e.name == "Bob") bob_entry = e;
      }
    }
    return ann_entry && bob_entry;
  }, 300s)) << "both clients should join";
  // Joins are logged as they come.
  const auto joined = [](const std::string& l) { return l == "Ann joined (2 playing)" || l == "Ann joined (3 playing)" ||
                                                   l == "Bob joined (2 playing)" || l == "Bob joined (3 playing)"; };
  EXPECT_TRUE(server->wait_lines(Out, joined, 2, 300s));
  // Eve on the first team, Ann and Bob one on each.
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
  // Each is in the snapshots from its first step on, which may come after
  // the roster named it.
  ASSERT_TRUE(probe::pump_until(probes, [&] {
    const auto a = feet_of(ann_entry->id);
    return a.size() > 2 && glm::distance(a.front(), a.back()) > 2.0f && feet_of(bob_entry->id).size() > 2;
  }, 300s)) << "Ann never walked 2 m, or Bob was never seen";
  const auto b = feet_of(bob_entry->id);
  EXPECT_LT(glm::distance(b.front(), b.back()), 0.1f);

  // Each client ends by itself after its capture, and its leave is logged
  // long before the server would time the link out: the client said it left.
  const std::chrono::milliseconds well_before_time_out =
      std::chrono::seconds(net::connection_timeout_seconds) / 2;
  for (ClientRun* c : {&ann, &bob}) {
    ASSERT_TRUE(probe::pump_until(probes, [&] { return c->done.load(); }, 300s)) << c->name << " did not end";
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
