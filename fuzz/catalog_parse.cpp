// Any text given to the catalog reader yields a catalog or a message, never a
// crash or a hang. A catalog that reads must also survive its own lookups.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "game/catalog.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto catalog = combat::Catalog::parse(text);
  if (!catalog) return 0;
  // A valid catalog: every slot of every class finds its ability.
  for (std::size_t c = 0; c < catalog->classes.size(); ++c) {
    for (std::size_t s = 0; s < catalog->classes[c].abilities.size(); ++s) {
      if (catalog->slot(c, s) == nullptr) __builtin_trap();
    }
  }
  (void)catalog->aura_look(combat::AuraKind::Stun).rgb();
  return 0;
}
