/*
 * Checks that client and server messages turn into exact bytes and back, and that malformed bytes
 * are refused with the right error. Tables pair a message with its expected bytes; the round trip,
 * variant coverage and channel tests all walk these tables, so a new row reaches each of them.
 * Separate tables hold broken input with the first error the decoder should report. Other tests
 * bound what decoding allocates by calling decode between the start and stop of a shared counter,
 * and compare batched snapshots with snapshots encoded one by one.
 */
#include "net/messages.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/types.hpp"
#include "net/tests/allocation_counter.hpp"

namespace {

using base::Bytes;
using wire::DecodeError;

// "00 03 41" -> {0x00, 0x03, 0x41}
Bytes hex(const std::string& text) {
  // Blanks must separate the pairs, because extraction splits on whitespace: "0003" would be read
  // as one number and narrowed to the single byte 03. Text that is not hexadecimal makes stoul
  // throw.
  Bytes out;
  std::istringstream in(text);
  std::string pair;
  while (in >> pair) out.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Writes the length as one byte, which matches the wire's varint length just up to 127 bytes of
// text; a longer text would need a second length byte here.
Bytes text_bytes(const std::string& s) {
  Bytes out{static_cast<uint8_t>(s.size())};
  for (const char c : s) out.push_back(static_cast<uint8_t>(c));
  return out;
}

// Comparing this text instead of the raw vectors makes a failed expectation print readable bytes.
// The high four bits come first, so 0xAC gives "AC ".
std::string show(const Bytes& b) {
  std::string s;
  for (uint8_t x : b) {
    static const char* digits = "0123456789ABCDEF";
    s += digits[x >> 4];
    s += digits[x & 15];
    s += ' ';
  }
  return s;
}

// One row of a table: the message, the bytes it must encode to, and a name that SCOPED_TRACE
// prints when the row fails.
template <class Msg>
struct Golden {
  std::string name;
  Msg msg;
  Bytes bytes;
};

player::PlayerState sample_state() {
  player::PlayerState s;
  s.position = {1.0f, 2.5f, -3.0f};
  s.velocity = {0.5f, 0.0f, 0.25f};
  s.yaw = 1.25f;
  s.grounded = true;
  return s;
}

player::MoveInput sample_input() {
  player::MoveInput in;
  in.keys.forward = true;
  in.yaw = 0.5f;
  in.jump = true;
  return in;
}

// The first byte is the variant number. Integers are varints, seven bits a byte with the low bits
// first: 300 is 2 * 128 + 44, so it becomes AC 02. Optional values start with 00 or 01, lists with
// a count, and floats are little-endian, so 1.5f (3FC00000) is written 00 00 C0 3F. Text length
// counts bytes, not characters: the single letter in "Chat team" has length 02.
std::vector<Golden<net::ClientMsg>> client_goldens() {
  using M = net::ClientMsg;
  // Taken from the encoder, so these rows fix where an input sits inside the message but not the
  // layout of the input itself.
  const Bytes input = wire::encode(sample_input());
  return {
      {"Hello", {M::Hello{"Ann", 11}}, hex("00 03 41 6E 6E 0B")},
      {"Inputs empty", {M::Inputs{300, {}}}, hex("01 AC 02 00")},
      {"Inputs two",
       {M::Inputs{7, {sample_input(), sample_input()}}},
       cat({hex("01 07 02"), input, input})},
      {"Target none", {M::Target{std::nullopt}}, hex("02 00")},
      {"Target 300", {M::Target{300}}, hex("02 01 AC 02")},
      {"Cast",
       {M::Cast{2, std::nullopt, 300, std::array<float, 2>{1.5f, -2.0f}}},
       hex("03 02 00 AC 02 01 00 00 C0 3F 00 00 00 C0")},
      {"Cast target no sight", {M::Cast{0, 5, 0, std::nullopt}}, hex("03 00 01 05 00 00")},
      {"AutoAttack on", {M::AutoAttack{true}}, hex("04 01")},
      {"AutoAttack off", {M::AutoAttack{false}}, hex("04 00")},
      {"Chat all", {M::Chat{net::Channel::All, "hi"}}, hex("05 01 02 68 69")},
      {"Chat team", {M::Chat{net::Channel::Team, "\u00e9"}}, hex("05 00 02 C3 A9")},
      {"Ping",
       {M::Ping{net::PingKind::Info, {1.0f, 2.0f, -0.5f}}},
       hex("06 01 00 00 80 3F 00 00 00 40 00 00 00 BF")},
  };
}

// As in the client table, the nested state and settings are encoded by wire::encode, so these rows
// pin their position and not their inner layout. In "Events" the count 02 is followed by variant
// 01 with its fields, then variant 07 with the id 07.
std::vector<Golden<net::ServerMsg>> server_goldens() {
  using M = net::ServerMsg;
  const player::PlayerState state = sample_state();
  const movement::MovementSettings movement{};
  const movement::WaterSettings water{};
  const Bytes state_bytes = wire::encode(state);
  const Bytes settings_bytes = cat({wire::encode(movement), wire::encode(water)});

  net::Snapshot alone{41, 300, state, 100, {}};
  net::Snapshot crowd = alone;
  // The two players cover both forms of the optional target and both ends of the last byte. The
  // first ends in 01 01 07 FF: true, target present, target 7, 255. The second ends in 00 00 00,
  // since a missing target takes one byte and no id.
  crowd.players = {{5, {1.0f, 2.0f, 3.0f}, 0.5f, true, 7, 255},
                   {6, {0.0f, 0.0f, 0.0f}, -0.5f, false, std::nullopt, 0}};

  return {
      {"Welcome",
       {M::Welcome{300, "Ann", net::Team::Orange, "fighter", state, movement, water, "x = 1"}},
       cat({hex("00 AC 02"), text_bytes("Ann"), hex("01"), text_bytes("fighter"), state_bytes,
            settings_bytes, text_bytes("x = 1")})},
      {"Refused", {M::Refused{"Server is full."}}, cat({hex("01"), text_bytes("Server is full.")})},
      {"Settings", {M::Settings{movement, water, ""}}, cat({hex("02"), settings_bytes, hex("00")})},
      {"Roster",
       {M::Roster{{{7, "Ann", net::Team::Blue, ""}, {300, "Bo", net::Team::Orange, "k"}}}},
       hex("03 02 07 03 41 6E 6E 00 00 AC 02 02 42 6F 01 01 6B")},
      {"Events empty", {M::Events{}}, hex("04 00")},
      {"Events",
       {M::Events{{combat::Event::Damage{3, 300, 25.0f, combat::Source::ability(0)},
                   combat::Event::Down{7}}}},
       hex("04 02 01 03 AC 02 00 00 C8 41 00 00 07 07")},
      {"CastFailed", {M::CastFailed{2, combat::Refusal::OutOfRange}}, hex("05 02 03")},
      {"Chat", {M::Chat{300, net::Channel::Team, "hi"}}, hex("06 AC 02 00 02 68 69")},
      {"Ping",
       {M::Ping{1, net::PingKind::Warning, {0.0f, 1.0f, 0.0f}}},
       hex("07 01 00 00 00 00 00 00 00 80 3F 00 00 00 00")},
      {"Notice", {M::Notice{"hi"}}, hex("08 02 68 69")},
      {"Snapshot alone", {alone}, cat({hex("09 29 AC 02"), state_bytes, hex("64 00")})},
      {"Snapshot crowd",
       {crowd},
       cat({hex("09 29 AC 02"), state_bytes, hex("64 02"),
            hex("05 00 00 80 3F 00 00 00 40 00 00 40 40 00 00 00 3F 01 01 07 FF"),
            hex("06 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 BF 00 00 00")})},
  };
}

template <class Msg>
void check_goldens(const std::vector<Golden<Msg>>& goldens) {
  for (const auto& g : goldens) {
    SCOPED_TRACE(g.name);
    // Encoding is held against fixed bytes because a round trip alone would still pass if encoder
    // and decoder shared the same mistake.
    EXPECT_EQ(show(g.msg.encode()), show(g.bytes));
    const auto decoded = Msg::decode(g.bytes);
    // Has to be a fatal assertion, as the next lines dereference the result. It leaves this
    // helper, so later rows of the table are not run after such a failure.
    ASSERT_TRUE(decoded.has_value()) << wire::to_string(decoded.error());
    EXPECT_TRUE(*decoded == g.msg);
    // Ties the order of alternatives in the variant to the wire numbers: reordering them would
    // change the protocol. Comparing one byte is enough while the numbers stay below 128.
    EXPECT_EQ(decoded->value.index(), g.bytes[0]);

    // Whatever follows a complete message is ignored.
    Bytes longer = g.bytes;
    longer.insert(longer.end(), {0xFF, 0x02, 0x00});
    const auto with_tail = Msg::decode(longer);
    ASSERT_TRUE(with_tail.has_value());
    EXPECT_TRUE(*with_tail == g.msg);

    // Every cut short of the whole message fails, and the first fault is the
    // end of the bytes.
    for (size_t n = 0; n < g.bytes.size(); ++n) {
      // The end of the bytes must be noticed before the content is judged. "Chat team" cut to 05
      // 00 02 C3 claims two bytes of text and has one, so it must give UnexpectedEnd and not
      // BadText for the half character.
      const auto cut = Msg::decode(std::span(g.bytes.data(), n));
      ASSERT_FALSE(cut.has_value()) << n;
      EXPECT_EQ(cut.error(), DecodeError::UnexpectedEnd) << n;
    }
  }
}

TEST(ClientMsg, GoldenBytesAndRoundTrips) { check_goldens(client_goldens()); }
TEST(ServerMsg, GoldenBytesAndRoundTrips) { check_goldens(server_goldens()); }

TEST(ClientMsg, EveryVariantHasAGolden) {
  // One flag for each alternative of the variant, so a message type added without a row in the
  // table fails here with its index.
  std::vector<bool> seen(std::variant_size_v<net::ClientMsg::Value>);
  for (const auto& g : client_goldens()) seen[g.msg.value.index()] = true;
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << i;
}

TEST(ServerMsg, EveryVariantHasAGolden) {
  std::vector<bool> seen(std::variant_size_v<net::ServerMsg::Value>);
  for (const auto& g : server_goldens()) seen[g.msg.value.index()] = true;
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << i;
}

TEST(Messages, FloatsTravelBitForBit) {
  // A quiet NaN with extra payload bits, to show that the bits are carried over and not replaced
  // by a standard NaN.
  const float nan = std::bit_cast<float>(0x7FC01234u);
  const float inf = std::numeric_limits<float>::infinity();
  const net::ClientMsg msg{net::ClientMsg::Ping{net::PingKind::Warning, {nan, -inf, -0.0f}}};
  const Bytes bytes = msg.encode();
  EXPECT_EQ(show(bytes), show(hex("06 00 34 12 C0 7F 00 00 80 FF 00 00 00 80")));
  const auto back = net::ClientMsg::decode(bytes);
  ASSERT_TRUE(back.has_value());
  // Compares bytes because a NaN is unequal to itself, so comparing the messages would fail even
  // after a perfect round trip. Negative zero has the opposite problem: it equals plain zero, and
  // a lost sign would go unseen.
  EXPECT_EQ(show(back->encode()), show(bytes));
}

// Malformed bytes with the error expected for the first fault in reading order.
struct Failure {
  std::string name;
  Bytes bytes;
  DecodeError error;
};

TEST(ClientMsg, DecodeFailures) {
  // Variant numbers run from 0 to 6, so 07 is the first unknown one. FF FF FF FF 10 sets bit 32,
  // too wide for a 32-bit varint; a 64-bit id overflows when its tenth byte is above 01. The
  // length 80 80 80 80 80 01 is 2^35: narrowed to 32 bits it would become 0, and the message would
  // wrongly decode as an empty text with an ignored tail.
  const std::vector<Failure> cases = {
      {"empty", {}, DecodeError::UnexpectedEnd},
      {"variant past the last", hex("07"), DecodeError::UnknownVariant},
      {"variant in two bytes", hex("80 01"), DecodeError::UnknownVariant},
      {"variant too long", hex("FF FF FF FF 10"), DecodeError::BadVarint},
      {"bad boolean", hex("04 02"), DecodeError::BadBoolean},
      {"bad option", hex("02 02"), DecodeError::BadOption},
      {"bad sight option", hex("03 02 00 AC 02 02 00 00 C0 3F 00 00 00 C0"),
       DecodeError::BadOption},
      {"bad target option", hex("03 02 FF AC 02 00"), DecodeError::BadOption},
      {"invalid UTF-8", hex("00 02 C3 28 0B"), DecodeError::BadText},
      {"overlong UTF-8", hex("00 02 C0 80 0B"), DecodeError::BadText},
      {"surrogate", hex("05 00 03 ED A0 80"), DecodeError::BadText},
      {"version varint too long", hex("00 00 80 80 80 80 10"), DecodeError::BadVarint},
      {"target id varint too long", hex("02 01 FF FF FF FF FF FF FF FF FF 02"),
       DecodeError::BadVarint},
      {"unknown channel", hex("05 02 02 68 69"), DecodeError::UnknownVariant},
      {"unknown ping kind", hex("06 02 00 00 00 00 00 00 00 00 00 00 00 00"),
       DecodeError::UnknownVariant},
      {"text longer than the bytes", hex("00 FF FF FF FF FF FF FF FF FF 01 41"),
       DecodeError::UnexpectedEnd},
      {"text length past 2^32", hex("05 00 80 80 80 80 80 01 41"), DecodeError::UnexpectedEnd},
      {"input count past the bytes", hex("01 00 FF FF FF FF FF FF FF FF FF 01 00 00 00 00"),
       DecodeError::UnexpectedEnd},
      {"bad boolean inside an input", cat({hex("01 00 01 02"), Bytes(15, 0)}),
       DecodeError::BadBoolean},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = net::ClientMsg::decode(c.bytes);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), c.error);
  }
}

