#version 450
// One dispatch of the chain claim: a bounded share of the seeds, then of the paths.
layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;

#include "pixel_sort_chain_claim.glsl"
#include "pixel_sort_chain_field.glsl"
#include "pixel_sort_chain_split.glsl"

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

void main() {
  const uint n = p.width * p.height;
  uint work = 0u, seed = state.next_seed, longest = state.longest;
  for (; work < WORK_PER_DISPATCH && seed < n; ++seed, ++work) {
    if (field[seed].z != UNCLAIMED) continue;
    field[seed].z = CLAIMED;
    // Forward, then backward, from one call site.
    uint claimed = 1u;
    for (int side = 0; side < 2; ++side) claimed += walk(seed, side == 0 ? 1.0 : -1.0, work);
    longest = max(longest, claimed);
  }
  state.next_seed = seed;
  state.longest = longest;
  if (seed >= n) split_paths(work, WORK_PER_DISPATCH);
}
