#pragma once
// The channel layer: whole messages over the secure connection's payload
// packets, on three channels per connection (unreliable, reliable unordered,
// reliable ordered), with acknowledgements, resends, slicing of messages
// larger than one packet, per-channel memory limits, a send allowance per
// flush and a packet-loss estimate.
//
// It knows nothing of sockets or of the secure connection: packets come in
// through `process`, go out as the list `flush` returns, and time only moves
// through `update(elapsed)`, so two ends can be paired over any link in tests.
//
// Sections:
//   [Settings]      channel numbers, kinds, limits and the shared configuration
//   [Errors]        channel errors, disconnect reasons and their texts
//   [ChannelLink]   one connection's channels (the client end uses one)
//   [ChannelServer] one link per client id, connection events

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/types.hpp"

namespace net {

using base::Bytes;
using base::Duration;

// [Settings] ----------------------------------------------------------------

inline constexpr uint8_t channel_unreliable = 0;
inline constexpr uint8_t channel_reliable_unordered = 1;
inline constexpr uint8_t channel_reliable_ordered = 2;

// The largest payload the secure connection carries in one packet.
inline constexpr size_t max_packet_payload = 1200;
// Messages longer than this travel as slices of this size (the last shorter).
inline constexpr size_t slice_size = 1024;

enum class ChannelKind : uint8_t { Unreliable, ReliableUnordered, ReliableOrdered };

struct ChannelConfig {
  ChannelKind kind = ChannelKind::Unreliable;
  // How long a reliable message waits for its acknowledgement before it is
  // sent again. Unused by unreliable channels.
  Duration resend_after{};
  // Bytes of messages a channel may hold, in each direction: queued or
  // waiting for acknowledgement when sending; being rebuilt, waiting for
  // their turn or not yet taken when receiving.
  size_t memory_limit = 0;
};

struct ChannelLayerConfig {
  std::vector<ChannelConfig> channels;  // channel number = index
  // Bytes of channel data (message units with their small headers) put into
  // packets by one flush.
  size_t send_allowance = 0;
};

// The configuration both programs use, in both directions: channel 0
// unreliable, 1 reliable unordered, 2 reliable ordered; 300 ms resends,
// 5 MiB per channel, 60000 bytes per flush.
ChannelLayerConfig link_config();

// [Errors] ------------------------------------------------------------------

enum class ChannelError : uint8_t { ReliableChannelMaxMemoryReached, InvalidSliceMessage };

std::string to_string(ChannelError e);

// Why a connection ended, as the side that reports it saw it.
struct DisconnectReason {
  enum class Kind : uint8_t {
    Transport,            // the secure connection ended it (time-out, disconnect packets, ...)
    DisconnectedByClient, // the channel layer's client end was closed on its own
    DisconnectedByServer, // the server disconnected the client by id
    PacketSerialization,
    PacketDeserialization,
    ReceivedInvalidChannelId,
    SendChannelError,
    ReceiveChannelError,
  };
  Kind kind = Kind::Transport;
  uint8_t channel = 0;              // for the invalid channel and the channel errors
  ChannelError error{};             // for the channel errors
  std::string detail;               // for the packet (de)serialization failures

  static DisconnectReason transport() { return {Kind::Transport, 0, {}, {}}; }
  static DisconnectReason by_client() { return {Kind::DisconnectedByClient, 0, {}, {}}; }
  static DisconnectReason by_server() { return {Kind::DisconnectedByServer, 0, {}, {}}; }
  static DisconnectReason serialization(std::string what) {
    return {Kind::PacketSerialization, 0, {}, std::move(what)};
  }
  static DisconnectReason deserialization(std::string what) {
    return {Kind::PacketDeserialization, 0, {}, std::move(what)};
  }
  static DisconnectReason invalid_channel(uint8_t channel) {
    return {Kind::ReceivedInvalidChannelId, channel, {}, {}};
  }
  static DisconnectReason send_channel(uint8_t channel, ChannelError e) {
    return {Kind::SendChannelError, channel, e, {}};
  }
  static DisconnectReason receive_channel(uint8_t channel, ChannelError e) {
    return {Kind::ReceiveChannelError, channel, e, {}};
  }

  // The text the server writes into its leave line.
  std::string text() const;
  bool operator==(const DisconnectReason&) const = default;
};

enum class Status : uint8_t { Connecting, Connected, Disconnected };

// [ChannelLink] -------------------------------------------------------------

// One end of one connection's channels. Starts connecting; the owner marks it
// connected when the secure connection is established. Disconnected is final.
class ChannelLink {
 public:
  explicit ChannelLink(const ChannelLayerConfig& config);
  ChannelLink(ChannelLink&&) noexcept;
  ChannelLink& operator=(ChannelLink&&) noexcept;
  ~ChannelLink();