TEST(ServerMsg, DecodeFailures) {
  const Bytes state = wire::encode(sample_state());
  // Faults deep inside a list need valid data before them: in "unknown event" the first event, 07
  // 07, decodes and the second starts with 0A. For the swimming flag, sixteen zero bytes fill
  // position and yaw before the bad 03. In the catalog case, if the settings took fewer than 117
  // bytes, the next zero would read as an empty text and the message would decode.
  const std::vector<Failure> cases = {
      {"empty", {}, DecodeError::UnexpectedEnd},
      {"variant past the last", hex("0A"), DecodeError::UnknownVariant},
      {"variant far past the last", hex("7F"), DecodeError::UnknownVariant},
      {"unknown team", hex("03 01 07 03 41 6E 6E 02 00"), DecodeError::UnknownVariant},
      {"unknown refusal", hex("05 02 0A"), DecodeError::UnknownVariant},
      {"unknown channel", hex("06 01 02 00"), DecodeError::UnknownVariant},
      {"unknown ping kind", hex("07 01 05 00 00 00 00 00 00 00 00 00 00 00 00"),
       DecodeError::UnknownVariant},
      {"invalid UTF-8 notice", hex("08 01 FF"), DecodeError::BadText},
      {"invalid UTF-8 class", hex("03 01 07 03 41 6E 6E 00 01 80"), DecodeError::BadText},
      {"bad swimming boolean",
       cat({hex("09 00 00"), state,
            hex("00 01 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 03")}),
       DecodeError::BadBoolean},
      {"bad target option",
       cat({hex("09 00 00"), state,
            hex("00 01 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 07")}),
       DecodeError::BadOption},
      {"roster count past the bytes", hex("03 FF FF FF FF 0F 07 03 41 6E 6E 00 00"),
       DecodeError::UnexpectedEnd},
      {"unknown event", hex("04 02 07 07 0A"), DecodeError::UnknownVariant},
      {"bad boolean inside an event", hex("04 01 09 05 02"), DecodeError::BadBoolean},
      {"event count past the bytes", hex("04 FF FF FF FF FF FF FF FF FF 01"),
       DecodeError::UnexpectedEnd},
      {"player count past the bytes", cat({hex("09 00 00"), state, hex("00 FF FF FF FF 0F")}),
       DecodeError::UnexpectedEnd},
      {"catalog text past the bytes", cat({hex("02"), Bytes(117, 0), hex("FF FF FF FF 07 78")}),
       DecodeError::UnexpectedEnd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = net::ServerMsg::decode(c.bytes);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), c.error);
  }
}

