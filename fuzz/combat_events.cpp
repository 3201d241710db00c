// Any bytes given to the combat event and refusal decoders yield values or a
// decode error, never a crash; whatever decodes encodes to bytes that decode
// to the same encoding again.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "game/combat_event.hpp"

namespace {

std::vector<uint8_t> encode_all(const std::vector<combat::Event>& events) {
  wire::Writer w;
  w.list(events, [](wire::Writer& o, const combat::Event& e) { e.encode(o); });
  return w.take();
}

std::vector<combat::Event> decode_all(std::span<const uint8_t> bytes, bool& ok) {
  wire::Reader r(bytes);
  auto events = r.list<combat::Event>([](wire::Reader& i) { return combat::Event::decode(i); });
  ok = r.ok();
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  (void)wire::decode<combat::Refusal>(bytes);
  (void)wire::decode<combat::Source>(bytes);
  if (const auto e = wire::decode<combat::Event>(bytes)) (void)combat::to_text(*e);

  bool ok = false;
  const auto events = decode_all(bytes, ok);
  if (!ok) return 0;
  const std::vector<uint8_t> once = encode_all(events);
  bool again_ok = false;
  const auto again = decode_all(once, again_ok);
  if (!again_ok || encode_all(again) != once) __builtin_trap();
  return 0;
}
