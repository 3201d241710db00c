#include "net/channels.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <set>

#include "base/wire.hpp"
#include "net/tests/channel_sim.hpp"

namespace net {
namespace {

using namespace std::chrono_literals;
using test::LossyPipe;
using test::message_number;
using test::numbered_message;

constexpr Duration tick = 16ms;

// Two connected ends over a simulated link, advanced in ticks: each tick both
// ends advance their clocks, read what arrived and flush.
struct LinkPair {
  LinkPair(LinkSettings c, uint64_t seed, ChannelLayerConfig config = link_config())
      : a(config), b(config), ab(c, seed), ba(c, seed + 1) {
    a.set_connected();
    b.set_connected();
  }

  void step(Duration dt = tick) {
    now += dt;
    a.update(dt);
    b.update(dt);
    for (const Bytes& p : ab.arrived(now)) b.process(p);
    for (const Bytes& p : ba.arrived(now)) a.process(p);
    for (const Bytes& p : a.flush()) ab.send(now, p);
    for (const Bytes& p : b.flush()) ba.send(now, p);
  }

  ChannelLink a, b;
  LossyPipe ab, ba;
  Duration now{};
};

std::vector<Bytes> drain(ChannelLink& link, uint8_t channel) {
  std::vector<Bytes> out;
  while (auto m = link.receive(channel)) out.push_back(std::move(*m));
  return out;
}

// What one end sent on one channel and what the other end got.
struct Traffic {
  std::vector<Bytes> sent;
  std::vector<Bytes> got;

