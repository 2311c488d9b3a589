// Distortion (id 1): each output pixel looks up one or three source taps through the mode's
// inverse map and samples them bilinearly. a = (amplitude px, centre x, centre y, mode); b, c
// and d carry the mode's values. Ids travel as floats read back by rounding half up.

struct DistortionParamsFields {
  vec4 a;
  vec4 b;
  vec4 c;
  vec4 d;
};
QV_PER_PIXEL_BLOCK(DistortionParams, distortion_p)

const float kDistPi = 3.14159265359;
const float kDistTwoPi = 6.28318530718;

// No number and no bound become 0 before a cast or a modulo meets them.
float dist_finite(float v) { return (isnan(v) || isinf(v)) ? 0.0 : v; }

float dist_rem(float v, float m) { return v - m * floor(v / m); }

float mod_wave(uint form, float t) {
  if (form == 1u) return 0.63661975 * asin(clamp(sin(t), -1.0, 1.0));
  if (form == 2u) return sin(t) >= 0.0 ? 1.0 : -1.0;
  if (form == 3u) {
    float q = t - kDistTwoPi * floor(t / kDistTwoPi);
    return 2.0 * (q / kDistTwoPi) - 1.0;
  }
  return sin(t);
}

float lens_mask(float t, float smoothness) {
  if (smoothness <= 0.0001) return 1.0;
  return 1.0 - smooth01(clamp(1.0 - smoothness, 0.0, 0.999), 1.0, t);
}

float phoenix_hash21(float x, float y) { return fract_of(sin(x * 127.1 + y * 311.7) * 43758.547); }

float phoenix_value_noise(vec2 q) {
  vec2 i = floor(q), f = q - i;
  vec2 u = f * f * (3.0 - 2.0 * f);
  float a = phoenix_hash21(i.x, i.y), b = phoenix_hash21(i.x + 1.0, i.y), c = phoenix_hash21(i.x, i.y + 1.0),
        d = phoenix_hash21(i.x + 1.0, i.y + 1.0);
  return lerp(lerp(a, b, u.x), lerp(c, d, u.x), u.y);
}

float phoenix_fbm_signed(vec2 q) {
  float amplitude = 0.5, sum = 0.0, norm = 0.0;
  for (int i = 0; i < 4; ++i) {
    sum += (phoenix_value_noise(q) * 2.0 - 1.0) * amplitude;
    norm += amplitude;
    q = vec2(q.x * 1.62 - q.y * 1.18 + 13.17, q.x * 1.18 + q.y * 1.62 - 7.31);
    amplitude *= 0.5;
  }
  return clamp(sum / max(norm, 0.0001), -1.0, 1.0);
}

// Height and gradient from one pass of four octaves, reusing each octave's corner hashes.
vec3 glass_fbm_gradient(vec2 q) {
  vec2 dX = vec2(1.0, 0.0), dY = vec2(0.0, 1.0);
  vec3 r = vec3(0.0);
  float amplitude = 0.5, norm = 0.0;
  for (int i = 0; i < 4; ++i) {
    vec2 ip = floor(q), f = q - ip;
    vec2 u = f * f * (3.0 - 2.0 * f), du = 6.0 * f * (1.0 - f);
    float a = phoenix_hash21(ip.x, ip.y), b = phoenix_hash21(ip.x + 1.0, ip.y), c = phoenix_hash21(ip.x, ip.y + 1.0),
          d = phoenix_hash21(ip.x + 1.0, ip.y + 1.0);
    float value = lerp(lerp(a, b, u.x), lerp(c, d, u.x), u.y);
    vec2 n = vec2(lerp(b - a, d - c, u.y) * du.x, lerp(c - a, d - b, u.x) * du.y);
    r += vec3(value * 2.0 - 1.0, dot(n, dX) * 2.0, dot(n, dY) * 2.0) * amplitude;
    norm += amplitude;
    q = vec2(q.x * 1.62 - q.y * 1.18 + 13.17, q.x * 1.18 + q.y * 1.62 - 7.31);
    dX = vec2(dX.x * 1.62 - dX.y * 1.18, dX.x * 1.18 + dX.y * 1.62);
    dY = vec2(dY.x * 1.62 - dY.y * 1.18, dY.x * 1.18 + dY.y * 1.62);
    amplitude *= 0.5;
  }
  return r / norm;
}

