// Surface kernels of the shared per-pixel shader: the paper rip's tear (id 45), and the
// tessellation sampler of the glass and film kernels.

struct PaperFoldParamsFields {
  float position;
  float angle;
  float frequency;
  float keep_below;
  float jaggedness;
  float micro_jitter;
  float fiber_width;
  float fiber_density;
  float fiber_freq;
  float edge_darken_strength;
  float edge_darken_width;
  uint seed;
  vec4 fiber_color;
  vec4 backing_color;
  float fold_relief;
  float fold_light_angle;
  float fold_specular;
  float pad;
};
QV_PER_PIXEL_BLOCK(PaperFoldParams, paper_p)

float fg_hash_to_unit(uint x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return float(x) / 4294967295.0;
}

float fg_hash_grid(int x, int y, uint seed, uint salt) {
  uint h = seed ^ (salt * 0x9e3779b9u);
  h ^= uint(x) * 0x85ebca6bu;
  h = (h << 13) | (h >> 19);
  h ^= uint(y) * 0xc2b2ae35u;
  return fg_hash_to_unit(h);
}

float fg_weight(float t) {
  t = clamp(t, 0.0, 1.0);
  precise float w = t * t * t * (t * (t * 6.0 - 15.0) + 10.0);
  return w;
}

float fg_value_noise(float u, float v, uint seed, uint salt) {
  float fu = floor(u), fv = floor(v);
  int ix = int(fu), iy = int(fv);
  float su = fg_weight(u - fu), sv = fg_weight(v - fv);
  float top = lerp(fg_hash_grid(ix, iy, seed, salt), fg_hash_grid(ix + 1, iy, seed, salt), su);
  float bottom = lerp(fg_hash_grid(ix, iy + 1, seed, salt), fg_hash_grid(ix + 1, iy + 1, seed, salt), su);
  return lerp(top, bottom, sv);
}

float fg_fbm_noise(float u, float v, uint seed) {
  precise float sum = 0.0, norm = 0.0, amplitude = 0.58, frequency = 1.0;
  for (uint i = 0u; i < 4u; ++i) {
    sum += fg_value_noise(u * frequency, v * frequency, seed, 101u * i) * amplitude;
    norm += amplitude;
    amplitude *= 0.52;
    frequency *= 2.03;
  }
  return sum / norm;
}

// Straight colours 0..255, mixed by their alphas.
vec4 tess_blend(vec4 pixel, vec4 colour, float t) {
  t = clamp01(t);
  precise float alpha = pixel.a * (1.0 - t) + colour.a * t;
  if (alpha <= 1e-6) return vec4(0.0);
  precise vec3 rgb = (pixel.rgb * pixel.a * (1.0 - t) + colour.rgb * colour.a * t) / alpha;
  return vec4(rgb, alpha);
}

float paper_offset(float along) {
  uint seed = paper_p.seed;
  float f = paper_p.frequency;
  float sv = float(seed & 0xffffu) * 0.00037 + 17.0;
  float base = 2.0 * fg_fbm_noise(along * f, sv, seed ^ 0x705f1du) - 1.0;
  float mid = 2.0 * fg_fbm_noise(along * f * 2.35 + 19.7, sv + 3.1, seed ^ 0x317a4bu) - 1.0;
  float micro = 2.0 * fg_fbm_noise(along * f * 7.1 + 41.3, sv + 12.3, seed ^ 0xa53c9eu) - 1.0;
  precise float o = (base * 0.72 + mid * 0.28) * paper_p.jaggedness + micro * paper_p.micro_jitter;
  return o;
}

