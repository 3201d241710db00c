/*
 * Turns the two message sets and their records into bytes and back. Records and variants go
 * through the generic wire helpers, so the order of fields and alternatives in the header fixes
 * the format. SnapshotBatch is the exception: it writes a snapshot by hand around player records
 * encoded beforehand, and its output has to match what ServerMsg would encode for the same values.
 */
#include "net/messages.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <utility>

#include "base/record.hpp"

// Index:
//   [messages]      the encoding buffer
//   [enumerations]  Team, Channel, PingKind
//   [records]       health_byte, RemotePlayer, Snapshot, RosterEntry
//   [messages]      ClientMsg, ServerMsg

namespace net {
namespace {

using wire::put;
using wire::read;

// [messages] -----------------------------------------------------------------

template <class Msg>
std::vector<uint8_t> encode_message(const Msg& msg) {
  // Most messages fit this at once; growing a byte at a time from empty would
  // reallocate a dozen times for a snapshot.
  std::vector<uint8_t> bytes;
  bytes.reserve(256);
  wire::Writer w(bytes);
  msg.encode(w);
  return bytes;
}

}  // namespace

// [enumerations] -------------------------------------------------------------

void Team::encode(wire::Writer& w) const { wire::put_enum(w, value); }
Team Team::decode(wire::Reader& r) { return wire::get_enum<Side>(r); }

void Channel::encode(wire::Writer& w) const { wire::put_enum(w, value); }
Channel Channel::decode(wire::Reader& r) { return wire::get_enum<Audience>(r); }

void PingKind::encode(wire::Writer& w) const { wire::put_enum(w, value); }
PingKind PingKind::decode(wire::Reader& r) { return wire::get_enum<Kind>(r); }

// [records] ------------------------------------------------------------------

uint8_t health_byte(float health) {
  // Rounding up keeps a sliver of health from showing as 0: 0.4 gives 1. Taking 0.001 off first
  // absorbs small float errors, so 57.0004 gives 57 and not 58.
  const float up = std::ceil(health - 0.001f);
  if (!(up > 0.0f)) return 0;  // not-a-number lands here too
  // Checked before the cast, because converting a float outside the byte's range is undefined;
  // infinity ends here as well.
  if (up >= 255.0f) return 255;
  return static_cast<uint8_t>(up);
}

void RemotePlayer::encode(wire::Writer& w) const { put(w, *this); }
RemotePlayer RemotePlayer::decode(wire::Reader& r) { return read<RemotePlayer>(r); }
void Snapshot::encode(wire::Writer& w) const { put(w, *this); }
Snapshot Snapshot::decode(wire::Reader& r) { return read<Snapshot>(r); }
namespace {

// The position of T among a variant's alternatives: its variant number.
template <class T, class... Ts>
constexpr uint32_t index_in(const std::variant<Ts...>*) {
  // The fold stops at the first match, so i counts the alternatives before T. A type that is not
  // in the variant gives the number of alternatives.
  uint32_t i = 0;
  (void)((std::is_same_v<T, Ts> ? false : (++i, true)) && ...);
  return i;
}
// The null pointer only carries the variant's type and is never read. Snapshot has nine
// alternatives before it, so this is 9, and it follows by itself when the list changes.
constexpr uint32_t snapshot_variant = index_in<Snapshot>(static_cast<const ServerMsg::Value*>(nullptr));

}  // namespace

SnapshotBatch::SnapshotBatch(std::span<const RemotePlayer> everyone) {
  wire::Writer w(records_);
  starts_.reserve(everyone.size() + 1);
  for (const RemotePlayer& r : everyone) {
    // Offsets are stored instead of pointers, since records_ may move as it grows. Records of 30,
    // 38 and 30 bytes would give 0, 30, 68 and the closing 98, so record i spans starts_[i] up to
    // starts_[i + 1].
    starts_.push_back(records_.size());
    r.encode(w);
  }
  starts_.push_back(records_.size());
}

Outgoing SnapshotBatch::message_for(size_t index, uint32_t tick, uint32_t ack,
                                    const player::PlayerState& state, uint8_t hp) const {
  // The constructor stores the closing offset even for an empty batch, so this cannot drop below
  // zero.
  const size_t count = starts_.size() - 1;
  std::vector<uint8_t> out;
  out.reserve(records_.size() + 128);
  wire::Writer w(out);
  // The same fields, in the same order, as Snapshot's own encoding.
  w.variant(snapshot_variant);
  // A change to Snapshot's tie has to be repeated here by hand, or receivers would misread the
  // message.
  w.u32(tick);
  w.u32(ack);
  state.encode(w);
  w.u8(hp);
  // An index past the end stands for a receiver without a record in the batch, which then gets
  // every record.
  const bool inside = index < count;
  w.count(inside ? count - 1 : count);
  const auto* bytes = records_.data();
  if (inside) {
    // The receiver's own record is cut out by copying what lies on either side. With the offsets
    // 0, 30, 68, 98 and index 1, bytes 0 to 30 and 68 to 98 follow a count of 2; for the first or
    // last record one side is empty.
    w.raw({bytes, starts_[index]});
    w.raw({bytes + starts_[index + 1], records_.size() - starts_[index + 1]});
  } else {
    w.raw(records_);
  }
  return {std::move(out), false};  // a snapshot, as ServerMsg::reliable says
}

void RosterEntry::encode(wire::Writer& w) const { put(w, *this); }
RosterEntry RosterEntry::decode(wire::Reader& r) { return read<RosterEntry>(r); }

// [messages] -----------------------------------------------------------------

bool ClientMsg::reliable() const { return !std::holds_alternative<Inputs>(value); }
void ClientMsg::encode(wire::Writer& w) const { wire::put_variant(w, value); }
std::vector<uint8_t> ClientMsg::encode() const { return encode_message(*this); }
ClientMsg ClientMsg::decode(wire::Reader& r) { return {wire::get_variant<Value>(r)}; }
wire::Decoded<ClientMsg> ClientMsg::decode(std::span<const uint8_t> bytes) {
  return wire::decode<ClientMsg>(bytes);
}

// SnapshotBatch::message_for sets the same answer by hand, so the two have to change together.
bool ServerMsg::reliable() const { return !std::holds_alternative<Snapshot>(value); }
void ServerMsg::encode(wire::Writer& w) const { wire::put_variant(w, value); }
std::vector<uint8_t> ServerMsg::encode() const { return encode_message(*this); }
ServerMsg ServerMsg::decode(wire::Reader& r) { return {wire::get_variant<Value>(r)}; }
wire::Decoded<ServerMsg> ServerMsg::decode(std::span<const uint8_t> bytes) {
  return wire::decode<ServerMsg>(bytes);
}

}  // namespace net
