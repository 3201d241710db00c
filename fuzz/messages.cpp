// Decodes arbitrary bytes as a client message and as a server message. What
// decodes is encoded again and must decode to the same bytes: the encoder
// writes shortest forms only, so the bytes can shrink but never grow, and they
// come back exactly when the input used shortest forms throughout.
#include "net/messages.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

template <class Msg>
void round_trip(std::span<const uint8_t> bytes) {
  wire::Reader reader(bytes);
  const Msg msg = Msg::decode(reader);
  if (!reader.ok()) return;
  const size_t consumed = reader.position();

  const std::vector<uint8_t> again = msg.encode();
  if (again.size() > consumed) std::abort();
  if (again.size() == consumed && !std::equal(again.begin(), again.end(), bytes.begin()))
    std::abort();

  wire::Reader reread(again);
  const Msg back = Msg::decode(reread);
  if (!reread.ok() || reread.position() != again.size()) std::abort();
  // Bytes, not values, are compared: a not-a-number float is unequal to itself
  // but must still travel bit for bit.
  if (back.encode() != again) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  round_trip<net::ClientMsg>(bytes);
  round_trip<net::ServerMsg>(bytes);
  return 0;
}
