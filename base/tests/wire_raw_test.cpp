/*
 * Checks that raw bytes are written with no length before them, so the reader has to be told how
 * many to take.
 */
#include "base/wire.hpp"

#include <gtest/gtest.h>

namespace {

TEST(WireRaw, BytesWithoutLengthRoundTripAndStopAtTheEnd) {
  const std::vector<uint8_t> payload = {1, 2, 3, 250};
  wire::Writer w;
  w.u8(7);
  w.raw(payload);
  const auto bytes = w.take();
  ASSERT_EQ(bytes, (std::vector<uint8_t>{7, 1, 2, 3, 250}));

  wire::Reader r(bytes);
  EXPECT_EQ(r.u8(), 7);
  const auto view = r.raw(4);
  EXPECT_EQ(std::vector<uint8_t>(view.begin(), view.end()), payload);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.remaining(), 0u);

  // Six bytes are asked for and five are there: the view comes back empty, not cut short.
  wire::Reader short_read(bytes);
  EXPECT_TRUE(short_read.raw(6).empty());
  EXPECT_EQ(short_read.error(), wire::DecodeError::UnexpectedEnd);
  EXPECT_EQ(short_read.u8(), 0);  // sticky
}

}  // namespace
