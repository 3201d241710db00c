/*
 * Checks how start-up text becomes settings, from the smallest piece up: a strict number parser,
 * then the spawn, yaw and pitch built from text, then the whole set read through an environment
 * lookup. The lookup is a function passed in, so the cases feed it a map instead of the process's
 * own variables. Angles are written in degrees in the text and compared in radians.
 */
#include "client/startup.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>

namespace client {
namespace {

constexpr float pi = std::numbers::pi_v<float>;

// The closure owns the map, so it stays valid after the argument is gone. A missing name gives
// nullopt, but a name mapped to "" gives an empty string; the offline case with an empty value
// depends on that difference.
EnvLookup fake_env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ParseF32, ReadsNumbersAsTheyStand) {
  struct Case {
    const char* text;
    std::optional<float> value;
  };
  const Case cases[] = {
      {"20", 20.0f},     {"-7.5", -7.5f},     {"+3", 3.0f},          {".5", 0.5f},
      {"5.", 5.0f},      {"1e2", 100.0f},     {"2E-1", 0.2f},        {" 20", std::nullopt},
      {"20 ", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"+-1", std::nullopt},
      {"abc", std::nullopt}, {"1,5", std::nullopt}, {"0x10", std::nullopt},
      // Not finite: unreadable, so nothing can bring a NaN into the state.
      {"nan", std::nullopt}, {"NaN", std::nullopt}, {"inf", std::nullopt},
      {"-infinity", std::nullopt}, {"1e40", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_f32(c.text), c.value);
  }
}

TEST(Spawn, ReadsThreeOrFourNumbers) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    glm::vec3 position;
    float yaw;
  };
  // The expected height is the second number plus 1.175, so "4,2,-7" gives y = 3.175. Unreadable
  // pieces drop out and later ones move up: "4,a,2,5" reads as 4, 2, 5. With fewer than three
  // numbers left the whole default applies, so "4,2" gives x = 0, not 4.
  const Case cases[] = {
      {"unset", std::nullopt, {0, 1.175f, 0}, 0},
      {"blanks around some numbers", " 4,2 , -7,  90", {4, 3.175f, -7}, pi / 2},
      {"a letter is skipped", "4,a,2,5", {4, 3.175f, 5}, 0},
      {"exactly three", "1,0,2", {1, 1.175f, 2}, 0},
      {"too few numbers", "4,2", {0, 1.175f, 0}, 0},
      {"empty", "", {0, 1.175f, 0}, 0},
      {"a NaN is skipped", "1,nan,2,3", {1, 3.175f, 3}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Spawn spawn = parse_spawn(c.value);
    EXPECT_FLOAT_EQ(spawn.position.x, c.position.x);
    EXPECT_FLOAT_EQ(spawn.position.y, c.position.y);
    EXPECT_FLOAT_EQ(spawn.position.z, c.position.z);
    EXPECT_FLOAT_EQ(spawn.yaw, c.yaw);
  }
}

TEST(CameraStart, YawAndPitch) {
  EXPECT_FLOAT_EQ(start_yaw(0.5f, std::nullopt), 0.5f);
  // The text is an offset in degrees added to the base yaw; text that can't be read adds nothing.
  EXPECT_FLOAT_EQ(start_yaw(0.5f, "90"), 0.5f + pi / 2);
  EXPECT_FLOAT_EQ(start_yaw(0.5f, " 90"), 0.5f);
  EXPECT_FLOAT_EQ(start_yaw(0.5f, "nan"), 0.5f);

  EXPECT_FLOAT_EQ(start_pitch(std::nullopt), 0.35f);
  EXPECT_FLOAT_EQ(start_pitch("20"), 20 * pi / 180);
  EXPECT_FLOAT_EQ(start_pitch(" 20"), 0.35f);  // taken as it stands, so the blank spoils it
  EXPECT_FLOAT_EQ(start_pitch("inf"), 0.35f);
  // Kept within the camera's range, as dragging keeps it.
  EXPECT_FLOAT_EQ(start_pitch("89"), max_pitch);
  EXPECT_FLOAT_EQ(start_pitch("-90"), min_pitch);
}

TEST(StartVars, OfflineAndCapture) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    bool offline;
    std::optional<std::string> shot;
  };
  // Offline results from the offline variable being present, or from a capture without the online
  // variable.
  const Case cases[] = {
      {"nothing set: online", {}, false, std::nullopt},
      {"offline set, any value", {{"KEELBRAND_OFFLINE", ""}}, true, std::nullopt},
      {"a capture alone plays offline", {{"KEELBRAND_SHOT", "/tmp/f.png"}}, true, "/tmp/f.png"},
      {"a capture with online set joins",
       {{"KEELBRAND_SHOT", "f.png"}, {"KEELBRAND_ONLINE", "1"}}, false, "f.png"},
      {"offline wins over online", {{"KEELBRAND_OFFLINE", "1"}, {"KEELBRAND_ONLINE", "1"}}, true,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StartVars vars = read_start_vars(fake_env(c.vars));
    EXPECT_EQ(vars.offline, c.offline);
    EXPECT_EQ(vars.shot, c.shot);
  }
}

TEST(StartVars, CameraFollowsTheSpawnYaw) {
  const StartVars vars = read_start_vars(fake_env(
      {{"KEELBRAND_SPAWN", "4, 2, -7, 90"}, {"KEELBRAND_CAM_YAW", "90"}, {"KEELBRAND_PITCH", "10"}}));
  EXPECT_FLOAT_EQ(vars.spawn.yaw, pi / 2);
  // The camera's 90 degrees add to the spawn's 90, giving pi.
  EXPECT_FLOAT_EQ(vars.yaw, pi);
  EXPECT_FLOAT_EQ(vars.pitch, 10 * pi / 180);
}

TEST(StartVars, ValueThatIsNotUtf8CountsAsUnset) {
  // The literal is split because a hex escape takes in every hex digit after it, so "\xff7" would
  // be read as one escape.
  const StartVars vars = read_start_vars(fake_env({{"KEELBRAND_SPAWN", "4,2,\xff" "7"},
                                                   {"KEELBRAND_PITCH", "1\xff"}}));
  EXPECT_FLOAT_EQ(vars.spawn.position.x, 0.0f);
  EXPECT_FLOAT_EQ(vars.pitch, 0.35f);
}

}  // namespace
}  // namespace client
