#include "client/water/effects.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

namespace water_fx {

namespace {

constexpr float two_pi = 2.0f * std::numbers::pi_v<float>;

bool finite(glm::vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Cells along one side of the grid: the extent in cells, rounded half away
// from zero, a negative (or non-finite) extent counting as none, and at least
// two so the stencil always has a neighbour. The level's boxes are far below
// the upper bound, which only keeps the conversion defined.
std::uint32_t cells_along(float extent) {
  const float n = std::round(extent / RippleSim::cell);
  if (!(n >= 2.0f) || !std::isfinite(n)) return 2;
  return static_cast<std::uint32_t>(std::min(n, 8192.0f));
}

// A slope in [-1, 1] as a signed byte, saturating beyond the range. A NaN,
// which the simulation never makes, comes out of the clamp as -1, so even
// then the conversion below stays defined. Rounding is half away from zero,
// by hand: within +-127 the fraction is exact. No branch and no library
// call, since this runs twice per cell per frame.
inline std::int8_t slope_byte(float s) {
  const float q = std::max(-1.0f, std::min(s, 1.0f)) * 127.0f;
  int i = static_cast<int>(q);
  const float frac = q - static_cast<float>(i);
  i += static_cast<int>(frac >= 0.5f) - static_cast<int>(frac <= -0.5f);
  return static_cast<std::int8_t>(i);
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] RippleSim
// ---------------------------------------------------------------------------

RippleSim::RippleSim(const map::Water& water)
    : origin_(water.min.x, water.min.z),
      size_(water.max.x - water.min.x, water.max.z - water.min.z),
      nx_(cells_along(size_.x)),
      nz_(cells_along(size_.y)) {
  const std::size_t count = std::size_t{nx_} * nz_;
  heights_.assign(count, 0.0f);
  previous_.assign(count, 0.0f);
  slope_bytes_.assign(2 * count, 0);
}

bool RippleSim::covers(float x, float z) const {
  const float dx = x - origin_.x;
  const float dz = z - origin_.y;
  return dx >= 0.0f && dx <= size_.x && dz >= 0.0f && dz <= size_.y;
}

void RippleSim::push(float x, float z, float radius, float amount) {
  if (!std::isfinite(x) || !std::isfinite(z) || !std::isfinite(radius) || !std::isfinite(amount)) {
    return;
  }
  const float r = std::max(radius / cell, 1.0f);
  const float cx = (x - origin_.x) / cell;
  const float cz = (z - origin_.y) / cell;
  // The window is clipped to the grid in floating point before any index is
  // made, so a far-off point or a huge radius never overflows an integer.
  const double n = std::ceil(2.0 * r);
  const double ix = std::trunc(static_cast<double>(cx));
  const double jz = std::trunc(static_cast<double>(cz));
  const double i0 = std::max(ix - n, 0.0);
  const double i1 = std::min(ix + n, static_cast<double>(nx_) - 1.0);
  const double j0 = std::max(jz - n, 0.0);
  const double j1 = std::min(jz + n, static_cast<double>(nz_) - 1.0);
  if (!(i0 <= i1) || !(j0 <= j1)) return;

  const float inv_r2 = 1.0f / (r * r);
  for (auto j = static_cast<std::uint32_t>(j0); j <= static_cast<std::uint32_t>(j1); ++j) {
    const float dz = static_cast<float>(j) + 0.5f - cz;
    float* row = heights_.data() + std::size_t{j} * nx_;
    for (auto i = static_cast<std::uint32_t>(i0); i <= static_cast<std::uint32_t>(i1); ++i) {
      const float dx = static_cast<float>(i) + 0.5f - cx;
      const float d2 = dx * dx + dz * dz;
      row[i] += amount * std::exp(-2.0f * d2 * inv_r2);
    }
  }
}

void RippleSim::impact(float x, float z, float strength) {
  if (!std::isfinite(x) || !std::isfinite(z) || !std::isfinite(strength)) return;
  const float k = std::min(strength, 16.0f) * 0.006f;
  push(x, z, 0.3f, -k);
  if (sources_.size() < max_sources) sources_.push_back({x, z, k, 0.0f});
}

void RippleSim::step(float dt, float speed, float fade) {
  if (!std::isfinite(dt)) return;
  const float f = fade >= 0.05f ? fade : 0.05f;  // NaN lands here too
  const float l = std::exp(-2.0f * dt / f);
  const float m = std::exp(-dt / (3.0f * f));

  for (Source& s : sources_) {
    s.age += dt;
    push(s.x, s.z, 0.22f,
         std::cos(s.age * two_pi * 3.0f) * std::exp(-4.0f * s.age) * s.amplitude * dt * 18.0f);
  }
  std::erase_if(sources_, [](const Source& s) { return !(s.age < 1.0f); });

  const float wave = speed * dt / cell;
  float c2 = wave * wave;
  c2 = c2 < 0.45f ? c2 : 0.45f;  // also catches a speed that is not a number

  // The new field goes into `previous`: each of its cells is read exactly
  // once, as p, before being overwritten. Border cells stand in for their
  // missing neighbours.
  const std::uint32_t nx = nx_;
  for (std::uint32_t j = 0; j < nz_; ++j) {
    const std::size_t at = std::size_t{j} * nx;
    const float* __restrict row = heights_.data() + at;
    const float* __restrict up = j > 0 ? row - nx : row;
    const float* __restrict down = j + 1 < nz_ ? row + nx : row;
    float* __restrict o = previous_.data() + at;
    auto wave_at = [&](std::uint32_t i, float left, float right) {
      const float c = row[i];
      return m * (c + l * (c - o[i]) + c2 * (left + right + up[i] + down[i] - 4.0f * c));
    };
    const float first = wave_at(0, row[0], row[1]);
    const float last = wave_at(nx - 1, row[nx - 2], row[nx - 1]);
    for (std::uint32_t i = 1; i + 1 < nx; ++i) {
      const float c = row[i];
      o[i] = m * (c + l * (c - o[i]) + c2 * (row[i - 1] + row[i + 1] + up[i] + down[i] - 4.0f * c));
    }
    o[0] = first;
    o[nx - 1] = last;
  }
  heights_.swap(previous_);
}

std::span<const std::int8_t> RippleSim::slopes() {
  // The difference of the two neighbours over 2 * cell * 0.5 = 0.1 m, as a
  // product by 10 (a division per component costs more than the rest).
  constexpr float per_metre = 1.0f / (2.0f * cell * 0.5f);
  const std::uint32_t nx = nx_;
  for (std::uint32_t j = 0; j < nz_; ++j) {
    const float* __restrict row = heights_.data() + std::size_t{j} * nx;
    const float* __restrict up = j > 0 ? row - nx : row;
    const float* __restrict down = j + 1 < nz_ ? row + nx : row;
    std::int8_t* __restrict o = slope_bytes_.data() + 2 * std::size_t{j} * nx;
    for (std::size_t i = 1; i + 1 < nx; ++i) {
      o[2 * i] = slope_byte((row[i + 1] - row[i - 1]) * per_metre);
      o[2 * i + 1] = slope_byte((down[i] - up[i]) * per_metre);
    }
    for (std::uint32_t i : {0u, nx - 1}) {
      o[2 * i] = slope_byte((row[std::min(i + 1, nx - 1)] - row[i > 0 ? i - 1 : 0]) * per_metre);
      o[2 * i + 1] = slope_byte((down[i] - up[i]) * per_metre);
    }
  }
  return slope_bytes_;
}

// ---------------------------------------------------------------------------
// [SECTION] Splashes
// ---------------------------------------------------------------------------

float Splashes::draw() {
  std::uint32_t x = rng_ + 0x9E3779B9u;
  x |= 1u;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  rng_ = x;
  return static_cast<float>(x >> 8) * 0x1p-24f;
}

void Splashes::add(const Drop& drop) { drops_.push_back(drop); }

void Splashes::burst(glm::vec3 pos, float speed, float amount) {
  if (!(amount > 0.0f) || !std::isfinite(amount) || !std::isfinite(speed) || !finite(pos)) return;

  // The count is bounded while still a float: amount * 35 may not fit an int.
  const float wanted = std::round(std::min(std::max(speed - 2.5f, 0.0f) * 2.8f, 35.0f) * amount);
  const std::size_t room = max_drops - std::min(drops_.size(), max_drops);
  const auto n = static_cast<std::size_t>(
      std::min({wanted, static_cast<float>(max_burst_drops), static_cast<float>(room)}));
  if (n > 0) {
    const float a = std::sqrt(amount);
    const float up = std::min(0.18f * speed + 1.0f, 3.5f);
    const float out = 0.06f * speed + 0.4f;
    for (std::size_t k = 0; k < n; ++k) {
      const float theta = draw() * two_pi;
      const float h = out * (0.7f * draw() + 0.3f);
      const float v = a * up * (0.6f * draw() + 0.4f);
      const float rho = 0.3f * draw();
      const float size = 0.014f * draw() + 0.008f;
      const float c = std::cos(theta);
      const float s = std::sin(theta);
      add({{pos.x + rho * c, pos.y + 0.02f, pos.z + rho * s}, {h * c, v, h * s}, size, 2.0f, false});
    }
  }

  if (speed > 7.0f) {
    const float m = std::ceil(std::min(amount, 2.0f) * std::min(std::max(0.15f * speed, 1.0f), 3.0f));
    const std::size_t left = max_drops - std::min(drops_.size(), max_drops);
    const auto puffs = std::min(static_cast<std::size_t>(m), left);
    for (std::size_t k = 0; k < puffs; ++k) {
      const float theta = draw() * two_pi;
      const float rho = 0.4f * draw();
      const float size = (0.008f * speed + 0.06f) * draw() + 0.15f;
      const float lift = 0.3f * draw() + 0.1f;
      const float hs = 0.6f * draw() + 0.3f;
      const float vs = 0.08f * speed * draw() + 0.4f;
      const float life = 0.5f * draw() + 0.7f;
      const float c = std::cos(theta);
      const float s = std::sin(theta);
      add({{pos.x + rho * c, pos.y + lift, pos.z + rho * s}, {hs * c, vs, hs * s}, size, life, true});
    }
  }
}

void Splashes::kick(glm::vec3 pos, glm::vec3 vel) {
  if (!finite(pos) || !finite(vel) || drops_.size() >= max_drops) return;
  const float theta = draw() * two_pi;
  const float h = 0.6f * draw() + 0.3f;
  const float v = 1.5f * draw() + 1.0f;
  const float size = 0.012f * draw() + 0.006f;
  const float c = std::cos(theta);
  const float s = std::sin(theta);
  add({{pos.x + 0.3f * h * c, pos.y + 0.02f, pos.z + 0.3f * h * s},
       {h * c + 0.5f * vel.x, v + 0.5f * vel.y, h * s + 0.5f * vel.z},
       size,
       1.2f,
       false});
}

std::vector<glm::vec3> Splashes::update(float dt, const map::World& world) {
  std::vector<glm::vec3> landed;
  if (!std::isfinite(dt)) return landed;
  const float slow = std::exp(-4.0f * dt);
  // Each drop moves, and those still in the air are packed to the front in
  // their order (std::erase_if's predicate may not change what it is given).
  std::size_t kept = 0;
  for (Drop& d : drops_) {
    bool gone = false;
    if (d.mist) {
      d.vel *= slow;
      d.pos += d.vel * dt;
      d.size += 0.25f * dt;
      d.life -= dt;
      gone = !(d.life > 0.0f);
    } else {
      d.vel.y -= 15.0f * dt;
      d.pos += d.vel * dt;
      d.life -= dt;
      const std::optional<float> surface =
          d.vel.y < 0.0f ? world.water_surface(d.pos) : std::nullopt;
      if (surface && d.pos.y <= *surface) {
        landed.emplace_back(d.pos.x, *surface, d.pos.z);
        gone = true;
      } else {
        gone = !(d.life > 0.0f && d.pos.y > -5.0f);
      }
    }
    if (!gone) drops_[kept++] = d;
  }
  drops_.erase(drops_.begin() + static_cast<std::ptrdiff_t>(kept), drops_.end());
  return landed;
}

void Splashes::particles(std::vector<DropLook>& out) const {
  out.reserve(out.size() + drops_.size());
  for (const Drop& d : drops_) {
    if (d.mist) {
      out.push_back({d.pos, glm::vec3(0.0f), d.size, std::min(d.life / 0.6f, 1.0f) * 0.3f});
    } else {
      out.push_back({d.pos, d.vel, d.size, std::min(d.life / 0.3f, 1.0f) * 0.85f});
    }
  }
}

// ---------------------------------------------------------------------------
// [SECTION] WakeTrail
// ---------------------------------------------------------------------------

void WakeTrail::update(float x, float z, float speed, bool swimming, float now, float fade) {
  const float keep = 3.0f * (fade >= min_fade ? fade : min_fade);  // NaN takes the floor
  std::erase_if(points_, [&](const glm::vec4& p) { return !(now - p.z < keep); });

  if (!(speed >= 0.3f) || !swimming || !std::isfinite(x) || !std::isfinite(z)) return;
  const glm::vec4 here(x, z, now, speed);
  auto distance = [&](const glm::vec4& p) { return std::hypot(p.x - x, p.y - z); };

  if (!points_.empty() && distance(points_.front()) > 3.0f) points_.clear();
  if (points_.empty()) points_.push_back(here);
  points_.front() = here;
  if (points_.size() >= 2 && distance(points_[1]) < 0.25f) return;
  points_.insert(points_.begin() + 1, here);
  if (points_.size() > max_points) points_.pop_back();
}

}  // namespace water_fx