TEST(Messages, ForgedSizesCostOnlyTheBytesReceived) {
  // A length or count that claims far more than arrived must not make the
  // decoder reserve for it: what it allocates stays in proportion to the input.
  const Bytes state = wire::encode(sample_state());
  // The 20 zero bytes in the last row make exactly one whole player: id 1, position 12, yaw 4,
  // then one byte each for flag, absent target and health. Decoding therefore gets through one
  // element before the bytes run out.
  const std::vector<Bytes> server = {
      hex("08 FF FF FF FF FF FF FF FF FF 01 41 42"),
      hex("03 FF FF FF FF FF FF FF FF FF 01 07 03 41 6E 6E 00 00"),
      hex("04 FF FF FF FF FF FF FF FF FF 01"),
      cat({hex("09 00 00"), state, hex("00 FF FF FF FF FF FF FF FF FF 01"), Bytes(20, 0)}),
  };
  const std::vector<Bytes> client = {
      hex("01 00 FF FF FF FF FF FF FF FF FF 01"),
      cat({hex("01 00 FF FF FF FF 0F"), Bytes(64, 0)}),
      hex("00 FF FF FF FF 0F 41 0B"),
  };
  // Just the decode call sits between start and stop; the bytes come in by reference and the
  // printing happens afterwards, so neither adds to the count. The limit grows with the input: 13
  // bytes may allocate up to 64 * 13 + 256 = 1088. The fixed part leaves room for short messages.
  auto measure = [](auto decode, const Bytes& bytes) {
    allocation_counter::start();
    const bool ok = decode(bytes);
    const size_t allocated = allocation_counter::stop();
    EXPECT_FALSE(ok) << show(bytes);
    EXPECT_LE(allocated, 64 * bytes.size() + 256) << show(bytes);
  };
  // The counter sees the decoder's allocations at all.
  allocation_counter::start();
  ASSERT_TRUE(net::ServerMsg::decode(cat({hex("08 40"), Bytes(64, 'a')})).has_value());
  EXPECT_GE(allocation_counter::stop(), 64u);

  for (const Bytes& b : server)
    measure([](const Bytes& x) { return net::ServerMsg::decode(x).has_value(); }, b);
  for (const Bytes& b : client)
    measure([](const Bytes& x) { return net::ClientMsg::decode(x).has_value(); }, b);
}

