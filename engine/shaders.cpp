/*
 * Holds the GLSL text for drawing boxes, outlines, spray and ground rings and for copying the
 * scene colour, as pieces that are joined before compiling. The vertex stages that place things in
 * the world share the view-projection in the Globals block, and solids and spray also pass their
 * colour through its fog. Spray, rings and the copy derive their corners from gl_VertexID, so no
 * corner buffer is needed: six vertices make a quad and three make the copy's triangle. Spray and
 * rings output colour already multiplied by alpha, which calls for blending with factors one and
 * one minus source alpha.
 */
#include "engine/shaders.hpp"

// [SECTION] prelude: Globals and the shared functions
// [SECTION] boxes: solids and outlines
// [SECTION] scene copy
// [SECTION] spray particles
// [SECTION] ground rings

namespace engine::shaders {

// This piece must come first in the joined text, since GLSL allows only comments and white space
// before #version. The block follows std140, so the uploaded bytes must match it field for field:
// the matrix takes 64 bytes and the nine vectors after it 144, which puts trail at offset 208 and
// the end at 720. The trail length equals max_trail in the renderer. In through_water a distance
// of 0 leaves the colour alone and a long one tends to the scatter colour. In air the fog tends to
// the horizon colour instead, about 33% of the way at 100 m.
const char* const prelude = R"(#version 330 core
layout(std140) uniform Globals {
  mat4 view_proj;
  vec4 eye;      // w: 1 under water
  vec4 sun;
  vec4 absorb;   // w: extra absorption seen from under water
  vec4 scatter;  // w: refraction strength
  vec4 waves;    // strength, size, speed, time
  vec4 foam;     // width, strength, sun specular, near plane
  vec4 detail;   // fine ripples, gusts, simulated ripples
  vec4 field;    // ripple field min x, min z, size x, size z
  vec4 wake;     // points used, strength, length, fade
  vec4 trail[32];
} g;

vec3 sky_color(float up) {
  vec3 horizon = pow(vec3(0.62, 0.74, 0.86), vec3(2.2));
  vec3 zenith = pow(vec3(0.36, 0.55, 0.80), vec3(2.2));
  return mix(horizon, zenith, sqrt(clamp(up, 0.0, 1.0)));
}

// Beer-Lambert per channel, the water's own colour filling in what was lost.
vec3 through_water(vec3 c, float dist, float extra) {
  vec3 t = exp(-(g.absorb.rgb + vec3(extra)) * dist);
  return c * t + g.scatter.rgb * (vec3(1.0) - t);
}

vec3 apply_fog(vec3 c, vec3 p) {
  float dist = length(p - g.eye.xyz);
  if (g.eye.w > 0.5) return through_water(c, dist, g.absorb.w);
  return mix(c, sky_color(0.0), 1.0 - exp(-dist * 0.004));
}
)";

// GLSL 3.30 has no binding qualifier for samplers, so the texture units have to be set from the
// program after linking. A program that leaves one of these samplers unused may report no location
// for it.
const char* const scene_inputs = R"(
uniform sampler2D scene_depth;
uniform sampler2D scene_color;
uniform sampler2D ripple_map;
uniform sampler2D ripple_field;
)";

// ---------------------------------------------------------------------------
// [SECTION] boxes: solids and outlines

const char* const vs_box = R"(
layout(location = 0) in vec3 pos;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec4 m0;
layout(location = 3) in vec4 m1;
layout(location = 4) in vec4 m2;
layout(location = 5) in vec4 m3;
layout(location = 6) in vec4 color;
out vec3 v_world;
out vec3 v_normal;
out vec4 v_color;

void main() {
  mat4 model = mat4(m0, m1, m2, m3);
  vec4 world = model * vec4(pos, 1.0);
  gl_Position = g.view_proj * world;
  v_world = world.xyz;
  // Scaled boxes keep their face normals axis-aligned, so no inverse-transpose.
  v_normal = normalize((model * vec4(normal, 0.0)).xyz);
  v_color = color;
}
)";

