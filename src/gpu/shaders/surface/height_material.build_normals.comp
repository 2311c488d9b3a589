#version 450
// Normals of the structured height field, with its height and gradient length; crystal facets
// tilt each Voronoi plate by its hashes and bevel its edges.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "pixel.glsl"
#include "height_material.glsl"

vec4 crystal_normal(ivec2 at) {
  float scale = max(p.feature_scale_px, 2.0);
  vec2 q = (vec2(at) + 0.5) / scale;
  vec2 home = floor(q);
  float jitter = clamp(p.center_y, 0.0, 1.0);
  float d1 = 1e30, d2 = 1e30;
  vec2 nearest = vec2(0.0), second = vec2(0.0), nearest_cell = vec2(0.0);
  for (int j = -1; j <= 1; ++j)
    for (int i = -1; i <= 1; ++i) {
      vec2 cell = home + vec2(float(i), float(j));
      vec2 h = vec2(eq_hash21(cell + vec2(0.017 * p.seed, 13.7)), eq_hash21(cell + vec2(37.1, 0.021 * p.seed)));
      vec2 point = cell + 0.5 + (h - 0.5) * jitter;
      vec2 e = q - point;
      float d = dot(e, e);
      if (d < d1) {
        d2 = d1, second = nearest;
        d1 = d, nearest = point, nearest_cell = cell;
      } else if (d < d2) {
        d2 = d, second = point;
      }
    }
  vec2 across = second - nearest;
  float span = max(length(across), 0.000001);
  float edge = max((d2 - d1) / (2.0 * span), 0.0) * scale;
  float w = max(p.center_x, 0.0);
  float bevel = w > 0.0001 ? 1.0 - smoothstep(max(w - 0.5, 0.0), w + 0.5, edge) : 0.0;
  vec2 plate = vec2(eq_hash21(nearest_cell + vec2(0.019 * p.seed, 71.3)),
                    eq_hash21(nearest_cell + vec2(19.1, 0.023 * p.seed))) - 0.5;
  float base = hm_base(at);
  vec2 differences = vec2(hm_base(at + ivec2(1, 0)) - hm_base(at - ivec2(1, 0)),
                          hm_base(at + ivec2(0, 1)) - hm_base(at - ivec2(0, 1)));
  vec2 slope = (plate * p.normal_strength * 0.8 + across / span * bevel * 0.65) * p.perturbation * base -
               differences * p.normal_strength;
  return vec4(slope, base * (0.5 + 0.12 * plate.x), length(slope));
}

void main() {
  uvec2 g = gl_GlobalInvocationID.xy;
  if (g.x >= p.width || g.y >= p.height) return;
  ivec2 at = ivec2(g);
  if (p.kind == 8u && p.perturbation > 0.000001) {
    normal_values[hm_index(at)] = crystal_normal(at);
    return;
  }
  float c = hm_height(at);
  vec2 d = vec2(hm_height(at + ivec2(1, 0)) - hm_height(at - ivec2(1, 0)),
                hm_height(at + ivec2(0, 1)) - hm_height(at - ivec2(0, 1)));
  vec3 n = normalize(vec3(-d * p.normal_strength, 1.0));
  normal_values[hm_index(at)] = vec4(n.xy, c, length(d));
}