// The edge mapping of modes 4 and above; false for a transparent-mode tap outside the image.
bool distortion_edge_map(uint edge, inout vec2 t) {
  float w = float(p.width), h = float(p.height);
  t = vec2(dist_finite(t.x), dist_finite(t.y));
  if (edge == 1u) {
    t = vec2(dist_rem(t.x, w), dist_rem(t.y, h));
  } else if (edge == 2u) {
    float mx = dist_rem(t.x, 2.0 * w), my = dist_rem(t.y, 2.0 * h);
    t = vec2(mx < w ? mx : 2.0 * w - mx - 1.0, my < h ? my : 2.0 * h - my - 1.0);
  } else if (edge == 3u) {
    if (t.x < 0.0 || t.y < 0.0 || t.x >= w || t.y >= h) return false;
  }
  t = vec2(clamp(t.x, 0.0, w - 1.0), clamp(t.y, 0.0, h - 1.0));
  return true;
}

vec4 distortion_interior_sample(vec2 t) {
  return bilinear(clamp(dist_finite(t.x), 0.0, float(p.width) - 1.0),
                  clamp(dist_finite(t.y), 0.0, float(p.height) - 1.0));
}

vec4 distortion_edge_sample(uint edge, vec2 t) {
  if (!distortion_edge_map(edge, t)) return vec4(0.0);
  return bilinear(t.x, t.y);
}

// Colour weighted by alpha, so a transparent neighbour lends no colour to a shape's edge.
vec4 glass_sample_bilinear(float sx, float sy) {
  sx = clamp(dist_finite(sx), 0.0, float(p.width) - 1.0);
  sy = clamp(dist_finite(sy), 0.0, float(p.height) - 1.0);
  float x0 = floor(sx), y0 = floor(sy);
  float fx = sx - x0, fy = sy - y0;
  int ix = int(x0), iy = int(y0);
  vec4 q[4] = vec4[4](fetch_pixel(ix, iy), fetch_pixel(ix + 1, iy), fetch_pixel(ix, iy + 1), fetch_pixel(ix + 1, iy + 1));
  float wt[4] = float[4]((1.0 - fx) * (1.0 - fy), fx * (1.0 - fy), (1.0 - fx) * fy, fx * fy);
  if (q[0].a == q[1].a && q[0].a == q[2].a && q[0].a == q[3].a && q[0].a > 0.0) {
    vec4 r = vec4(0.0, 0.0, 0.0, q[0].a);
    for (int ch = 0; ch < 3; ++ch) r[ch] = lerp(lerp(q[0][ch], q[1][ch], fx), lerp(q[2][ch], q[3][ch], fx), fy);
    return r;
  }
  float alpha = 0.0;
  vec3 sum = vec3(0.0);
  for (int i = 0; i < 4; ++i) {
    float aw = wt[i] * q[i].a;
    alpha += aw;
    sum += q[i].rgb * aw;
  }
  if (alpha <= 0.0001) return vec4(0.0);
  return vec4(sum / alpha, alpha);
}

vec4 glass_edge_sample(uint edge, vec2 t, out bool inside) {
  inside = distortion_edge_map(edge, t);
  return inside ? glass_sample_bilinear(t.x, t.y) : vec4(0.0);
}

struct DistFrame {
  vec2 f, c, d;
  float w, h, dist, half_diag;
};

vec2 rotate_about(DistFrame fr, float a) {
  float ca = cos(a), sa = sin(a);
  return vec2(fr.c.x + fr.d.x * ca - fr.d.y * sa, fr.c.y + fr.d.x * sa + fr.d.y * ca);
}

