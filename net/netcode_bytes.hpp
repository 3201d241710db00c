#pragma once
// Fixed-width little-endian fields in fixed-size buffers, as the netcode
// formats lay them out (the game's own records use wire.hpp's varints instead).
// Writing past the end is a programmer's mistake and asserts; reading past the
// end is the input's fault and makes the reader fail, stickily.

#include <cassert>
#include <cstdint>
#include <cstring>
#include <span>

#include "net/socket.hpp"

namespace net::netcode {

class ByteWriter {
 public:
  explicit ByteWriter(std::span<uint8_t> out) : out_(out) {}

  void u8(uint8_t v) { bytes(std::span<const uint8_t>(&v, 1)); }
  void u16(uint16_t v) { le(v, 2); }
  void u32(uint32_t v) { le(v, 4); }
  void u64(uint64_t v) { le(v, 8); }
  void bytes(std::span<const uint8_t> b) {
    assert(pos_ + b.size() <= out_.size());
    if (!b.empty()) std::memcpy(out_.data() + pos_, b.data(), b.size());
    pos_ += b.size();
  }
  // Address type byte, then IPv4 bytes or IPv6 groups, then the port.
  void address(const Address& a) {
    assert(a.family == Address::Family::V4 || a.family == Address::Family::V6);
    u8(static_cast<uint8_t>(a.family));
    if (a.is_v4()) {
      bytes(std::span<const uint8_t>(a.ip.data(), 4));
    } else {
      for (int i = 0; i < 8; ++i) u16(static_cast<uint16_t>(a.ip[2 * i] << 8 | a.ip[2 * i + 1]));
    }
    u16(a.port);
  }
  size_t position() const { return pos_; }

 private:
  void le(uint64_t v, int n) {
    assert(pos_ + static_cast<size_t>(n) <= out_.size());
    for (int i = 0; i < n; ++i) out_[pos_++] = static_cast<uint8_t>(v >> (8 * i));
  }

  std::span<uint8_t> out_;
  size_t pos_ = 0;
};

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> in) : in_(in) {}

  uint8_t u8() { return static_cast<uint8_t>(le(1)); }
  uint16_t u16() { return static_cast<uint16_t>(le(2)); }
  uint32_t u32() { return static_cast<uint32_t>(le(4)); }
  uint64_t u64() { return le(8); }
  void bytes(std::span<uint8_t> out) {
    if (!need(out.size())) {
      std::memset(out.data(), 0, out.size());
      return;
    }
    if (!out.empty()) std::memcpy(out.data(), in_.data() + pos_, out.size());
    pos_ += out.size();
  }
  // Fails on an address type other than 1 or 2.
  Address address() {
    Address a;
    const uint8_t type = u8();
    if (type == 1) {
      a.family = Address::Family::V4;
      bytes(std::span<uint8_t>(a.ip.data(), 4));
    } else if (type == 2) {
      a.family = Address::Family::V6;
      for (int i = 0; i < 8; ++i) {
        const uint16_t g = u16();
        a.ip[2 * i] = static_cast<uint8_t>(g >> 8);
        a.ip[2 * i + 1] = static_cast<uint8_t>(g);
      }
    } else {
      ok_ = false;
      return {};
    }
    a.port = u16();
    return ok_ ? a : Address{};
  }
  bool ok() const { return ok_; }
  size_t position() const { return pos_; }
  size_t remaining() const { return in_.size() - pos_; }

 private:
  bool need(size_t n) {
    if (!ok_ || in_.size() - pos_ < n) {
      ok_ = false;
      return false;
    }
    return true;
  }
  uint64_t le(int n) {
    if (!need(static_cast<size_t>(n))) return 0;
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint64_t{in_[pos_++]} << (8 * i);
    return v;
  }

  std::span<const uint8_t> in_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace net::netcode
