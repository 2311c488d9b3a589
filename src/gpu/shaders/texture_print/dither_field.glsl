// The dither's procedural threshold field, the same formulas as its CPU twin in 32-bit floats.
// Needs the parameter block `P` and the input pixels `in_px` declared before inclusion.

const float kTau = 6.2831853071795864769;

float fract_of(float v) { return v - floor(v); }

float hash01(int ix, int iy) {
  uint h = uint(ix) * 0x9E3779B9u ^ uint(iy) * 0x85EBCA6Bu;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return float(h >> 8) / 16777216.0;
}

float value_noise(float px, float py) {
  float fx = floor(px), fy = floor(py);
  int ix = int(fx), iy = int(fy);
  float tx = px - fx, ty = py - fy;
  float sx = tx * tx * (3.0 - 2.0 * tx), sy = ty * ty * (3.0 - 2.0 * ty);
  float a = hash01(ix, iy), b = hash01(ix + 1, iy), c = hash01(ix, iy + 1), d = hash01(ix + 1, iy + 1);
  float top = a + (b - a) * sx, bottom = c + (d - c) * sx;
  return top + (bottom - top) * sy;
}

float smooth_step(float e0, float e1, float x) {
  float t = clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

vec2 cellular_distances(float px, float py, float phase) {
  int bx = int(floor(px)), by = int(floor(py));
  float d1 = 1e20, d2 = 1e20;
  for (int j = -1; j <= 1; ++j)
    for (int i = -1; i <= 1; ++i) {
      int ix = bx + i, iy = by + j;
      float jx = hash01(ix, iy) - 0.5, jy = hash01(ix + 37, iy - 17) - 0.5;
      float o = kTau * (phase + hash01(ix - 91, iy + 53));
      float sx = float(ix) + 0.5 + jx * 0.56 + cos(o) * 0.08;
      float sy = float(iy) + 0.5 + jy * 0.56 + sin(o) * 0.08;
      float dist = sqrt((px - sx) * (px - sx) + (py - sy) * (py - sy));
      if (dist < d1) {
        d2 = d1;
        d1 = dist;
      } else if (dist < d2) {
        d2 = dist;
      }
    }
  return vec2(d1, d2);
}

float field_layer(float x, float y, float luma, uint id, float inv, float c, float s, float ph) {
  float u = x * c + y * s, v = -x * s + y * c;
  float dx = x - P.field_cx, dy = y - P.field_cy;
  float r = sqrt(dx * dx + dy * dy);
  if (id == 1u) return 0.5 + 0.5 * sin(kTau * (u * inv + ph)) * sin(kTau * (v * inv + ph));
  if (id == 2u) {
    float c2 = c * 0.8660254 - s * 0.5, s2 = s * 0.8660254 + c * 0.5;
    float u2 = x * c2 + y * s2;
    return 0.5 + 0.25 * (sin(kTau * (u * inv + ph)) + sin(kTau * (u2 * inv + ph)));
  }
  if (id == 3u) return 0.5 + 0.5 * sin(kTau * r * inv + atan(dy, dx) + kTau * ph);
  if (id == 4u) return 0.5 + 0.5 * sin(kTau * r * inv * 0.5 + 5.0 * atan(dy, dx) + kTau * ph);
  if (id == 5u) return 0.5 + 0.5 * sin(kTau * (r * inv + ph));
  if (id == 6u) return fract_of(u * inv - ph);
  if (id == 9u) return value_noise(x * inv + cos(kTau * ph), y * inv + sin(kTau * ph));
  if (id == 10u) {
    int cu = int(floor(u * inv + ph)), cv = int(floor(v * inv + ph));
    return ((cu + cv) & 1) == 0 ? 0.25 : 0.75;
  }
  if (id == 11u) return clamp(abs(fract_of(u * inv + ph) - 0.5) + abs(fract_of(v * inv + ph) - 0.5), 0.0, 1.0);
  if (id == 12u) {
    float nx = x * inv + cos(kTau * ph), ny = y * inv + sin(kTau * ph);
    float g = value_noise(nx, ny) * 0.6667 + value_noise(2.0 * nx, 2.0 * ny) * 0.3333;
    return clamp(abs(fract_of(g * 5.0) - 0.5) * 2.0, 0.0, 1.0);
  }
  if (id == 13u) return smooth_step(0.06, 0.78, cellular_distances(u * inv, v * inv, ph).x);
  if (id == 14u) {
    vec2 d = cellular_distances(u * inv, v * inv, ph);
    return 1.0 - smooth_step(0.025, 0.22, clamp(d.y - d.x, 0.0, 1.0));
  }
  if (id == 15u) {
    float a = abs(fract_of(u * inv + ph) - 0.5);
    float b = abs(fract_of((0.5 * u + 0.8660254 * v) * inv + ph) - 0.5);
    float cc = abs(fract_of((-0.5 * u + 0.8660254 * v) * inv + ph) - 0.5);
    return 1.0 - smooth_step(0.04, 0.24, min(a, min(b, cc)) * 2.0);
  }
  if (id == 16u) {
    float d1 = cellular_distances(u * inv, v * inv, ph).x;
    float ring = 0.5 + 0.5 * cos(kTau * (d1 * 3.25 - ph));
    float gate = smooth_step(0.30, 0.88, clamp(luma, 0.0, 1.0));
    return 0.5 + (ring - 0.5) * gate;
  }
  return 0.5 + 0.5 * sin(kTau * (u * inv + ph));
}

float luma_at(int i, int j) {
  uint x = uint(clamp(i, 0, int(P.width) - 1)), y = uint(clamp(j, 0, int(P.height) - 1));
  vec4 c = unpack_rgba(in_px[y * P.width + x]);
  return (0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b) / 255.0;
}

float procedural_threshold(uint x, uint y, float luma) {
  float px = float(x) * P.field_coord_scale, py = float(y) * P.field_coord_scale;
  float m = min(luma, 1.0);
  if (P.field_warp_amount > 0.0 && P.field_warp_source != 0u) {
    float scale = max(1.0 / max(P.field_inv_scale, 0.000001), 1.0);
    float max_shift = P.field_warp_amount * scale * 0.75;
    if (P.field_warp_source == 1u) {
      float s = (m - 0.5) * 2.0;
      px += P.field_cos * s * max_shift;
      py += P.field_sin * s * max_shift;
    } else {
      int ix = int(x), iy = int(y);
      float left = luma_at(ix - 1, iy), right = luma_at(ix + 1, iy);
      float up = luma_at(ix, iy - 1), down = luma_at(ix, iy + 1);
      if (P.field_warp_source == 2u) {
        float contrast = min((abs(luma - left) + abs(luma - right) + abs(luma - up) + abs(luma - down)) * 0.5, 1.0);
        px += P.field_cos * contrast * max_shift;
        py += P.field_sin * contrast * max_shift;
      } else {
        float ex = (right - left) * 0.5, ey = (down - up) * 0.5;
        float mag = sqrt(ex * ex + ey * ey);
        if (mag > 0.000001) {
          float s = min(3.0 * mag, 1.0) * max_shift;
          px += ex / mag * s;
          py += ey / mag * s;
        }
      }
    }
  }
  float a = field_layer(px, py, m, P.field_pattern_id, P.field_inv_scale, P.field_cos, P.field_sin, P.field_phase);
  if (P.field_blend_mode != 0u && P.field_secondary_intensity > 0.0) {
    float b = field_layer(px, py, m, P.field_secondary_pattern_id, P.field_secondary_inv_scale, P.field_secondary_cos,
                          P.field_secondary_sin, P.field_secondary_phase);
    float op;
    if (P.field_blend_mode == 1u)
      op = clamp(a + b - 0.5, 0.0, 1.0);
    else if (P.field_blend_mode == 2u)
      op = clamp(2.0 * a * b, 0.0, 1.0);
    else if (P.field_blend_mode == 3u)
      op = min(a, b);
    else if (P.field_blend_mode == 4u)
      op = max(a, b);
    else
      op = abs(a - b);
    a = clamp(a + P.field_secondary_intensity * (op - a), 0.0, 1.0);
  }
  return clamp(0.5 + 0.998 * P.field_intensity * (a - 0.5), 0.0, 1.0);
}