  void take(ChannelLink& link, uint8_t channel) {
    for (Bytes& m : drain(link, channel)) got.push_back(std::move(m));
  }
  bool complete() const { return got.size() >= sent.size(); }
};

void expect_exactly_once(const Traffic& t, bool ordered) {
  ASSERT_EQ(t.got.size(), t.sent.size());
  if (ordered) {
    for (size_t i = 0; i < t.sent.size(); ++i) {
      ASSERT_EQ(t.got[i], t.sent[i]) << "message " << i;
    }
  } else {
    std::multiset<Bytes> sent(t.sent.begin(), t.sent.end()), got(t.got.begin(), t.got.end());
    EXPECT_TRUE(sent == got);
  }
}

// Unreliable messages may be lost but never doubled or damaged.
void expect_intact_subset(const Traffic& t) {
  std::set<uint64_t> seen;
  for (const Bytes& m : t.got) {
    const auto n = message_number(m);
    ASSERT_TRUE(n && *n < t.sent.size());
    EXPECT_EQ(m, t.sent[*n]);
    EXPECT_TRUE(seen.insert(*n).second) << "message " << *n << " arrived twice";
  }
}

// --- delivery over a bad link ---------------------------------------------

TEST(Channels, EveryReliableMessageArrivesOnceOverABadLink) {
  LinkPair pair(test::bad_link, 7);
  std::mt19937_64 rng(99);
  std::uniform_int_distribution<size_t> small(8, 400), large(1025, 6000);
  // Per direction (a->b, b->a) and channel.
  Traffic traffic[2][3];
  ChannelLink* senders[2] = {&pair.a, &pair.b};
  ChannelLink* receivers[2] = {&pair.b, &pair.a};

  for (int t = 0; t < 600; ++t) {  // ~10 s of sending
    for (int d = 0; d < 2; ++d) {
      for (uint8_t ch = 0; ch < 3; ++ch) {
        if (rng() % 3 != 0) continue;
        Traffic& tr = traffic[d][ch];
        const size_t size = ch == channel_unreliable ? 600 + rng() % 400 : (rng() % 8 == 0 ? large(rng) : small(rng));
        tr.sent.push_back(numbered_message(tr.sent.size(), size));
        senders[d]->send(ch, tr.sent.back());
      }
    }
    pair.step();
    for (int d = 0; d < 2; ++d)
      for (uint8_t ch = 0; ch < 3; ++ch) traffic[d][ch].take(*receivers[d], ch);
  }
  auto reliable_done = [&] {
    for (int d = 0; d < 2; ++d)
      for (uint8_t ch = 1; ch < 3; ++ch)
        if (!traffic[d][ch].complete()) return false;
    return true;
  };
  for (int t = 0; t < 4000 && !reliable_done(); ++t) {
    pair.step();
    for (int d = 0; d < 2; ++d)
      for (uint8_t ch = 0; ch < 3; ++ch) traffic[d][ch].take(*receivers[d], ch);
  }
  // Let late duplicates and resends arrive: nothing more may be delivered.
  for (int t = 0; t < 200; ++t) pair.step();
  for (int d = 0; d < 2; ++d) {
    for (uint8_t ch = 0; ch < 3; ++ch) traffic[d][ch].take(*receivers[d], ch);
    SCOPED_TRACE(d == 0 ? "a to b" : "b to a");
    expect_exactly_once(traffic[d][channel_reliable_unordered], false);
    expect_exactly_once(traffic[d][channel_reliable_ordered], true);
    expect_intact_subset(traffic[d][channel_unreliable]);
    // About 5 % are lost, and a few more when a sliced-free stream meets jitter.
    EXPECT_GT(traffic[d][channel_unreliable].got.size(), traffic[d][channel_unreliable].sent.size() * 8 / 10);
  }
  EXPECT_TRUE(pair.a.is_connected());
  EXPECT_TRUE(pair.b.is_connected());
  EXPECT_EQ(pair.a.send_memory(channel_reliable_ordered), 0u);
  EXPECT_EQ(pair.b.receive_memory(channel_reliable_ordered), 0u);
}

TEST(Channels, DuplicatedPacketsDeliverUnreliableMessagesOnce) {
  LinkPair pair({0.0, 0.0, 0.0, 1.0}, 3);  // every packet twice
  for (uint64_t n = 0; n < 50; ++n) pair.a.send(channel_unreliable, numbered_message(n, 100));
  for (int t = 0; t < 5; ++t) pair.step();
  const auto got = drain(pair.b, channel_unreliable);
  ASSERT_EQ(got.size(), 50u);
  for (uint64_t n = 0; n < 50; ++n) EXPECT_EQ(got[n], numbered_message(n, 100));
}

TEST(Channels, LargeUnreliableMessageIsSlicedAndRebuilt) {
  LinkPair pair({0.030, 0.020, 0.0, 0.0}, 5);
  const Bytes big = numbered_message(0, 50'000);
  pair.a.send(channel_unreliable, big);
  for (int t = 0; t < 20; ++t) pair.step();
  const auto got = drain(pair.b, channel_unreliable);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], big);
  EXPECT_EQ(pair.b.receive_memory(channel_unreliable), 0u);
}

// --- sending rules ------------------------------------------------------------

TEST(Channels, FlushKeepsToTheSendAllowanceAndPacketSize) {
  ChannelLink a(link_config());
  a.set_connected();
  for (int i = 0; i < 200; ++i) a.send(channel_reliable_ordered, numbered_message(i, 1000));
  const auto packets = a.flush();
  size_t total = 0;
  for (const Bytes& p : packets) {
    EXPECT_LE(p.size(), max_packet_payload);
    total += p.size();
  }
  // 60000 bytes of message units, plus a few header bytes per packet.
  EXPECT_GT(total, 55'000u);
  EXPECT_LE(total, 60'000u + packets.size() * 8);
  // The rest goes in later flushes; nothing is resent before 300 ms.
  const auto second = a.flush();
  EXPECT_FALSE(second.empty());
}

TEST(Channels, UnacknowledgedReliableMessageIsResentAfter300ms) {
  ChannelLink a(link_config());
  a.set_connected();
  a.send(channel_reliable_ordered, numbered_message(1, 20));
  ASSERT_EQ(a.flush().size(), 1u);  // lost on the way
  a.update(299ms);
  EXPECT_TRUE(a.flush().empty());
  a.update(1ms);
  const auto resent = a.flush();
  ASSERT_EQ(resent.size(), 1u);
  ChannelLink b(link_config());
  b.set_connected();
  b.process(resent[0]);
  EXPECT_EQ(b.receive(channel_reliable_ordered), numbered_message(1, 20));
  // Once acknowledged it is never sent again.
  for (const Bytes& p : b.flush()) a.process(p);
  a.update(1s);
  EXPECT_TRUE(a.flush().empty());
  EXPECT_EQ(a.send_memory(channel_reliable_ordered), 0u);
}

TEST(Channels, IdleEndsStayQuiet) {
  LinkPair pair({0.010, 0.0, 0.0, 0.0}, 1);
  pair.a.send(channel_reliable_ordered, numbered_message(0, 10));
  for (int t = 0; t < 10; ++t) pair.step();
  const size_t sent = pair.ab.sent() + pair.ba.sent();
  for (int t = 0; t < 100; ++t) pair.step();
  EXPECT_EQ(pair.ab.sent() + pair.ba.sent(), sent);
}

TEST(Channels, MemoryLimitsOfSendingChannels) {
  ChannelLink a(link_config());
  a.set_connected();
  const size_t limit = 5 * 1024 * 1024;
  // Unreliable: a message that would pass the limit is dropped, the link stays.
  a.send(channel_unreliable, Bytes(limit - 10));
  a.send(channel_unreliable, Bytes(11));
  EXPECT_EQ(a.send_memory(channel_unreliable), limit - 10);
  EXPECT_TRUE(a.is_connected());
  // Reliable: exactly the limit is fine, one byte more ends the link.
  a.send(channel_reliable_ordered, Bytes(limit));
  EXPECT_TRUE(a.is_connected());
  a.send(channel_reliable_ordered, Bytes(1));
  ASSERT_TRUE(a.is_disconnected());
  EXPECT_EQ(a.disconnect_reason()->text(), "send channel 2 with error: reliable channel memory usage was exhausted");
  // Nothing goes out or comes in afterwards.
  EXPECT_TRUE(a.flush().empty());
  a.send(channel_reliable_ordered, Bytes(1));
  EXPECT_EQ(a.disconnect_reason()->kind, DisconnectReason::Kind::SendChannelError);
}

TEST(Channels, ReceiverThatPassesItsLimitEndsTheLink) {
  // The receiver allows 20 kB per channel; nobody takes the messages.
  ChannelLayerConfig small = link_config();
  for (auto& c : small.channels) c.memory_limit = 20'000;
  ChannelLink a(link_config()), b(small);
  a.set_connected();
  b.set_connected();
  for (int i = 0; i < 30; ++i) a.send(channel_reliable_unordered, numbered_message(i, 1000));
  for (const Bytes& p : a.flush()) b.process(p);
  ASSERT_TRUE(b.is_disconnected());
  EXPECT_EQ(b.disconnect_reason()->text(), "receive channel 1 with error: reliable channel memory usage was exhausted");
}

TEST(Channels, ReceiverStaysWithinItsLimitWhileTheFirstMessageIsMissing) {
  // Ten slices' worth per channel at both ends. The packet with the start of
  // the first message is lost, so everything after it waits at the receiver.
  ChannelLayerConfig small = link_config();
  for (auto& c : small.channels) c.memory_limit = 10 * slice_size;
  ChannelLink a(small), b(small);
  a.set_connected();
  b.set_connected();
  std::vector<Bytes> sent = {numbered_message(0, 3 * slice_size)};
  for (uint64_t n = 1; n <= 30; ++n) sent.push_back(numbered_message(n, slice_size));
  // Queue what the sender's limit allows; acknowledged messages make room.
  size_t queued = 0;
  auto queue_more = [&] {
    while (queued < sent.size() &&
           a.send_memory(channel_reliable_ordered) + sent[queued].size() <= 10 * slice_size) {
      a.send(channel_reliable_ordered, sent[queued++]);
    }
  };
  queue_more();
  auto packets = a.flush();
  ASSERT_GT(packets.size(), 1u);
  packets.erase(packets.begin());
  std::vector<Bytes> got;
  for (int round = 0; round < 100 && got.size() < sent.size(); ++round) {
    for (const Bytes& p : packets) b.process(p);
    ASSERT_TRUE(b.is_connected()) << b.disconnect_reason()->text();
    while (auto m = b.receive(channel_reliable_ordered)) got.push_back(std::move(*m));
    for (const Bytes& p : b.flush()) a.process(p);
    a.update(100ms);
    b.update(100ms);
    queue_more();
    packets = a.flush();
  }
  EXPECT_EQ(got, sent);
}

TEST(Channels, UnreliableReceiverDropsWhatPassesItsLimit) {
  ChannelLayerConfig small = link_config();
  for (auto& c : small.channels) c.memory_limit = 20'000;
  ChannelLink a(link_config()), b(small);
  a.set_connected();
  b.set_connected();
  for (int i = 0; i < 30; ++i) a.send(channel_unreliable, numbered_message(i, 1000));
  for (const Bytes& p : a.flush()) b.process(p);
  EXPECT_TRUE(b.is_connected());
  EXPECT_EQ(drain(b, channel_unreliable).size(), 20u);
}

// --- what arrives from the wire ------------------------------------------------

// Hand-made packets in the layout the layer writes (see channels.cpp).
struct PacketWriter {
  Bytes bytes;
  wire::Writer w{bytes};

  explicit PacketWriter(uint64_t seq) {
    w.u8(0);
    w.u64(seq);
    w.count(0);  // no acknowledgements
  }
  PacketWriter& section(uint8_t channel, uint64_t units) {
    w.u8(channel);
    w.count(units);
    return *this;
  }
  PacketWriter& whole(uint64_t id, const Bytes& m) {
    w.u64(id << 1);
    w.count(m.size());
    w.raw(m);
    return *this;
  }
  PacketWriter& slice(uint64_t id, uint32_t index, uint32_t count, const Bytes& part) {
    w.u64(id << 1 | 1);
    w.u32(index);
    w.u32(count);
    w.count(part.size());
    w.raw(part);
    return *this;
  }
};

TEST(Channels, BadPacketsEndTheLinkWithTheirReason) {
  const Bytes full(slice_size, 1);
  const struct {
    const char* name;
    Bytes packet;
    std::string text;
  } cases[] = {
      {"empty", {}, "failed to deserialize packet: empty packet"},
      {"unknown kind", {7}, "failed to deserialize packet: unknown packet kind 7"},
      {"truncated header", {0}, "failed to deserialize packet: unexpected end"},
      {"unit longer than the packet", Bytes{0, 0, 0, 2, 1, 0, 50, 1},
       "failed to deserialize packet: unexpected end"},
      {"bytes after acks", {1, 0, 9}, "failed to deserialize packet: bytes after the acknowledgements"},
      {"overlapping ack ranges", {1, 2, 10, 0, 20, 0}, "failed to deserialize packet: acknowledgement ranges overlap"},
      {"channel 3", PacketWriter(0).section(3, 1).whole(0, {1}).bytes, "received message with invalid channel 3"},
      {"slice count of one", PacketWriter(0).section(2, 1).slice(0, 0, 1, {1}).bytes,
       "receive channel 2 with error: received an invalid slice packet"},
      {"slice beyond its count", PacketWriter(0).section(1, 1).slice(0, 3, 3, {1}).bytes,
       "receive channel 1 with error: received an invalid slice packet"},
      {"short middle slice", PacketWriter(0).section(2, 1).slice(0, 0, 3, {1, 2}).bytes,
       "receive channel 2 with error: received an invalid slice packet"},
      // A header claiming a 4 TB message: refused before anything is allocated for it.
      {"huge slice count", PacketWriter(0).section(2, 1).slice(0, 0, 0xFFFFFFFF, full).bytes,
       "receive channel 2 with error: received an invalid slice packet"},
      {"huge unreliable slice count", PacketWriter(0).section(0, 1).slice(0, 0, 5121, full).bytes,
       "receive channel 0 with error: received an invalid slice packet"},
      {"slice count changes", PacketWriter(0).section(2, 2).slice(4, 0, 3, full).slice(4, 1, 2, full).bytes,
       "receive channel 2 with error: received an invalid slice packet"},
      {"id far ahead", PacketWriter(0).section(2, 1).whole(1'000'000, {1}).bytes,
       "failed to deserialize packet: message id 1000000 is beyond the receive window"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelLink link(link_config());
    link.set_connected();
    link.process(c.packet);
    ASSERT_TRUE(link.is_disconnected());
    EXPECT_EQ(link.disconnect_reason()->text(), c.text);
    EXPECT_FALSE(link.receive(channel_reliable_ordered));
  }
}

TEST(Channels, LargestSliceCountWithinTheLimitIsAccepted) {
  // 5120 slices of 1024 bytes is exactly 5 MiB: a valid claim, and only the
  // one slice that came is held.
  ChannelLink link(link_config());
  link.set_connected();
  link.process(PacketWriter(0).section(2, 1).slice(0, 0, 5120, Bytes(slice_size, 1)).bytes);
  EXPECT_TRUE(link.is_connected());
  EXPECT_EQ(link.receive_memory(channel_reliable_ordered), slice_size);
}

TEST(Channels, OrderedChannelHoldsEarlyMessagesAndDropsRepeats) {
  ChannelLink link(link_config());
  link.set_connected();
  const Bytes m0{0}, m1{1}, m2{2};
  link.process(PacketWriter(0).section(2, 2).whole(2, m2).whole(1, m1).bytes);
  EXPECT_FALSE(link.receive(channel_reliable_ordered));
  link.process(PacketWriter(1).section(2, 2).whole(1, m1).whole(0, m0).bytes);
  EXPECT_EQ(drain(link, channel_reliable_ordered), (std::vector<Bytes>{m0, m1, m2}));
  link.process(PacketWriter(2).section(2, 1).whole(0, m0).bytes);
  EXPECT_TRUE(drain(link, channel_reliable_ordered).empty());
  EXPECT_TRUE(link.is_connected());
}

TEST(Channels, UnorderedChannelDeliversAtOnceAndOnlyOnce) {
  ChannelLink link(link_config());
  link.set_connected();
  const Bytes m0{0}, m1{1}, m2{2};
  link.process(PacketWriter(0).section(1, 1).whole(2, m2).bytes);
  link.process(PacketWriter(1).section(1, 2).whole(2, m2).whole(0, m0).bytes);
  link.process(PacketWriter(2).section(1, 3).whole(0, m0).whole(1, m1).whole(2, m2).bytes);
  EXPECT_EQ(drain(link, channel_reliable_unordered), (std::vector<Bytes>{m2, m0, m1}));
}

TEST(Channels, RepeatedPacketSequenceIsReadOnce) {
  ChannelLink link(link_config());
  link.set_connected();
  const Bytes p = PacketWriter(5).section(0, 1).whole(0, {42}).bytes;
  link.process(p);
  link.process(p);
  EXPECT_EQ(drain(link, channel_unreliable).size(), 1u);
}

TEST(Channels, ChannelOneIsSeparateFromChannelTwo) {
  LinkPair pair({0.0, 0.0, 0.0, 0.0}, 1);
  pair.a.send(channel_reliable_unordered, {1});
  pair.a.send(channel_reliable_ordered, {2});
  pair.step();
  pair.step();
  EXPECT_EQ(drain(pair.b, channel_reliable_ordered), std::vector<Bytes>{{2}});
  EXPECT_EQ(drain(pair.b, channel_reliable_unordered), std::vector<Bytes>{{1}});
}

// --- packet loss estimate ------------------------------------------------------

TEST(Channels, PacketLossEstimateFollowsTheLink) {
  for (const double loss : {0.0, 0.25}) {
    SCOPED_TRACE(loss);
    LinkPair pair({0.050, 0.010, loss, 0.0}, 11);
    for (int t = 0; t < 1500; ++t) {
      pair.a.send(channel_unreliable, numbered_message(t, 200));
      pair.b.send(channel_unreliable, numbered_message(t, 200));
      pair.step();
    }
    // A packet counts as lost when it or every acknowledgement of it is lost;
    // acknowledgements repeat, so the estimate stays near the one-way loss.
    EXPECT_NEAR(pair.a.packet_loss(), loss, 0.12);
    EXPECT_GE(pair.a.packet_loss(), 0.0);
    EXPECT_LE(pair.a.packet_loss(), 1.0);
  }
}

// --- what a link keeps of the packets it sent ---------------------------------

// The peer acknowledges only its newest 4096 sequences, so a lost packet's
// record is kept until that many newer packets have gone.
constexpr size_t peer_window = 4096;

// Over a link losing a quarter of the packets, a record lasts only until its
// packet is judged (the loss wait, 1 s here): the records held are those of
// the packets sent within the last second, and those counted lost among the
// last 4096 sent, however long the link runs.
TEST(Channels, SentRecordsLastUntilTheirPacketIsJudged) {
  LinkPair pair({0.050, 0.010, 0.25, 0.0}, 17);
  std::vector<size_t> sent_per_tick;  // by a, in order
  auto sent_within = [&](size_t ticks) {
    const size_t n = std::min(ticks, sent_per_tick.size());
    return std::accumulate(sent_per_tick.end() - static_cast<ptrdiff_t>(n), sent_per_tick.end(), size_t{0});
  };
  constexpr size_t ticks_per_wait = 63;  // the sends of the last 1 s, at 16 ms a tick
  ChannelLink::SentRecords most;
  for (int t = 0; t < 150 * 63; ++t) {  // 150 s, twice as long as 4096 packets take
    pair.a.send(channel_unreliable, numbered_message(t, 200));
    if (t % 5 == 0) pair.a.send(channel_reliable_ordered, numbered_message(t, t % 50 == 0 ? 3000 : 100));
    const size_t before = pair.ab.sent();
    pair.step();
    sent_per_tick.push_back(pair.ab.sent() - before);
    const ChannelLink::SentRecords held = pair.a.sent_records();
    ASSERT_LE(held.pending, sent_within(ticks_per_wait)) << "tick " << t;
    ASSERT_LE(held.lost, std::min(sent_within(sent_per_tick.size()), peer_window) / 2) << "tick " << t;
    most.pending = std::max(most.pending, held.pending);
    most.lost = std::max(most.lost, held.lost);
    most.bytes = std::max(most.bytes, held.bytes);
  }
  EXPECT_GE(most.pending, 60u);
  EXPECT_GT(most.lost, peer_window / 8);
  // A quarter of 4096 lost records and their reliable units, in rings that
  // may be twice what they hold.
  EXPECT_LE(most.bytes, 128u * 1024);
  // Idle once every reliable message is acknowledged: every record is judged
  // within the wait.
  for (int t = 0; t < 5 * 63 && pair.a.send_memory(channel_reliable_ordered) > 0; ++t) pair.step();
  ASSERT_EQ(pair.a.send_memory(channel_reliable_ordered), 0u);
  for (int t = 0; t < 63; ++t) pair.step();
  EXPECT_EQ(pair.a.sent_records().pending, 0u);
}

// A link that loses every packet keeps no more than the records of its last
// 4096, whatever it sends and however long.
TEST(Channels, ALinkLosingEveryPacketKeepsABoundedRecord) {
  LinkPair pair({0.050, 0.0, 1.0, 0.0}, 19);
  ChannelLink::SentRecords most;
  for (int t = 0; t < 150 * 63; ++t) {  // 150 s
    pair.a.send(channel_unreliable, numbered_message(t, 200));
    if (t % 63 == 0) pair.a.send(channel_reliable_ordered, numbered_message(t, 100));
    pair.step();
    ASSERT_EQ(pair.a.status(), Status::Connected) << "tick " << t;
    const ChannelLink::SentRecords held = pair.a.sent_records();
    ASSERT_LE(held.lost, peer_window) << "tick " << t;
    most.lost = std::max(most.lost, held.lost);
    most.bytes = std::max(most.bytes, held.bytes);
  }
  EXPECT_GT(most.lost, peer_window / 2);
  // 4096 records and 16384 reliable units named in them.
  EXPECT_LE(most.bytes, 4096 * 32 + 16384 * 16 + 16u * 1024);
}

// A packet's record goes when it is judged: as received once acknowledged
// in time, as lost when not. A lost one's acknowledgement that comes after
// all still teaches the round trip, so a link slower than the wait learns it.
TEST(Channels, JudgedPacketsLeaveTheirRecordsAndLateAcknowledgementsStillCount) {
  ChannelLink a(link_config()), b(link_config());
  a.set_connected();
  b.set_connected();
  std::vector<Bytes> packets;
  for (uint64_t n = 0; n < 3; ++n) {
    a.send(channel_reliable_unordered, numbered_message(n, 20));
    a.send(channel_unreliable, numbered_message(n, 20));
    for (const Bytes& p : a.flush()) packets.push_back(p);
    a.update(100ms);
  }
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(a.sent_records().pending, 3u);
  // The second packet goes astray; the others arrive and are acknowledged.
  b.process(packets[0]);
  b.process(packets[2]);
  for (const Bytes& p : b.flush()) a.process(p);
  const double first_round_trip = a.round_trip();
  EXPECT_GT(first_round_trip, 0.0);
  EXPECT_EQ(a.sent_records().pending, 3u);  // judged only when the wait ends
  a.update(700ms);                          // 1 s since the first was sent
  EXPECT_EQ(a.sent_records().pending, 2u);
  EXPECT_EQ(a.sent_records().lost, 0u);
  EXPECT_EQ(a.packet_loss(), 0.0);
  a.update(200ms);
  EXPECT_EQ(a.sent_records().pending, 0u);
  EXPECT_EQ(a.sent_records().lost, 1u);
  // Judged in order: received, lost, received.
  EXPECT_NEAR(a.packet_loss(), 0.09, 1e-9);
  // Its acknowledgement 4 s late still counts toward the round trip, not
  // against the loss already counted.
  a.update(3s);
  b.process(packets[1]);
  for (const Bytes& p : b.flush()) a.process(p);
  EXPECT_GT(a.round_trip(), first_round_trip + 0.3);
  EXPECT_NEAR(a.packet_loss(), 0.09, 1e-9);
  // Time alone forgets nothing; 4096 newer packets, all received, do.
  a.update(10min);
  EXPECT_EQ(a.sent_records().lost, 1u);
  uint64_t newest = packets.size() - 1;
  auto exchange = [&] {
    a.send(channel_unreliable, numbered_message(newest, 20));
    for (const Bytes& p : a.flush()) b.process(p);
    for (const Bytes& p : b.flush()) a.process(p);
    a.update(16ms);
    ++newest;
  };
  while (newest < peer_window) exchange();
  a.update(2s);
  EXPECT_EQ(a.sent_records().pending, 0u);
  EXPECT_EQ(a.sent_records().lost, 1u);  // the packet 4095 after it was the last sent
  exchange();
  EXPECT_EQ(a.sent_records().lost, 0u);
}

// Acknowledgements that come before the link sent anything name no packet of
// its own: a peer (confused or hostile) acknowledging sequence 100000 then
// must not make the link forget a packet it counts lost later as if the peer
// had gone 4096 sequences past it, so that packet's late acknowledgement
// still counts.
TEST(Channels, AcknowledgementsBeforeAnythingWasSentForgetNoLaterLostPacket) {
  ChannelLink a(link_config()), b(link_config());
  a.set_connected();
  b.set_connected();
  Bytes early;
  wire::Writer w{early};
  w.u8(1);  // acknowledgements only
  w.count(1);
  w.u64(100'000);  // the newest acknowledged sequence
  w.u64(0);        // a range of one
  a.process(early);
  ASSERT_TRUE(a.is_connected());

  // The first packet goes astray and is counted lost; the second arrives and
  // is acknowledged 50 ms after it went.
  a.send(channel_unreliable, numbered_message(0, 20));
  const Bytes astray = a.flush().at(0);
  a.update(1100ms);
  a.send(channel_unreliable, numbered_message(1, 20));
  b.process(a.flush().at(0));
  a.update(50ms);
  for (const Bytes& p : b.flush()) a.process(p);
  EXPECT_EQ(a.sent_records().lost, 1u);
  EXPECT_NEAR(a.round_trip(), 0.05, 1e-9);
  // The lost one arrives after all: its acknowledgement, 1.15 s after it
  // went, still teaches the round trip.
  b.process(astray);
  for (const Bytes& p : b.flush()) a.process(p);
  EXPECT_NEAR(a.round_trip(), (7 * 0.05 + 1.15) / 8, 1e-9);
}

// A link 6 s each way, twelve times the loss wait: every packet is first
// counted lost, and its acknowledgement, coming 12 s after it went, still
// teaches the round trip and acknowledges its messages, so the link learns
// how slow it is, stops counting its packets lost and drains its backlog
// instead of resending it until the memory limit ends the link.
TEST(Channels, ALinkSlowerThanAnyWaitLearnsItsRoundTripAndDrains) {
  LinkPair pair({6.0, 0.0, 0.0, 0.0}, 31);
  Traffic traffic;
  for (int t = 0; t < 300 * 63; ++t) {  // 300 s, messages for the first 60 s
    if (t < 60 * 63 && t % 10 == 0) {
      traffic.sent.push_back(numbered_message(traffic.sent.size(), t % 100 == 0 ? 2500 : 200));
      pair.a.send(channel_reliable_ordered, traffic.sent.back());
    }
    pair.a.send(channel_unreliable, numbered_message(t, 50));
    pair.step();
    drain(pair.b, channel_unreliable);
    traffic.take(pair.b, channel_reliable_ordered);
    ASSERT_EQ(pair.a.status(), Status::Connected) << "tick " << t;
  }
  EXPECT_NEAR(pair.a.round_trip(), 12.0, 0.1);
  EXPECT_LT(pair.a.packet_loss(), 0.01);
  EXPECT_EQ(pair.a.send_memory(channel_reliable_ordered), 0u);
  expect_exactly_once(traffic, true);
}

// Packets carrying only unreliable messages hold no list of reliable units:
// once a burst of reliable messages is acknowledged and judged, the link
// holds no more than it did before the burst.
TEST(Channels, PacketsWithoutReliableMessagesHoldNoUnitList) {
  LinkPair pair({0.050, 0.0, 0.0, 0.0}, 23);
  auto run = [&](int ticks) {
    for (int t = 0; t < ticks; ++t) {
      pair.a.send(channel_unreliable, numbered_message(t, 20));
      pair.step();
    }
  };
  run(5 * 63);
  const ChannelLink::SentRecords before = pair.a.sent_records();
  for (uint64_t n = 0; n < 10; ++n) pair.a.send(channel_reliable_ordered, numbered_message(n, 50));
  run(5 * 63);
  EXPECT_EQ(pair.a.send_memory(channel_reliable_ordered), 0u);
  const ChannelLink::SentRecords after = pair.a.sent_records();
  EXPECT_LE(after.pending, before.pending + 1);
  EXPECT_LE(after.bytes, before.bytes);
}

// --- reasons and the server end ---------------------------------------------

TEST(Channels, DisconnectReasonTexts) {
  const struct {
    DisconnectReason reason;
    const char* text;
  } cases[] = {
      {DisconnectReason::transport(), "connection terminated by the transport layer"},
      {DisconnectReason::by_client(), "connection terminated by the client"},
      {DisconnectReason::by_server(), "connection terminated by the server"},
      {DisconnectReason::serialization("too big"), "failed to serialize packet: too big"},
      {DisconnectReason::deserialization("unexpected end"), "failed to deserialize packet: unexpected end"},
      {DisconnectReason::invalid_channel(9), "received message with invalid channel 9"},
      {DisconnectReason::send_channel(2, ChannelError::ReliableChannelMaxMemoryReached),
       "send channel 2 with error: reliable channel memory usage was exhausted"},
      {DisconnectReason::receive_channel(0, ChannelError::InvalidSliceMessage),
       "receive channel 0 with error: received an invalid slice packet"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.reason.text(), c.text);
}

TEST(ChannelServer, EventsInOrderEachOnce) {
  ChannelServer server(link_config());
  server.add_connection(10);
  server.add_connection(20);
  server.add_connection(30);
  server.add_connection(20);  // already there: nothing new
  EXPECT_EQ(server.clients(), (std::vector<uint64_t>{10, 20, 30}));

  server.disconnect(20);
  EXPECT_EQ(server.clients(), (std::vector<uint64_t>{10, 30}));
  server.send(30, channel_reliable_ordered, Bytes(6 * 1024 * 1024));  // a send channel failure
  server.remove_connection(10);                                        // the transport ended it
  EXPECT_EQ(server.take_disconnections(), (std::vector<uint64_t>{20, 30}));
  server.remove_connection(20);  // already gone: no second event
  EXPECT_TRUE(server.take_disconnections().empty());

  using K = ConnectionEvent::Kind;
  const std::vector<ConnectionEvent> expected = {
      {K::Connected, 10, {}},
      {K::Connected, 20, {}},
      {K::Connected, 30, {}},
      {K::Disconnected, 10, DisconnectReason::transport()},
      {K::Disconnected, 20, DisconnectReason::by_server()},
      {K::Disconnected, 30, DisconnectReason::send_channel(2, ChannelError::ReliableChannelMaxMemoryReached)},
  };
  std::vector<ConnectionEvent> events;
  while (auto e = server.next_event()) events.push_back(*e);
  EXPECT_EQ(events, expected);
  EXPECT_TRUE(server.clients().empty());
}

TEST(ChannelServer, UnknownClientsAreHarmless) {
  ChannelServer server(link_config());
  server.send(5, channel_reliable_ordered, {1});
  server.process(5, Bytes{0, 0, 0});
  EXPECT_FALSE(server.receive(5, channel_reliable_ordered));
  EXPECT_TRUE(server.flush(5).empty());
  EXPECT_FALSE(server.next_event());
  server.add_connection(5);
  server.remove_connection(5);
  EXPECT_FALSE(server.receive(5, channel_reliable_ordered));
}

// --- soak ---------------------------------------------------------------------

// Clients join and leave a server end over a link losing and doubling a
// quarter of the packets, with reliable messages of up to 100 kB both ways.
// Before a client leaves, everything either side sent it must have arrived,
// once, in order on the ordered channel, byte for byte.
TEST(ChannelServer, SoakWithManyClientsJoiningAndLeaving) {
  struct Client {
    uint64_t id;
    ChannelLink link{link_config()};
    LossyPipe up, down;
    Traffic to_server[3], to_client[3];
    int sends_left;
  };
  ChannelServer server(link_config());
  std::mt19937_64 rng(2024);
  auto size = [&] {
    const uint64_t r = rng() % 100;
    return r < 70 ? 8 + rng() % 300 : r < 95 ? 8 + rng() % 5000 : 8 + rng() % 100'000;
  };
  std::vector<std::unique_ptr<Client>> clients;
  uint64_t next_id = 1;
  size_t finished = 0;
  Duration now{};
  for (int t = 0; t < 6000 && (finished < 24 || !clients.empty()); ++t) {
    now += tick;
    if (clients.size() < 8 && finished + clients.size() < 24 && rng() % 20 == 0) {
      auto c = std::unique_ptr<Client>(new Client{next_id, ChannelLink(link_config()),
                                                  LossyPipe(test::soak_link, next_id * 2),
                                                  LossyPipe(test::soak_link, next_id * 2 + 1), {}, {},
                                                  static_cast<int>(20 + rng() % 60)});
      c->link.set_connected();
      server.add_connection(c->id);
      ++next_id;
      clients.push_back(std::move(c));
    }
    server.update(tick);
    for (auto& c : clients) {
      c->link.update(tick);
      for (const Bytes& p : c->up.arrived(now)) server.process(c->id, p);
      for (const Bytes& p : c->down.arrived(now)) c->link.process(p);
      if (c->sends_left > 0 && rng() % 4 == 0) {
        --c->sends_left;
        for (const uint8_t ch : {channel_reliable_unordered, channel_reliable_ordered}) {
          Traffic& up = c->to_server[ch];
          up.sent.push_back(numbered_message(up.sent.size(), size()));
          c->link.send(ch, up.sent.back());
          Traffic& down = c->to_client[ch];
          down.sent.push_back(numbered_message(down.sent.size(), size()));
          server.send(c->id, ch, down.sent.back());
        }
      }
      for (uint8_t ch = 0; ch < 3; ++ch) {
        c->to_client[ch].take(c->link, ch);
        while (auto m = server.receive(c->id, ch)) c->to_server[ch].got.push_back(std::move(*m));
      }
      for (const Bytes& p : c->link.flush()) c->up.send(now, p);
      for (const Bytes& p : server.flush(c->id)) c->down.send(now, p);
    }
    // Leave once everything has arrived both ways.
    for (auto it = clients.begin(); it != clients.end();) {
      Client& c = **it;
      bool done = c.sends_left == 0;
      for (const uint8_t ch : {channel_reliable_unordered, channel_reliable_ordered})
        done = done && c.to_server[ch].complete() && c.to_client[ch].complete();
      if (!done) {
        ++it;
        continue;
      }
      for (const uint8_t ch : {channel_reliable_unordered, channel_reliable_ordered}) {
        const bool ordered = ch == channel_reliable_ordered;
        SCOPED_TRACE(c.id);
        expect_exactly_once(c.to_server[ch], ordered);
        expect_exactly_once(c.to_client[ch], ordered);
      }
      EXPECT_TRUE(c.link.is_connected());
      server.remove_connection(c.id);
      ++finished;
      it = clients.erase(it);
    }
  }
  EXPECT_EQ(finished, 24u);
  EXPECT_TRUE(clients.empty());
  EXPECT_TRUE(server.clients().empty());
}

}  // namespace
}  // namespace net
