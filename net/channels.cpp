// Sections:
//   [Format]     packet layout, units, acknowledgement ranges
//   [Window]     which of the peer's packets arrived (duplicates, acks to send)
//   [Senders]    unreliable queue, reliable in-flight messages with resends
//   [Receivers]  slice rebuilding, unordered and ordered delivery, limits
//   [Link]       one connection: flush, process, loss estimate
//   [Server]     links per client id and connection events
//   [Texts]      error and reason texts
//
// Packet layout (at most max_packet_payload bytes, varints as in game/wire):
//   data packet:  0, sequence, acks, then sections until the end
//   acks packet:  1, acks
//   acks:         range count, then newest and length of the first range, then
//                 gap and length of each older one (newest first)
//   section:      channel (one byte), unit count, units
//   unit:         head = message id << 1 | sliced, [slice index, slice count],
//                 length, bytes
// Only data packets are acknowledged, so an acks packet never asks for an
// answer and two idle ends stay quiet.
#include "net/channels.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <set>

#include <fmt/format.h>

#include "base/wire.hpp"

namespace net {

using namespace std::chrono_literals;

ChannelLayerConfig link_config() {
  constexpr size_t limit = 5 * 1024 * 1024;
  return {{{ChannelKind::Unreliable, {}, limit},
           {ChannelKind::ReliableUnordered, 300ms, limit},
           {ChannelKind::ReliableOrdered, 300ms, limit}},
          60000};
}

namespace {

// [Format] ------------------------------------------------------------------

constexpr uint8_t packet_data = 0;
constexpr uint8_t packet_acks = 1;

// Acknowledgements may take this much of every packet; older ranges wait.
constexpr size_t max_ack_bytes = 96;
// How many of the peer's most recent packet sequences are remembered: older
// ones are neither acknowledged nor read again.
constexpr uint64_t receive_window = 4096;
// The most sent packets a link keeps records of, waiting for their judgement;
// only a flush of more packets than this (a very large send allowance)
// reaches it.
constexpr size_t max_sent_records = 4096;
// The most records of packets counted lost a link keeps for a late
// acknowledgement, and the most reliable units they name: about a minute of
// a match's packets, and room for a backlog resent in each of them.
constexpr size_t max_lost_records = 4096;
constexpr size_t max_lost_units = 4 * max_lost_records;
// A reliable message is sent only while its id is within this distance of the
// oldest unacknowledged one, so the receiver never holds more ids than that.
constexpr uint64_t message_window = 32768;
// Unreliable messages being rebuilt at once; the oldest gives way.
constexpr size_t max_unreliable_assemblies = 8;
// A sent packet without acknowledgement after this long (or twice the round
// trip, when longer) counts as lost.
constexpr Duration min_loss_wait = 1s;
// Weight of one packet's fate in the smoothed loss estimate.
constexpr double loss_smoothing = 0.1;

size_t varint_size(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

struct Unit {
  uint64_t id = 0;
  bool sliced = false;
  uint32_t index = 0;
  uint32_t count = 0;
  std::span<const uint8_t> bytes;
};

size_t unit_size(const Unit& u) {
  size_t n = varint_size(u.id << 1 | (u.sliced ? 1 : 0));
  if (u.sliced) n += varint_size(u.index) + varint_size(u.count);
  return n + varint_size(u.bytes.size()) + u.bytes.size();
}

void write_unit(wire::Writer& w, const Unit& u) {
  w.u64(u.id << 1 | (u.sliced ? 1 : 0));
  if (u.sliced) {
    w.u32(u.index);
    w.u32(u.count);
  }
  w.count(u.bytes.size());
  w.raw(u.bytes);
}

Unit read_unit(wire::Reader& r) {
  Unit u;
  const uint64_t head = r.u64();
  u.id = head >> 1;
  u.sliced = (head & 1) != 0;
  if (u.sliced) {
    u.index = r.u32();
    u.count = r.u32();
  }
  const uint64_t len = r.count();
  if (!r.ok()) return {};
  if (len > r.remaining()) {
    r.fail(wire::DecodeError::UnexpectedEnd);
    return {};
  }
  u.bytes = r.raw(static_cast<size_t>(len));
  return u;
}

struct Range {
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
};

// Reads the ranges into `ranges` (emptied first; the caller reuses it).
tl::expected<void, std::string> read_acks(wire::Reader& r, std::vector<Range>& ranges) {
  ranges.clear();
  const uint64_t count = r.count();
  uint64_t end = 0;
  for (uint64_t i = 0; i < count && r.ok(); ++i) {
    if (i == 0) {
      end = r.u64();
    } else {
      const uint64_t gap = r.u64();
      const uint64_t below = ranges.back().first;
      if (below < 2 || gap > below - 2) return tl::unexpected(std::string("acknowledgement ranges overlap"));
      end = below - 2 - gap;
    }
    const uint64_t len = r.u64();
    if (!r.ok()) break;
    if (len > end) return tl::unexpected(std::string("acknowledgement range below zero"));
    ranges.push_back({end - len, end});
  }
  if (!r.ok()) return tl::unexpected(std::string(wire::to_string(*r.error())));
  return {};
}

// Builds one data packet: header, then units grouped in channel sections
// whose unit count is only known when the section closes. Units are written
// in place behind a one-byte count; the rare section of 128 units or more
// moves its units up to make room for the longer count when it closes.
class PacketBuilder {
 public:
  // `buffer` is an emptied packet from an earlier flush, reused for its
  // capacity.
  PacketBuilder(Bytes buffer, uint64_t seq, std::span<const uint8_t> acks) : packet_(std::move(buffer)) {
    packet_.clear();
    packet_.reserve(max_packet_payload);
    wire::Writer w(packet_);
    w.u8(packet_data);
    w.u64(seq);
    w.raw(acks);
  }

  bool fits(uint8_t channel, size_t unit_bytes) const {
    const bool same = count_ > 0 && channel == channel_;
    const size_t total = same ? closed_size(count_ + 1) + unit_bytes : closed_size(count_) + 2 + unit_bytes;
    return total <= max_packet_payload;
  }

  void add(uint8_t channel, const Unit& u) {
    if (count_ > 0 && channel != channel_) close_section();
    if (count_ == 0) {
      packet_.push_back(channel);
      count_at_ = packet_.size();
      packet_.push_back(0);  // the count's place
    }
    channel_ = channel;
    ++count_;
    wire::Writer w(packet_);
    write_unit(w, u);
  }

  Bytes finish() {
    close_section();
    assert(packet_.size() <= max_packet_payload);
    return std::move(packet_);
  }

 private:
  // The packet's size once the open section (if any) closes with `count` units.
  size_t closed_size(uint64_t count) const {
    return count_ == 0 ? packet_.size() : packet_.size() - 1 + varint_size(count);
  }

  void close_section() {
    if (count_ == 0) return;
    // The count as a varint, as wire::Writer writes it.
    std::array<uint8_t, 10> head{};
    size_t n = 0;
    uint64_t v = count_;
    for (; v >= 0x80; v >>= 7) head[n++] = static_cast<uint8_t>((v & 0x7F) | 0x80);
    head[n++] = static_cast<uint8_t>(v);
    packet_.insert(packet_.begin() + static_cast<ptrdiff_t>(count_at_) + 1, head.begin() + 1,
                   head.begin() + static_cast<ptrdiff_t>(n));
    packet_[count_at_] = head[0];
    count_ = 0;
  }

  Bytes packet_;
  uint8_t channel_ = 0;
  uint64_t count_ = 0;   // units in the open section
  size_t count_at_ = 0;  // where the open section's count goes
};

// Sent packets still waiting for their acknowledgement, one bit per sequence
// in a ring at least as long as the sent records. Ranges repeat what was
// acknowledged before, so a range is looked at a word at a time and the cost
// follows the news, not the range's length (a set did the same with a node
// allocated per packet).
class PendingAcks {
 public:
  // Room for a second of packets at a step rate; grows with the records kept.
  PendingAcks() : bits_(256 / 64) {}

  size_t ring_bits() const { return bits_.size() * 64; }
  size_t capacity_bytes() const { return bits_.capacity() * sizeof(uint64_t); }
  void add(uint64_t seq) { bits_[word(seq)] |= bit(seq); }
  void remove(uint64_t seq) { bits_[word(seq)] &= ~bit(seq); }
  // Doubles the ring; the caller adds the pending sequences again.
  void grow() { bits_.assign(bits_.size() * 2, 0); }

  // Clears every pending sequence in [first, last], calling `f` on each in
  // ascending order. The range must lie within one ring's length of sequences.
  template <class F>
  void take(uint64_t first, uint64_t last, F&& f) {
    for (uint64_t seq = first; seq <= last;) {
      const auto shift = static_cast<unsigned>(seq % 64);
      const uint64_t n = std::min<uint64_t>(64 - shift, last - seq + 1);
      const uint64_t mask = (n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1) << shift;
      uint64_t& w = bits_[word(seq)];
      uint64_t found = w & mask;
      w &= ~mask;
      for (; found != 0; found &= found - 1) f(seq - shift + static_cast<uint64_t>(std::countr_zero(found)));
      if (last - seq < n) break;  // the range ends in this word (and may end at the top sequence)
      seq += n;
    }
  }

 private:
  size_t word(uint64_t seq) const { return static_cast<size_t>(seq / 64 % bits_.size()); }
  static uint64_t bit(uint64_t seq) { return uint64_t{1} << (seq % 64); }

  std::vector<uint64_t> bits_;
};

// A first-in first-out ring in one buffer whose capacity follows what it
// holds: it doubles when full, halves when no more than a quarter full and is
// given back when empty, so the room a burst took is returned and a steady
// flow allocates nothing.
template <class T>
class Ring {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity_bytes() const { return buf_.capacity() * sizeof(T); }
  T& operator[](size_t i) { return buf_[(head_ + i) & (buf_.size() - 1)]; }
  const T& operator[](size_t i) const { return buf_[(head_ + i) & (buf_.size() - 1)]; }
  T& front() { return (*this)[0]; }
  T& back() { return (*this)[size_ - 1]; }

  void push_back(const T& v) {
    if (size_ == buf_.size()) resize(std::max<size_t>(16, 2 * buf_.size()));
    ++size_;
    back() = v;
  }
  void pop_front() {
    head_ = (head_ + 1) & (buf_.size() - 1);
    --size_;
    if (size_ == 0) {
      std::vector<T>().swap(buf_);
      head_ = 0;
    } else if (buf_.size() > 16 && size_ <= buf_.size() / 4) {
      resize(buf_.size() / 2);
    }
  }

 private:
  void resize(size_t capacity) {  // a power of two, at least size_
    std::vector<T> next(capacity);
    for (size_t i = 0; i < size_; ++i) next[i] = (*this)[i];
    buf_.swap(next);
    head_ = 0;
  }

  std::vector<T> buf_;
  size_t head_ = 0;
  size_t size_ = 0;
};

// [Window] ------------------------------------------------------------------

// The peer's data packets seen among the newest receive_window sequences.
class ReceivedWindow {
 public:
  enum class Seen { New, Duplicate, TooOld };

  Seen insert(uint64_t seq) {
    if (!any_ || seq > newest_) {
      const uint64_t ahead = any_ ? seq - newest_ : receive_window;
      if (ahead >= receive_window) {
        std::fill(bits_.begin(), bits_.end(), 0);
      } else {
        for (uint64_t s = newest_ + 1; s < seq; ++s) set(s, false);
      }
      any_ = true;
      newest_ = seq;
      set(seq, true);
      return Seen::New;
    }
    if (newest_ - seq >= receive_window) return Seen::TooOld;
    if (test(seq)) return Seen::Duplicate;
    set(seq, true);
    return Seen::New;
  }

  // The acknowledgement ranges, newest first, as many as max_ack_bytes holds,
  // into `out` (every flush writes them, so the caller keeps one buffer).
  void encode(Bytes& out) const {
    // Each range takes at least two bytes, so the range count always fits the
    // one-byte varint written ahead of them and filled in at the end.
    static_assert(max_ack_bytes / 2 < 0x80);
    out.assign(1, 0);
    uint64_t ranges = 0;
    if (any_) {
      wire::Writer w(out);
      const uint64_t bottom = newest_ >= receive_window - 1 ? newest_ - (receive_window - 1) : 0;
      uint64_t last = newest_;  // always a received sequence
      uint64_t prev_first = 0;
      for (;;) {
        const uint64_t first = run_start(last, bottom, true);
        const uint64_t gap = ranges == 0 ? 0 : prev_first - 2 - last;
        const size_t need = (ranges == 0 ? varint_size(last) : varint_size(gap)) + varint_size(last - first);
        if (varint_size(ranges + 1) + (out.size() - 1) + need > max_ack_bytes) break;
        w.u64(ranges == 0 ? last : gap);
        w.u64(last - first);
        ++ranges;
        prev_first = first;
        if (first == bottom) break;
        const uint64_t hole = run_start(first - 1, bottom, false);
        if (hole == bottom) break;
        last = hole - 1;
      }
    }
    out[0] = static_cast<uint8_t>(ranges);
  }

 private:
  bool test(uint64_t seq) const {
    const uint64_t i = seq % receive_window;
    return (bits_[i / 64] >> (i % 64)) & 1;
  }
  // The lowest sequence, not below `floor`, from which every sequence up to
  // `seq` is (or, for value false, is not) received. Works a word at a time.
  uint64_t run_start(uint64_t seq, uint64_t floor, bool value) const {
    for (;;) {
      const uint64_t word = bits_[(seq % receive_window) / 64];
      const auto pos = static_cast<unsigned>(seq % 64);
      const uint64_t upto = pos == 63 ? ~uint64_t{0} : (uint64_t{1} << (pos + 1)) - 1;
      const uint64_t differ = (value ? ~word : word) & upto;
      if (differ != 0) {
        const auto high = static_cast<unsigned>(63 - std::countl_zero(differ));
        return std::max(seq - pos + high + 1, floor);
      }
      const uint64_t word_start = seq - pos;
      if (word_start <= floor) return floor;
      seq = word_start - 1;
    }
  }
  void set(uint64_t seq, bool on) {
    const uint64_t i = seq % receive_window;
    const uint64_t mask = uint64_t{1} << (i % 64);
    bits_[i / 64] = on ? bits_[i / 64] | mask : bits_[i / 64] & ~mask;
  }

  bool any_ = false;
  uint64_t newest_ = 0;
  std::array<uint64_t, receive_window / 64> bits_{};
};

// [Senders] -----------------------------------------------------------------

// Where a flush puts the units the channels hand over.
class UnitSink {
 public:
  virtual ~UnitSink() = default;
  // Bytes of channel data this flush may still send.
  virtual size_t budget() const = 0;
  virtual void put(uint8_t channel, const Unit& u, bool reliable) = 0;
};

size_t slice_count(size_t bytes) { return (bytes + slice_size - 1) / slice_size; }

Unit slice_of(uint64_t id, std::span<const uint8_t> message, uint32_t index) {
  const size_t count = slice_count(message.size());
  const size_t start = size_t{index} * slice_size;
  const size_t len = std::min(slice_size, message.size() - start);
  return {id, true, index, static_cast<uint32_t>(count), message.subspan(start, len)};
}

class SendChannel {
 public:
  SendChannel(uint8_t channel, const ChannelConfig& config) : channel_(channel), config_(config) {}
  virtual ~SendChannel() = default;
  // Queues a message; an error ends the link.
  virtual std::optional<ChannelError> send(Bytes message) = 0;
  virtual void ack(uint64_t id, uint32_t slice) = 0;
  virtual void collect(Duration now, UnitSink& sink) = 0;
  size_t memory() const { return memory_; }

 protected:
  uint8_t channel_;
  ChannelConfig config_;
  size_t memory_ = 0;
};

// Each message goes out once; what the allowance leaves waits for the next
// flush. Messages that would pass the memory limit are dropped.
class UnreliableSender final : public SendChannel {
 public:
  using SendChannel::SendChannel;

  std::optional<ChannelError> send(Bytes message) override {
    if (memory_ + message.size() > config_.memory_limit) return std::nullopt;
    memory_ += message.size();
    queue_.push_back(std::move(message));
    return std::nullopt;
  }

  void ack(uint64_t, uint32_t) override {}

  void collect(Duration, UnitSink& sink) override {
    while (!queue_.empty()) {
      const Bytes& m = queue_.front();
      if (m.size() <= slice_size) {
        const Unit u{0, false, 0, 0, m};
        if (unit_size(u) > sink.budget()) return;
        sink.put(channel_, u, false);
      } else {
        const auto count = static_cast<uint32_t>(slice_count(m.size()));
        for (; next_slice_ < count; ++next_slice_) {
          const Unit u = slice_of(next_id_, m, next_slice_);
          if (unit_size(u) > sink.budget()) return;
          sink.put(channel_, u, false);
        }
        next_slice_ = 0;
        ++next_id_;
      }
      memory_ -= m.size();
      queue_.pop_front();
    }
  }

 private:
  std::deque<Bytes> queue_;
  uint64_t next_id_ = 0;      // of sliced messages
  uint32_t next_slice_ = 0;   // of the front message, when sliced
};

// Messages stay until every slice is acknowledged; a unit unacknowledged for
// resend_after goes out again.
class ReliableSender final : public SendChannel {
 public:
  using SendChannel::SendChannel;

  std::optional<ChannelError> send(Bytes message) override {
    if (memory_ + message.size() > config_.memory_limit) return ChannelError::ReliableChannelMaxMemoryReached;
    memory_ += message.size();
    const size_t units = message.size() > slice_size ? slice_count(message.size()) : 1;
    const size_t size = message.size();
    messages_.push_back({std::move(message), size, {}, std::vector<UnitState>(units > 1 ? units : 0), units});
    return std::nullopt;
  }

  void ack(uint64_t id, uint32_t slice) override {
    if (id < first_id_ || id - first_id_ >= messages_.size()) return;
    Message& m = messages_[id - first_id_];
    const std::span<UnitState> units = m.units();
    if (slice >= units.size() || units[slice].acked) return;
    units[slice].acked = true;
    if (--m.unacked == 0) {
      memory_ -= m.bytes.size();
      Bytes().swap(m.bytes);
    }
    while (!messages_.empty() && messages_.front().unacked == 0) {
      messages_.pop_front();
      ++first_id_;
    }
  }

  // Only messages within the memory limit counted from the oldest
  // unacknowledged one go out: the receiver may have to hold all of them
  // while that one is missing, and must not pass its own limit doing so.
  void collect(Duration now, UnitSink& sink) override {
    const size_t window = static_cast<size_t>(std::min<uint64_t>(messages_.size(), message_window));
    size_t span = 0;
    for (size_t k = 0; k < window; ++k) {
      Message& m = messages_[k];
      span += m.size;
      if (span > config_.memory_limit) return;
      if (m.unacked == 0) continue;
      const uint64_t id = first_id_ + k;
      const std::span<UnitState> units = m.units();
      const bool sliced = units.size() > 1;
      for (uint32_t i = 0; i < units.size(); ++i) {
        UnitState& st = units[i];
        if (st.acked || (st.sent && now - st.last_sent < config_.resend_after)) continue;
        const Unit u = sliced ? slice_of(id, m.bytes, i) : Unit{id, false, 0, 0, m.bytes};
        if (unit_size(u) > sink.budget()) return;
        sink.put(channel_, u, true);
        st.sent = true;
        st.last_sent = now;
      }
    }
  }

 private:
  struct UnitState {
    bool acked = false;
    bool sent = false;
    Duration last_sent{};
  };
  struct Message {
    Bytes bytes;                   // emptied once acknowledged
    size_t size = 0;               // as sent
    // A message sent whole has its one unit in place; a sliced one has one
    // per slice in `slices` (most messages are small: no list to allocate).
    UnitState whole;
    std::vector<UnitState> slices;
    size_t unacked = 0;

    std::span<UnitState> units() {
      return slices.empty() ? std::span<UnitState>(&whole, 1) : std::span<UnitState>(slices);
    }
  };

  std::deque<Message> messages_;  // ids first_id_, first_id_ + 1, ...
  uint64_t first_id_ = 0;
};

// [Receivers] ---------------------------------------------------------------

// A message arriving in slices; slices are kept apart until the last one
// comes, so memory follows what actually arrived, never what a header claims.
struct Assembly {
  uint32_t count = 0;
  size_t bytes = 0;
  std::map<uint32_t, Bytes> parts;

  Bytes join() {
    Bytes out;
    out.reserve(bytes);
    for (auto& [index, part] : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  }
};

// A slice must name a valid place in a message the channel could hold.
bool valid_slice(const Unit& u, size_t memory_limit) {
  if (u.count < 2 || u.index >= u.count) return false;
  if (u.count > slice_count(memory_limit)) return false;
  if (u.index + 1 < u.count) return u.bytes.size() == slice_size;
  return !u.bytes.empty() && u.bytes.size() <= slice_size;
}

class ReceiveChannel {
 public:
  ReceiveChannel(uint8_t channel, const ChannelConfig& config) : channel_(channel), config_(config) {}
  virtual ~ReceiveChannel() = default;
  // Takes one unit of a newly arrived packet; a reason ends the link.
  virtual std::optional<DisconnectReason> take(const Unit& u) = 0;

  std::optional<Bytes> receive() {
    if (ready_.empty()) return std::nullopt;
    Bytes m = std::move(ready_.front());
    ready_.pop_front();
    memory_ -= m.size();
    return m;
  }
  size_t memory() const { return memory_; }

 protected:
  bool room_for(size_t bytes) const { return memory_ + bytes <= config_.memory_limit; }
  DisconnectReason failure(ChannelError e) const { return DisconnectReason::receive_channel(channel_, e); }

  // Adds one slice to its assembly; gives the whole message back when it was
  // the last. The caller has checked memory room for the slice.
  std::optional<Bytes> add_slice(Assembly& a, const Unit& u) {
    if (a.parts.count(u.index)) return std::nullopt;
    a.parts.emplace(u.index, Bytes(u.bytes.begin(), u.bytes.end()));
    a.bytes += u.bytes.size();
    memory_ += u.bytes.size();
    if (a.parts.size() < a.count) return std::nullopt;
    memory_ -= a.bytes;
    return a.join();
  }

  uint8_t channel_;
  ChannelConfig config_;
  size_t memory_ = 0;
  std::deque<Bytes> ready_;  // complete, in delivery order, not yet taken
};

// Whole messages are delivered as they come; a message that would pass the
// memory limit is dropped, and a rebuild that cannot finish gives way.
class UnreliableReceiver final : public ReceiveChannel {
 public:
  using ReceiveChannel::ReceiveChannel;

  std::optional<DisconnectReason> take(const Unit& u) override {
    if (!u.sliced) {
      if (room_for(u.bytes.size())) deliver(Bytes(u.bytes.begin(), u.bytes.end()));
      return std::nullopt;
    }
    if (!valid_slice(u, config_.memory_limit)) return failure(ChannelError::InvalidSliceMessage);
    auto it = assemblies_.find(u.id);
    if (it != assemblies_.end() && it->second.count != u.count) return failure(ChannelError::InvalidSliceMessage);
    if (it == assemblies_.end()) {
      if (assemblies_.size() >= max_unreliable_assemblies) drop(assemblies_.begin());
      it = assemblies_.emplace(u.id, Assembly{u.count, 0, {}}).first;
    }
    while (!room_for(u.bytes.size()) && assemblies_.size() > 1) {
      drop(assemblies_.begin() == it ? std::next(it) : assemblies_.begin());
    }
    if (!room_for(u.bytes.size())) return std::nullopt;
    if (auto whole = add_slice(it->second, u)) {
      assemblies_.erase(it);
      deliver(std::move(*whole));
    }
    return std::nullopt;
  }

 private:
  void deliver(Bytes m) {
    memory_ += m.size();
    ready_.push_back(std::move(m));
  }
  void drop(std::map<uint64_t, Assembly>::iterator it) {
    memory_ -= it->second.bytes;
    assemblies_.erase(it);
  }

  std::map<uint64_t, Assembly> assemblies_;
};

// Every message once: ids below next_ have all arrived. Ordered channels hold
// early arrivals until their turn; unordered ones deliver at once and only
// remember which ids above next_ they have seen.
class ReliableReceiver final : public ReceiveChannel {
 public:
  ReliableReceiver(uint8_t channel, const ChannelConfig& config)
      : ReceiveChannel(channel, config), ordered_(config.kind == ChannelKind::ReliableOrdered) {}

  std::optional<DisconnectReason> take(const Unit& u) override {
    if (u.id < next_ || seen_.count(u.id) || waiting_.count(u.id)) return std::nullopt;
    // A sender only sends ids within message_window of its oldest
    // unacknowledged one, which is never above next_.
    if (u.id - next_ >= message_window) {
      return DisconnectReason::deserialization(fmt::format("message id {} is beyond the receive window", u.id));
    }
    if (!u.sliced) return deliver(u.id, Bytes(u.bytes.begin(), u.bytes.end()));
    if (!valid_slice(u, config_.memory_limit)) return failure(ChannelError::InvalidSliceMessage);
    auto it = assemblies_.find(u.id);
    if (it != assemblies_.end() && it->second.count != u.count) return failure(ChannelError::InvalidSliceMessage);
    if (!room_for(u.bytes.size())) return failure(ChannelError::ReliableChannelMaxMemoryReached);
    if (it == assemblies_.end()) it = assemblies_.emplace(u.id, Assembly{u.count, 0, {}}).first;
    auto whole = add_slice(it->second, u);
    if (!whole) return std::nullopt;
    assemblies_.erase(it);
    return deliver(u.id, std::move(*whole));
  }

 private:
  std::optional<DisconnectReason> deliver(uint64_t id, Bytes m) {
    if (!room_for(m.size())) return failure(ChannelError::ReliableChannelMaxMemoryReached);
    memory_ += m.size();
    if (id == next_) {
      // The usual case: the next id in turn is handed over at once, without
      // passing through seen_ or waiting_.
      ready_.push_back(std::move(m));
      ++next_;
    } else if (!ordered_) {
      ready_.push_back(std::move(m));
      seen_.insert(id);
    } else {
      waiting_.emplace(id, std::move(m));
    }
    // Advance past every id that has now arrived, handing ordered messages
    // over in turn.
    for (;;) {
      if (auto s = seen_.find(next_); s != seen_.end()) {
        seen_.erase(s);
      } else if (auto w = waiting_.find(next_); w != waiting_.end()) {
        ready_.push_back(std::move(w->second));
        waiting_.erase(w);
      } else {
        break;
      }
      ++next_;
    }
    return std::nullopt;
  }

  bool ordered_;
  uint64_t next_ = 0;
  std::set<uint64_t> seen_;               // unordered: delivered ids above next_
  std::map<uint64_t, Bytes> waiting_;     // ordered: complete, before their turn
  std::map<uint64_t, Assembly> assemblies_;
};

}  // namespace

// [Link] --------------------------------------------------------------------

struct ChannelLink::State final : UnitSink {
  // A reliable unit a sent packet carried, acknowledged with it.
  struct UnitRef {
    uint64_t id = 0;
    uint32_t slice = 0;
    uint8_t channel = 0;
  };
  // A sent packet not yet judged. Its reliable units are `unit_count` refs
  // from the `first_unit`-th ever put in `unit_refs`: packets without
  // reliable units (most of them) hold none.
  struct SentPacket {
    Duration sent{};
    uint64_t first_unit = 0;
    uint32_t unit_count = 0;
    bool acked = false;
  };
  // A packet counted lost, kept for an acknowledgement that comes late: its
  // reliable units then count as acknowledged and the round trip learns from
  // it, so a link slower than the loss wait learns how slow it is. No time is
  // long enough for every link, so a record is kept until the peer can no
  // longer acknowledge it (it acknowledges only its newest `receive_window`
  // sequences, and has acknowledged one that far ahead), bounded by count: the
  // newest `max_lost_records` records and `max_lost_units` units. Its
  // reliable units are `unit_count` refs from the `first_unit`-th ever put in
  // `lost_refs`.
  struct LostPacket {
    uint64_t seq = 0;
    Duration sent{};
    uint64_t first_unit = 0;
    uint32_t unit_count = 0;
    bool acked = false;
  };

  explicit State(const ChannelLayerConfig& c) : config(c) {
    for (size_t i = 0; i < config.channels.size(); ++i) {
      const auto ch = static_cast<uint8_t>(i);
      const ChannelConfig& cc = config.channels[i];
      if (cc.kind == ChannelKind::Unreliable) {
        senders.push_back(std::make_unique<UnreliableSender>(ch, cc));
        receivers.push_back(std::make_unique<UnreliableReceiver>(ch, cc));
      } else {
        senders.push_back(std::make_unique<ReliableSender>(ch, cc));
        receivers.push_back(std::make_unique<ReliableReceiver>(ch, cc));
      }
    }
  }

  // --- UnitSink, used while flushing ---
  size_t budget() const override { return budget_left; }

  void put(uint8_t channel, const Unit& u, bool reliable) override {
    const size_t size = unit_size(u);
    if (!builder || !builder->fits(channel, size)) {
      close_packet();
      const uint64_t seq = next_seq++;
      builder.emplace(spare_packet(), seq, acks);
      sent.push_back({now, units_put, 0, false});
      if (sent.size() > unacked.ring_bits()) regrow_unacked();
      unacked.add(seq);
      assert(builder->fits(channel, size));
    }
    builder->add(channel, u);
    if (reliable) {
      unit_refs.push_back({u.id, u.index, channel});
      ++units_put;
      ++sent.back().unit_count;
    }
    budget_left -= size;
  }

  void close_packet() {
    if (builder) out.push_back(builder->finish());
    builder.reset();
  }

  // Packets are reused from earlier flushes for their capacity: a server
  // flushes every client every step, and fresh buffers each time made
  // allocation a large share of its work.
  Bytes spare_packet() {
    if (spare_packets.empty()) return {};
    Bytes p = std::move(spare_packets.back());
    spare_packets.pop_back();
    return p;
  }

  const std::vector<Bytes>& flush() {
    for (Bytes& p : out) spare_packets.push_back(std::move(p));
    out.clear();
    if (status == Status::Disconnected) return out;
    received.encode(acks);
    budget_left = config.send_allowance;
    for (auto& s : senders) s->collect(now, *this);
    close_packet();
    if (out.empty() && ack_due) {
      Bytes p = spare_packet();
      p.assign(1, packet_acks);
      p.insert(p.end(), acks.begin(), acks.end());
      out.push_back(std::move(p));
    }
    if (!out.empty()) ack_due = false;
    while (sent.size() > max_sent_records) judge_oldest();
    return out;
  }

  void process(std::span<const uint8_t> packet) {
    if (status == Status::Disconnected) return;
    wire::Reader r(packet);
    const uint8_t kind = r.u8();
    if (!r.ok()) return fail(DisconnectReason::deserialization("empty packet"));
    if (kind != packet_data && kind != packet_acks) {
      return fail(DisconnectReason::deserialization(fmt::format("unknown packet kind {}", kind)));
    }
    const uint64_t seq = kind == packet_data ? r.u64() : 0;
    if (auto read = read_acks(r, ranges); !read) return fail(DisconnectReason::deserialization(read.error()));
    // Read every unit before acting on any, so a malformed packet changes nothing.
    units.clear();
    if (kind == packet_acks && r.remaining() > 0) {
      return fail(DisconnectReason::deserialization("bytes after the acknowledgements"));
    }
    while (kind == packet_data && r.ok() && r.remaining() > 0) {
      const uint8_t channel = r.u8();
      if (channel >= receivers.size()) return fail(DisconnectReason::invalid_channel(channel));
      const uint64_t count = r.count();
      for (uint64_t i = 0; i < count && r.ok(); ++i) {
        const Unit u = read_unit(r);
        if (r.ok()) units.emplace_back(channel, u);
      }
    }
    if (!r.ok()) return fail(DisconnectReason::deserialization(std::string(wire::to_string(*r.error()))));

    apply_acks(ranges);
    if (kind != packet_data || received.insert(seq) != ReceivedWindow::Seen::New) return;
    ack_due = true;
    for (const auto& [channel, u] : units) {
      if (auto reason = receivers[channel]->take(u)) return fail(std::move(*reason));
    }
  }

  // Each range's packets in ascending order: first those counted lost, then
  // those not yet judged, of which only the ones still waiting are looked at
  // (see PendingAcks).
  void apply_acks(const std::vector<Range>& ranges) {
    const uint64_t lo = next_seq - sent.size();  // the oldest sequence in `sent`
    const uint64_t hi = next_seq - 1;
    const uint64_t first_ref = units_put - unit_refs.size();
    for (const Range& range : ranges) {
      if (next_seq > 0 && range.first <= hi) peer_acked = std::max(peer_acked, std::min(range.last, hi) + 1);
      if (!lost.empty() && range.first <= lost.back().seq) take_late_acks(range);
      if (sent.empty() || range.last < lo || range.first > hi) continue;
      unacked.take(std::max(range.first, lo), std::min(range.last, hi), [&](uint64_t seq) {
        SentPacket& p = sent[seq - lo];
        p.acked = true;
        learn_round_trip(now - p.sent);
        for (uint32_t i = 0; i < p.unit_count; ++i) {
          const UnitRef& u = unit_refs[p.first_unit - first_ref + i];
          senders[u.channel]->ack(u.id, u.slice);
        }
      });
    }
    while (!lost.empty() && lost.front().seq + receive_window < peer_acked) forget_oldest_lost();
  }

  void take_late_acks(const Range& range) {
    // The first lost packet in the range: sequences ascend along the ring.
    size_t lo = 0, hi = lost.size();
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      if (lost[mid].seq < range.first) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    const uint64_t first_ref = lost_units_put - lost_refs.size();
    for (size_t i = lo; i < lost.size() && lost[i].seq <= range.last; ++i) {
      LostPacket& p = lost[i];
      if (p.acked) continue;
      p.acked = true;
      learn_round_trip(now - p.sent);
      for (uint32_t k = 0; k < p.unit_count; ++k) {
        const UnitRef& u = lost_refs[p.first_unit - first_ref + k];
        senders[u.channel]->ack(u.id, u.slice);
      }
    }
  }

  void learn_round_trip(Duration rtt) {
    srtt = have_rtt ? (srtt * 7 + rtt) / 8 : rtt;
    have_rtt = true;
  }

  // A burst of packets may hold more records than the ring has room for.
  void regrow_unacked() {
    unacked.grow();
    const uint64_t lo = next_seq - sent.size();
    for (size_t i = 0; i < sent.size(); ++i) {
      if (!sent[i].acked) unacked.add(lo + i);
    }
  }

  // Counts the oldest packet not yet judged into the loss estimate and drops
  // its record and unit refs; a lost one is kept for a late acknowledgement.
  void judge_oldest() {
    const SentPacket& p = sent.front();
    const uint64_t seq = next_seq - sent.size();
    const double sample = p.acked ? 0.0 : 1.0;
    loss += (sample - loss) * loss_smoothing;
    if (!p.acked) {
      unacked.remove(seq);
      // Room is made first, so a full ring never doubles for one record.
      while (!lost.empty() &&
             (lost.size() >= max_lost_records || lost_refs.size() + p.unit_count > max_lost_units)) {
        forget_oldest_lost();
      }
      lost.push_back({seq, p.sent, lost_units_put, p.unit_count, false});
      for (uint32_t i = 0; i < p.unit_count; ++i) lost_refs.push_back(unit_refs[i]);
      lost_units_put += p.unit_count;
    }
    for (uint32_t i = 0; i < p.unit_count; ++i) unit_refs.pop_front();
    sent.pop_front();
  }

  void forget_oldest_lost() {
    for (uint32_t i = 0; i < lost.front().unit_count; ++i) lost_refs.pop_front();
    lost.pop_front();
  }

  void update(Duration elapsed) {
    if (elapsed > Duration::zero()) now += elapsed;
    const Duration wait = std::max(min_loss_wait, 2 * srtt);
    while (!sent.empty() && now - sent.front().sent >= wait) judge_oldest();
  }

  void fail(DisconnectReason reason) {
    if (status == Status::Disconnected) return;
    status = Status::Disconnected;
    this->reason = std::move(reason);
  }

  ChannelLayerConfig config;
  Status status = Status::Connecting;
  std::optional<DisconnectReason> reason;
  Duration now{};

  std::vector<std::unique_ptr<SendChannel>> senders;
  std::vector<std::unique_ptr<ReceiveChannel>> receivers;

  uint64_t next_seq = 0;
  Ring<SentPacket> sent;      // not yet judged: sequences next_seq - sent.size() up to next_seq - 1
  Ring<UnitRef> unit_refs;    // of the packets in `sent`, in order
  uint64_t units_put = 0;     // unit refs ever put in unit_refs
  Ring<LostPacket> lost;      // counted lost, in sequence order
  Ring<UnitRef> lost_refs;    // of the packets in `lost`, in order
  uint64_t lost_units_put = 0;
  uint64_t peer_acked = 0;    // one past the newest sequence the peer acknowledged
  PendingAcks unacked;        // sequences in `sent` still waiting for an ack
  ReceivedWindow received;
  bool ack_due = false;

  double loss = 0.0;
  Duration srtt{};
  bool have_rtt = false;

  // Process scratch, kept for its capacity: every packet read fills them.
  std::vector<Range> ranges;
  std::vector<std::pair<uint8_t, Unit>> units;

  // Flush scratch.
  std::optional<PacketBuilder> builder;
  Bytes acks;
  size_t budget_left = 0;
  std::vector<Bytes> out;  // the last flush's packets, until the next flush
  std::vector<Bytes> spare_packets;
};

ChannelLink::ChannelLink(const ChannelLayerConfig& config) : state_(std::make_unique<State>(config)) {}
ChannelLink::ChannelLink(ChannelLink&&) noexcept = default;
ChannelLink& ChannelLink::operator=(ChannelLink&&) noexcept = default;
ChannelLink::~ChannelLink() = default;

Status ChannelLink::status() const { return state_->status; }

void ChannelLink::set_connected() {
  if (state_->status == Status::Connecting) state_->status = Status::Connected;
}

void ChannelLink::disconnect(DisconnectReason reason) { state_->fail(std::move(reason)); }

const std::optional<DisconnectReason>& ChannelLink::disconnect_reason() const { return state_->reason; }

void ChannelLink::send(uint8_t channel, Bytes message) {
  assert(channel < state_->senders.size());
  if (state_->status == Status::Disconnected || channel >= state_->senders.size()) return;
  if (auto e = state_->senders[channel]->send(std::move(message))) {
    state_->fail(DisconnectReason::send_channel(channel, *e));
  }
}

std::optional<Bytes> ChannelLink::receive(uint8_t channel) {
  if (channel >= state_->receivers.size()) return std::nullopt;
  return state_->receivers[channel]->receive();
}

void ChannelLink::update(Duration elapsed) { state_->update(elapsed); }
void ChannelLink::process(std::span<const uint8_t> packet) { state_->process(packet); }
const std::vector<Bytes>& ChannelLink::flush() { return state_->flush(); }
double ChannelLink::packet_loss() const { return state_->loss; }
double ChannelLink::round_trip() const { return std::chrono::duration<double>(state_->srtt).count(); }

size_t ChannelLink::send_memory(uint8_t channel) const {
  return channel < state_->senders.size() ? state_->senders[channel]->memory() : 0;
}
size_t ChannelLink::receive_memory(uint8_t channel) const {
  return channel < state_->receivers.size() ? state_->receivers[channel]->memory() : 0;
}

ChannelLink::SentRecords ChannelLink::sent_records() const {
  const State& s = *state_;
  return {s.sent.size(), s.lost.size(),
          s.sent.capacity_bytes() + s.unit_refs.capacity_bytes() + s.lost.capacity_bytes() +
              s.lost_refs.capacity_bytes() + s.unacked.capacity_bytes()};
}

// [Server] ------------------------------------------------------------------

ChannelServer::ChannelServer(ChannelLayerConfig config) : config_(std::move(config)) {}

void ChannelServer::add_connection(uint64_t client) {
  auto [it, added] = links_.try_emplace(client, config_);
  if (!added) return;
  it->second.set_connected();
  events_.push_back({ConnectionEvent::Kind::Connected, client, {}});
}

void ChannelServer::remove_connection(uint64_t client) {
  auto it = links_.find(client);
  if (it == links_.end()) return;
  const auto& own = it->second.disconnect_reason();
  events_.push_back({ConnectionEvent::Kind::Disconnected, client, own ? *own : DisconnectReason::transport()});
  links_.erase(it);
}

void ChannelServer::disconnect(uint64_t client) {
  if (ChannelLink* link = find(client)) link->disconnect(DisconnectReason::by_server());
}

std::vector<uint64_t> ChannelServer::take_disconnections() {
  std::vector<uint64_t> ids;
  for (auto it = links_.begin(); it != links_.end();) {
    if (it->second.is_disconnected()) {
      ids.push_back(it->first);
      events_.push_back({ConnectionEvent::Kind::Disconnected, it->first, *it->second.disconnect_reason()});
      it = links_.erase(it);
    } else {
      ++it;
    }
  }
  return ids;
}

std::optional<ConnectionEvent> ChannelServer::next_event() {
  if (events_.empty()) return std::nullopt;
  ConnectionEvent e = std::move(events_.front());
  events_.pop_front();
  return e;
}

std::vector<uint64_t> ChannelServer::clients() const {
  std::vector<uint64_t> ids;
  for (const auto& [id, link] : links_) {
    if (link.is_connected()) ids.push_back(id);
  }
  return ids;
}

bool ChannelServer::is_connected(uint64_t client) const {
  auto it = links_.find(client);
  return it != links_.end() && it->second.is_connected();
}

ChannelLink* ChannelServer::find(uint64_t client) {
  auto it = links_.find(client);
  return it == links_.end() ? nullptr : &it->second;
}
const ChannelLink* ChannelServer::find(uint64_t client) const {
  auto it = links_.find(client);
  return it == links_.end() ? nullptr : &it->second;
}

void ChannelServer::update(Duration elapsed) {
  for (auto& [id, link] : links_) link.update(elapsed);
}

void ChannelServer::process(uint64_t client, std::span<const uint8_t> packet) {
  if (ChannelLink* link = find(client)) link->process(packet);
}

void ChannelServer::send(uint64_t client, uint8_t channel, Bytes message) {
  if (ChannelLink* link = find(client)) link->send(channel, std::move(message));
}

std::optional<Bytes> ChannelServer::receive(uint64_t client, uint8_t channel) {
  ChannelLink* link = find(client);
  return link ? link->receive(channel) : std::nullopt;
}

const std::vector<Bytes>& ChannelServer::flush(uint64_t client) {
  static const std::vector<Bytes> none;
  ChannelLink* link = find(client);
  return link ? link->flush() : none;
}

double ChannelServer::packet_loss(uint64_t client) const {
  auto it = links_.find(client);
  return it == links_.end() ? 0.0 : it->second.packet_loss();
}

// [Texts] -------------------------------------------------------------------

std::string to_string(ChannelError e) {
  switch (e) {
    case ChannelError::ReliableChannelMaxMemoryReached: return "reliable channel memory usage was exhausted";
    case ChannelError::InvalidSliceMessage: return "received an invalid slice packet";
  }
  return "unknown channel error";
}

std::string DisconnectReason::text() const {
  switch (kind) {
    case Kind::Transport: return "connection terminated by the transport layer";
    case Kind::DisconnectedByClient: return "connection terminated by the client";
    case Kind::DisconnectedByServer: return "connection terminated by the server";
    case Kind::PacketSerialization: return fmt::format("failed to serialize packet: {}", detail);
    case Kind::PacketDeserialization: return fmt::format("failed to deserialize packet: {}", detail);
    case Kind::ReceivedInvalidChannelId: return fmt::format("received message with invalid channel {}", channel);
    case Kind::SendChannelError: return fmt::format("send channel {} with error: {}", channel, to_string(error));
    case Kind::ReceiveChannelError:
      return fmt::format("receive channel {} with error: {}", channel, to_string(error));
  }
  return "unknown reason";
}

}  // namespace net
