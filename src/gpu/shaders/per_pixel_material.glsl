// The material entry's kernels: plastic wrap (id 41) and cracked ice (id 46), whose height fields
// are computed for a tile with a halo in workgroup memory before the pixels read them.

struct PlasticWrapParamsFields {
  float scale;
  float refraction;
  float tension_angle;
  float stretch;
  float crinkle;
  float highlight;
  float roughness;
  float dispersion;
  float haze;
  float light_angle;
  uint seed;
  float tint_r;
  float tint_g;
  float tint_b;
  float tint_a;
  float gradient_factor;
};
QV_PER_PIXEL_BLOCK(PlasticWrapParams, wrap_p)

float pw_hash01(uint salt) { return fg_hash_to_unit(wrap_p.seed ^ (salt * 0x9e3779b9u)); }

// (height, ridge, micro) of the film at a point.
vec3 pw_height_field(float px, float py) {
  float scale = wrap_p.scale, stretch = wrap_p.stretch, roughness = wrap_p.roughness;
  float along_scale = max(scale * (1.65 + stretch * 5.4), 1.0);
  float across_scale = max(scale * (1.0 - stretch * 0.58), 0.75);
  float ca = cos(wrap_p.tension_angle), sa = sin(wrap_p.tension_angle);
  float along = (px * ca + py * sa) / along_scale;
  float across = (-px * sa + py * ca) / across_scale;
  float height = (td_fbm01(vec2(along * 0.62, across * 0.62), wrap_p.seed ^ 0x517cc1b7u) - 0.5) * 0.26;
  float power = 8.5 + (2.7 - 8.5) * roughness;
  float ridge = 0.0, norm = 0.0;
  for (uint i = 0u; i < 5u; ++i) {
    uint salt = 83u * i;
    float freq = 0.72 + pw_hash01(13u + salt) * 1.35 + 0.42 * float(i);
    float skew = (pw_hash01(29u + salt) - 0.5) * (0.55 + stretch);
    float phase = pw_hash01(47u + salt) * 6.28318530718;
    float drift = sin(along * (1.25 + pw_hash01(61u + salt) * 2.4) + phase * 0.37) * (0.08 + stretch * 0.16);
    float q = (across + drift) * freq + along * skew + phase;
    float s = sin(q * 6.28318530718);
    float crease = pow(clamp(1.0 - abs(s), 0.0, 1.0), power);
    float weight = 0.48 + pw_hash01(71u + salt) * 0.74;
    height += (0.075 * s + 0.38 * crease) * weight;
    ridge += crease * weight;
    norm += weight;
  }
  float ms = max(scale * (0.18 + 0.16 * roughness), 1.0);
  float micro = td_fbm01(vec2(px / ms, py / ms), wrap_p.seed ^ 0xa341316cu) - 0.5;
  height += micro * (0.09 + 0.08 * roughness);
  return vec3(height * wrap_p.crinkle, clamp(ridge / max(norm, 1e-4) * wrap_p.crinkle, 0.0, 1.0), micro);
}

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

vec4 plastic_wrap(vec4 c, uint x, uint y, ivec2 local) {
  if (c.a == 0.0) return c;
  vec2 at = vec2(local);
  vec3 here = pw_tile[local.y * kTile + local.x];
  float ridge = here.y, micro = here.z;
  float crinkle = wrap_p.crinkle, roughness = wrap_p.roughness, highlight = wrap_p.highlight;
  float eps = clamp(wrap_p.scale * 0.085, 0.65, 2.5);
  float gain = (2.25 + 3.2 * crinkle) * (1.0 - 0.32 * roughness) * wrap_p.gradient_factor;
  vec2 normal = -vec2(pw_tile_height(at + vec2(eps, 0.0)) - pw_tile_height(at - vec2(eps, 0.0)),
                      pw_tile_height(at + vec2(0.0, eps)) - pw_tile_height(at - vec2(0.0, eps))) *
                gain;
  vec2 pos = vec2(x, y);
  vec4 base = tess_sample_bilinear(pos.x + normal.x * wrap_p.refraction, pos.y + normal.y * wrap_p.refraction);
  if (wrap_p.dispersion > 0.001 && length(normal) > 0.0) {
    vec2 nd = normalize(normal) * wrap_p.dispersion;
    vec2 centre = pos + normal * wrap_p.refraction;
    base.r = tess_sample_bilinear(centre.x + nd.x, centre.y + nd.y).r;
    base.b = tess_sample_bilinear(centre.x - nd.x, centre.y - nd.y).b;
  }
  vec3 n = normalize(vec3(normal, 1.0));
  vec3 light = normalize(vec3(cos(wrap_p.light_angle), sin(wrap_p.light_angle), 0.78));
  float diffuse = max(dot(n, light), 0.0);
  float shade = clamp(0.76 + diffuse * (0.28 + 0.18 * crinkle), 0.68, 1.24);
  vec3 half_vector = normalize(light + vec3(0.0, 0.0, 1.0));
  float gloss = pow(max(dot(n, half_vector), 0.0), 126.0 - 102.0 * roughness) * highlight * (0.28 + 1.55 * ridge) *
                (1.08 - 0.48 * roughness);
  float glint = pow(ridge, 7.0 - 4.85 * roughness) * highlight * (0.42 + 0.88 * max(dot(n.xy, light.xy), 0.0));
  float micro_glint = max(micro, 0.0) * ridge * highlight * (1.0 - roughness) * 0.18;
  float crease_shadow = ridge * crinkle * (0.075 - 0.05 * roughness);
  vec3 tint = vec3(wrap_p.tint_r, wrap_p.tint_g, wrap_p.tint_b);
  float ta = clamp(wrap_p.tint_a / 255.0, 0.0, 1.0);
  float haze_amount = wrap_p.haze * ta * (0.34 + 0.34 * ridge);
  vec3 rgb = base.rgb * shade * (1.0 - crease_shadow);
  rgb = rgb * (1.0 - haze_amount) + tint * haze_amount;
  rgb += (255.0 + (tint - 255.0) * 0.16 * ta) * (gloss + glint + micro_glint);
  return vec4(clamp(rgb, 0.0, 255.0), base.a);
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