vec2 starburst_tap(DistFrame fr, float strength_mul) {
  float s = distortion_p.b.y * max(strength_mul, 0.0);
  if (s <= 0.0001 || fr.dist <= 0.0001) return fr.f;
  float rotation = distortion_p.c.x;
  uint mode = payload_uint(distortion_p.c.y);
  float hd = max(fr.half_diag, 1.0), rays = max(distortion_p.b.x, 2.0), power = max(distortion_p.b.z, 0.05),
        gravity = clamp(distortion_p.b.w, -1.0, 1.0);
  float seg = kDistTwoPi / rays, segh = seg * 0.5;
  float rn = clamp(fr.dist / hd, 0.0, 1.5), theta0 = atan(fr.d.y, fr.d.x);
  float field_theta = theta0 - rotation;
  if (mode == 2u) field_theta += gravity * rn * 2.4;
  float ray_phase = field_theta - seg * floor(field_theta / seg);
  if (ray_phase > segh) ray_phase = seg - ray_phase;
  float align = max(1.0 - clamp01(ray_phase / max(segh, 0.0001)), 0.0);
  float ray = pow(align, power);
  float radial = clamp01(pow(clamp01(1.0 - rn * 0.22), 0.55) * (0.55 + 0.45 * pow(clamp01(rn), 0.18)));
  float bias = clamp(1.0 + gravity * (0.5 - rn) * 1.35, 0.1, 2.0);
  float disp = s * ray * radial * bias;
  float src_r = max(fr.dist - disp, 0.0);
  float src_theta = theta0;
  if (mode == 1u) {
    float folded = dist_rem(field_theta, seg);
    if (folded > segh) folded = seg - folded;
    folded += rotation;
    float fold_mix = clamp01(disp / max(fr.dist, 1.0) * (0.65 + 0.35 * ray));
    src_theta = lerp(theta0, folded, fold_mix);
  } else if (mode == 2u) {
    float sgn = gravity >= 0.0 ? 1.0 : -1.0;
    src_theta = theta0 + sgn * (disp / max(fr.dist, 1.0)) * (1.2 + rn) * (1.0 + abs(gravity));
  }
  return fr.c + src_r * vec2(cos(src_theta), sin(src_theta));
}

vec2 phoenix_tap(DistFrame fr, float channel_phase) {
  float power_px = distortion_p.b.x;
  if (power_px <= 0.0 || fr.dist <= 0.0001) return fr.f;
  float scale = max(distortion_p.b.y, 1.0), liquidity = clamp(distortion_p.b.w, 0.0, 12.0),
        gravity = clamp(distortion_p.c.y, -1.0, 1.0), rotation = distortion_p.c.x;
  vec2 radial = fr.d / fr.dist, tangent = vec2(-radial.y, radial.x);
  float norm_r = clamp(fr.dist / max(fr.half_diag, 1.0), 0.0, 2.0);
  float falloff = 1.0 - smooth01(0.05, 1.05, norm_r);
  if (falloff <= 0.0) return fr.f;
  float phase = fract_of(distortion_p.b.z + channel_phase) * kDistTwoPi;
  float cr = cos(rotation), sr = sin(rotation), cp = cos(phase), sp = sin(phase);
  vec2 q = vec2((fr.d.x * cr - fr.d.y * sr) / scale + cp * 0.55, (fr.d.x * sr + fr.d.y * cr) / scale + sp * 0.55);
  int steps = int(clamp(floor(dist_finite(liquidity) + 0.5), 0.0, 12.0));
  for (int i = 0; i < steps; ++i) {
    float fi = float(i);
    float na = phoenix_fbm_signed(vec2(q.x + 11.17 + 1.37 * fi, q.y - 3.91 + sp * 0.5));
    float nb = phoenix_fbm_signed(vec2(q.y + 5.23 - cp * 0.4, q.x - 8.31 + 1.11 * fi));
    float k = 0.38 / (1.0 + 0.4 * fi);
    q += vec2(nb * k, -na * k);
  }
  float noise = phoenix_fbm_signed(vec2(q.x * 1.15 + 0.73, q.y * 1.15 - 0.41));
  float theta = atan(fr.d.y, fr.d.x) + rotation;
  float band = sin(2.0 * theta + 7.5 * norm_r + 2.8 * noise + phase);
  float guard = smooth01(0.0, 0.12, norm_r);
  float swirl = power_px * falloff * guard * (0.72 + 0.28 * band);
  float radial_bias = power_px * falloff * gravity * (0.35 + 0.65 * abs(noise));
  return fr.f + tangent * swirl + radial * radial_bias;
}

// Tear and smear share their frame along the direction, measured from the image origin.
struct BandFrame {
  vec2 dir, n;
  float along, across;
};

BandFrame band_frame(float angle, vec2 f) {
  float c = cos(angle), s = sin(angle);
  BandFrame b;
  b.dir = vec2(c, s);
  b.n = vec2(-s, c);
  b.along = f.x * c + f.y * s;
  b.across = f.x * -s + f.y * c;
  return b;
}

