#version 450
// One dispatch of the chain claim: a bounded share of the seeds, then of the paths.
layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;

#include "pixel_sort_chain_claim.glsl"
#include "pixel_sort_field_analytic.glsl"

// The CPU's table noise (gradient noise over a shuffled byte table per octave, eight gradient
// directions), in single precision.
uint perm(uint octave, uint i) { return permutation[octave * 256u + (i & 255u)]; }

// Written without a switch: some drivers end the enclosing loops after a switch that returns.
float corner(uint hash, float x, float y) {
  const uint h = hash & 7u;
  const float axis = (h & 1u) == 0u ? (h < 2u ? x : y) : -(h < 2u ? x : y);
  const float sx = h == 4u || h == 5u ? x : -x, sy = h == 4u || h == 6u ? y : -y;
  return h < 4u ? axis : 0.70710678 * (sx + sy);
}

float fade(float t) { return t * t * t * (t * (t * 6.0 - 15.0) + 10.0); }

float table_noise(uint o, float x, float y) {
  const float fx = floor(x), fy = floor(y);
  const uint ix = uint(int(fx)) & 255u, iy = uint(int(fy)) & 255u;
  const float dx = x - fx, dy = y - fy;
  const float n00 = corner(perm(o, perm(o, ix) + iy), dx, dy);
  const float n10 = corner(perm(o, perm(o, ix + 1u) + iy), dx - 1.0, dy);
  const float n01 = corner(perm(o, perm(o, ix) + iy + 1u), dx, dy - 1.0);
  const float n11 = corner(perm(o, perm(o, ix + 1u) + iy + 1u), dx - 1.0, dy - 1.0);
  const float u = fade(dx), v = fade(dy);
  const float a = n00 + u * (n10 - n00), b = n01 + u * (n11 - n01);
  return clamp((a + v * (b - a)) * 1.4142135623730951, -1.0, 1.0);
}

float table_fbm(float px, float py) {
  const uint octaves = clamp(p.octaves, 1u, 8u);
  float sum = 0.0, amplitude = 0.5;
  for (uint o = 0u; o < octaves; ++o) {
    sum += amplitude * table_noise(o, px, py);
    px *= 2.0943951023931953;
    py *= 2.0943951023931953;
    amplitude *= 0.5;
  }
  return sum * c.noise_scale;
}

float fbm_at(float x, float y) { return table_fbm(x / p.feature_size, y / p.feature_size); }

vec2 inner_direction(vec2 q) {
  if (c.source == 0u) {
    const float theta = (fbm_at(q.x, q.y) * 3.1415927) * 2.0;
    return vec2(cos(theta), sin(theta));
  }
  if (c.source == 1u) {
    const float gx = (fbm_at(q.x + 1.0, q.y) - fbm_at(q.x - 1.0, q.y)) * 0.5;
    const float gy = (fbm_at(q.x, q.y + 1.0) - fbm_at(q.x, q.y - 1.0)) * -0.5;
    const float len = sqrt(gx * gx + gy * gy);
    return len < 1e-6 ? vec2(0.0) : vec2(gy / len, gx / len);
  }
  return ps_analytic_direction(q);
}

vec2 direction(vec2 q) {
  const vec2 v = inner_direction(q);
  if (c.directions == 0u || dot(v, v) < 1e-6) return v;
  const float k = c.directions < 3u ? 2.0 : float(c.directions);
  const float step = 6.2831855 / k;
  const float t = atan(v.y, v.x) / step;
  const float theta = step * (sign(t) * floor(abs(t) + 0.5));  // rounds half away from zero
  return vec2(cos(theta), sin(theta));
}

bool rk4(inout vec2 q, float h) {
  const vec2 k1 = direction(q);
  if (dot(k1, k1) < 1e-6) return false;
  const float half_h = h / 2.0;
  const vec2 k2 = direction(q + half_h * k1);
  const vec2 k3 = direction(q + half_h * k2);
  const vec2 k4 = direction(q + h * k3);
  q += h * (k1 + 2.0 * k2 + 2.0 * k3 + k4) / 6.0;
  return true;
}

// Claims `cell` after `last`: forward walks append it after `last`, backward walks before.
void claim(uint cell, uint last, bool forward) {
  field[cell].xyz = uvec3(cell, cell, CLAIMED);
  if (forward) {
    field[last].x = cell;
    field[cell].y = last;
  } else {
    field[last].y = cell;
    field[cell].x = last;
  }
}