// The grid is laid in world space on the plane the face looks along most, so lines run on unbroken
// from one box to its neighbour. In grid, abs(fract(q - 0.5) - 0.5) is the distance to the nearest
// whole number, and dividing by fwidth turns it into pixels: at q = 2.98 with 0.05 per pixel it is
// 0.4 pixels, a line strength of 0.6. Taking the larger of the 1 m and 10 m grids keeps shared
// lines from adding up. Light ranges from 0.18 on an unlit underside to 1.43 on a top face under
// an overhead sun.
const char* const fs_solid = R"(
in vec3 v_world;
in vec3 v_normal;
in vec4 v_color;
out vec4 frag;

// About one pixel of line (plus `width` pixels) on every multiple of `size`,
// the same on screen at any distance.
float grid(vec2 p, float size, float width) {
  vec2 q = p / size;
  vec2 d = abs(fract(q - 0.5) - 0.5) / fwidth(q);
  return 1.0 - clamp(min(d.x, d.y) - width, 0.0, 1.0);
}

void main() {
  vec3 n = normalize(v_normal);
  vec2 plane = v_world.xz;
  if (abs(n.x) > abs(n.y) && abs(n.x) > abs(n.z)) {
    plane = v_world.zy;
  } else if (abs(n.z) > abs(n.y)) {
    plane = v_world.xy;
  }
  float lines = max(grid(plane, 1.0, 0.0) * 0.35, grid(plane, 10.0, 0.5) * 0.7) * v_color.a;
  vec3 albedo = pow(v_color.rgb, vec3(2.2));
  vec3 base = mix(albedo, albedo * 0.45, lines);
  vec3 sun = normalize(g.sun.xyz);
  float diffuse = max(dot(n, sun), 0.0);
  float sky = 0.5 + 0.5 * n.y;
  vec3 colour = base * (0.18 + 0.30 * sky + 0.95 * diffuse);
  frag = vec4(apply_fog(colour, v_world), 1.0);
}
)";

// Outline boxes are drawn a little larger than their object with front faces
// culled, so only their inner faces show, as a rim around the object.
const char* const fs_outline = R"(
in vec3 v_world;
in vec3 v_normal;
in vec4 v_color;
out vec4 frag;

void main() { frag = vec4(pow(v_color.rgb, vec3(2.2)), 1.0); }
)";

// ---------------------------------------------------------------------------
// [SECTION] scene copy

// One triangle, (-1, -1), (3, -1), (-1, 3), covers the screen.
const char* const vs_blit = R"(
void main() {
  int i = gl_VertexID;
  float u = float((i << 1) & 2);
  float v = float(i & 2);
  gl_Position = vec4(2.0 * u - 1.0, 2.0 * v - 1.0, 0.0, 1.0);
}
)";

// Reads the texel with the pixel's own index, unfiltered and unscaled, so the source must cover
// the same pixels as the target; fetching outside it is undefined. The centre of the first pixel,
// 0.5, truncates to index 0.
const char* const fs_blit = R"(
out vec4 frag;
void main() { frag = texelFetch(scene_color, ivec2(gl_FragCoord.xy), 0); }
)";

// ---------------------------------------------------------------------------
// [SECTION] spray particles

const char* const vs_particle = R"(
layout(location = 0) in vec4 pos_size;
layout(location = 1) in vec4 vel_alpha;
out vec2 v_uv;
out vec3 v_world;
out float v_alpha;
out float v_size;

const vec2 corners[6] = vec2[6](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(1.0, 1.0),
                                vec2(-1.0, -1.0), vec2(1.0, 1.0), vec2(-1.0, 1.0));

