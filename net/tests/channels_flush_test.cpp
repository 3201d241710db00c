// Flushes at the edges of the buffers a link reuses: sections of 128 units or
// more (a two-byte count), and one flush of thousands of packets.
#include <gtest/gtest.h>

#include <numeric>

#include "net/channels.hpp"

namespace net {
namespace {

using namespace std::chrono_literals;

ChannelLayerConfig one_channel(ChannelKind kind, size_t limit, size_t allowance) {
  return {{{kind, 300ms, limit}}, allowance};
}

void carry(const std::vector<Bytes>& packets, ChannelLink& to) {
  for (const Bytes& p : packets) to.process(p);
}

TEST(ChannelFlush, SectionOfManyUnitsCarriesItsCountAheadOfThem) {
  for (const size_t messages : {127u, 128u, 200u}) {
    SCOPED_TRACE(messages);
    ChannelLink a(one_channel(ChannelKind::Unreliable, 1 << 20, 60000));
    ChannelLink b(one_channel(ChannelKind::Unreliable, 1 << 20, 60000));
    a.set_connected();
    b.set_connected();
    for (size_t i = 0; i < messages; ++i) a.send(0, Bytes{static_cast<uint8_t>(i)});

    const std::vector<Bytes> packets = a.flush();
    ASSERT_EQ(packets.size(), 1u);
    // Kind 0, sequence 0, no acknowledgement ranges, channel 0, the unit
    // count as a varint, then units of head 0, length 1 and the byte.
    const Bytes& p = packets[0];
    const size_t count_bytes = messages < 128 ? 1 : 2;
    ASSERT_EQ(p.size(), 4 + count_bytes + 3 * messages);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[2], 0);
    EXPECT_EQ(p[3], 0);
    EXPECT_EQ(p[4], static_cast<uint8_t>(messages < 128 ? messages : (messages & 0x7F) | 0x80));
    if (count_bytes == 2) {
      EXPECT_EQ(p[5], static_cast<uint8_t>(messages >> 7));
    }
    EXPECT_EQ(p[4 + count_bytes], 0);
    EXPECT_EQ(p[4 + count_bytes + 1], 1);

    b.process(p);
    for (size_t i = 0; i < messages; ++i) {
      const auto m = b.receive(0);
      ASSERT_TRUE(m);
      EXPECT_EQ(*m, Bytes{static_cast<uint8_t>(i)});
    }
    EXPECT_FALSE(b.receive(0));
    EXPECT_TRUE(b.is_connected());
  }
}

// A message of thousands of slices sent in one flush, more packets than the
// link keeps records of: with the first packet lost, the message still
// arrives once and every slice is acknowledged within a few resend rounds.
TEST(ChannelFlush, VeryLargeFlushIsDeliveredAndAcknowledged) {
  constexpr size_t limit = 16 << 20;
  const auto config = one_channel(ChannelKind::ReliableOrdered, limit, limit);
  ChannelLink a(config), b(config);
  a.set_connected();
  b.set_connected();
  Bytes message(10 << 20);
  std::iota(message.begin(), message.end(), uint8_t{0});
  a.send(0, message);

  std::vector<Bytes> packets = a.flush();
  ASSERT_GT(packets.size(), 9000u);
  packets.erase(packets.begin());
  carry(packets, b);
  EXPECT_FALSE(b.receive(0));
  std::vector<Bytes> got;
  for (int round = 0; round < 8 && a.send_memory(0) > 0; ++round) {
    carry(b.flush(), a);
    a.update(300ms);
    carry(a.flush(), b);
    while (auto m = b.receive(0)) got.push_back(std::move(*m));
  }
  carry(b.flush(), a);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], message);
  EXPECT_EQ(a.send_memory(0), 0u);
  a.update(300ms);
  EXPECT_TRUE(a.flush().empty());
  EXPECT_TRUE(a.is_connected());
  EXPECT_TRUE(b.is_connected());
}

}  // namespace
}  // namespace net