  Status status() const;
  bool is_connected() const { return status() == Status::Connected; }
  bool is_disconnected() const { return status() == Status::Disconnected; }
  void set_connected();
  // Ends the link; the first reason given is kept. Queued messages are gone.
  void disconnect(DisconnectReason reason);
  const std::optional<DisconnectReason>& disconnect_reason() const;

  // Queues a whole message. Dropped while disconnected and on a channel
  // number that does not exist. An unreliable message that would pass the
  // channel's memory limit is dropped; a reliable one ends the link with a
  // send channel error.
  void send(uint8_t channel, Bytes message);
  // The next message that arrived on the channel, if any.
  std::optional<Bytes> receive(uint8_t channel);

  // Advances the link's clock: acknowledgement waits, resend timers and the
  // packet-loss estimate move with it.
  void update(Duration elapsed);
  // Reads one packet from the peer. A packet that does not parse, names a
  // channel that does not exist or breaks a channel's rules ends the link.
  void process(std::span<const uint8_t> packet);
  // The packets to send now: queued messages and due resends within the send
  // allowance, or one packet carrying only acknowledgements when something
  // arrived that the peer must hear about. Each is at most max_packet_payload.
  // The list stays valid until the next flush, which reuses its buffers.
  const std::vector<Bytes>& flush();

  // A fraction from 0 to 1: the smoothed share of sent packets that were not
  // acknowledged in time.
  double packet_loss() const;
  // The smoothed round trip of acknowledged packets in seconds; 0 until the
  // first acknowledgement.
  double round_trip() const;

  // Bytes the channel holds in each direction (see ChannelConfig::memory_limit).
  size_t send_memory(uint8_t channel) const;
  size_t receive_memory(uint8_t channel) const;

  // What the link holds of the packets it sent, for tests and measurements:
  // the records of packets not yet judged (acknowledged in time or counted
  // lost), those of packets counted lost among the last 4096 sent (an
  // acknowledgement that still comes counts), and the bytes of capacity the
  // link holds for both.
  struct SentRecords {
    size_t pending = 0;
    size_t lost = 0;
    size_t bytes = 0;
  };
  SentRecords sent_records() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// [ChannelServer] -------------------------------------------------------------

struct ConnectionEvent {
  enum class Kind : uint8_t { Connected, Disconnected };
  Kind kind = Kind::Connected;
  uint64_t client = 0;
  DisconnectReason reason;  // for Disconnected

  bool operator==(const ConnectionEvent&) const = default;
};

// The server end of the channel layer: one link per connected client id, the
// queue of connection events, and the disconnections asked for but not yet
// carried out by the transport.
class ChannelServer {
 public:
  explicit ChannelServer(ChannelLayerConfig config);

  // The transport established a connection: its channels exist from now on.
  void add_connection(uint64_t client);
  // The transport ended a connection: its channels go with it. The reason is
  // the transport's unless the link had already ended for its own reason.
  void remove_connection(uint64_t client);
  // Asks for a client's disconnection; the owner carries it out (see
  // take_disconnections) and the event carries the server reason.
  void disconnect(uint64_t client);

  // Links that ended on the server's side (asked for, or a channel failure)
  // and that the transport must now disconnect. They are removed and their
  // disconnected events queued, in the order given back.
  std::vector<uint64_t> take_disconnections();

  std::optional<ConnectionEvent> next_event();
  // Connected client ids, in ascending order.
  std::vector<uint64_t> clients() const;
  bool is_connected(uint64_t client) const;

  void update(Duration elapsed);
  void process(uint64_t client, std::span<const uint8_t> packet);
  void send(uint64_t client, uint8_t channel, Bytes message);
  std::optional<Bytes> receive(uint64_t client, uint8_t channel);
  // As ChannelLink::flush; empty for an id without a link.
  const std::vector<Bytes>& flush(uint64_t client);
  double packet_loss(uint64_t client) const;

  // The client's link, for several calls in a row without a lookup each;
  // null for an id without one. Valid until the link is removed.
  ChannelLink* find(uint64_t client);
  const ChannelLink* find(uint64_t client) const;

 private:

  ChannelLayerConfig config_;
  std::map<uint64_t, ChannelLink> links_;
  std::deque<ConnectionEvent> events_;
};

}  // namespace net