// Work is counted in loop iterations: the software driver ends every loop of an invocation
// after 65535 of them. A dispatch starts no new seed or path past WORK_PER_DISPATCH, and a walk
// that would pass WORK_LIMIT ends there (only walks of thousands of steps come near it).
const uint WORK_PER_DISPATCH = 8192u;
const uint WORK_LIMIT = 61440u;

// One walk from the seed's centre; answers the cells it claimed and adds its steps to `work`.
uint walk(uint seed, float d, inout uint work) {
  const int w = int(p.width), h = int(p.height);
  vec2 q = vec2(float(seed % p.width) + 0.5, float(seed / p.width) + 0.5);
  ivec2 current = ivec2(int(seed % p.width), int(seed / p.width));
  uint last = seed, claimed = 0u;
  for (uint s = 0u; s < c.budget; ++s) {
    work += c.step_cost;
    if (work > WORK_LIMIT) return claimed;
    if (!rk4(q, d * 0.5)) return claimed;
    const ivec2 to = ivec2(floor(q));
    if (to == current) continue;
    // The 8-connected line from the current cell (left out) to the new one.
    ivec2 at = current;
    const int dx = abs(to.x - at.x), dy = -abs(to.y - at.y);
    const int sx = to.x > at.x ? 1 : -1, sy = to.y > at.y ? 1 : -1;
    int e = dx + dy;
    while (at != to) {
      const int e2 = 2 * e;
      if (e2 >= dy) e += dy, at.x += sx;
      if (e2 <= dx) e += dx, at.y += sy;
      if (at.x < 0 || at.y < 0 || at.x >= w || at.y >= h) return claimed;
      const uint cell = uint(at.y) * p.width + uint(at.x);
      if (field[cell].z != UNCLAIMED) return claimed;
      claim(cell, last, d > 0.0);
      last = cell;
      ++claimed;
      ++work;
    }
    current = to;
  }
  return claimed;
}

// The interval walk's test; the threshold gate of each cell was taken by the init entry.
bool passes(bool gate, uint open, int minimum) {
  return (minimum > 0 && int(min(open, 0x7FFFFFFFu)) < minimum) || gate;
}

int truncated(float v) { return int(clamp(trunc(v), -2147483648.0, 2147483520.0)); }

// Writes the chain entries of the path from `cell`, its backward end, to its forward end.
void split_path(uint cell, int minimum, int maximum, inout uint rank) {
  uint member = cell, open = 0u;
  bool more = true;
  while (more) {
    const uint next = field[cell].x;
    more = next != cell;
    const bool gate = field[cell].w != 0u;
    if (passes(gate, open, minimum)) {
      field[cell] = uvec4(cell, open > 0u ? member : cell, rank++, 1u);
      if (open > 0u) field[member].x = cell;
      member = cell;
      ++open;
      if (maximum < int(min(open, 0x7FFFFFFFu)) || (c.interval_mode == 1u && !passes(gate, open, minimum)) || !more)
        open = 0u;
    } else {
      field[cell] = uvec4(cell, cell, 0u, 0u);
      if (open > 0u && (maximum < int(min(open, 0x7FFFFFFFu)) || c.interval_mode == 1u || !more)) open = 0u;
    }
    cell = next;
  }
}


// Splits paths from the next head on while the dispatch has work left.
void split_paths(uint work) {
  const uint n = p.width * p.height;
  const float min_length = (c.length_flags & 1u) != 0u ? c.min_length * float(state.longest) : c.min_length;
  const float max_length = (c.length_flags & 2u) != 0u ? c.max_length * float(state.longest) : c.max_length;
  const int minimum = min_length > 0.0 ? truncated(min_length) : 0;
  const int maximum = truncated(max_length);
  uint head = state.next_head, rank = state.rank;
  for (; work < WORK_PER_DISPATCH && head < n; ++head, ++work)
    // A path starts at its backward end, the one claimed cell still linked back to itself.
    if (field[head].z == CLAIMED && field[head].y == head) split_path(head, minimum, maximum, rank);
  state.next_head = head;
  state.rank = rank;
}

void main() {
  const uint n = p.width * p.height;
  uint work = 0u, seed = state.next_seed, longest = state.longest;
  for (; work < WORK_PER_DISPATCH && seed < n; ++seed, ++work) {
    if (field[seed].z != UNCLAIMED) continue;
    field[seed].z = CLAIMED;
    const uint forward = walk(seed, 1.0, work);
    const uint backward = walk(seed, -1.0, work);
    longest = max(longest, 1u + forward + backward);
  }
  state.next_seed = seed;
  state.longest = longest;
  if (seed >= n) split_paths(work);
}