vec4 paper_fold(vec4 c, uint x, uint y) {
  float a = paper_p.angle, ca = cos(a), sa = sin(a);
  float w = float(p.width), h = float(p.height);
  precise float px = float(x) + 0.5 - w / 2.0, py = float(y) + 0.5 - h / 2.0;
  precise float along = px * ca + py * sa, perp = -px * sa + py * ca;
  precise float origin = (clamp01(paper_p.position) - 0.5) * sqrt(w * w + h * h);
  float offset = paper_offset(along);
  precise float d = perp - (origin + offset);
  float ad = abs(d), fw = paper_p.fiber_width, dw = paper_p.edge_darken_width;
  uint seed = paper_p.seed;
  float u = along * paper_p.fiber_freq * 1.6 + 23.0;
  float v = perp * paper_p.fiber_freq * 0.25 + float((seed >> 8) & 0xffffu) * 0.00019;
  float fibre = clamp01(fg_fbm_noise(u, v, seed ^ 0x4f1bbcdcu) * 0.78 +
                        fg_fbm_noise(u * 2.7 + 11.0, v * 0.72 - 8.0, seed ^ 0x91e10da5u) * 0.22);
  vec4 removed = paper_p.backing_color;
  if (fw > 1e-5 && ad < fw * 0.4)
    removed = tess_blend(removed, paper_p.fiber_color,
                         fibre * fibre * (1.0 - ad / (fw * 0.4)) * paper_p.fiber_density * 0.7);
  vec4 kept = c;
  if (ad > fw && ad < fw + dw) {
    precise float t = (ad - fw) / dw, k = 2.0 * t - 1.0;
    kept.rgb *= 1.0 - (1.0 - k * k) * paper_p.edge_darken_strength;
  }
  if (ad < fw) kept = tess_blend(kept, paper_p.fiber_color, fibre * fibre * (1.0 - ad / fw) * paper_p.fiber_density);
  precise float slope = (paper_offset(along + 1.0) - paper_offset(along - 1.0)) / 2.0;
  float relief = paper_p.fold_relief;
  if (relief > 0.0) {
    float width = max(fw + 2.0 * dw, 1.0), ft = clamp01(1.0 - ad / width);
    if (ft > 0.0) {
      float side = d < 0.0 ? -1.0 : 1.0;
      float n_along = -slope * relief * 1.4, n_perp = -side * ft * relief * 2.4;
      vec3 normal = normalize(vec3(n_along * ca - n_perp * sa, n_along * sa + n_perp * ca, 1.0));
      float la = paper_p.fold_light_angle;
      vec3 light = normalize(vec3(cos(la), -sin(la), 0.72));
      float diffuse = max(dot(normal, light), 0.0);
      vec3 half_way = normalize(light + vec3(0.0, 0.0, 1.0));
      float specular = pow(max(dot(normal, half_way), 0.0), 36.0) * paper_p.fold_specular * relief * ft;
      kept.rgb = kept.rgb * (0.84 + diffuse * (0.22 + 0.12 * relief)) - (1.0 - diffuse) * ft * relief * 22.0 +
                 specular * 255.0;
    }
  }
  float k = paper_p.keep_below >= 0.5 ? d : -d;
  float footprint = ad < 1.0 ? min(sqrt(1.0 + slope * slope), 2.0) : 1.0;
  vec4 o = tess_blend(removed, kept, clamp01(0.5 + k / footprint));
  return clamp(o, 0.0, 255.0);
}

// Clamp-to-edge bilinear; equal alphas blend plainly, others weighted by alpha.
// The tile-free material kernels' taps: for side k (+x, -x, +y, -y at `eps`), the two pixel
// centres on the pixel's row or column between which the height is read, and the second's weight.
void tile_free_taps(uint x, uint y, float eps, int k, out vec2 first, out vec2 second, out float t) {
  float side = (k < 2 ? float(x) : float(y)) + (k % 2 == 0 ? eps : -eps);
  float f0 = floor(side);
  t = side - f0;
  first = (k < 2 ? vec2(f0, float(y)) : vec2(float(x), f0)) + 0.5;
  second = first + (k < 2 ? vec2(1.0, 0.0) : vec2(0.0, 1.0));
}

vec4 tess_sample_bilinear(float sx, float sy) {
  float fx = floor(sx), fy = floor(sy);
  float tx = sx - fx, ty = sy - fy;
  int x0 = int(fx), y0 = int(fy);
  vec4 c00 = fetch_pixel(x0, y0), c10 = fetch_pixel(x0 + 1, y0);
  vec4 c01 = fetch_pixel(x0, y0 + 1), c11 = fetch_pixel(x0 + 1, y0 + 1);
  float w00 = (1.0 - tx) * (1.0 - ty), w10 = tx * (1.0 - ty), w01 = (1.0 - tx) * ty, w11 = tx * ty;
  if (c00.a == c10.a && c00.a == c01.a && c00.a == c11.a && c00.a > 0.0)
    return vec4(c00.rgb * w00 + c10.rgb * w10 + c01.rgb * w01 + c11.rgb * w11, c00.a);
  precise float a = c00.a * w00 + c10.a * w10 + c01.a * w01 + c11.a * w11;
  if (a / 255.0 <= 1e-6) return vec4(0.0);
  precise vec3 rgb = c00.rgb * c00.a * w00 + c10.rgb * c10.a * w10 + c01.rgb * c01.a * w01 + c11.rgb * c11.a * w11;
  return vec4(rgb / a, a);
}
