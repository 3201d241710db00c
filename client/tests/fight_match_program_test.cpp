// The fight between two real clients on the real server: both tab to each
// other, face each other, switch the auto attack on, strike, stun and chat and
// ping on a timeline given by the driver variables, tracing with
// KEELBRAND_LOG. A probe player on the first client's team hears the chat on
// the all channel and that client's ping. The timeline starts in each client
// once it draws both other players, however long each took to start and
// join, and the test ends the clients once it has seen what it waits for.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "client/tests/client_run.hpp"
#include "server/tests/probe.hpp"

namespace {

using namespace std::chrono_literals;
using Msg = net::ServerMsg;
constexpr auto Out = probe::ServerProcess::Stream::Out;

using client_test::ClientProcess;

// A client joining 127.0.0.1:`port` as `name` from its own folder under
// `root`, drawing 30 frames a second (no capture is pending, so the frame
// limit holds) to keep the work small.
std::unique_ptr<ClientProcess> start_client(const std::filesystem::path& root, const std::string& name,
                                            uint16_t port, const std::string& vars) {
  const std::filesystem::path folder = root / name;
  std::filesystem::create_directories(folder / "config");
  std::ofstream(folder / "config" / "graphics.toml") << "fps_foreground = 30\nfps_background = 30\n";
  return std::make_unique<ClientProcess>(
      folder, fmt::format("KEELBRAND_JOIN={} KEELBRAND_SERVER=127.0.0.1:{} {}", name, port, vars));
}

std::vector<std::string> matching(const std::string& text, const std::string& pattern) {
  const std::regex re(pattern);
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (std::regex_match(line, re)) out.push_back(line);
  }
  return out;
}

// The own id a client's event lines name ("(I am Some(4))").
std::optional<uint64_t> own_id(const std::string& out) {
  std::smatch m;
  static const std::regex re("\\(I am Some\\(([0-9]+)\\)\\)");
  if (!std::regex_search(out, m, re)) return std::nullopt;
  return std::stoull(m[1]);
}

const std::string t = "[0-9]+\\.[0-9]{2} s: ";
const std::string point = "\\[-?[0-9]+\\.[0-9]{2}, -?[0-9]+\\.[0-9]{2}, -?[0-9]+\\.[0-9]{2}\\]";

