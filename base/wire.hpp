#pragma once
// Compact byte encoding shared by every record that travels between the
// programs: varints, little-endian floats, length-prefixed texts and lists,
// one-byte options and variant numbers. No field names, tags or lengths beyond
// these, so both ends must hold the same record definitions.
//
// Reading is sticky: the first fault is remembered, every later read yields a
// zero value and fails too, so a record decoder can read its fields in a row
// and check once at the end. Nothing read is ever sized from the input beyond
// what the remaining bytes can hold.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>
#include <tl/expected.hpp>

namespace wire {

enum class DecodeError : uint8_t {
  UnexpectedEnd,
  BadVarint,
  BadBoolean,
  BadOption,
  BadText,
  UnknownVariant,
};

std::string_view to_string(DecodeError e);

template <class T>
using Decoded = tl::expected<T, DecodeError>;

class Writer {
 public:
  Writer() = default;
  explicit Writer(std::vector<uint8_t>& out) : out_(&out) {}

  void u8(uint8_t v) { buf().push_back(v); }
  void boolean(bool v) { u8(v ? 1 : 0); }
  void u32(uint32_t v) { varint(v); }
  void u64(uint64_t v) { varint(v); }
  void f32(float v);
  void vec3(const glm::vec3& v) {
    f32(v.x);
    f32(v.y);
    f32(v.z);
  }
  void text(std::string_view s);
  // Bytes as they stand, without a length; the reader must know how many.
  void raw(std::span<const uint8_t> b) { buf().insert(buf().end(), b.begin(), b.end()); }
  // An enumeration's variant number; the variant's fields follow.
  void variant(uint32_t n) { varint(n); }
  void count(uint64_t n) { varint(n); }

  template <class T, class F>
  void list(const std::vector<T>& items, F&& each) {
    count(items.size());
    for (const T& item : items) each(*this, item);
  }
  template <class T, class F>
  void option(const std::optional<T>& v, F&& each) {
    u8(v ? 1 : 0);
    if (v) each(*this, *v);
  }

  std::vector<uint8_t>& bytes() { return buf(); }
  std::vector<uint8_t> take() { return std::move(buf()); }

 private:
  void varint(uint64_t v);
  std::vector<uint8_t>& buf() { return out_ ? *out_ : own_; }

  std::vector<uint8_t> own_;
  std::vector<uint8_t>* out_ = nullptr;
};

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : data_(bytes) {}

  uint8_t u8();
  bool boolean();
  uint32_t u32();
  uint64_t u64();
  float f32();
  glm::vec3 vec3();
  std::string text();
  // The next n bytes as they stand (a view into the input), or an empty view
  // and UnexpectedEnd when fewer remain.
  std::span<const uint8_t> raw(size_t n);
  // A variant number; `count` is how many variants the enumeration has, and a
  // number at or beyond it fails with UnknownVariant.
  uint32_t variant(uint32_t count);
  // A list count; the items follow.
  uint64_t count() { return u64(); }

  // Reads a list, each item by `each(reader)`. Stops at the first fault, so a
  // huge count costs only what the bytes actually hold.
  template <class T, class F>
  std::vector<T> list(F&& each) {
    std::vector<T> items;
    const uint64_t n = count();
    for (uint64_t i = 0; i < n && ok(); ++i) {
      T item = each(*this);
      if (!ok()) break;
      items.push_back(std::move(item));
    }
    return items;
  }
  template <class T, class F>
  std::optional<T> option(F&& each) {
    const uint8_t tag = u8();
    if (!ok()) return std::nullopt;
    if (tag == 0) return std::nullopt;
    if (tag != 1) {
      fail(DecodeError::BadOption);
      return std::nullopt;
    }
    T v = each(*this);
    if (!ok()) return std::nullopt;
    return v;
  }

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  std::optional<DecodeError> error() const { return error_; }
  void fail(DecodeError e) {
    if (!error_) error_ = e;
  }
  size_t remaining() const { return data_.size() - pos_; }
  size_t position() const { return pos_; }

  // Wraps a decoded value: the value when every read succeeded, else the first
  // fault.
  template <class T>
  Decoded<T> finish(T&& value) const {
    if (error_) return tl::unexpected(*error_);
    return std::forward<T>(value);
  }

 private:
  uint64_t varint(int max_bytes);
  bool need(size_t n);

  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  std::optional<DecodeError> error_;
};

// Decodes a whole value with `T::decode(Reader&)`; trailing bytes are ignored.
template <class T>
Decoded<T> decode(std::span<const uint8_t> bytes) {
  Reader r(bytes);
  T value = T::decode(r);
  return r.finish(std::move(value));
}

template <class T>
std::vector<uint8_t> encode(const T& value) {
  Writer w;
  value.encode(w);
  return w.take();
}

}  // namespace wire
