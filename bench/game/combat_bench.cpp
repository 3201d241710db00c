// Cost of the combat rules per server step: `Combat::update` and one
// `Combat::cast`, with 20 and 200 units in combat under the shipped catalog.
//
// Units come in groups of four on a grid: two stand 2 m apart facing each
// other on opposite teams, each targeting and auto-attacking the other (they
// kill each other, respawn and start again); the third channels a heal that
// never runs out; the fourth stands idle. So a step ticks channels, swings,
// and now and then kills and respawns units.

#include <map>
#include <numbers>
#include <vector>

#include <benchmark/benchmark.h>

#include "game/combat.hpp"

namespace {

using namespace combat;

class PairWorld : public World {
 public:
  struct Unit {
    glm::vec3 feet{0.0f};
    float yaw = 0.0f;
    std::optional<uint64_t> target;
  };
  float yaw(uint64_t id) const override { return units.at(id).yaw; }
  std::optional<glm::vec3> feet(uint64_t id) const override {
    const auto it = units.find(id);
    return it == units.end() ? std::nullopt : std::optional(it->second.feet);
  }
  bool moved(uint64_t) const override { return false; }
  std::optional<uint64_t> target(uint64_t id) const override { return units.at(id).target; }

  std::map<uint64_t, Unit> units;
};

// Ids are spread like the server's (large, not consecutive).
uint64_t unit_id(int i) { return 0x1234'5678'0000ull + static_cast<uint64_t>(i) * 7919u; }

struct Arena {
  Combat combat;
  PairWorld world;
  Events events;
};

Arena arena(int units) {
  Catalog catalog = Catalog::builtin();
  // Slot 3 becomes a heal that channels for good and needs no missing health.
  AbilityDef& grit = catalog.abilities[3];
  grit.cast = CastTime{CastTime::Channel{1e6f}};
  grit.requires_.clear();

  Arena a{Combat{std::move(catalog), {}, 1.0f, 10.0f}, {}, {}};
  for (int i = 0; i < units; ++i) {
    const uint64_t id = unit_id(i);
    const int group = i / 4;
    const int role = i % 4;
    a.combat.join(id, 0, role == 1 ? 1 : 0);
    PairWorld::Unit& u = a.world.units[id];
    u.feet = {static_cast<float>(group % 10) * 10.0f, 0.0f,
              static_cast<float>(group / 10) * 10.0f + static_cast<float>(role) * 2.0f};
    if (role == 0 || role == 1) {
      u.yaw = role == 1 ? std::numbers::pi_v<float> : 0.0f;
      u.target = unit_id(role == 1 ? i - 1 : i + 1);
      a.combat.set_attacking(id, true, a.events);
    } else if (role == 2) {
      a.combat.combatants[id].hp = 1.0f;
      (void)a.combat.cast(id, 3, std::nullopt, 0.0f, false, a.world, a.events);
    }
  }
  a.events.clear();
  return a;
}

// What the players would do: start attacking again once back.
void attack_again(Arena& a) {
  for (const Event& e : a.events) {
    if (const auto* up = e.as<Event::Up>()) {
      const std::optional<uint64_t> partner = a.world.units[up->unit].target;
      a.combat.set_attacking(up->unit, true, a.events);
      if (partner) a.combat.set_attacking(*partner, true, a.events);
    }
  }
}

void update(benchmark::State& state) {
  const int units = static_cast<int>(state.range(0));
  Arena a = arena(units);
  // Start the clock again every simulated hour, before float seconds grow too
  // coarse for steps of 1/60 s.
  constexpr int wrap = 60 * 3600;
  int step = 1;
  std::size_t events = 0;
  for (auto _ : state) {
    if (step == wrap) {
      state.PauseTiming();
      a = arena(units);
      step = 1;
      state.ResumeTiming();
    }
    a.events.clear();
    a.combat.update(static_cast<float>(step) * (1.0f / 60.0f), 1.0f / 60.0f, a.world, a.events);
    events += a.events.size();
    attack_again(a);
    ++step;
  }
  state.counters["events/step"] =
      benchmark::Counter(static_cast<double>(events), benchmark::Counter::kAvgIterations);
}
BENCHMARK(update)->Arg(20)->Arg(200)->Repetitions(9)->ReportAggregatesOnly();

// One accepted strike (instant damage to an enemy in front) per iteration,
// cycling through the fighters; the caster's cooldowns and the target's health
// are put back so every cast does the same work.
void cast(benchmark::State& state) {
  const int units = static_cast<int>(state.range(0));
  Arena a = arena(units);
  struct Pair {
    uint64_t caster, target;
    Combatant *c, *t;
  };
  std::vector<Pair> pairs;
  for (int i = 0; i < units; i += 4) {
    const uint64_t caster = unit_id(i);
    const uint64_t target = *a.world.units[caster].target;
    pairs.push_back({caster, target, &a.combat.combatants[caster], &a.combat.combatants[target]});
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const Pair& p = pairs[i];
    p.c->gcd_until = 0.0f;
    p.c->cooldowns[0] = 0.0f;
    p.c->channel.reset();
    p.t->hp = p.t->max_hp;
    a.events.clear();
    const CastResult r = a.combat.cast(p.caster, 0, p.target, 100.0f, false, a.world, a.events);
    if (!r) state.SkipWithError("cast refused");
    benchmark::DoNotOptimize(r);
    i = (i + 1) % pairs.size();
  }
}
BENCHMARK(cast)->Arg(20)->Arg(200)->Repetitions(9)->ReportAggregatesOnly();

}  // namespace
