// The material entry's kernels: plastic wrap (id 41) and cracked ice (id 46), whose height fields
// are computed for a tile with a halo in workgroup memory before the pixels read them.

const int kTile = 22;  // 16 x 16 pixels and a 3-pixel halo
shared vec3 pw_tile[kTile * kTile];

void fill_plastic_wrap_tile(ivec2 origin) {
  for (uint t = gl_LocalInvocationIndex; t < uint(kTile * kTile); t += 256u) {
    ivec2 q = origin + ivec2(int(t) % kTile, int(t) / kTile);
    pw_tile[t] = pw_height_field(float(q.x) + 0.5, float(q.y) + 0.5);
  }
}

float pw_tile_height(vec2 at) {
  at = clamp(at, vec2(0.0), vec2(float(kTile - 1)));
  vec2 f0 = floor(at), t = at - f0;
  int x0 = int(f0.x), y0 = int(f0.y), x1 = min(x0 + 1, kTile - 1), y1 = min(y0 + 1, kTile - 1);
  float top = mix(pw_tile[y0 * kTile + x0].x, pw_tile[y0 * kTile + x1].x, t.x);
  float bottom = mix(pw_tile[y1 * kTile + x0].x, pw_tile[y1 * kTile + x1].x, t.x);
  return mix(top, bottom, t.y);
}

vec4 plastic_wrap_from_tile(vec4 c, uint x, uint y, ivec2 local) {
  if (c.a == 0.0) return c;
  vec2 at = vec2(local);
  float eps = pw_eps();
  vec2 rise = vec2(pw_tile_height(at + vec2(eps, 0.0)) - pw_tile_height(at - vec2(eps, 0.0)),
                   pw_tile_height(at + vec2(0.0, eps)) - pw_tile_height(at - vec2(0.0, eps)));
  return pw_shade(c, x, y, pw_tile[local.y * kTile + local.x], rise);
}

shared vec4 ci_tile[kTile * kTile];
shared float ci_tile_caustic[kTile * kTile];

void fill_cracked_ice_tile(ivec2 origin) {
  for (uint t = gl_LocalInvocationIndex; t < uint(kTile * kTile); t += 256u) {
    ivec2 q = origin + ivec2(int(t) % kTile, int(t) / kTile);
    float caustic;
    ci_tile[t] = ci_field(vec2(q) + 0.5, caustic);
    ci_tile_caustic[t] = caustic;
  }
}

float ci_tile_height(vec2 at) {
  at = clamp(at, vec2(0.0), vec2(float(kTile - 1)));
  vec2 f0 = floor(at), t = at - f0;
  int x0 = int(f0.x), y0 = int(f0.y), x1 = min(x0 + 1, kTile - 1), y1 = min(y0 + 1, kTile - 1);
  float top = mix(ci_tile[y0 * kTile + x0].x, ci_tile[y0 * kTile + x1].x, t.x);
  float bottom = mix(ci_tile[y1 * kTile + x0].x, ci_tile[y1 * kTile + x1].x, t.x);
  return mix(top, bottom, t.y);
}

vec4 cracked_ice_from_tile(vec4 c, uint x, uint y, ivec2 local) {
  if (c.a == 0.0) return c;
  vec2 at = vec2(local);
  float eps = ci_eps();
  vec2 rise = vec2(ci_tile_height(at + vec2(eps, 0.0)) - ci_tile_height(at - vec2(eps, 0.0)),
                   ci_tile_height(at + vec2(0.0, eps)) - ci_tile_height(at - vec2(0.0, eps)));
  int i = local.y * kTile + local.x;
  return ci_shade(c, x, y, ci_tile[i], ci_tile_caustic[i], rise);
}
