// The key light's shadow map as the receiving stages read it: R x R depths (rows from the top of
// the light's view) in a storage buffer, compared by hand four texels at a time as a filtering
// comparison sampler would, then averaged over a 3 x 3 grid or the first taps of a Poisson disc.
// The including stage declares the scene rows S first.
layout(std430, set = 0, binding = 2) readonly buffer ShadowDepth { float shadow_depth[]; };

const vec2 SHADOW_POISSON[25] = vec2[](
    vec2(-0.6134, 0.6175), vec2(0.1700, -0.0403), vec2(-0.2994, 0.7919), vec2(0.6457, 0.4932),
    vec2(-0.6518, -0.7179), vec2(0.4210, 0.0271), vec2(-0.8172, -0.2711), vec2(-0.7054, 0.1966),
    vec2(0.9771, -0.1086), vec2(0.0633, 0.1424), vec2(0.2035, 0.6970), vec2(-0.6675, 0.3261),
    vec2(-0.0984, -0.2958), vec2(-0.8859, 0.2154), vec2(0.5666, 0.6052), vec2(0.0398, -0.3961),
    vec2(0.7519, 0.4534), vec2(0.0787, -0.7153), vec2(-0.0758, -0.5293), vec2(0.7245, -0.5808),
    vec2(0.2229, -0.2151), vec2(-0.4670, -0.4054), vec2(-0.2483, -0.8148), vec2(0.3544, -0.8876),
    vec2(0.1758, 0.3824));

// Light-space x and y in [-1, 1] across the map, and depth in [0, 1] across its span.
vec3 shadow_coords(vec3 p) {
  return vec3((dot(p, S.shadow_right.xyz) - S.shadow_right.w) * S.shadow_params.x,
              (dot(p, S.shadow_up.xyz) - S.shadow_up.w) * S.shadow_params.y,
              (dot(p, S.shadow_forward.xyz) - S.shadow_forward.w) * S.shadow_params.z);
}

float shadow_lit(ivec2 q, int r, float reference) {
  q = clamp(q, ivec2(0), ivec2(r - 1));
  return shadow_depth[q.y * r + q.x] >= reference ? 1.0 : 0.0;
}

float shadow_tap(vec2 uv, float reference) {
  int r = max(int(S.shadow_quality.z), 1);
  vec2 p = uv * float(r) - 0.5;
  ivec2 i = ivec2(floor(p));
  vec2 f = p - vec2(i);
  float top = mix(shadow_lit(i, r, reference), shadow_lit(i + ivec2(1, 0), r, reference), f.x);
  float bottom = mix(shadow_lit(i + ivec2(0, 1), r, reference), shadow_lit(i + ivec2(1, 1), r, reference), f.x);
  return mix(top, bottom, f.y);
}

// 1 where the key light reaches p (a receiver with normal n), 0 in full shadow. Points on or past
// the map's border count as lit.
float shadow_visibility(vec3 p, vec3 n, vec3 L, bool receiver) {
  if (S.shadow_filter.x < 0.5 || !receiver) return 1.0;
  vec3 c = shadow_coords(p);
  vec3 t = vec3(c.x * 0.5 + 0.5, 0.5 - c.y * 0.5, c.z);
  if (any(lessThanEqual(t, vec3(0.0))) || any(greaterThanEqual(t, vec3(1.0)))) return 1.0;
  float reference = c.z - S.shadow_filter.z - (1.0 - max(dot(n, L), 0.0)) * S.shadow_filter.w;
  vec2 step = vec2(S.shadow_params.w * S.shadow_quality.y);
  int taps = int(clamp(S.shadow_quality.x, 1.0, 25.0));
  float sum = 0.0;
  if (taps <= 9) {
    for (int y = -1; y <= 1; ++y)
      for (int x = -1; x <= 1; ++x) sum += shadow_tap(t.xy + vec2(x, y) * step, reference);
    return sum / 9.0;
  }
  for (int k = 0; k < taps; ++k) sum += shadow_tap(t.xy + SHADOW_POISSON[k] * step, reference);
  return sum / float(taps);
}
