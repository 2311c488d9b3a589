// The analytical direction fields of the pixel sort's field path modes: a unit vector or zero
// at a point in pixel coordinates. Reads the FieldEvalParams block `p`.

const float PS_TAU = 6.2831853;

vec2 ps_normalise(vec2 v) {
  const float l2 = dot(v, v);
  return l2 < 1e-12 ? vec2(0.0) : v / sqrt(l2);
}

uint ps_hash(int ix, int iy, uint seed) {
  uint h = (uint(ix) * 73856093u) ^ (uint(iy) * 19349663u) ^ (seed * 83492791u);
  h ^= h >> 13;
  h *= 1274126177u;
  h ^= h >> 16;
  return h;
}

float ps_grad(uint h, float x, float y) {
  switch (h & 3u) {
    case 0u: return x + y;
    case 1u: return -x + y;
    case 2u: return x - y;
    default: return -x - y;
  }
}

float ps_fade(float t) { return t * t * t * (t * (t * 6.0 - 15.0) + 10.0); }

float ps_perlin(vec2 q, uint seed) {
  const float fx = floor(q.x), fy = floor(q.y);
  const int ix = int(fx), iy = int(fy);
  const float xf = q.x - fx, yf = q.y - fy;
  const float d00 = ps_grad(ps_hash(ix, iy, seed), xf, yf);
  const float d10 = ps_grad(ps_hash(ix + 1, iy, seed), xf - 1.0, yf);
  const float d01 = ps_grad(ps_hash(ix, iy + 1, seed), xf, yf - 1.0);
  const float d11 = ps_grad(ps_hash(ix + 1, iy + 1, seed), xf - 1.0, yf - 1.0);
  const float u = ps_fade(xf), v = ps_fade(yf);
  const float raw = mix(mix(d00, d01, v), mix(d10, d11, v), u);
  return clamp(raw * 1.4142135, -1.0, 1.0);
}

float ps_fbm(vec2 q) {
  const uint octaves = clamp(p.octaves, 1u, 8u);
  float sum = 0.0, max_amp = 0.0, freq = 1.0, amp = 1.0;
  for (uint i = 0u; i < octaves; ++i) {
    sum += amp * ps_perlin(q * freq, p.seed + i * 131071u);
    max_amp += amp;
    freq *= p.lacunarity;
    amp *= p.persistence;
  }
  return max_amp == 0.0 ? sum : sum / max_amp;
}

vec2 ps_analytic_direction(vec2 q) {
  const float W = float(p.width), H = float(p.height), M = max(W, H);
  vec2 v = vec2(0.0);
  switch (p.mode_id) {
    case 0u: {
      const float a = ps_fbm(q / p.feature_size) * PS_TAU;
      v = vec2(cos(a), sin(a));
      break;
    }
    case 1u: {
      const vec2 A = vec2(p.dipole_a_x * W, p.dipole_a_y * H), B = vec2(p.dipole_b_x * W, p.dipole_b_y * H);
      const float sa = p.dipole_sign == 2u ? 1.0 : -1.0;
      const float sb = p.dipole_sign == 1u ? -1.0 : 1.0;
      const vec2 da = q - A, db = q - B;
      v = ps_normalise(sa * da / max(dot(da, da), 1.0) + sb * db / max(dot(db, db), 1.0));
      break;
    }
    case 2u: {
      const vec2 C = vec2(p.obstacle_x * W, p.obstacle_y * H);
      const float R = max(p.obstacle_radius * M, 1.0);
      const vec2 r = q - C;
      const float rho2 = dot(r, r);
      if (rho2 < R * R) break;
      const float ux = cos(p.obstacle_angle), uy = sin(p.obstacle_angle);
      const float k = R * R / rho2, c = (r.x * r.x - r.y * r.y) / rho2, s = 2.0 * r.x * r.y / rho2;
      v = ps_normalise(vec2(ux * (1.0 - k * c) - uy * k * s, uy * (1.0 + k * c) - ux * k * s));
      break;
    }
    case 3u: {
      const float spacing = max(p.karman_spacing * M, 4.0), radius = max(p.karman_radius * M, 2.0);
      const float cs = cos(p.karman_angle), sn = sin(p.karman_angle);
      v = vec2(cs, sn);
      const vec2 line_centre = vec2(W / 2.0, H / 2.0) + vec2(-sn, cs) * p.karman_offset * M;
      const float half_extent = sqrt(W * W + H * H) / 2.0;
      const int n = min(int(ceil(half_extent / spacing)) + 2, 512);
      for (int i = -n; i <= n; ++i) {
        const vec2 r = q - (line_centre + vec2(cs, sn) * float(i) * spacing);
        const float d2 = dot(r, r);
        if (d2 > 9.0 * radius * radius) continue;
        const float spin = (i & 1) == 0 ? 1.0 : -1.0;
        v += vec2(-r.y, r.x) * spin * exp(-d2 / (radius * radius)) * p.karman_strength;
      }
      v = ps_normalise(v);
      break;
    }
    case 4u: {
      const float fs = p.feature_size;
      const float nxp = ps_fbm(vec2((q.x + 1.0) / fs, q.y / fs)), nxm = ps_fbm(vec2((q.x - 1.0) / fs, q.y / fs));
      const float nyp = ps_fbm(vec2(q.x / fs, (q.y + 1.0) / fs)), nym = ps_fbm(vec2(q.x / fs, (q.y - 1.0) / fs));
      const float gx = (nxp - nxm) * 0.5, gy = (nyp - nym) * 0.5;
      const float g2 = gx * gx + gy * gy;
      v = g2 < 1e-12 ? vec2(0.0) : vec2(-gy, gx) / sqrt(g2);
      break;
    }
    case 5u: {
      const vec2 d = q - vec2(p.spiral_cx * W, p.spiral_cy * H);
      const float l2 = dot(d, d);
      if (l2 < 1.0) break;
      const vec2 radial = d / sqrt(l2), tangent = vec2(-radial.y, radial.x);
      const float pitch = clamp(p.spiral_tightness, -2.0, 2.0) * (PS_TAU / 8.0);
      v = cos(pitch) * tangent + sin(pitch) * radial;
      const float l = length(v);
      v = l < 1e-6 ? vec2(0.0) : v / l;
      break;
    }
    default:
      break;
  }
  return p.invert_field == 1u ? -v : v;
}
