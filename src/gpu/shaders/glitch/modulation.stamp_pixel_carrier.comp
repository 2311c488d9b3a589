#version 450
// Stamps the carrier: one invocation per scan line, or per ray in radial mode.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
#include "modulation.glsl"

void stamp_ray(uint k) {
  float angle = kTau * float(k) / float(P.ray_count);
  vec2 dir = vec2(cos(angle) * P.cos_t - sin(angle) * P.sin_t, sin(angle) * P.cos_t + cos(angle) * P.sin_t);
  vec2 c = radial_centre();
  float r_max = max_radius();
  int size = stamp_size();
  float ring_slots = max(P.pixels_per_line, 1.0);
  float ring_pos = float(k) * ring_slots / float(P.ray_count);
  bool segment_open = abs(ring_pos - round_away(ring_pos)) <= 0.35;
  float acc = 0.0, prev_cycle = 0.0, prev_r = 0.0;
  bool first = true;
  for (float r = 0.0; r <= r_max; r += 0.75) {
    ivec2 q = ivec2(int(round_away(c.x + dir.x * r)), int(round_away(c.y + dir.y * r)));
    if (!inside(q)) continue;
    acc += drive_of(source_at(index_of(q))) * P.warp_strength * P.omega * 0.75;
    float phase = P.omega * r + P.phase_off + acc;
    if (P.carrier_shape == 0u) {
      uint v = uint(line_profile(phase) * 255.0 + 0.5);
      if (v > 0u) atomicMax(stamp_mask[index_of(q)], v);
      continue;
    }
    float cycle = phase / kTau;
    if (!first) {
      float lo = min(prev_cycle, cycle), hi = max(prev_cycle, cycle);
      float k_end = min(floor(hi), floor(lo + 1.0) + 7.0);
      for (float n = floor(lo + 1.0); n <= k_end; n += 1.0) {
        float rr = mix(prev_r, r, (n - prev_cycle) / (cycle - prev_cycle));
        bool open = segment_open;
        if (P.carrier_shape == 1u) {
          float slots = min(max(floor(P.pixels_per_line), 1.0), max(floor(kTau * rr / (2.0 * float(size))), 1.0));
          uint slot = uint(round_away(float(k) * slots / float(P.ray_count))) % uint(slots);
          uint owner = uint(round_away(float(slot) * float(P.ray_count) / slots)) % P.ray_count;
          open = owner == k;
        }
        if (!open) continue;
        vec2 s = c + dir * rr;
        // The square goes around the crossing's pixel: its carrier position maps back to it.
        stamp_square(line_coord(s), along_coord(s));
      }
    }
    first = false;
    prev_cycle = cycle;
    prev_r = r;
  }
}

void main() {
  uint id = flat_id(64u);
  if (P.broadcast_mode == 1u) {
    if (id < P.ray_count) stamp_ray(id);
    return;
  }
  if (id >= P.n_lines) return;
  stamp_scan_line(id, max(1.0, float(max(P.width, P.height)) / max(P.pixels_per_line, 1.0)));
}
