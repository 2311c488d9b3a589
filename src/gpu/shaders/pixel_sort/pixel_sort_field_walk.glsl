// The per-pixel encodings of the pixel sort's field kernels: the threshold gate and parity, the
// single-step chain entry (next, prev, pos, enable) and the segment record (8 cells forward, 8
// backward, pos, enable, two pads). The including kernel defines PS_DIRECTION(q), PS_SNAP
// (0 or 1) and PS_STAGNANT(x, y), and PS_SEGMENTS for the segment encoding, and declares `p`,
// `input_pixels` and `field`.

const uint PS_NONE = 0xFFFFFFFFu;

vec2 ps_direction(vec2 q) {
  vec2 v = PS_DIRECTION(q);
  if (PS_SNAP == 1 && p.snap_directions > 0u && dot(v, v) >= 1e-6) {
    const float bucket = PS_TAU / float(p.snap_directions);
    const float a = roundEven(atan(v.y, v.x) / bucket) * bucket;
    v = vec2(cos(a), sin(a));
  }
  return v;
}

uint ps_enable(uint x, uint y) {
  const uint i = y * p.width + x;
  uint enable = 1u;
  if (p.force_enable_all != 1u) {
    const uint pixel = input_pixels[i];
    const int value = p.trigger_mode == 0u ? 0 : ps_match_mode(pixel, int(p.trigger_mode));
    bool pass = true;
    if (p.target_mode == 1u) pass = p.threshold_lower <= value && value <= p.threshold_upper;
    if (p.target_mode == 2u) pass = value < p.threshold_lower || value > p.threshold_upper;
    enable = pass && pixel != 0u ? 1u : 0u;
  }
  return PS_STAGNANT(x, y) ? 0u : enable;
}

// The flat index of the cell holding point q, or `self` outside the image or on itself.
uint ps_cell_or_self(vec2 q, uint self) {
  const vec2 c = floor(q);
  if (c.x < 0.0 || c.y < 0.0 || c.x >= float(p.width) || c.y >= float(p.height)) return self;
  return uint(c.y) * p.width + uint(c.x);
}

#ifndef PS_SEGMENTS
uvec4 ps_chain_entry(uint x, uint y) {
  const uint self = y * p.width + x, n = clamp(p.substep_count, 1u, 64u);
  const float s = p.substep_size;
  const vec2 centre = vec2(float(x) + 0.5, float(y) + 0.5);
  vec2 forward = centre, backward = centre;
  for (uint k = 0u; k < n; ++k) forward += s * ps_direction(forward);
  for (uint k = 0u; k < n; ++k) backward -= s * ps_direction(backward);
  return uvec4(ps_cell_or_self(forward, self), ps_cell_or_self(backward, self), (x + y) & 1u, ps_enable(x, y));
}
#else

// One RK4 step of size h; false when the direction at q vanishes.
bool ps_rk4(inout vec2 q, float h) {
  const vec2 k1 = ps_direction(q);
  if (dot(k1, k1) < 1e-6) return false;
  const vec2 k2 = ps_direction(q + h / 2.0 * k1);
  const vec2 k3 = ps_direction(q + h / 2.0 * k2);
  const vec2 k4 = ps_direction(q + h * k3);
  q += h * (k1 + 2.0 * k2 + 2.0 * k3 + k4) / 6.0;
  return true;
}

// Writes up to 8 cells the walk of step h crosses, from word `base` of the segment record.
void ps_segment_walk(uint x, uint y, float h, uint base) {
  const uint self = y * p.width + x, n = clamp(p.substep_count, 1u, 64u);
  vec2 q = vec2(float(x) + 0.5, float(y) + 0.5);
  uint last = self, recorded = 0u;
  for (uint k = 0u; k < n && recorded < 8u; ++k) {
    if (!ps_rk4(q, h)) break;
    const vec2 c = floor(q);
    if (c.x < 0.0 || c.y < 0.0 || c.x >= float(p.width) || c.y >= float(p.height)) break;
    const uint cell = uint(c.y) * p.width + uint(c.x);
    if (cell != last && cell != self) {
      field[base + recorded] = cell;
      ++recorded;
      last = cell;
    }
  }
  for (; recorded < 8u; ++recorded) field[base + recorded] = PS_NONE;
}

void ps_write_segment(uint x, uint y) {
  const uint base = (y * p.width + x) * 20u;
  ps_segment_walk(x, y, p.substep_size, base);
  ps_segment_walk(x, y, -p.substep_size, base + 8u);
  field[base + 16u] = (x + y) & 1u;
  field[base + 17u] = ps_enable(x, y);
  field[base + 18u] = 0u;
  field[base + 19u] = 0u;
}
#endif
