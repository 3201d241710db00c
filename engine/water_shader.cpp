#include "engine/shaders.hpp"

namespace engine::shaders {

// The water volumes as a plain tinted surface: the top face seen from above
// and the underside seen from below, showing the scene behind through the
// water's depth. No waves yet.
const char* const fs_water = R"(
in vec3 v_world;
in vec3 v_normal;
in vec4 v_color;
out vec4 frag;

float view_depth(float z) { return g.foam.w / max(z, 1e-7); }

void main() {
  vec3 face = normalize(v_normal);
  vec3 to_eye = g.eye.xyz - v_world;
  float dist = length(to_eye);
  vec3 v = to_eye / dist;
  if (abs(face.y) < 0.5 || dot(face, v) <= 0.0) discard;
  ivec2 pixel = ivec2(gl_FragCoord.xy);
  vec3 behind = texelFetch(scene_color, pixel, 0).rgb;
  float zs = texelFetch(scene_depth, pixel, 0).r;
  vec3 colour;
  if (face.y < 0.0) {
    colour = mix(g.scatter.rgb * 0.7, behind, 0.6);
  } else {
    float here = view_depth(gl_FragCoord.z);
    float path = zs > 0.0 ? max(dist * view_depth(zs) / here - dist, 0.0) : 50.0;
    colour = through_water(behind, path, 0.0);
    float fresnel = min(0.02 + 0.98 * pow(1.0 - clamp(v.y, 0.0, 1.0), 5.0), 0.8);
    colour = mix(colour, sky_color(v.y), fresnel);
  }
  frag = vec4(apply_fog(colour, v_world), 1.0);
}
)";

}  // namespace engine::shaders
