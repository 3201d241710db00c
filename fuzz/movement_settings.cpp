// Feeds arbitrary input to the readers of the movement tuning and records:
// as a "movement.toml" / "water.toml" text, and as the byte form of every
// movement record. Nothing may crash; whatever decodes must encode back to
// the bytes it was read from (a variant number may be read from a longer form
// than the shortest, so there only the value must survive).
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "game/movement.hpp"
#include "game/player_state.hpp"

namespace {

template <class T>
void round_trip(std::span<const uint8_t> bytes, bool exact = true) {
  wire::Reader reader(bytes);
  const T value = T::decode(reader);
  if (!reader.ok()) return;
  const std::vector<uint8_t> again = wire::encode(value);
  if (exact && (again.size() != reader.position() || !std::equal(again.begin(), again.end(), bytes.begin()))) {
    std::abort();
  }
  const auto twice = wire::decode<T>(again);
  if (!twice || wire::encode(*twice) != again) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto m = movement::MovementSettings::from_toml(text)) round_trip<movement::MovementSettings>(wire::encode(*m));
  if (const auto w = movement::WaterSettings::from_toml(text)) round_trip<movement::WaterSettings>(wire::encode(*w));

  const std::span<const uint8_t> bytes(data, size);
  round_trip<movement::MovementSettings>(bytes);
  round_trip<movement::WaterSettings>(bytes);
  round_trip<movement::MoveKeys>(bytes);
  round_trip<player::MoveInput>(bytes);
  round_trip<player::PlayerState>(bytes);
  round_trip<player::ChargeEnd>(bytes, /*exact=*/false);
  return 0;
}
