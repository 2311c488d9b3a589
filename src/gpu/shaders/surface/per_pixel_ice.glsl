// Cracked ice (id 46): a frosted, refracting ice sheet with Voronoi cracks and straight branch
// cracks. The field is evaluated at pixel centres; the material entry keeps it in a workgroup
// tile, the main entry (and the CPU twin) evaluates the taps it needs where it shades.
//
// Choices where the description leaves the detail open, the same on every path:
// - per-cell and per-row hashes are tess_hash01 (cell x, cell y, salted seed); per-layer values
//   are the caustic-glass hash of the layer's seed and a salt; the fbm is the texture
//   displacement's td_fbm01, as plastic wrap's;
// - the Voronoi feature point of a cell is jittered by tess_hash01 of the cell under the salts
//   0x9E3779B9 (x) and 0xA341316C (y), the 3 x 3 stencil around the query's cell;
// - a branch layer is rows across its direction; a row is admitted by hash (row, 0), its segments
//   are slid by hash (row, 2) of a segment length (hash (row, 1) in the mix), a segment by hash
//   (segment, row) under the salt 0x51ed27; a segment fades in and out over its first and last
//   12 %; its crack is 0.6 of the crack width (at least 0.38 px) and its caustic the light beside
//   the core (halo x (1 - core));
// - the frost fbm uses seed ^ 0x27d4eb2f, its micro fbm seed ^ 0x165667b1, and the caustic
//   reads the combined frost value; "frost" in the shading is the frost amount, the tile's fourth
//   value the frost visibility.

struct CrackedIceParamsFields {
  float scale;
  float refraction;
  float crack_width;
  float crack_density;
  float branching;
  float frost;
  float absorption;
  float caustics;
  float dispersion;
  float light_angle;
  float specular;
  float ambient;
  float tint_r;
  float tint_g;
  float tint_b;
  float tint_a;
  uint seed;
  float relief;
  float gradient_factor;
  float pad;
};
QV_PER_PIXEL_BLOCK(CrackedIceParams, ice_p)

#ifdef QV_PER_PIXEL_STEPS
// A material kernel is never a step of a run (it can neither lead one nor follow); the fused
// shader keeps only its block, not its code.
vec4 cracked_ice(vec4 c, uint x, uint y) { return c; }
#else
float ci_hash(uint seed, uint salt) { return fg_hash_to_unit(seed ^ (salt * 0x9e3779b9u)); }
float ci_cell_hash(int x, int y, uint seed) { return float(tess_hash(uint(x), uint(y), seed)) / 4294967295.0; }

