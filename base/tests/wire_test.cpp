/*
 * Pins the byte format that wire::Writer produces and wire::Reader accepts, from varints and
 * floats up to texts and lists. Expected bytes are spelled out beside the round trips, so a change
 * made alike to both sides still fails here. The fault tests ask error() after the read, because a
 * failed read returns a value all the same.
 */
#include "base/wire.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/types.hpp"

namespace {

using base::Bytes;

Bytes varint64(uint64_t v) {
  wire::Writer w;
  w.u64(v);
  return w.take();
}

// Seven bits go in each byte, lowest first, with the top bit set while more follow. For 300 the
// low seven bits are 0x2C, sent as 0xAC, and the 2 left over is sent as 0x02.
TEST(Wire, VarintShortestForms) {
  const struct {
    uint64_t value;
    Bytes bytes;
  } cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {16384, {0x80, 0x80, 0x01}},
      {0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
      {std::numeric_limits<uint64_t>::max(),
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(varint64(c.value), c.bytes);
    wire::Reader r(c.bytes);
    EXPECT_EQ(r.u64(), c.value);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.remaining(), 0u);
  }
}

// The fifth byte of a u32 has room for four bits, so 0x0F fits and 0x10 would be bit 32. The tenth
// byte of a u64 holds bit 63 alone, so 0x01 fits and 0x02 does not. Five continuation bytes are
// already too many for a u32, while two merely lack their end.
TEST(Wire, VarintLimits) {
  const struct {
    Bytes bytes;
    bool is32;
    std::optional<wire::DecodeError> error;
    uint64_t value;
  } cases[] = {
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, true, std::nullopt, 0xFFFFFFFFu},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x10}, true, wire::DecodeError::BadVarint, 0},
      {{0x80, 0x80, 0x80, 0x80, 0x80}, true, wire::DecodeError::BadVarint, 0},
      {{0x80, 0x00}, true, std::nullopt, 0},  // longer than shortest, within the limit
      {{0x80, 0x80}, true, wire::DecodeError::UnexpectedEnd, 0},
      {{}, false, wire::DecodeError::UnexpectedEnd, 0},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}, false,
       wire::DecodeError::BadVarint, 0},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, false, std::nullopt,
       uint64_t{1} << 63},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const auto& c = cases[i];
    wire::Reader r(c.bytes);
    const uint64_t v = c.is32 ? r.u32() : r.u64();
    EXPECT_EQ(r.error(), c.error);
    // On a faulty row the value is a filler; what the read returns there is not pinned.
    if (!c.error) {
      EXPECT_EQ(v, c.value);
    }
  }
}

TEST(Wire, FloatsTravelBitForBit) {
  const float values[] = {1.5f, -2.0f, 0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::denorm_min()};
  for (float v : values) {
    wire::Writer w;
    w.f32(v);
    const Bytes b = w.take();
    ASSERT_EQ(b.size(), 4u);
    wire::Reader r(b);
    const float back = r.f32();
    // Compared as bits, since a NaN is unequal even to itself and -0.0f == 0.0f would hide a lost
    // sign.
    EXPECT_EQ(std::bit_cast<uint32_t>(back), std::bit_cast<uint32_t>(v));
  }
  wire::Writer w;
  w.f32(1.5f);
  // 1.5f is 0x3FC00000, so this fixes the low byte as the first, which a round trip cannot show.
  EXPECT_EQ(w.take(), (Bytes{0x00, 0x00, 0xC0, 0x3F}));
}

TEST(Wire, ScalarFaults) {
  {
    const Bytes b{0x02};
    wire::Reader r(b);
    r.boolean();
    EXPECT_EQ(r.error(), wire::DecodeError::BadBoolean);
  }
  {
    const Bytes b{0x02, 0x00};
    wire::Reader r(b);
    r.option<uint8_t>([](wire::Reader& rr) { return rr.u8(); });
    EXPECT_EQ(r.error(), wire::DecodeError::BadOption);
  }
  {
    const Bytes b{0x05};
    wire::Reader r(b);
    // Five variants are numbered 0 to 4, which makes 5 the first number refused.
    r.variant(5);
    EXPECT_EQ(r.error(), wire::DecodeError::UnknownVariant);
  }
  {
    const Bytes b{0x00, 0x00, 0x80};
    wire::Reader r(b);
    r.f32();
    EXPECT_EQ(r.error(), wire::DecodeError::UnexpectedEnd);
  }
}

// The length counts bytes, not characters: 0xC3 0xA9 is one character of length 2. The row
// starting its text with 0xF4 0x90 encodes 0x110000, one past the last code point.
TEST(Wire, TextsAreCheckedUtf8AndSizedByTheInput) {
  {
    wire::Writer w;
    w.text("hi");
    EXPECT_EQ(w.take(), (Bytes{0x02, 0x68, 0x69}));
  }
  const struct {
    Bytes bytes;
    std::optional<wire::DecodeError> error;
  } cases[] = {
      {{0x02, 0x68, 0x69}, std::nullopt},
      {{0x03, 0x68, 0x69}, wire::DecodeError::UnexpectedEnd},
      {{0x02, 0xC3, 0x28}, wire::DecodeError::BadText},
      {{0x02, 0xC0, 0x80}, wire::DecodeError::BadText},        // overlong
      {{0x03, 0xED, 0xA0, 0x80}, wire::DecodeError::BadText},  // surrogate
      {{0x04, 0xF4, 0x90, 0x80, 0x80}, wire::DecodeError::BadText},
      {{0x02, 0xC3, 0xA9}, std::nullopt},
      // A length claiming far more than the input holds fails without allocating it.
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, wire::DecodeError::UnexpectedEnd},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    wire::Reader r(cases[i].bytes);
    r.text();
    EXPECT_EQ(r.error(), cases[i].error);
  }
}

TEST(Wire, ListsStopAtTheFirstFault) {
  wire::Writer w;
  std::vector<uint32_t> items{1, 300, 70000};
  w.list(items, [](wire::Writer& ww, uint32_t v) { ww.u32(v); });
  const Bytes b = w.take();
  EXPECT_EQ(b, (Bytes{0x03, 0x01, 0xAC, 0x02, 0xF0, 0xA2, 0x04}));
  wire::Reader r(b);
  EXPECT_EQ(r.list<uint32_t>([](wire::Reader& rr) { return rr.u32(); }), items);
  EXPECT_TRUE(r.ok());

  // A count near 2^64 with two bytes of items ends quickly with unexpected end.
  const Bytes huge{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x01, 0x02};
  wire::Reader h(huge);
  const auto got = h.list<uint8_t>([](wire::Reader& rr) { return rr.u8(); });
  EXPECT_EQ(h.error(), wire::DecodeError::UnexpectedEnd);
  // Whether the two items read before the fault are kept is left open; more than two would be
  // invented ones.
  EXPECT_LE(got.size(), 2u);
}

}  // namespace
