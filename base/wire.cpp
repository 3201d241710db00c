/*
 * Turns values into bytes and back, with Reader taking each value in the form Writer gave it.
 * Writer appends to one buffer, its own or the caller's. Reader moves a position through a
 * borrowed span; its reads check the remembered fault and the remaining bytes before touching
 * data. After a fault they return zero or empty values, which also occur in good input, so only
 * ok(), error() or finish() tells the two apart.
 */
#include "base/wire.hpp"

#include <bit>
#include <cstring>

#include "base/utf8.hpp"

namespace wire {

std::string_view to_string(DecodeError e) {
  switch (e) {
    case DecodeError::UnexpectedEnd: return "unexpected end";
    case DecodeError::BadVarint: return "bad varint";
    case DecodeError::BadBoolean: return "bad boolean";
    case DecodeError::BadOption: return "bad option";
    case DecodeError::BadText: return "bad text";
    case DecodeError::UnknownVariant: return "unknown variant";
  }
  return "unknown error";
}

// Writes seven bits per byte, lowest first, with the high bit set on every byte but the last: 300
// becomes AC 02. A 64-bit value needs at most ten bytes.
void Writer::varint(uint64_t v) {
  // Built on the stack and appended once: snapshots write thousands of these.
  uint8_t bytes[10];
  size_t n = 0;
  while (v >= 0x80) {
    bytes[n++] = static_cast<uint8_t>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  bytes[n++] = static_cast<uint8_t>(v);
  auto& b = buf();
  b.insert(b.end(), bytes, bytes + n);
}

void Writer::f32(float v) {
  const uint32_t bits = std::bit_cast<uint32_t>(v);
  const uint8_t bytes[4] = {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                            static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
  auto& b = buf();
  b.insert(b.end(), bytes, bytes + 4);
}

// The bytes go out unchecked, yet Reader::text refuses anything that is not UTF-8, so callers must
// pass valid text.
void Writer::text(std::string_view s) {
  count(s.size());
  auto& b = buf();
  b.insert(b.end(), s.begin(), s.end());
}

bool Reader::need(size_t n) {
  if (error_) return false;
  if (remaining() < n) {
    fail(DecodeError::UnexpectedEnd);
    return false;
  }
  return true;
}

uint8_t Reader::u8() {
  if (!need(1)) return 0;
  return data_[pos_++];
}

bool Reader::boolean() {
  const uint8_t b = u8();
  if (!ok()) return false;
  if (b > 1) {
    fail(DecodeError::BadBoolean);
    return false;
  }
  return b == 1;
}

uint64_t Reader::varint(int max_bytes) {
  // The last allowed byte may carry only the bits that still fit the type.
  const uint8_t last_max = max_bytes == 5 ? 0x0F : 0x01;
  // Most varints on the wire are one byte.
  if (!error_ && pos_ < data_.size() && data_[pos_] < 0x80) return data_[pos_++];
  uint64_t v = 0;
  for (int i = 0; i < max_bytes; ++i) {
    if (!need(1)) return 0;
    const uint8_t b = data_[pos_++];
    if (i == max_bytes - 1 && b > last_max) {
      fail(DecodeError::BadVarint);
      return 0;
    }
    v |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) return v;
  }
  fail(DecodeError::BadVarint);  // unreachable: the last byte's high bit is refused above
  return 0;
}

uint32_t Reader::u32() { return static_cast<uint32_t>(varint(5)); }
uint64_t Reader::u64() { return varint(10); }

float Reader::f32() {
  if (!need(4)) return 0.0f;
  const uint8_t* p = data_.data() + pos_;
  const uint32_t bits = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                        static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  pos_ += 4;
  return std::bit_cast<float>(bits);
}

glm::vec3 Reader::vec3() {
  const float x = f32();
  const float y = f32();
  const float z = f32();
  return {x, y, z};
}

std::string Reader::text() {
  const uint64_t len = u64();
  if (!ok()) return {};
  // Compared as 64 bits before the narrowing cast and the allocation, so a huge length costs
  // nothing.
  if (len > remaining()) {
    fail(DecodeError::UnexpectedEnd);
    return {};
  }
  std::string s(reinterpret_cast<const char*>(data_.data() + pos_), static_cast<size_t>(len));
  pos_ += static_cast<size_t>(len);
  if (!base::valid_utf8(s)) {
    fail(DecodeError::BadText);
    return {};
  }
  return s;
}

std::span<const uint8_t> Reader::raw(size_t n) {
  if (!need(n)) return {};
  // The view borrows the input, so it must not outlive those bytes.
  const auto view = data_.subspan(pos_, n);
  pos_ += n;
  return view;
}

uint32_t Reader::variant(uint32_t count) {
  const uint32_t n = u32();
  if (!ok()) return 0;
  if (n >= count) {
    fail(DecodeError::UnknownVariant);
    return 0;
  }
  return n;
}

}  // namespace wire