// (height, crack, rim, frost visibility) of the ice at a point; its caustic in `caustic`.
vec4 ci_field(vec2 pt, out float caustic) {
  float scale = ice_p.scale, cw = ice_p.crack_width, density = ice_p.crack_density;
  float branching = ice_p.branching, frost = ice_p.frost;
  uint seed = ice_p.seed;
  bool cracks = cw > 0.0001 && density > 0.0001;
  float core = 0.0, halo = 0.0, rim = 0.0;
  if (cracks) {
    float ws = max(scale * 0.5, 1.0);
    precise float w = (td_fbm01(pt / ws, seed ^ 0x4a6d3u) - 0.5) * 0.1 * scale * density;
    precise vec2 q = vec2(pt.x + w, pt.y - 0.63 * w);
    ivec2 c0 = ivec2(floor(q / scale));
    float d1 = 3.0e38, d2 = 3.0e38;
    ivec2 nearest = c0;
    uint vs = seed ^ 0x9f6c2d1u;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        ivec2 c = c0 + ivec2(dx, dy);
        float hx = ci_cell_hash(c.x, c.y, vs ^ 0x9E3779B9u), hy = ci_cell_hash(c.x, c.y, vs ^ 0xA341316Cu);
        precise float fx = (float(c.x) + 0.5 + (hx - 0.5) * 0.82) * scale;
        precise float fy = (float(c.y) + 0.5 + (hy - 0.5) * 0.82) * scale;
        precise float ex = q.x - fx, ey = q.y - fy;
        precise float d = ex * ex + ey * ey;
        if (d < d1) {
          d2 = d1;
          d1 = d;
          nearest = c;
        } else if (d < d2) {
          d2 = d;
        }
      }
    float edge = max((sqrt(d2) - sqrt(d1)) * 0.5, 0.0);
    float width = max(cw * mix(0.78, 2.1, ci_cell_hash(nearest.x, nearest.y, seed ^ 0x5c4771u)), 0.38);
    core = 1.0 - smoothstep(width, 1.35 * width, edge);
    halo = 1.0 - smoothstep(1.15 * width, width * (5.0 + 4.5 * density), edge);
    float r = clamp(1.0 - abs(edge - 1.45 * width) / max(1.55 * width, 0.5), 0.0, 1.0);
    rim = r * r * halo;
    core *= density;
    halo *= density;
  }
  float branch_core = 0.0, branch_rim = 0.0, branch_caustic = 0.0;
  if (cracks && branching > 0.0001) {
    const float kLayerWeight[4] = float[4](1.0, 0.42, 0.58, 0.42);
    float admit = clamp(0.12 + 0.42 * density + 0.34 * branching, 0.0, 0.95);
    float bw = max(cw * 0.6, 0.38);
    for (uint i = 0u; i < 4u; ++i) {
      uint ls = (seed ^ 0x6d2b79f5u) + i * 1013904223u;
      float angle = 6.28318530718 * ci_hash(ls, 17u + 139u * i) + 0.93 * float(i);
      float ca = cos(angle), sa = sin(angle);
      precise float u = pt.x * ca + pt.y * sa;
      precise float v = -pt.x * sa + pt.y * ca;
      float pitch = max(scale * mix(0.28, 0.7, ci_hash(ls, 41u + 89u * i)), 1.25);
      float row_f = floor(v / pitch);
      int row = int(row_f);
      if (ci_cell_hash(row, 0, ls) > admit) continue;
      float seg_len = max(scale * mix(0.55, 1.9, ci_cell_hash(row, 1, ls)), 3.0);
      precise float along = u + ci_cell_hash(row, 2, ls) * seg_len;
      float seg_f = floor(along / seg_len);
      if (ci_cell_hash(int(seg_f), row, ls ^ 0x51ed27u) > admit + 0.08) continue;
      float t = along / seg_len - seg_f;
      float fade = smoothstep(0.0, 0.12, t) * (1.0 - smoothstep(0.88, 1.0, t));
      float wiggle = (td_fbm01(vec2(u / max(scale, 1.0), row_f * 1.37), ls) - 0.5) * 3.4 * cw;
      float d = abs(v - (row_f + 0.5) * pitch - wiggle);
      float bc = 1.0 - smoothstep(bw, 1.35 * bw, d);
      float bh = 1.0 - smoothstep(1.15 * bw, 4.0 * bw, d);
      float br = clamp(1.0 - abs(d - 1.45 * bw) / max(1.55 * bw, 0.5), 0.0, 1.0);
      float k = kLayerWeight[i] * branching * mix(0.54, 1.0, ci_hash(ls, 97u + 131u * i)) * fade;
      branch_core += bc * k;
      branch_rim += br * br * bh * k;
      branch_caustic += bh * (1.0 - bc) * k;
    }
  }
  float fs = max(scale * mix(0.18, 0.34, frost), 1.0);
  float frost_n = td_fbm01(pt / fs + vec2(17.0, -11.0), seed ^ 0x27d4eb2fu);
  float micro = td_fbm01(pt / (fs * 0.42), seed ^ 0x165667b1u);
  float frost_value = 0.72 * frost_n + 0.28 * micro;
  float visibility = clamp(frost_value * (0.62 + 0.55 * frost), 0.0, 1.0);
  float crack = clamp(0.88 * core + 0.38 * halo + branch_core, 0.0, 1.0);
  float rim_all = clamp(rim + branch_rim, 0.0, 1.0);
  caustic = clamp(0.72 * rim + 0.95 * branch_caustic + 0.45 * pow(max(frost_value - 0.52, 0.0), 2.4), 0.0, 1.0);
  float height = (visibility - 0.5) * frost * 0.26 - crack * (0.58 + 0.28 * density) + 0.36 * rim_all;
  return vec4(height, crack, rim_all, visibility);
}

