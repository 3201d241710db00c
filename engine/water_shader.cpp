#include "engine/shaders.hpp"

namespace engine::shaders {

// The water surface: only the top face seen from above and the underside seen
// from below are drawn. From above, the scene behind bent by the waves and
// tinted by the water's depth, a sky reflection, a sun glint, a foam line
// where solids meet the surface and white water behind a swimmer; from below,
// the bright window onto the world above and the mirror of the water outside
// it. The slope comes from five broad swells, two drifting layers of the
// ripple map, slowly drifting gust patches, the client's simulated ripples and
// a wake along the swimmer's trail.
//
// [SECTION] helpers: a smoothstep for any edges, noise, depths
// [SECTION] wake along the trail
// [SECTION] the surface slope
// [SECTION] fs_water
const char* const fs_water = R"(
in vec3 v_world;
in vec3 v_normal;
in vec4 v_color;
out vec4 frag;

// --- helpers ---------------------------------------------------------------

// GLSL leaves smoothstep undefined when the edges are equal or reversed; the
// wake's edges shrink to nothing right at the body, where this is a step.
float edge_step(float e0, float e1, float x) {
  return e1 > e0 ? smoothstep(e0, e1, x) : step(e0, x);
}

float hash(vec2 p) {
  vec2 q = fract(p * vec2(123.34, 456.21));
  q += dot(q, q + 45.32);
  return fract(q.x * q.y);
}

float vnoise(vec2 p) {
  vec2 i = floor(p);
  vec2 f = fract(p);
  vec2 u = f * f * (3.0 - 2.0 * f);
  float a = mix(hash(i), hash(i + vec2(1.0, 0.0)), u.x);
  float b = mix(hash(i + vec2(0.0, 1.0)), hash(i + vec2(1.0, 1.0)), u.x);
  return mix(a, b, u.y);
}

// Distance along the view axis of a reversed depth value.
float view_depth(float z) { return g.foam.w / max(z, 1e-7); }

float scene_depth_at(vec2 uv, vec2 size) {
  return texelFetch(scene_depth, ivec2(clamp(uv, 0.0, 0.999) * size), 0).r;
}

// The client's simulated swim ripples: steep enough to read, never steeper
// than 0.3, so a ring never turns into a mirror.
vec2 field_slope(vec2 xz) {
  if (g.field.z <= 0.0 || g.field.w <= 0.0) return vec2(0.0);
  vec2 uv = (xz - g.field.xy) / g.field.zw;
  vec2 d = textureLod(ripple_field, uv, 0.0).rg * 0.5 * g.detail.z;
  float m = length(d);
  return d * min(1.0, 0.3 / max(m, 0.0001));
}

// --- wake --------------------------------------------------------------------

// The wake's height (m) at distance s behind the body along its path and d
// to the side, for a mover at `speed` m/s: a bow bulge ahead, two arms about
// 19.5 degrees either side with short angled waves, and transverse waves
// across the inside of the V.
float wake_shape(float s, float d, float speed) {
  if (s < 0.0) return 0.05 * exp(-(s * s + d * d) / 0.05);
  float len = clamp(0.16 * speed, 0.35, 0.9);
  float k = 6.2832 / len;
  float arm_w = 0.14 + 0.08 * s;
  float a = (d - 0.354 * s) / arm_w;
  float arm = exp(-a * a);
  float divergent = sin(k * (0.55 * s + 0.83 * d)) * arm;
  float inside = 1.0 - edge_step(0.28 * s, 0.38 * s, d);
  float transverse = sin(k * 0.8 * s) * inside * 0.35 * smoothstep(0.0, 1.0, s);
  float start = smoothstep(0.0, 0.4, s);
  return 0.08 * (divergent + transverse) * start / (1.0 + 0.2 * s);
}

// The wake's slope (xy) and churn (z, 0 to 1: broken water right behind the
// body) at a point of the surface.
vec3 wake_at(vec2 p) {
  int n = int(g.wake.x);
  if (n < 2 || g.wake.y <= 0.0) return vec3(0.0);
  if (distance(p, g.trail[0].xy) > g.wake.z + 1.5) return vec3(0.0);

  // The nearest point on the path, measured from the body backwards.
  float best = 1e9;
  float s = 0.0, d = 0.0, born = 0.0, speed = 0.0, walked = 0.0;
  vec2 along = vec2(0.0, 1.0), aside = vec2(1.0, 0.0);
  for (int i = 0; i < n - 1; ++i) {
    vec4 a = g.trail[i];
    vec4 b = g.trail[i + 1];
    vec2 ab = b.xy - a.xy;
    float l = length(ab);
    if (l < 0.0001) continue;
    float t = dot(p - a.xy, ab) / (l * l);
    // Ahead of the body the newest segment runs on (t < 0): the bow wave.
    t = i == 0 ? min(t, 1.0) : clamp(t, 0.0, 1.0);
    vec2 off = p - (a.xy + ab * t);
    float dist = length(off);
    if (dist < best) {
      best = dist;
      s = walked + t * l;
      d = dist;
      along = ab / l;
      aside = dist > 0.0001 ? off / dist : vec2(-along.y, along.x);
      float tc = clamp(t, 0.0, 1.0);
      born = mix(a.z, b.z, tc);
      speed = mix(a.w, b.w, tc);
    }
    walked += l;
  }
  if (s > g.wake.z || speed < 0.3) return vec3(0.0);

  float age = max(g.waves.w - born, 0.0);
  float amp = g.wake.y * min(speed / 4.5, 1.5) * exp(-age / g.wake.w) *
              (1.0 - smoothstep(0.7 * g.wake.z, g.wake.z, s));
  const float e = 0.03;
  float h = wake_shape(s, d, speed);
  float dh_ds = (wake_shape(s + e, d, speed) - h) / e;
  float dh_dd = (wake_shape(s, d + e, speed) - h) / e;
  vec2 slope = (along * dh_ds + aside * dh_dd) * amp;
  float churn = amp * (1.0 - smoothstep(0.12, 0.32, d)) * (1.0 - smoothstep(0.3, 1.4, s)) * step(0.0, s);
  return vec3(slope, clamp(churn, 0.0, 1.0));
}

// --- the surface slope ---------------------------------------------------------

// Calm and choppy patches that drift slowly.
float gusts(vec2 xz) {
  float t = g.waves.w;
  vec2 p = vec2(0.8 * xz.x + 0.6 * xz.y, -0.6 * xz.x + 0.8 * xz.y);
  float m = vnoise(p / 17.0 + vec2(0.031, 0.017) * t) * 0.65 +
            vnoise(p / 6.3 - vec2(0.023, -0.041) * t) * 0.35;
  return mix(1.0, 0.25 + 1.5 * m * m, g.detail.y);
}

// The ripple map at one scale, turned by `a` radians and drifting, as a slope
// in world axes.
vec2 ripple_layer(vec2 xz, float tile, float a, vec2 drift) {
  float c = cos(a), s = sin(a);
  vec2 p = vec2(c * xz.x - s * xz.y, s * xz.x + c * xz.y);
  vec2 d = texture(ripple_map, p / tile + drift * g.waves.w).rg;
  return vec2(c * d.x + s * d.y, -s * d.x + c * d.y);
}

// Slope (xy), roughness (z: above 1 where the water is choppy) and churn (w).
// `footprint` is about how wide one pixel is on the water, m.
vec4 water_slope(vec2 xz, float footprint) {
  float t = g.waves.w * g.waves.z;
  vec2 warp = vec2(vnoise(0.23 * xz), vnoise(0.23 * xz + 7.1)) * 1.4;

  // Five swells of golden-ratio sizes under deep-water dispersion; those
  // smaller than a pixel fade out instead of shimmering.
  const float dirs[5] = float[5](0.45, 0.9, 0.2, 2.35, 0.7);
  const float offsets[5] = float[5](0.0, 2.1, 4.4, 1.3, 5.6);
  vec2 big = vec2(0.0);
  float len = 2.8 * g.waves.y;
  for (int i = 0; i < 5; ++i) {
    vec2 dir = vec2(cos(dirs[i]), sin(dirs[i]));
    float k = 6.2832 / len;
    float phase = k * dot(dir, xz + warp) - sqrt(9.8 * k) * t + offsets[i];
    float fade = 1.0 - smoothstep(0.12 * len, 0.35 * len, footprint);
    big += dir * cos(phase) * fade;
    len *= 0.618;
  }

  float speed = g.waves.z;
  vec2 fine = ripple_layer(xz, 3.3 * g.waves.y, 0.3, vec2(0.021, 0.013) * speed) * 0.6 +
              ripple_layer(xz, 1.27 * g.waves.y, 2.1, vec2(-0.017, 0.029) * speed) * 0.4;
  float gust = gusts(xz);
  vec3 wake = wake_at(xz);
  // Small, steep, broken ripples right behind the body.
  vec2 churn = ripple_layer(xz, 0.45, 1.1, vec2(0.31, -0.23)) * wake.z * 1.8;

  vec2 slope = (big * g.waves.x * 0.05 + fine * g.detail.x * g.waves.x * 0.9) * gust + field_slope(xz) +
               wake.xy + churn;
  // Disturbed water counts as choppy and catches the sun.
  float rough = max(gust, 1.0 + min(length(wake.xy) * 12.0 + wake.z * 2.0, 1.0));
  return vec4(slope, rough, wake.z);
}

// --- fs_water ------------------------------------------------------------------

void main() {
  vec3 w = v_world;
  vec3 face = normalize(v_normal);
  vec3 to_eye = g.eye.xyz - w;
  float dist = length(to_eye);
  vec3 v = to_eye / dist;
  if (abs(face.y) < 0.5 || dot(face, v) <= 0.0) discard;

  vec2 size = vec2(textureSize(scene_depth, 0));
  vec2 uv = gl_FragCoord.xy / size;
  float footprint = dist * 1.2 / size.y / max(abs(v.y), 0.08);

  vec4 ws = water_slope(w.xz, footprint);
  vec2 slope = ws.xy;
  float rough = ws.z;
  float churn = ws.w;
  vec3 n = normalize(vec3(-slope.x, 1.0, -slope.y));
  vec3 sun = normalize(g.sun.xyz);
  float here = view_depth(gl_FragCoord.z);
  float near_fade = smoothstep(0.3, 2.0, dist);

  // The water straight behind this pixel: how far the scene point lies below
  // the surface, and how much water the view crosses to reach it.
  float z0 = texelFetch(scene_depth, ivec2(gl_FragCoord.xy), 0).r;
  float under = 1000.0;
  float path0 = 50.0;
  if (z0 > 0.0) {
    float d0 = dist * view_depth(z0) / here;
    under = w.y - (g.eye.y - v.y * d0);
    path0 = max(d0 - dist, 0.0);
  }

  // Refraction: thin water bends the view little; a bent sample that lands on
  // something in front of the water is not taken, so nothing sticking out of
  // the water smears into it.
  float bend = face.y < 0.0 ? 1.0 : clamp(path0 / 2.0, 0.0, 1.0);
  vec2 off = slope * g.scatter.w * 0.035 * bend / (1.0 + dist * 0.08);
  float probe = scene_depth_at(uv + off, size);
  if ((probe == 0.0 && face.y > 0.0) || view_depth(probe) < here) off = vec2(0.0);
  vec2 suv = clamp(uv + off, 0.0, 0.999);
  float zs = scene_depth_at(suv, size);
  vec3 behind = textureLod(scene_color, suv, 0.0).rgb;

  if (face.y < 0.0) {
    // From below: light from above leaves the water only within the critical
    // angle; outside it the surface mirrors the darker water below.
    vec3 nd = -normalize(vec3(-slope.x * 0.5, 1.0, -slope.y * 0.5));
    float cos_i = clamp(dot(v, nd), 0.0, 1.0);
    float sin_t = 1.333 * sqrt(1.0 - cos_i * cos_i);
    float window = 1.0 - smoothstep(0.85, 1.0, sin_t);
    vec3 outside = behind;
    if (zs == 0.0) outside = sky_color(1.0) * 1.2 + vec3(pow(max(dot(-v, sun), 0.0), 60.0) * 2.0 * g.foam.z);
    vec3 colour = mix(g.scatter.rgb * 0.7, outside, window);
    frag = vec4(apply_fog(colour, w), 1.0);
    return;
  }

  // Depth tint.
  float path = zs > 0.0 ? max(dist * view_depth(zs) / here - dist, 0.0) : 50.0;
  vec3 colour = through_water(behind, path, 0.0);

  // Sky reflection.
  float cos_v = clamp(dot(n, v), 0.0, 1.0);
  float fresnel = min(0.02 + 0.98 * pow(1.0 - cos_v, 5.0), 0.8);
  vec3 r = reflect(-v, n);
  colour = mix(colour, sky_color(r.y), fresnel);

  // Sun glints, only where the water is choppy.
  float rs = max(dot(r, sun), 0.0);
  float sparkle = smoothstep(0.9, 1.6, rough);
  float spec = min(pow(rs, 1200.0) * 1.2 * sparkle + pow(rs, 60.0) * 0.05, 0.3) * g.foam.z *
               smoothstep(1.0, 4.0, dist);
  colour += vec3(spec);

  // Foam where something solid meets the surface: mostly a continuous line
  // with irregular, slowly shifting gaps.
  float edge = (1.0 - smoothstep(0.0, g.foam.x, under)) * step(0.0, under);
  float t = g.waves.w * g.waves.z;
  vec2 q = vec2(0.6 * w.x + 0.8 * w.z, -0.8 * w.x + 0.6 * w.z);
  float breakup = vnoise(1.7 * q + vec2(0.11, -0.07) * t) * 0.7 + vnoise(4.3 * q - vec2(0.2, 0.05) * t) * 0.3;
  float foam = edge * smoothstep(0.3, 0.45, breakup) * g.foam.y * near_fade;

  // White water behind a moving body.
  float froth = vnoise(6.1 * q + vec2(0.9, 0.4) * t) * 0.6 + vnoise(15.0 * q - vec2(1.3 * t, 0.0)) * 0.4;
  foam = max(foam, churn * smoothstep(0.55, 0.75, froth) * 0.8 * near_fade);

  colour = mix(colour, vec3(0.85, 0.9, 0.92), foam);
  frag = vec4(apply_fog(colour, w), 1.0);
}
)";

}  // namespace engine::shaders