vec2 spectral_tear_tap(DistFrame fr, BandFrame bf, float luma, float channel_bias) {
  float distance = distortion_p.b.y, density = clamp01(distortion_p.b.w);
  if (distance <= 0.0001 || density <= 0.0001) return fr.f;
  float scale = max(distortion_p.b.z, 1.0), jag = clamp01(distortion_p.c.x), threshold = clamp01(distortion_p.c.y),
        spread = clamp01(distortion_p.c.z), phase = fract_of(distortion_p.d.x), seed = distortion_p.d.y;
  float cell_f = bf.across / scale + phase * (2.0 + 6.0 * density);
  float cell = floor(cell_f), local = cell_f - cell;
  float along_cell = floor(bf.along / scale * (1.0 + 4.0 * jag) + 17.0 * phase);
  float h1 = phoenix_hash21(cell + seed * 17.13, seed * 3.71);
  float band_on = smooth01(h1 - 0.08, h1 + 0.08, density);
  if (band_on <= 0.0001) return fr.f;
  float shard_end = clamp(0.36 + phoenix_hash21(cell * 5.31 + seed, along_cell * 1.73) * 0.48, 0.18, 0.92);
  float edge_width = 0.04 + 0.11 * jag;
  float band = smooth01(0.0, edge_width, local) * (1.0 - smooth01(shard_end, 1.0, local));
  float gate = smooth01(threshold, min(threshold + 0.35, 1.0001), luma);
  float tooth = phoenix_hash21(cell * 11.7 + along_cell * 2.31 + seed * 19.0, along_cell - cell * 7.0);
  float serrate = clamp(1.0 + jag * (1.7 * tooth - 0.85), 0.1, 1.65);
  float tear = clamp(band_on * band * gate * serrate, 0.0, 1.35);
  if (tear <= 0.0001) return fr.f;
  float sgn = phoenix_hash21(cell - seed * 2.3, 41.0) < 0.18 ? -1.0 : 1.0;
  float length_hash = phoenix_hash21(cell + 31.0, along_cell + seed * 13.0);
  float base = distance * tear * (0.42 + 0.9 * length_hash);
  float chroma = channel_bias * spread * distance * (0.16 + 0.54 * tear);
  float jv = (tooth - 0.5) * jag * distance * 0.24 * tear;
  return fr.f - bf.dir * ((base + chroma) * sgn) + bf.n * jv;
}

// (pull, normal displacement, chroma pull, chroma normal)
vec4 spectral_smear_field(DistFrame fr, BandFrame bf, float luma, uint edge) {
  float distance = distortion_p.b.y, density = clamp01(distortion_p.b.w);
  if (distance <= 0.0001 || density <= 0.0001) return vec4(0.0);
  float scale = max(distortion_p.b.z, 0.75), jag = clamp01(distortion_p.c.x), threshold = clamp01(distortion_p.c.y),
        spread = clamp01(distortion_p.c.z), phase = fract_of(distortion_p.d.x), seed = distortion_p.d.y;
  const float kProbe[4] = float[4](0.12, 0.32, 0.58, 0.86);
  float upstream = 0.0, slope = 0.0, weighted = 0.0, total = 0.0;
  for (int i = 0; i < 4; ++i) {
    float l = bt709_luma(distortion_edge_sample(edge, fr.f - bf.dir * distance * kProbe[i])) / 255.0;
    upstream = max(upstream, l);
    slope = max(slope, l - luma);
    weighted += kProbe[i] * l;
    total += l;
  }
  float edge_gate = smooth01(threshold, min(threshold + 0.18, 1.0001), max(upstream, 1.35 * max(slope, 0.0)));
  if (edge_gate <= 0.0001) return vec4(0.0);
  float pt = phase * kDistTwoPi, px = cos(pt) * 1.7, py = sin(pt) * 1.7;
  float flow = phoenix_fbm_signed(vec2(bf.across / (scale * 7.5) + seed * 0.071 + px,
                                       bf.along / max(distance * 0.65 + scale * 8.0, 1.0) + seed * 0.113 + py));
  float slow = phoenix_fbm_signed(vec2(bf.across / (scale * 18.0) - seed * 0.043 + py,
                                       bf.along / max(distance * 1.35 + scale * 22.0, 1.0) + seed * 0.059 - px));
  float carrier_a = sin((bf.across + flow * scale * jag * 3.5) / scale * kDistTwoPi + pt + slow * 1.8);
  float carrier_b = sin(bf.across / max(scale * 0.47, 0.25) * kDistTwoPi + pt * 0.73 + flow * 2.4);
  float filament = clamp(0.82 + density * (0.16 * carrier_a + 0.07 * carrier_b) + slow * jag * 0.12, 0.48, 1.22);
  float tap_avg = weighted / max(total, 0.0001);
  float pull_fraction = (0.28 + 0.36 * upstream) * 0.5 + tap_avg * 0.5;
  float pull = clamp(distance * pull_fraction * edge_gate * (0.45 + 0.55 * density) * filament, 0.0, distance * 1.08);
  if (pull <= 0.0001) return vec4(0.0);
  float normal_wave = 0.65 * flow + 0.22 * carrier_a + 0.13 * carrier_b;
  return vec4(pull, distance * edge_gate * jag * (0.025 + 0.045 * density) * normal_wave,
              spread * distance * edge_gate * (0.012 + 0.082 * density) * (0.72 + 0.22 * filament),
              spread * distance * edge_gate * jag * 0.012 * (carrier_b + 0.5 * slow));
}