// Client Inputs and server Snapshot are the two types that must report themselves unreliable; the
// other types in the tables must be reliable.
TEST(Messages, ChannelOfEachMessage) {
  for (const auto& g : client_goldens()) {
    SCOPED_TRACE(g.name);
    EXPECT_EQ(g.msg.reliable(), !std::holds_alternative<net::ClientMsg::Inputs>(g.msg.value));
  }
  for (const auto& g : server_goldens()) {
    SCOPED_TRACE(g.name);
    EXPECT_EQ(g.msg.reliable(), !std::holds_alternative<net::ServerMsg::Snapshot>(g.msg.value));
  }
}

TEST(Messages, TextForms) {
  EXPECT_EQ(net::Channel(net::Channel::Team).name(), "[Team]");
  EXPECT_EQ(net::Channel(net::Channel::All).name(), "[All]");
  EXPECT_EQ(net::PingKind(net::PingKind::Warning).name(), "Warning");
  EXPECT_EQ(net::PingKind(net::PingKind::Info).name(), "Info");
}

TEST(Messages, UnitEnumerationsAreOneByte) {
  // The three values are written back to back with no tags between them, so the reads below must
  // follow the same order.
  wire::Writer w;
  net::Team(net::Team::Orange).encode(w);
  net::Channel(net::Channel::All).encode(w);
  net::PingKind(net::PingKind::Warning).encode(w);
  const Bytes bytes = w.take();
  EXPECT_EQ(show(bytes), show(hex("01 01 00")));
  wire::Reader r(bytes);
  EXPECT_EQ(net::Team::decode(r), net::Team::Orange);
  EXPECT_EQ(net::Channel::decode(r), net::Channel::All);
  EXPECT_EQ(net::PingKind::decode(r), net::PingKind::Warning);
  EXPECT_TRUE(r.ok());

  // A number past the last variant fails and yields the first.
  const Bytes two = hex("02");
  // The error is kept in the reader while decode still returns a usable value, so a caller that
  // skips ok() or error() would take bad input for Blue.
  wire::Reader bad(two);
  EXPECT_EQ(net::Team::decode(bad), net::Team::Blue);
  EXPECT_EQ(bad.error(), DecodeError::UnknownVariant);
}

