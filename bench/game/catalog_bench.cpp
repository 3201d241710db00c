// Reading the built-in catalog (what a joining client and every reload of
// "combat.toml" cost), the worst reload the file size bound allows, and the
// slot lookup the cast check makes.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "base/watched.hpp"
#include "game/catalog.hpp"
#include "game/movement.hpp"

namespace {

void BM_CatalogParseBuiltin(benchmark::State& state) {
  const std::string_view text = combat::Catalog::builtin_text();
  for (auto _ : state) {
    auto catalog = combat::Catalog::parse(text);
    benchmark::DoNotOptimize(catalog);
  }
}
BENCHMARK(BM_CatalogParseBuiltin);

// The worst reload a tuning file can cost the step that reads it: the
// largest file taken, filled with short unknown keys (the most nodes per
// byte), read as a catalog and as movement settings.
std::string largest_unknown_keys() {
  std::string text;
  for (int i = 0; text.size() + 16 < base::max_config_bytes; ++i) text += fmt::format("k{} = 1\n", i);
  return text;
}

void BM_ReloadStallLargestFileCatalog(benchmark::State& state) {
  const std::string text = std::string(combat::Catalog::builtin_text()) + "\n[junk]\n" + largest_unknown_keys();
  for (auto _ : state) {
    auto catalog = combat::Catalog::parse(text.substr(0, base::max_config_bytes));
    benchmark::DoNotOptimize(catalog);
  }
}
BENCHMARK(BM_ReloadStallLargestFileCatalog)->Unit(benchmark::kMillisecond);

void BM_ReloadStallLargestFileMovement(benchmark::State& state) {
  const std::string text = largest_unknown_keys();
  for (auto _ : state) {
    auto settings = movement::MovementSettings::from_toml(text);
    benchmark::DoNotOptimize(settings);
  }
}
BENCHMARK(BM_ReloadStallLargestFileMovement)->Unit(benchmark::kMillisecond);

void BM_CatalogSlot(benchmark::State& state) {
  const combat::Catalog catalog = combat::Catalog::builtin();
  std::size_t slot = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(catalog.slot(0, slot));
    slot = (slot + 1) & 3;
  }
}
BENCHMARK(BM_CatalogSlot);

}  // namespace