vec4 with_highlight(vec4 r, float h) { return vec4(clamp(r.rgb + h, 0.0, 255.0), r.a); }

vec4 three_taps(uint edge, vec2 t0, vec2 t1, vec2 t2) {
  vec4 g = distortion_edge_sample(edge, t1);
  return vec4(distortion_edge_sample(edge, t0).r, g.g, distortion_edge_sample(edge, t2).b, g.a);
}

vec4 three_interior_taps(vec2 t0, vec2 t1, vec2 t2) {
  vec4 g = distortion_interior_sample(t1);
  return vec4(distortion_interior_sample(t0).r, g.g, distortion_interior_sample(t2).b, g.a);
}

vec4 three_glass_taps(uint edge, vec2 t0, vec2 t1, vec2 t2, float alpha) {
  bool in_r, in_g, in_b;
  vec4 r = glass_edge_sample(edge, t0, in_r), g = glass_edge_sample(edge, t1, in_g),
       b = glass_edge_sample(edge, t2, in_b);
  return vec4(r.r, g.g, b.b, in_g ? alpha : 0.0);
}

vec4 dimension_lens(uint mode, DistFrame fr, float radius, float t, float mask, float power, float zoom,
                    float dispersion, float specular, float rim, uint edge) {
  float z = sqrt(max(1.0 - t * t, 0.0));
  vec2 taps[3];
  for (int ch = 0; ch < 3; ++ch) {
    float b = float(1 - ch) * dispersion;
    float ss;
    vec2 extra = vec2(0.0);
    if (mode == 8u) {
      float pwr = power * (1.0 + 0.35 * b), scale = max(zoom * (1.0 + 0.08 * b), 0.05);
      float radial = max(1.0 - pwr * (1.0 - z), 0.02);
      ss = lerp(1.0, radial / scale, mask);
    } else if (mode == 14u) {
      float bend = pow(1.0 - z, 0.72), squeeze = 1.0 + abs(power) * pow(t, 2.4) * 0.2;
      float pwr = power * (1.0 + 0.28 * b), scale = max(zoom * (1.0 + 0.06 * b), 0.05);
      float curvature = max(1.0 - pwr * bend * 1.08, 0.035);
      ss = lerp(1.0, (curvature / scale) * squeeze, mask);
    } else {
      float bowl = 1.0 - z, concavity = abs(power);
      vec2 rd = fr.d / max(fr.dist, 0.0001);
      float scale = max(zoom * (1.0 + 0.06 * b), 0.05);
      float base = (1.0 / scale) * (1.0 + concavity * bowl * 1.65);
      float pull = 1.0 + concavity * pow(t, 2.2) * 0.22;
      ss = lerp(1.0, base * pull, mask);
      float cs = 1.0 + 0.42 * b, twist = radius * concavity * mask * (1.0 - t) * 0.06;
      extra = vec2(fr.d.x * concavity * bowl * mask * 0.18 + -rd.y * twist * cs,
                   -fr.d.y * concavity * bowl * mask * 0.1 + rd.x * twist * cs);
    }
    taps[ch] = fr.c + fr.d * ss + extra;
  }
  float hl;
  if (mode == 8u) {
    vec3 n = normalize(vec3(-(fr.d.x / radius) * 0.85, -(fr.d.y / radius) * 0.85, z + 0.12));
    vec3 l = normalize(vec3(-0.42, -0.56, 0.74));
    float spec = pow(max(dot(n, l), 0.0), lerp(72.0, 32.0, abs(power))) * specular * 165.0 * mask;
    float rim_band = smooth01(0.58, 0.9, t) * (1.0 - smooth01(0.9, 1.0, t));
    hl = spec + rim_band * rim * 95.0;
  } else if (mode == 14u) {
    vec3 n = normalize(vec3(-(fr.d.x / radius) * 0.95, -(fr.d.y / radius) * 0.95, z + 0.06));
    vec3 l = normalize(vec3(-0.36, -0.66, 0.75));
    float spec = pow(max(dot(n, l), 0.0), 112.0) * specular * 220.0 * mask;
    float rim_band = smooth01(0.72, 0.94, t) * (1.0 - smooth01(0.94, 1.0, t));
    float fresnel = pow(1.0 - z, 2.2) * rim * 44.0 * mask;
    hl = spec + rim_band * rim * 125.0 + fresnel;
  } else {
    vec2 rd = fr.d / max(fr.dist, 0.0001);
    float diagonal = max(dot(rd, normalize(vec2(-0.552, -0.834))), 0.0);
    float crescent = max(dot(rd, normalize(vec2(0.848, -0.530))), 0.0);
    float spec = pow(diagonal, 20.0) * specular * 170.0 * mask;
    float glint = pow(crescent, 42.0) * specular * 80.0 * mask;
    float rim_band = smooth01(0.64, 0.93, t) * (1.0 - smooth01(0.93, 1.0, t));
    hl = spec + glint + rim_band * rim * 110.0;
  }
  return with_highlight(three_taps(edge, taps[0], taps[1], taps[2]), hl);
}