TEST(HealthByte, RoundsUpAfterATolerance) {
  // Rounding up keeps a sliver of health such as 0.5 from showing as 0, while the tolerance
  // absorbs small float noise: 1.0005 stays 1 but 1.002 becomes 2. Results are held to 0 through
  // 255. NaN and the infinities need a defined result because converting a float that does not fit
  // to an integer is undefined in C++.
  const std::vector<std::pair<float, uint8_t>> cases = {
      {0.5f, 1},
      {1.0005f, 1},
      {1.002f, 2},
      {100.0f, 100},
      {0.0005f, 0},
      {0.0f, 0},
      {300.0f, 255},
      {255.0f, 255},
      {-5.0f, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 255},
      {-std::numeric_limits<float>::infinity(), 0},
  };
  for (const auto& [health, byte] : cases) {
    SCOPED_TRACE(health);
    EXPECT_EQ(net::health_byte(health), byte);
  }
}

using MessagesDeathTest = ::testing::Test;

// GoogleTest runs suites whose name ends in DeathTest before the others, which is why these use a
// suite name of their own.
TEST_F(MessagesDeathTest, TextThatIsNotUtf8StopsTheSender) {
  // The receiver would drop such a message without a trace.
  const net::ClientMsg hello{net::ClientMsg::Hello{"Ann\xff", 11}};
  // Building the message is allowed; encoding it must end the process. EXPECT_DEATH runs the call
  // in a child process and matches the text against its error output, so the test program itself
  // goes on.
  EXPECT_DEATH(hello.encode(), "messages always encode");
  const net::ServerMsg notice{net::ServerMsg::Notice{std::string("\xC0\x80")}};
  EXPECT_DEATH(notice.encode(), "messages always encode");
}

}  // namespace

