/*
 * Runs to_screen over one table of points and compares the pixel it returns, or the lack of one,
 * with the expected value. An identity matrix makes the clip position equal the point, which
 * isolates the mapping to pixels and the margin; a second matrix brings in the divide by w and
 * points at or behind the eye.
 */
#include "client/online/screen.hpp"

#include <cmath>
#include <optional>

#include <gtest/gtest.h>

namespace online {
namespace {

TEST(ToScreen, ProjectsAndRejects) {
  // Identity: clip x, y are the point's own; w = 1.
  const glm::mat4 identity(1.0f);
  // w = -z: points with z >= -0.05 lie behind or at the eye.
  glm::mat4 perspective(1.0f);
  // glm indexes by column first, so this writes z's share of w. The point (1, 0, -2) gets w = 2
  // and x = 1 / 2 = 0.5, hence (0.5 + 1) / 2 * 1600 = 1200.
  perspective[2][3] = -1.0f;
  perspective[3][3] = 0.0f;
  const glm::vec2 screen(1600, 900);
  struct Case {
    const char* name;
    const glm::mat4& m;
    glm::vec3 point;
    std::optional<glm::vec2> expect;
  };
  const Case cases[] = {
      {"centre", identity, {0, 0, 0}, glm::vec2(800, 450)},
      {"right border maps to W", identity, {1, 0, 0}, glm::vec2(1600, 450)},
      {"left and top borders map to 0", identity, {-1, 1, 0}, glm::vec2(0, 0)},
      {"bottom border maps to H", identity, {0, -1, 0}, glm::vec2(800, 900)},
      {"just off screen still has a point", identity, {1.1f, 0, 0}, glm::vec2(1680, 450)},
      {"beyond the margin has none", identity, {1.25f, 0, 0}, std::nullopt},
      {"in front under perspective", perspective, {1, 0, -2}, glm::vec2(1200, 450)},
      {"behind the eye has none", perspective, {0, 0, 2}, std::nullopt},
      {"at the eye has none", perspective, {0, 0, -0.05f}, std::nullopt},
      {"a NaN has none", identity, {NAN, 0, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<glm::vec2> p = to_screen(c.m, c.point, screen);
    ASSERT_EQ(p.has_value(), c.expect.has_value());
    if (p) {
      EXPECT_NEAR(p->x, c.expect->x, 1e-3);
      EXPECT_NEAR(p->y, c.expect->y, 1e-3);
    }
  }
}

}  // namespace
}  // namespace online
