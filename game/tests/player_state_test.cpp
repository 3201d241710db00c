/*
 * Pins the byte form of the movement records and the starting values of a fresh player state.
 * Fully filled records are encoded and compared with exact bytes, sizes and offsets, then decoded
 * again whole, cut short or with a flag byte spoiled. Round trips are judged on bytes, so they
 * also cover NaN, while truncated or spoiled input must give a specific error instead of a value.
 * The offsets used for spoiling are those the byte form tests establish, so a change of field
 * order or width has to be carried through both.
 */
#include "game/player_state.hpp"

#include <bit>
#include <limits>

#include <gtest/gtest.h>

namespace {

using player::ChargeEnd;
using player::Climb;
using player::MoveInput;
using player::MoveKeys;
using player::PlayerState;
using player::Rush;

// Gives NaNs with a chosen sign and payload, which numeric_limits does not offer.
float bits(uint32_t b) { return std::bit_cast<float>(b); }

// The rush is present, so the encoding has its longest form, 36 bytes.
MoveInput full_input() {
  MoveInput in;
  in.keys = MoveKeys{true, false, true, false};
  in.yaw = 1.5f;
  in.jump = true;
  in.dive = true;
  in.pitch = -2.0f;
  in.rush = Rush{{1.0f, 2.0f, 3.0f}, 28.0f, 1.5f};
  return in;
}

// Meant for encoding, not as a state play would reach: grounded, swimming and climbing all at
// once, so that each flag byte is 1.
PlayerState full_state() {
  PlayerState s = PlayerState::fresh({1.0f, 2.0f, 3.0f}, 0.25f);
  s.velocity = {-1.0f, 0.0f, 4.0f};
  s.grounded = true;
  s.air_time = 0.5f;
  s.jump_timer = 0.1f;
  s.swimming = true;
  s.depth = 1.25f;
  s.splash = 6.0f;
  s.climb = Climb{{0.0f, 1.0f, 0.0f}, {0.0f, 2.5f, 1.0f}, 0.125f, 0.5f};
  return s;
}

// Decodes and encodes again: the bytes must come back unchanged, which holds
// floats to their bit patterns (NaN payloads included).
template <class T>
void expect_round_trip(const T& value) {
  const std::vector<uint8_t> bytes = wire::encode(value);
  const auto back = wire::decode<T>(bytes);
  // Stops here on an error, before the result is dereferenced below.
  ASSERT_TRUE(back) << wire::to_string(back.error());
  EXPECT_EQ(wire::encode(*back), bytes);
}

// Every shorter prefix of a record's bytes is an unexpected end.
template <class T>
void expect_truncations_fail(const T& value) {
  const std::vector<uint8_t> bytes = wire::encode(value);
  // Starts with no bytes at all and ends one byte short of the whole record.
  for (size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(n);
    const auto r = wire::decode<T>(std::span(bytes.data(), n));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), wire::DecodeError::UnexpectedEnd);
  }
}

TEST(MoveInput, ByteForm) {
  MoveInput plain;
  plain.keys.forward = true;
  plain.yaw = 1.0f;
  plain.rise = true;
  plain.pitch = -2.0f;
  // Four key bytes, the yaw as a little-endian float (1.0 is 0x3F800000), then jump, rise and
  // dive, the pitch, and a 0 for the absent rush: 4 + 4 + 3 + 4 + 1 = 16 bytes.
  EXPECT_EQ(wire::encode(plain), (std::vector<uint8_t>{1, 0, 0, 0, 0x00, 0x00, 0x80, 0x3F, 0, 1, 0, 0x00, 0x00,
                                                       0x00, 0xC0, 0}));

  const std::vector<uint8_t> rushed = wire::encode(full_input());
  // The 16 bytes of the plain form plus five floats of the rush. It must hold before the fixed
  // offsets below are read.
  ASSERT_EQ(rushed.size(), 36u);
  EXPECT_EQ(rushed[15], 1);  // the byte after the pitch
  EXPECT_EQ(std::vector<uint8_t>(rushed.begin() + 16, rushed.end()), wire::encode(full_input().rush.value()));
  EXPECT_EQ(wire::encode(Rush{{1.0f, 2.0f, 3.0f}, 28.0f, 1.5f}),
            (std::vector<uint8_t>{0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40, 0x40, 0x00,
                                  0x00, 0xE0, 0x41, 0x00, 0x00, 0xC0, 0x3F}));
  EXPECT_EQ(wire::encode(MoveKeys{false, true, false, true}), (std::vector<uint8_t>{0, 1, 0, 1}));
}

TEST(PlayerState, ByteForm) {
  PlayerState s = full_state();
  const std::vector<uint8_t> with_climb = wire::encode(s);
  // Position, velocity and yaw take 28 bytes, grounded 1, two timers 8, swimming 1, depth and
  // splash 8: 46 in all. The option byte follows at 46, then 32 bytes of climb.
  EXPECT_EQ(with_climb.size(), 79u);
  EXPECT_EQ(with_climb[46], 1);
  EXPECT_EQ(std::vector<uint8_t>(with_climb.begin() + 47, with_climb.end()), wire::encode(*s.climb));
  s.climb.reset();
  const std::vector<uint8_t> without = wire::encode(s);
  // Without a climb the record ends at its option byte, and everything before that stays the same.
  ASSERT_EQ(without.size(), 47u);
  EXPECT_EQ(without.back(), 0);
  EXPECT_EQ(std::vector<uint8_t>(without.begin(), without.begin() + 46),
            std::vector<uint8_t>(with_climb.begin(), with_climb.begin() + 46));
  // The flags stand after yaw (byte 28) and after jump_timer (byte 37).
  EXPECT_EQ(without[28], 1);
  EXPECT_EQ(without[37], 1);
  EXPECT_EQ(wire::encode(Climb{}).size(), 32u);
}