namespace {

// The server's batched snapshot bytes are exactly the message's own encoding.
TEST(SnapshotBatch, EachMessageEqualsTheSnapshotsOwnEncoding) {
  // Starts at zero players so that the empty list is covered as well.
  for (size_t n = 0; n <= 3; ++n) {
    std::vector<net::RemotePlayer> everyone;
    for (size_t i = 0; i < n; ++i) {
      // The entries differ in encoded size on purpose: ids 100, 400 and 700 take one, two and two
      // bytes, and the third player also has a target id. They come to 20, 21 and 22 bytes, so
      // leaving out the receiver at a wrong offset would change the result.
      everyone.push_back(net::RemotePlayer{100 + i * 300, {1.5f * i, 0.0f, -2.0f}, 0.25f * i, i == 1,
                                           i == 2 ? std::optional<uint64_t>(7) : std::nullopt,
                                           static_cast<uint8_t>(90 + i)});
    }
    // One batch serves all receivers of this player count, so building one message must not
    // disturb the next.
    const net::SnapshotBatch batch(everyone);
    player::PlayerState state = player::PlayerState::fresh({1.0f, 2.0f, 3.0f}, 0.5f);
    // Fills in the climb, which sample_state leaves unset, so the batch is also compared with that
    // part of the state present.
    state.climb = player::Climb{{1, 2, 3}, {4, 5, 6}, 0.1f, 0.4f};
    // With no players the loop still runs once, so message_for must accept index 0 on an empty
    // batch and produce a snapshot with no players.
    for (size_t index = 0; index < std::max<size_t>(n, 1); ++index) {
      SCOPED_TRACE(testing::Message() << n << " players, receiver " << index);
      net::Snapshot snap{300, 70000, state, 55, {}};
      for (size_t k = 0; k < n; ++k) {
        // A receiver's own entry is left out of the list, since its state travels separately in
        // full; the others keep their order.
        if (k != index) snap.players.push_back(everyone[k]);
      }
      const net::Outgoing out = batch.message_for(index, 300, 70000, state, 55);
      EXPECT_EQ(out.bytes, net::ServerMsg{snap}.encode());
      EXPECT_EQ(out.reliable, net::ServerMsg{snap}.reliable());
    }
  }
}

}  // namespace
