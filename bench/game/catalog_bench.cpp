// Reading the built-in catalog (what a joining client and every reload of
// "combat.toml" cost) and the slot lookup the cast check makes.
#include <benchmark/benchmark.h>

#include "game/catalog.hpp"

namespace {

void BM_CatalogParseBuiltin(benchmark::State& state) {
  const std::string_view text = combat::Catalog::builtin_text();
  for (auto _ : state) {
    auto catalog = combat::Catalog::parse(text);
    benchmark::DoNotOptimize(catalog);
  }
}
BENCHMARK(BM_CatalogParseBuiltin);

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
