// Plastic wrap (id 41): a glossy stretched film whose wrinkle height field refracts, shades and
// highlights the source. The field is evaluated at pixel centres; the material entry keeps it in a
// workgroup tile, the main entry (and the CPU twin) evaluates the taps it needs where it shades.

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

#ifdef QV_PER_PIXEL_STEPS
// A material kernel is never a step of a run; the fused shader keeps only its block.
vec4 plastic_wrap(vec4 c, uint x, uint y) { return c; }
#else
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

// The height step the normal is taken over.
float pw_eps() { return clamp(wrap_p.scale * 0.085, 0.65, 2.5); }

// The pixel shaded from its field values and the height differences across it (+x minus -x,
// +y minus -y, each over pw_eps()).
vec4 pw_shade(vec4 c, uint x, uint y, vec3 here, vec2 rise) {
  float ridge = here.y, micro = here.z;
  float crinkle = wrap_p.crinkle, roughness = wrap_p.roughness, highlight = wrap_p.highlight;
  float gain = (2.25 + 3.2 * crinkle) * (1.0 - 0.32 * roughness) * wrap_p.gradient_factor;
  vec2 normal = -rise * gain;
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

// The tile-free form of the kernel: the heights at eps either side, bilinearly between pixel
// centres on the pixel's row (x) and column (y), read in one loop kept rolled so the field's code
// is compiled once.
vec4 plastic_wrap(vec4 c, uint x, uint y) {
  if (c.a == 0.0) return c;
  vec3 here = pw_height_field(float(x) + 0.5, float(y) + 0.5);
  float eps = pw_eps();
  float rise[4];
  [[dont_unroll]] for (int k = 0; k < 4; ++k) {
    vec2 first, second;
    float t;
    tile_free_taps(x, y, eps, k, first, second, t);
    float h0 = pw_height_field(first.x, first.y).x;
    float h1 = t > 0.0 ? pw_height_field(second.x, second.y).x : h0;
    rise[k] = mix(h0, h1, t);
  }
  return pw_shade(c, x, y, here, vec2(rise[0] - rise[1], rise[2] - rise[3]));
}
#endif