vec4 distortion_pixel(vec4 c, uint x, uint y) {
  DistFrame fr;
  fr.f = vec2(float(x), float(y));
  fr.w = float(p.width);
  fr.h = float(p.height);
  fr.c = distortion_p.a.yz;
  fr.d = fr.f - fr.c;
  fr.dist = sqrt(fr.d.x * fr.d.x + fr.d.y * fr.d.y);
  fr.half_diag = sqrt(fr.w * fr.w + fr.h * fr.h) * 0.5;
  float amp = distortion_p.a.x;
  uint mode = payload_uint(distortion_p.a.w);
  vec4 b = distortion_p.b, cc = distortion_p.c;
  if (mode == 0u) {
    if (amp == 0.0) return c;
    float ca = cos(b.y), sa = sin(b.y);
    float perp = -fr.f.x * sa + fr.f.y * ca;
    uint form = payload_uint(cc.x);
    vec2 t[3];
    for (int ch = 0; ch < 3; ++ch) {
      float disp = amp * mod_wave(form, perp * b.x + b.w + float(1 - ch) * b.z);
      t[ch] = fr.f + disp * vec2(ca, sa);
    }
    return three_interior_taps(t[0], t[1], t[2]);
  }
  if (mode == 1u) {
    if (amp == 0.0 || fr.dist == 0.0) return c;
    float n = min(fr.dist / max(fr.half_diag, 1.0), 2.0);
    float attenuation = exp(-b.w * n);
    uint form = payload_uint(b.y);
    vec2 t[3];
    for (int ch = 0; ch < 3; ++ch) {
      float r = mod_wave(form, fr.dist * b.z + float(1 - ch) * b.x) * amp * attenuation;
      t[ch] = fr.f + (fr.d / fr.dist) * r;
    }
    return three_interior_taps(t[0], t[1], t[2]);
  }
  if (mode == 2u) {
    if (!(fr.dist < cc.x)) return c;
    float n = fr.dist / max(cc.x, 1.0), falloff = (1.0 - n) * (1.0 - n);
    float factor = max(1.0 - cc.y * falloff, 0.05);
    return distortion_interior_sample(fr.c + fr.d * factor);
  }
  if (mode == 3u) {
    if (!(fr.dist > 0.0 && fr.dist < cc.z)) return c;
    return distortion_interior_sample(rotate_about(fr, cc.w * (1.0 - fr.dist / max(cc.z, 1.0))));
  }
  if (mode == 4u) {
    if (!(fr.dist < b.y)) return c;
    float norm = fr.dist / max(b.y, 1.0);
    float g = max(1.0 - b.x * pow(1.0 - norm, b.z), 0.05);
    return distortion_edge_sample(payload_uint(b.w), fr.c + fr.d * g);
  }
  if (mode == 5u) {
    uint edge = payload_uint(b.w);
    if (edge == 3u && fr.dist >= b.z) return vec4(0.0);
    vec2 nq = fr.d / b.y;
    float k = max(1.0 + b.x * (nq.x * nq.x + nq.y * nq.y), 0.05);
    return distortion_edge_sample(edge, fr.c + fr.d * k);
  }
  if (mode == 6u) {
    if (!(fr.dist > 0.0 && fr.dist < b.y)) return c;
    float norm = fr.dist / max(b.y, 1.0);
    return distortion_edge_sample(payload_uint(b.w), rotate_about(fr, b.x * pow(1.0 - norm, b.z)));
  }
  if (mode == 7u) {
    float segments = max(b.x, 2.0), rotation = b.y;
    float rr = fr.dist * b.z, theta = atan(fr.d.y, fr.d.x) - rotation;
    float seg = kDistTwoPi / segments;
    float a = theta - seg * floor(theta / seg);
    if (a > seg * 0.5) a = seg - a;
    a += rotation;
    return distortion_edge_sample(payload_uint(b.w), fr.c + rr * vec2(cos(a), sin(a)));
  }
  if (mode == 8u || mode == 13u || mode == 14u || mode == 15u) {
    float radius = max(b.x, 1.0), smoothness = clamp01(b.y), power = clamp(b.z, -1.0, 1.0), zoom = max(cc.x, 0.05),
          dispersion = clamp01(cc.y), specular = clamp01(cc.z), rim = clamp01(cc.w);
    uint edge = payload_uint(b.w);
    if (mode == 13u) {
      if (!(fr.dist > 0.0 && fr.dist < radius * 1.08)) return c;
      float field_scale = max(radius * 0.26 / zoom, 1.0);
      vec2 fp = fr.d / field_scale + vec2(2.7, -1.9);
      float boundary = clamp(1.0 + phoenix_fbm_signed(vec2(fp.x * 0.7 + 5.1, fp.y * 0.7 - 3.7)) * 0.085, 0.78, 1.12);
      float t = clamp01(fr.dist / max(radius * boundary, 1.0));
      if (fr.dist > radius * boundary && t >= 1.0) return c;
      float mask = lens_mask(t, smoothness);
      if (mask <= 0.0001) return c;
      vec3 g = glass_fbm_gradient(fp);
      vec2 radial = fr.d / max(fr.dist, 0.0001);
      float z = sqrt(max(1.0 - t * t, 0.0)), bend = 1.0 - z;
      float strength = radius * power * 0.18 * mask;
      vec2 off = radial * (bend * strength) - g.yz * (strength * 0.72);
      vec2 t3[3];
      for (int ch = 0; ch < 3; ++ch) {
        float bb = float(1 - ch) * dispersion;
        float scale = max(zoom * (1.0 + 0.05 * bb), 0.05);
        float ss = lerp(1.0, 1.0 / scale, mask * 0.45), cs = 1.0 + 0.48 * bb;
        t3[ch] = fr.c + fr.d * ss - off * cs;
      }
      vec3 n = normalize(vec3(-g.y * 0.9, -g.z * 0.9, 1.0));
      vec3 l = normalize(vec3(-0.55, -0.55, 0.73));
      float wet = pow(max(dot(n, l), 0.0), 48.0) * specular * (135.0 + max(g.x, 0.0) * 55.0);
      float rim_band = smooth01(0.66, 0.94, t) * (1.0 - smooth01(0.94, 1.0, t));
      return with_highlight(three_glass_taps(edge, t3[0], t3[1], t3[2], c.a), (wet + rim_band * rim * 120.0) * mask);
    }
    if (!(fr.dist > 0.0 && fr.dist < radius)) return c;
    float t = clamp01(fr.dist / radius), mask = lens_mask(t, smoothness);
    if (mask <= 0.0001) return c;
    return dimension_lens(mode, fr, radius, t, mask, power, zoom, dispersion, specular, rim, edge);
  }
  if (mode == 9u) {
    float chromatic = clamp01(cc.z);
    uint edge = payload_uint(cc.w);
    if (chromatic <= 0.0001) return distortion_edge_sample(edge, starburst_tap(fr, 1.0));
    return three_taps(edge, starburst_tap(fr, 1.0 + chromatic), starburst_tap(fr, 1.0),
                      starburst_tap(fr, max(1.0 - chromatic, 0.0)));
  }
  if (mode == 10u) {
    float k = clamp01(cc.z) * 0.25;
    return three_taps(payload_uint(cc.w), phoenix_tap(fr, k), phoenix_tap(fr, 0.0), phoenix_tap(fr, -k));
  }
  if (mode == 11u) {
    float strength = b.y;
    if (strength <= 0.0001) return c;
    float angle = b.x, dispersion = clamp01(b.z), facets = max(cc.x, 2.0), bevel = clamp01(cc.y), shift = cc.z;
    vec2 axis = vec2(cos(angle), sin(angle)), normal_axis = vec2(-axis.y, axis.x);
    float along = dot(fr.d, axis), across = dot(fr.d, normal_axis);
    float period = max(fr.half_diag * 2.0 / facets, 1.0);
    float cell_f = across / period + shift * facets, cell = floor(cell_f), local = cell_f - cell - 0.5;
    float jitter = phoenix_hash21(cell, facets) - 0.5;
    float micro = sin(along / period * kDistTwoPi + jitter * kDistPi);
    float slope = clamp(2.0 * local + 0.35 * jitter + 0.18 * micro, -1.6, 1.6);
    float seam = smooth01(0.34, 0.5, abs(local)) * bevel;
    vec2 dir = normalize(normal_axis + axis * jitter * 0.22);
    vec2 t[3];
    for (int ch = 0; ch < 3; ++ch) t[ch] = fr.f + dir * (strength * slope * (1.0 + float(1 - ch) * dispersion * 0.55));
    vec4 r = three_glass_taps(payload_uint(b.w), t[0], t[1], t[2], c.a);
    float reflection = seam * clamp(0.16 + strength / max(min(fr.w, fr.h), 1.0) * 1.15, 0.0, 0.75);
    for (int ch = 0; ch < 3; ++ch) r[ch] = lerp(r[ch], 255.0, reflection);
    return r;
  }
  if (mode == 12u) {
    float amount = b.x;
    if (amount <= 0.0001) return c;
    float scale = max(b.y, 4.0), phase = b.z * kDistTwoPi, vb = clamp(b.w, -1.0, 1.0), chromatic = clamp01(cc.x);
    vec2 q = fr.f / scale + vec2(cos(phase), sin(phase)) * 0.37;
    float na = phoenix_fbm_signed(q + vec2(3.1, -1.7));
    float nb = phoenix_fbm_signed(q * 1.7 + vec2(-8.4, 2.6));
    float band = sin((fr.f.y / scale) * 8.0 + phase + na * 2.4);
    float y_norm = clamp01(fr.f.y / max(fr.h, 1.0)), bias_t = (vb + 1.0) * 0.5;
    float weight = clamp((1.0 - y_norm) * (1.0 - bias_t) + y_norm * bias_t, 0.15, 1.0);
    float shimmer = (0.64 * na + 0.26 * nb + 0.22 * band) * weight, wind = 0.22 * vb + 0.16 * nb;
    float split = chromatic * 0.38 * nb, ty = fr.f.y + amount * wind;
    return three_taps(payload_uint(cc.y), vec2(fr.f.x + amount * (shimmer + split), ty),
                      vec2(fr.f.x + amount * shimmer, ty), vec2(fr.f.x + amount * (shimmer - split), ty));
  }
  if (mode == 16u || mode == 17u) {
    float luma = bt709_luma(c) / 255.0;
    uint edge = payload_uint(cc.w);
    BandFrame bf = band_frame(b.x, fr.f);
    vec2 t[3];
    if (mode == 16u) {
      for (int ch = 0; ch < 3; ++ch) t[ch] = spectral_tear_tap(fr, bf, luma, float(1 - ch));
    } else {
      vec4 m = spectral_smear_field(fr, bf, luma, edge);
      for (int ch = 0; ch < 3; ++ch) {
        float bias = float(1 - ch);
        t[ch] = fr.f - bf.dir * (m.x + bias * m.z) + bf.n * (m.y + bias * m.w);
      }
    }
    return three_taps(edge, t[0], t[1], t[2]);
  }
  return c;
}

// A channel that came out as no number packs as 0, as the CPU twin's does.
vec4 distortion(vec4 c, uint x, uint y) {
  vec4 o = distortion_pixel(c, x, y);
  return vec4(isnan(o.r) ? 0.0 : o.r, isnan(o.g) ? 0.0 : o.g, isnan(o.b) ? 0.0 : o.b, isnan(o.a) ? 0.0 : o.a);
}