void main() {
  vec2 c = corners[gl_VertexID % 6];
  vec3 p = pos_size.xyz;
  float size = pos_size.w;
  vec3 to_eye = normalize(g.eye.xyz - p);
  vec3 vel = vel_alpha.xyz;
  // Only the motion across the line of sight stretches the drop.
  vec3 across = vel - to_eye * dot(vel, to_eye);
  float speed = length(across);
  vec3 up = normalize(cross(to_eye, vec3(1.0, 0.0, 0.0)) + vec3(0.0, 0.0001, 0.0));
  float stretch = 1.0;
  if (speed > 0.05) {
    up = across / speed;
    stretch = 1.0 + min(speed * 0.025 / max(size, 0.005), 2.5);
  }
  vec3 right = normalize(cross(up, to_eye));
  vec3 world = p + right * c.x * size + up * c.y * size * stretch;
  gl_Position = g.view_proj * vec4(world, 1.0);
  v_uv = c;
  v_world = world;
  v_alpha = vel_alpha.w;
  v_size = size;
}
)";

// The size picks the look: up to 0.15 m is a crisp drop, from 0.4 m a soft puff, and 0.275 m an
// even mix of both. The distance d is measured in corner units, so a stretched quad shows an
// ellipse. Fog has to be applied before the multiplication by alpha, or its colour would be added
// at full strength even where the drop is nearly transparent.
const char* const fs_particle = R"(
in vec2 v_uv;
in vec3 v_world;
in float v_alpha;
in float v_size;
out vec4 frag;

void main() {
  float d = length(v_uv);
  if (d >= 1.0) discard;
  float mist = smoothstep(0.15, 0.4, v_size);  // big puffs are mist
  float drop = 1.0 - smoothstep(0.55, 1.0, d);
  float soft = (1.0 - smoothstep(0.0, 1.0, d)) * 0.7;
  float shape = mix(drop, soft, mist);
  float lit = 0.8 + 0.2 * max(dot(normalize(vec3(v_uv, 0.6)), normalize(g.sun.xyz)), 0.0);
  float core = 1.0 - smoothstep(0.0, 0.6, d);
  vec3 base = mix(vec3(0.62, 0.78, 0.86), vec3(0.97, 0.99, 1.0), max(core * (1.0 - mist), mist * 0.8));
  vec3 colour = apply_fog(base * lit, v_world);
  float a = shape * v_alpha;
  frag = vec4(colour * a, a);
}
)";

// ---------------------------------------------------------------------------
// [SECTION] ground rings

const char* const vs_ring = R"(
layout(location = 0) in vec4 centre_radius;
layout(location = 1) in vec4 color_alpha;
out vec2 v_uv;
out vec4 v_color;
out float v_radius;

const vec2 corners[6] = vec2[6](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(1.0, 1.0),
                                vec2(-1.0, -1.0), vec2(1.0, 1.0), vec2(-1.0, 1.0));

void main() {
  vec2 c = corners[gl_VertexID % 6] * 1.1;
  float radius = centre_radius.w;
  // 3 cm above the centre, so the ring does not flicker into the ground.
  vec3 world = centre_radius.xyz + vec3(c.x * radius, 0.03, c.y * radius);
  gl_Position = g.view_proj * vec4(world, 1.0);
  v_uv = c;
  v_color = color_alpha;
  v_radius = radius;
}
)";

// Here d = 1 is the ring's radius, and the quad reaches 1.1 to leave room for the smoothed outer
// edge. With a radius of 1.5 m half_width is 0.03, so the rim is centred on 0.97 and runs from
// 0.94 to 1, which is 9 cm. The floor on aa keeps the two smoothstep edges apart, as equal edges
// are undefined. On the rim line and fill add up to 1.04, hence the clamp.
const char* const fs_ring = R"(
in vec2 v_uv;
in vec4 v_color;
in float v_radius;
out vec4 frag;

void main() {
  float d = length(v_uv);
  float aa = max(fwidth(d), 0.0001);
  float half_width = 0.045 / v_radius;  // a 9 cm rim at any radius
  float line = 1.0 - smoothstep(half_width - aa, half_width + aa, abs(d - (1.0 - half_width)));
  float inside = 1.0 - smoothstep(1.0 - aa, 1.0 + aa, d);
  float a = clamp(line * 0.9 + inside * 0.14, 0.0, 1.0) * v_color.a;
  if (a <= 0.002) discard;
  frag = vec4(v_color.rgb * a, a);
}
)";

}  // namespace engine::shaders