TEST(FightMatchProgram, TwoClientsTargetEachOtherAttackCastChatAndPing) {
  probe::WorkDir dir;
  for (const char* name : {"movement.toml", "water.toml", "combat.toml"}) dir.copy_shipped_config(name);
  uint16_t port = 0;
  const std::unique_ptr<probe::ServerProcess> server = client_test::start_server(dir, port);
  ASSERT_TRUE(server) << "the server did not start";

  // The two spawn 1.5 m apart, well inside the strike's 3 m: each tabs to
  // the other and turns to face it as soon as it draws it. Their timelines
  // start once each draws both other players (the other client and Eve, who
  // joins last), so all three are there for all of it: the auto attack on
  // at 1 s, a strike at 2 s, a charge (too close, refused at once) at 3 s, a
  // line on the all channel and a ping of the ground at 5 s, and a stun at
  // 9 s, late enough that neither is stunned when the other strikes.
  const std::string drivers =
      "KEELBRAND_LOG=1 KEELBRAND_WAIT_PLAYERS=2 KEELBRAND_TAB=1 KEELBRAND_FACE=1 KEELBRAND_HOVER_PLAYER=1 "
      "KEELBRAND_ATTACK=1 KEELBRAND_PRESS=2:1,3:2,9:3 KEELBRAND_PING=5:w:10,-4 ";
  std::unique_ptr<ClientProcess> ann =
      start_client(dir.path(), "Ann", port, drivers + "KEELBRAND_SAY='5:/a hello from Ann'");
  ASSERT_TRUE(server->wait_lines(Out, [](const std::string& l) { return l == "Ann joined (1 playing)"; }, 1, 300s))
      << "Ann should join first";
  std::unique_ptr<ClientProcess> bob =
      start_client(dir.path(), "Bob", port, drivers + "KEELBRAND_SAY='5.5:/a hello from Bob'");
  ASSERT_TRUE(server->wait_lines(Out, [](const std::string& l) { return l == "Bob joined (2 playing)"; }, 1, 300s));

  // Eve joins third and lands on Ann's team (blue): she hears Ann's ping and
  // both lines on the all channel.
  probe::Probe eve(port);
  probe::Probes probes{&eve};
  ASSERT_TRUE(probe::pump_until(probes, [&] { return eve.status() == net::Status::Connected; }, 300s));
  eve.send(net::ClientMsg::Hello{"Eve", net::game_version});

  const auto heard = [&] {
    std::vector<std::string> texts;
    for (const auto& c : eve.all<Msg::Chat>()) texts.push_back(c.text);
    return texts;
  };
  const auto among = [](const std::vector<std::string>& texts, const char* text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  };
  // A client is done once it has tried its stun and seen its own strike land.
  const auto done = [](const std::string& out) {
    const std::optional<uint64_t> me = own_id(out);
    return me && out.find("press [2]") != std::string::npos &&
           std::regex_search(out, std::regex(fmt::format(
                                      "Damage \\{{ by: {}, target: [0-9]+, amount: 25\\.0, source: Ability\\(0\\)", *me)));
  };
  // The 300 s only guard against a hang; the checks below tell what is missing.
  probe::pump_until(probes, [&] {
    const std::vector<std::string> texts = heard();
    return among(texts, "hello from Ann") && among(texts, "hello from Bob") && !eve.all<Msg::Ping>().empty() &&
           done(ann->out()) && done(bob->out());
  }, 300s);
  for (const auto& [who, c] : {std::pair{"Ann", ann.get()}, std::pair{"Bob", bob.get()}}) {
    c->ask_to_end();
    EXPECT_EQ(c->wait(), 0) << who;
  }

  const std::string a = ann->out(), b = bob->out();
  const std::optional<uint64_t> ann_id = own_id(a), bob_id = own_id(b);
  ASSERT_TRUE(ann_id && bob_id) << a << "\n---\n" << b;

  for (const auto& [who, out, me, them] : {std::tuple{"Ann", a, *ann_id, *bob_id}, std::tuple{"Bob", b, *bob_id, *ann_id}}) {
    SCOPED_TRACE(who);
    // The first drawn player is under the mouse: the other client or the
    // probe, so a sword, near or far, or the hand. A look is traced only when
    // it changes.
    EXPECT_FALSE(matching(out, t + "cursor (Sword|SwordFar|Hand)").empty()) << out;
    const auto looks = matching(out, t + "cursor .*");
    for (size_t i = 1; i < looks.size(); ++i) {
      EXPECT_NE(looks[i].substr(looks[i].find("cursor")), looks[i - 1].substr(looks[i - 1].find("cursor")));
    }
    // The strike's press line: the target drawn, in front, an enemy in range.
    const auto strike = matching(out, t + "press \\[0(, [0-9])*\\] · me " + point + " yaw -?[0-9]+° · target Some\\(" + point +
                                          "\\) · Some\\(TargetInfo \\{ ally: false, alive: true, distance: [0-9.]+, "
                                          "in_front: true \\}\\)");
    EXPECT_EQ(strike.size(), 1u) << out;
    EXPECT_EQ(matching(out, t + "press \\[([0-9], )*1(, [0-9])*\\] · .*").size(), 1u) << out;
    // The auto attack switched on, the strike landing, both with the right ids.
    const std::string i_am = fmt::format(" \\(I am Some\\({}\\)\\)", me);
    EXPECT_FALSE(matching(out, t + fmt::format("AutoAttack \\{{ unit: {}, on: true \\}}", me) + i_am).empty()) << out;
    EXPECT_FALSE(matching(out, t + fmt::format("Used \\{{ by: {}, slot: 0, target: Some\\({}\\) \\}}", me, them) + i_am)
                     .empty())
        << out;
    EXPECT_FALSE(matching(out, t + fmt::format("Damage \\{{ by: {}, target: {}, amount: 25\\.0, source: Ability\\(0\\) \\}}",
                                               me, them) + i_am)
                     .empty())
        << out;
    // The charge at 1.5 m was refused here and never reached the server.
    EXPECT_TRUE(matching(out, t + fmt::format("Used \\{{ by: {}, slot: 1, .*", me)).empty()) << out;
  }

  // The all channel reached the probe; Ann's ping reached her team mate.
  EXPECT_TRUE(among(heard(), "hello from Ann"));
  EXPECT_TRUE(among(heard(), "hello from Bob"));
  const auto pings = eve.all<Msg::Ping>();
  ASSERT_EQ(pings.size(), 1u);
  EXPECT_EQ(pings[0].from, *ann_id);
  EXPECT_EQ(pings[0].kind, net::PingKind::Warning);
  EXPECT_EQ(pings[0].at, glm::vec3(10.0f, 0.0f, -4.0f));
}

}  // namespace
