#include "base/wire_enum.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "base/types.hpp"

namespace {

enum Plain : uint8_t { First, Second, Third };
enum class Scoped : uint8_t { Only };
enum class Wide : uint8_t { A, B, C, D, E, F, G, H, I, J, K, L };
// Names ending in digits are names, not the compiler's spelling of a cast.
enum class Slots : uint8_t { Slot0, Slot1, Slot2 };
// Counting stops at the first value without a name.
enum class Gap : uint8_t { Zero, One, Three = 3 };

static_assert(wire::enumerator_count<Plain> == 3);
static_assert(wire::enumerator_count<Scoped> == 1);
static_assert(wire::enumerator_count<Wide> == 12);
static_assert(wire::enumerator_count<Slots> == 3);
static_assert(wire::enumerator_count<Gap> == 2);

// A table with a text too few or too many stops the build at EnumNames's own
// check, which a test cannot catch; the size of one that builds is the count.
constexpr auto plain_names = wire::enum_names<Plain>("First", "Second", "Third");
static_assert(plain_names.size() == 3);
static_assert(plain_names[Second] == "Second");

TEST(WireEnum, TextsByEnumerator) {
  EXPECT_EQ(plain_names[First], "First");
  EXPECT_EQ(plain_names[Third], "Third");
  // Only a cast makes a value outside the enumeration; it has no text.
  EXPECT_EQ(plain_names[static_cast<Plain>(3)], "");
}

TEST(WireEnum, TravelsAsItsVariantNumber) {
  wire::Writer w;
  wire::put_enum(w, Third);
  wire::put_enum(w, Scoped::Only);
  const base::Bytes bytes = w.take();
  EXPECT_EQ(bytes, (base::Bytes{2, 0}));

  wire::Reader r(bytes);
  EXPECT_EQ(wire::get_enum<Plain>(r), Third);
  EXPECT_EQ(wire::get_enum<Scoped>(r), Scoped::Only);
  EXPECT_TRUE(r.ok());
}

TEST(WireEnum, NumberBeyondTheEnumerationFails) {
  const struct {
    base::Bytes bytes;
  } cases[] = {{{3}}, {{0x80, 0x01}}, {{}}};
  for (const auto& c : cases) {
    wire::Reader r(c.bytes);
    EXPECT_EQ(wire::get_enum<Plain>(r), First);
    EXPECT_FALSE(r.ok());
  }
  // The gap's own enumerator beyond it is not a number the reader accepts.
  const base::Bytes three{3};
  wire::Reader r(three);
  wire::get_enum<Gap>(r);
  EXPECT_FALSE(r.ok());
}

}  // namespace