// The height step the normal is taken over.
float ci_eps() { return clamp(ice_p.scale * 0.065, 0.7, 2.5); }

// The pixel shaded from its field values and the height differences across it (+x minus -x,
// +y minus -y, each over ci_eps()).
vec4 ci_shade(vec4 c, uint x, uint y, vec4 here, float caustic, vec2 rise) {
  float crack = here.y, rim = here.z, visibility = here.w;
  float density = ice_p.crack_density, frost = ice_p.frost, absorption = ice_p.absorption;
  vec2 normal = -rise * ((2.1 + 3.4 * density + 1.2 * frost) * ice_p.relief * ice_p.gradient_factor);
  float refraction = ice_p.refraction * (0.42 + 0.88 * crack + 0.36 * rim + 0.18 * frost);
  float dispersion = ice_p.dispersion * (0.38 + crack + 0.7 * rim);
  vec2 centre = vec2(x, y) + normal * refraction;
  vec4 base = tess_sample_bilinear(centre.x, centre.y);
  if (dispersion > 0.001 && length(normal) > 0.0) {
    vec2 nd = normalize(normal) * dispersion;
    base.r = tess_sample_bilinear(centre.x + nd.x, centre.y + nd.y).r;
    base.b = tess_sample_bilinear(centre.x - nd.x, centre.y - nd.y).b;
  }
  vec3 n = normalize(vec3(normal, 1.0));
  vec3 light = normalize(vec3(cos(ice_p.light_angle), sin(ice_p.light_angle), 0.7));
  float diffuse = max(dot(n, light), 0.0);
  float ambient = ice_p.ambient;
  float shade = clamp(ambient + diffuse * (1.0 - ambient) * (0.78 + 0.22 * density), 0.48, 1.2);
  vec3 half_vector = normalize(light + vec3(0.0, 0.0, 1.0));
  float specular = pow(max(dot(n, half_vector), 0.0), 62.0 - 38.0 * frost) * ice_p.specular *
                   (0.22 + 1.45 * rim + 0.52 * crack);
  float internal = caustic * ice_p.caustics * (0.55 + 0.45 * diffuse);
  vec3 tint = vec3(ice_p.tint_r, ice_p.tint_g, ice_p.tint_b);
  float ta = clamp(ice_p.tint_a / 255.0, 0.0, 1.0);
  vec3 rgb = base.rgb * shade;
  rgb = mix(rgb, tint, absorption * ta * (0.24 + 0.34 * crack + 0.2 * frost));
  rgb *= 1.0 - crack * (0.12 + 0.16 * absorption);
  rgb = mix(rgb, tint, frost * (0.18 + 0.38 * visibility) * ta);
  rgb += vec3(205.0, 246.0, 255.0) * internal + (255.0 + (tint - 255.0) * 0.18) * specular + 58.0 * rim * specular;
  return vec4(clamp(rgb, 0.0, 255.0), base.a);
}

// The tile-free form of the kernel. The heights at eps either side, bilinearly between pixel
// centres, on the pixel's row (x) and column (y): two centres a side (one when eps is whole), all
// read in one loop that is kept rolled, so the field's code is compiled once and not per tap.
vec4 cracked_ice(vec4 c, uint x, uint y) {
  if (c.a == 0.0) return c;
  float caustic;
  vec4 here = ci_field(vec2(x, y) + 0.5, caustic);
  float eps = ci_eps();
  float rise[4];
  [[dont_unroll]] for (int k = 0; k < 4; ++k) {
    vec2 first, second;
    float t, unused;
    tile_free_taps(x, y, eps, k, first, second, t);
    float h0 = ci_field(first, unused).x;
    float h1 = t > 0.0 ? ci_field(second, unused).x : h0;
    rise[k] = mix(h0, h1, t);
  }
  return ci_shade(c, x, y, here, caustic, vec2(rise[0] - rise[1], rise[2] - rise[3]));
}
#endif