TEST(MovementRecords, RoundTripsKeepEveryBit) {
  const float nan = bits(0x7FC0BEEFu);
  // A signalling NaN with the sign bit set: the top mantissa bit is clear, so an operation that
  // quiets it would change the bytes.
  const float snan_neg = bits(0xFF800001u);
  const float inf = std::numeric_limits<float>::infinity();

  expect_round_trip(MoveKeys{true, true, false, true});
  expect_round_trip(MoveInput{});
  MoveInput odd = full_input();
  odd.yaw = nan;
  odd.pitch = -0.0f;
  odd.rush->target = {snan_neg, -inf, std::numeric_limits<float>::denorm_min()};
  expect_round_trip(odd);
  // Negative, infinite and NaN numbers must pass through decoding unchanged rather than be
  // rejected.
  expect_round_trip(Rush{{inf, nan, 0.0f}, -1.0f, nan});

  expect_round_trip(PlayerState{});
  PlayerState s = full_state();
  s.position.y = nan;
  s.splash = -inf;
  s.climb->duration = snan_neg;
  expect_round_trip(s);
  expect_round_trip(Climb{{nan, nan, nan}, {-0.0f, 0.0f, 1e-40f}, inf, 0.05f});

  // Without NaN the decoded values compare equal as well.
  EXPECT_EQ(wire::decode<MoveInput>(wire::encode(full_input())).value(), full_input());
  EXPECT_EQ(wire::decode<PlayerState>(wire::encode(full_state())).value(), full_state());
}

TEST(MovementRecords, TruncatedBytesFail) {
  expect_truncations_fail(MoveKeys{true, false, true, true});
  expect_truncations_fail(full_input());
  expect_truncations_fail(full_state());
  // Encodes to a single byte, so the empty input is its only prefix.
  expect_truncations_fail(ChargeEnd(ChargeEnd::TargetLost));
}

TEST(MovementRecords, BadFlagBytesFail) {
  // Boolean bytes of a MoveInput: the four keys, jump, rise, dive; the option
  // byte follows the pitch.
  const std::vector<uint8_t> input = wire::encode(full_input());
  for (size_t at : {0u, 1u, 2u, 3u, 8u, 9u, 10u, 15u}) {
    SCOPED_TRACE(at);
    // Only 0 and 1 are accepted: 2 is the first value past them, and the others have the top bit
    // set.
    for (uint8_t b : {2, 0x80, 0xFF}) {
      std::vector<uint8_t> bad = input;
      bad[at] = b;
      const auto r = wire::decode<MoveInput>(bad);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), at == 15 ? wire::DecodeError::BadOption : wire::DecodeError::BadBoolean);
    }
  }
  const std::vector<uint8_t> state = wire::encode(full_state());
  // Grounded, swimming and the option byte of the climb.
  for (size_t at : {28u, 37u, 46u}) {
    SCOPED_TRACE(at);
    std::vector<uint8_t> bad = state;
    bad[at] = 2;
    const auto r = wire::decode<PlayerState>(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), at == 46 ? wire::DecodeError::BadOption : wire::DecodeError::BadBoolean);
  }
}

TEST(ChargeEnd, NumbersNamesAndWords) {
  // Both tables are indexed by the reason's wire number, so they must keep its order and hold at
  // least as many entries as the count; a new reason needs a line in each.
  const char* names[] = {"Arrived", "Wall", "Ledge", "Water", "Timeout", "Stunned", "TargetLost"};
  const char* words[] = {"arrived", "wall", "ledge", "water", "timeout", "stunned", "target lost"};
  for (uint8_t n = 0; n < ChargeEnd::count; ++n) {
    SCOPED_TRACE(names[n]);
    const ChargeEnd end(static_cast<ChargeEnd::Reason>(n));
    EXPECT_EQ(end.name(), names[n]);
    EXPECT_EQ(end.text(), words[n]);
    EXPECT_EQ(wire::encode(end), std::vector<uint8_t>{n});
    const auto back = wire::decode<ChargeEnd>(std::vector<uint8_t>{n});
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, end);
  }
  // 7 is the first number past the last reason. Read seven bits to a byte, low group first, the
  // longer ones are 128 and 4294967295; numbers that large must also end as an unknown variant.
  for (const std::vector<uint8_t>& bad : {std::vector<uint8_t>{7}, std::vector<uint8_t>{0x80, 0x01},
                                          std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}}) {
    const auto r = wire::decode<ChargeEnd>(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), wire::DecodeError::UnknownVariant);
  }
  EXPECT_EQ(ChargeEnd{}, ChargeEnd::Arrived);
  EXPECT_NE(ChargeEnd(ChargeEnd::Wall), ChargeEnd::Ledge);
}

TEST(PlayerState, FreshState) {
  const PlayerState s = PlayerState::fresh({3.0f, 1.175f, -2.0f}, 0.5f);
  // Starts from a default state and sets only position and yaw, so fresh may not differ from the
  // default in anything else that is compared.
  PlayerState expected;
  expected.position = {3.0f, 1.175f, -2.0f};
  expected.yaw = 0.5f;
  EXPECT_EQ(s, expected);
  EXPECT_FALSE(s.grounded || s.swimming || s.climb);
  EXPECT_EQ(s.velocity, glm::vec3(0.0f));
  EXPECT_EQ(s.air_time + s.jump_timer + s.depth + s.splash, 0.0f);
  EXPECT_EQ(PlayerState::fresh({1.0f, 2.0f, 3.0f}).yaw, 0.0f);
}

}  // namespace
