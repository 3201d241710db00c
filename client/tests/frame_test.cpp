#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "client/app.hpp"
#include "client/game.hpp"

namespace client {
namespace {

TEST(FrameStatistics, Line) {
  RecentTimes frames, work;
  EXPECT_EQ(frame_statistics(frames, work),
            "frames: avg 0.00 ms \u00b7 p95 0.00 \u00b7 worst 0.00 \u00b7 work worst 0.00 \u00b7 0 frames\n");
  // 90 updates: p95 is the sorted index 85.
  for (int i = 90; i >= 1; --i) frames.push(static_cast<float>(i));
  work.push(3.25f);
  work.push(1.0f);
  EXPECT_EQ(frame_statistics(frames, work),
            "frames: avg 45.50 ms \u00b7 p95 86.00 \u00b7 worst 90.00 \u00b7 work worst 3.25 \u00b7 90 frames\n");
  // Only the newest 240 count.
  for (int i = 0; i < 300; ++i) frames.push(2.0f);
  EXPECT_EQ(frame_statistics(frames, work),
            "frames: avg 2.00 ms \u00b7 p95 2.00 \u00b7 worst 2.00 \u00b7 work worst 3.25 \u00b7 240 frames\n");
}

TEST(PlayerModel, TintsTipsAndBoxes) {
  EXPECT_EQ(player_tint(0), glm::vec3(0.3f, 0.55f, 0.9f));
  EXPECT_EQ(player_tint(1), glm::vec3(0.95f, 0.6f, 0.2f));  // (1 x 0x9E3779B97F4A7C15) >> 61 = 4
  EXPECT_FLOAT_EQ(tip_angle(std::nullopt, 5.0), 0.0f);
  EXPECT_FLOAT_EQ(tip_angle(5.0, 5.2), 0.25f * std::numbers::pi_v<float> / 2);
  EXPECT_FLOAT_EQ(tip_angle(5.0, 9.0), std::numbers::pi_v<float> / 2);

  std::vector<engine::Instance> list;
  append_player_model(list, {1, 0, 2}, 0.0f, {1, 1, 1}, 0.0f);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].model[3], glm::vec4(1, 0.9f, 2, 1));
  EXPECT_EQ(list[0].color, glm::vec4(1, 1, 1, 0));
  EXPECT_EQ(list[1].model[3], glm::vec4(1, 1.45f, 2.3f, 1));  // the visor faces +z at yaw 0
  list.clear();
  append_player_model(list, {0, 0, 0}, 0.0f, {1, 1, 1}, 0.1f);
  EXPECT_FLOAT_EQ(list[0].color.r, 0.55f);  // darkened from the first frame of the fall

  list.clear();
  append_target_marker(list, {0, 0, 0}, 0.0f, true);
  EXPECT_EQ(list.size(), 49u);
  list.clear();
  append_target_marker(list, {0, 0, 0}, 0.0f, false);
  EXPECT_EQ(list.size(), 48u);  // the body box goes while the target is down; the ring stays
}

TEST(Cursor, Size) {
  EXPECT_EQ(cursor_size(std::string("0.25"), 1.0), 16);
  EXPECT_EQ(cursor_size(std::string("10"), 1.0), 128);
  EXPECT_EQ(cursor_size(std::nullopt, 1.5), 48);
  EXPECT_EQ(cursor_size(std::string("x"), 1.5), 48);
  EXPECT_EQ(cursor_size(std::string("nan"), 2.0), 64);
  // The scale reads in double precision: a value just below a half pixel
  // stays below it, and one too large for a float still clamps.
  EXPECT_EQ(cursor_size(std::string("1.01562499"), 1.0), 32);
  EXPECT_EQ(cursor_size(std::string("1e39"), 1.0), 128);
}

}  // namespace
}  // namespace client
