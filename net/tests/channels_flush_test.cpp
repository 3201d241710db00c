// Flushes at the edges of the buffers a link reuses: sections of 128 units or
// more (a two-byte count), and one flush of thousands of packets.
#include <gtest/gtest.h>

#include <map>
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

// A burst of packets outgrows the bits that mark which records still wait
// for their acknowledgement, while a packet before it is held up on the way:
// over a link that loses nothing, every packet is judged received.
TEST(ChannelFlush, BurstPastTheAcknowledgementBitsLosesNoAcknowledgement) {
  ChannelLink a(link_config()), b(link_config());
  a.set_connected();
  b.set_connected();
  std::multimap<Duration, Bytes> to_b, to_a;  // 100 ms each way
  Duration now{};
  Duration held_up{};  // extra delay of a's next flush
  auto step = [&](Duration dt) {
    now += dt;
    a.update(dt);
    b.update(dt);
    for (auto it = to_b.begin(); it != to_b.end() && it->first <= now; it = to_b.erase(it)) b.process(it->second);
    for (auto it = to_a.begin(); it != to_a.end() && it->first <= now; it = to_a.erase(it)) a.process(it->second);
    for (const Bytes& p : a.flush()) to_b.emplace(now + 100ms + held_up, p);
    for (const Bytes& p : b.flush()) to_a.emplace(now + 100ms, p);
    held_up = {};
  };
  for (int t = 0; t < 60; ++t) {
    a.send(channel_unreliable, Bytes(100, 1));
    if (t == 30) held_up = 600ms;
    step(10ms);
  }
  // About 50 packets a flush, sent within one round trip.
  for (int t = 0; t < 8; ++t) {
    for (int m = 0; m < 60; ++m) a.send(channel_unreliable, Bytes(1000, 2));
    step(10ms);
  }
  EXPECT_GT(a.sent_records().pending, 300u);
  for (int t = 0; t < 200; ++t) step(10ms);
  EXPECT_EQ(a.packet_loss(), 0.0);
  EXPECT_EQ(a.sent_records().pending, 0u);
  EXPECT_EQ(a.sent_records().lost, 0u);
}

}  // namespace
}  // namespace net
