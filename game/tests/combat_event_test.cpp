/*
 * Pins down how combat events, damage sources and refusals are written as bytes and as text. The
 * byte tests encode a value, compare or damage the bytes, and decode them again, expecting either
 * the same value or one particular DecodeError. The text tests compare to_text, float_text and the
 * refusal messages with fixed strings. every_variant() supplies the sample events to the
 * round-trip, truncation and list tests, and the list test relies on which event comes last.
 */
#include <cmath>
#include <limits>

#include "base/types.hpp"
#include "game/tests/combat_support.hpp"

namespace {

using namespace combat_test;
using base::Bytes;
using player::ChargeEnd;

// All 64 bits set, the longest id to encode: at 7 bits a byte it takes nine full bytes and a tenth
// for the last bit.
constexpr uint64_t max_id = std::numeric_limits<uint64_t>::max();

// One of every variant, with awkward values where the encoding has edges.
std::vector<Event> every_variant() {
  // 300 and 128 need two bytes as ids, and 255 is the largest slot that fits one byte. AutoAttack
  // has to stay last, because the list test overwrites the final byte as that event's boolean.
  return {
      Event::Used{1, 0, std::nullopt},
      Event::Used{max_id, 255, 300},
      Event::Damage{3, 300, 25.0f, Source::ability(0)},
      Event::Damage{4, 4, -0.5f, Source::auto_attack()},
      Event::Heal{9, 9, 0.16666667f, Source::ability(3)},
      Event::AuraOn{2, AuraKind::Stun, 2.0f, 1},
      Event::AuraOff{128, AuraKind::Stun},
      Event::ChannelEnd{5, 3, true},
      Event::ChargeEnd{6, ChargeEnd::TargetLost},
      Event::Down{7},
      Event::Up{max_id},
      Event::AutoAttack{8, false},
  };
}

TEST(CombatEventBytes, GoldenForms) {
  // Fixed bytes catch a change made to encoder and decoder alike, which a round trip would miss.
  // In the first row 01 is the variant, 03 the id, AC 02 is 0x2C + 2 * 128 = 300, 00 00 C8 41 is
  // 25.0 with the low byte first, and 00 00 is ability slot 0.
  const struct {
    Event event;
    Bytes bytes;
  } cases[] = {
      {Event::Damage{3, 300, 25.0f, Source::ability(0)},
       {0x01, 0x03, 0xAC, 0x02, 0x00, 0x00, 0xC8, 0x41, 0x00, 0x00}},
      {Event::Down{7}, {0x07, 0x07}},
      {Event::Used{1, 2, std::nullopt}, {0x00, 0x01, 0x02, 0x00}},
      {Event::Used{1, 2, 5}, {0x00, 0x01, 0x02, 0x01, 0x05}},
      {Event::Up{max_id}, {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
      {Event::ChannelEnd{1, 3, false}, {0x05, 0x01, 0x03, 0x00}},
      {Event::ChannelEnd{1, 3, true}, {0x05, 0x01, 0x03, 0x01}},
      {Event::Heal{1, 2, 1.0f, Source::auto_attack()},
       {0x02, 0x01, 0x02, 0x00, 0x00, 0x80, 0x3F, 0x01}},
      {Event::AuraOn{2, AuraKind::Stun, 2.0f, 1}, {0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x40, 0x01}},
      {Event::AuraOff{2, AuraKind::Stun}, {0x04, 0x02, 0x00}},
      {Event::ChargeEnd{1, ChargeEnd::Stunned}, {0x06, 0x01, 0x05}},
      {Event::AutoAttack{1, true}, {0x09, 0x01, 0x01}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_text(c.event));
    EXPECT_EQ(wire::encode(c.event), c.bytes);
    const auto back = wire::decode<Event>(c.bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.event);
  }
  EXPECT_EQ(wire::encode(Event{Event::Up{max_id}}).size(), 11u);  // variant byte + 10-byte id
}

TEST(CombatEventBytes, SourceAndRefusal) {
  // An auto attack carries no slot, so its tag is the whole encoding; an ability's tag is followed
  // by the slot.
  EXPECT_EQ(wire::encode(Source::auto_attack()), (Bytes{0x01}));
  EXPECT_EQ(wire::encode(Source::ability(3)), (Bytes{0x00, 0x03}));
  EXPECT_EQ(wire::decode<Source>(Bytes{0x02}).error(), wire::DecodeError::UnknownVariant);

  // Covers every reason below count, each encoded as the single byte of its own number. The first
  // unused number, 10, is refused after the loop.
  for (uint8_t i = 0; i < Refusal::count; ++i) {
    SCOPED_TRACE(i);
    const Refusal r{static_cast<Refusal::Reason>(i)};
    EXPECT_EQ(wire::encode(r), Bytes{i});
    EXPECT_EQ(wire::decode<Refusal>(Bytes{i}), r);
  }
  EXPECT_EQ(wire::decode<Refusal>(Bytes{0x0A}).error(), wire::DecodeError::UnknownVariant);
}

TEST(CombatEventBytes, EveryVariantRoundTripsBitForBit) {
  for (const Event& e : every_variant()) {
    SCOPED_TRACE(to_text(e));
    const Bytes bytes = wire::encode(e);
    const auto back = wire::decode<Event>(bytes);
    ASSERT_TRUE(back.has_value());
    // Compares bytes rather than events, because float equality would let a zero change its sign
    // and would fail for NaN.
    EXPECT_EQ(wire::encode(*back), bytes);
  }
  // NaN compares unequal, so check its bits survive through the bytes.
  const Event nan = Event::Damage{1, 2, std::numeric_limits<float>::quiet_NaN(), Source{}};
  const auto back = wire::decode<Event>(wire::encode(nan));
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(std::isnan(back->as<Event::Damage>()->amount));
}

TEST(CombatEventBytes, EveryTruncationFails) {
  for (const Event& e : every_variant()) {
    const Bytes bytes = wire::encode(e);
    // Stops one byte short of the full length, so every proper prefix is tried, the empty one and
    // those that end inside an id or a float included.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      SCOPED_TRACE(to_text(e) + " cut to " + std::to_string(n));
      const auto back = wire::decode<Event>(std::span(bytes.data(), n));
      ASSERT_FALSE(back.has_value());
      EXPECT_EQ(back.error(), wire::DecodeError::UnexpectedEnd);
    }
  }
}

TEST(CombatEventBytes, CorruptedBytesFail) {
  // Each row changes one field to the nearest value it does not allow, with the bytes before it
  // left valid. In the last row the tenth id byte may add only bit 63, so 01 is the most it can
  // hold and 02 would overflow 64 bits.
  const struct {
    const char* what;
    Bytes bytes;
    wire::DecodeError error;
  } cases[] = {
      {"variant 10", {0x0A, 0x01}, wire::DecodeError::UnknownVariant},
      {"channel end flag 2", {0x05, 0x01, 0x03, 0x02}, wire::DecodeError::BadBoolean},
      {"auto attack flag 2", {0x09, 0x01, 0x02}, wire::DecodeError::BadBoolean},
      {"used option 2", {0x00, 0x01, 0x02, 0x02, 0x05}, wire::DecodeError::BadOption},
      {"aura kind 1", {0x04, 0x02, 0x01}, wire::DecodeError::UnknownVariant},
      {"charge end 7", {0x06, 0x01, 0x07}, wire::DecodeError::UnknownVariant},
      {"source 2", {0x01, 0x03, 0x04, 0x00, 0x00, 0xC8, 0x41, 0x02}, wire::DecodeError::UnknownVariant},
      {"id past 10 bytes",
       {0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02},
       wire::DecodeError::BadVarint},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto back = wire::decode<Event>(c.bytes);
    ASSERT_FALSE(back.has_value());
    EXPECT_EQ(back.error(), c.error);
  }
}

TEST(CombatEventBytes, ListOfEventsDecodesWholeOrNotAtAll) {
  wire::Writer w;
  // The callback writes a single event; list() handles the sequence around it, and Reader::list
  // takes the matching callback to read it back.
  w.list(every_variant(), [](wire::Writer& o, const Event& e) { e.encode(o); });
  Bytes bytes = w.take();
  {
    wire::Reader r(bytes);
    const auto events = r.list<Event>([](wire::Reader& i) { return Event::decode(i); });
    // Failure is kept in the reader, not in the returned list, so ok() has to be asked before the
    // events are used.
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(events, every_variant());
  }
  // 02 is neither false nor true. The eleven events before it are intact, so this shows that one
  // bad element fails the whole read.
  bytes.back() = 0x02;  // the last event's boolean
  // A new reader starts again at the first byte; the one above has already read to the end.
  wire::Reader r(bytes);
  (void)r.list<Event>([](wire::Reader& i) { return Event::decode(i); });
  EXPECT_FALSE(r.ok());
}

TEST(CombatEventText, EveryVariant) {
  // An optional target prints as None or Some(...), enum values print by name, and whole floats
  // keep a ".0". The last row shows ids printed as unsigned: a signed print of max_id would give
  // -1.
  const struct {
    Event event;
    const char* text;
  } cases[] = {
      {Event::Used{1, 0, std::nullopt}, "Used { by: 1, slot: 0, target: None }"},
      {Event::Used{1, 2, 5}, "Used { by: 1, slot: 2, target: Some(5) }"},
      {Event::Damage{3, 300, 25.0f, Source::ability(0)},
       "Damage { by: 3, target: 300, amount: 25.0, source: Ability(0) }"},
      {Event::Damage{3, 4, 10.0f, Source::auto_attack()},
       "Damage { by: 3, target: 4, amount: 10.0, source: AutoAttack }"},
      {Event::Heal{9, 9, 0.1f, Source::ability(3)},
       "Heal { by: 9, target: 9, amount: 0.1, source: Ability(3) }"},
      {Event::AuraOn{2, AuraKind::Stun, 2.0f, 1}, "AuraOn { target: 2, kind: Stun, seconds: 2.0, by: 1 }"},
      {Event::AuraOff{2, AuraKind::Stun}, "AuraOff { target: 2, kind: Stun }"},
      {Event::ChannelEnd{5, 3, true}, "ChannelEnd { unit: 5, slot: 3, interrupted: true }"},
      {Event::ChargeEnd{6, ChargeEnd::TargetLost}, "ChargeEnd { unit: 6, reason: TargetLost }"},
      {Event::ChargeEnd{6, ChargeEnd::Arrived}, "ChargeEnd { unit: 6, reason: Arrived }"},
      {Event::Down{7}, "Down { unit: 7 }"},
      {Event::Up{4}, "Up { unit: 4 }"},
      {Event::AutoAttack{8, false}, "AutoAttack { unit: 8, on: false }"},
      {Event::Up{max_id}, "Up { unit: 18446744073709551615 }"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_text(c.event), c.text);
}

TEST(CombatEventText, TargetInfo) {
  // The optional form wraps the text in Some(...) or gives None, while a plain TargetInfo prints
  // without a wrapper.
  EXPECT_EQ(to_text(std::optional<TargetInfo>()), "None");
  EXPECT_EQ(to_text(std::optional(TargetInfo{false, true, 2.5f, true})),
            "Some(TargetInfo { ally: false, alive: true, distance: 2.5, in_front: true })");
  EXPECT_EQ(to_text(TargetInfo{true, false, 0.0f, false}),
            "TargetInfo { ally: true, alive: false, distance: 0.0, in_front: false }");
}

TEST(CombatEventText, ShortestFloats) {
  // The text is the shortest that reads back as the same float, so a third needs 0.33333334 while
  // 0.1 stays 0.1. The rows on either side of each switch to exponents are 0.0001 and 1e-5 at the
  // small end, 1e15 and 1e16 at the large end.
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {25.0f, "25.0"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {-3.0f, "-3.0"},
      {0.1f, "0.1"},
      {1.0f / 3.0f, "0.33333334"},
      {0.0001f, "0.0001"},
      {0.00001f, "1e-5"},
      {1.5e-7f, "1.5e-7"},
      {123456.0f, "123456.0"},
      {1e15f, "1000000000000000.0"},
      {1e16f, "1e16"},
      {3.4028235e38f, "3.4028235e38"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(float_text(c.value), c.text);
    // Infinity and NaN are checked by text alone; a parsed NaN would never equal the original.
    if (std::isfinite(c.value)) {
      EXPECT_EQ(std::stof(float_text(c.value)), c.value);
    }
  }
}

TEST(CombatRefusal, Messages) {
  const struct {
    Refusal refusal;
    const char* text;
  } cases[] = {
      {Refusal::NotReady, "Not ready yet"},
      {Refusal::NoTarget, "No target"},
      {Refusal::InvalidTarget, "Invalid target"},
      {Refusal::OutOfRange, "Out of range"},
      {Refusal::CantAct, "You can't act right now"},
      {Refusal::WhileMoving, "Can't do that while moving"},
      {Refusal::Downed, "You're down"},
      {Refusal::NotInFront, "Target not in front"},
      {Refusal::FullHealth, "Already at full health"},
      {Refusal::TooClose, "Too close"},
  };
  // A new refusal without a row here fails at once, before the loop compares anything.
  ASSERT_EQ(std::size(cases), Refusal::count);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // A row's index is the number sent on the wire, so inserting or reordering reasons would
    // change the meaning of bytes already in use between client and server.
    EXPECT_EQ(cases[i].refusal.reason, i) << "wire order";
    EXPECT_EQ(cases[i].refusal.text(), cases[i].text);
  }
}

}  // namespace
