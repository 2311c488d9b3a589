#version 450
// One workgroup a block: the 64 invocations share the candidate displacements of the search
// grid, each keeps its best, and a tree reduction picks the block's vector. Ties go to the
// shorter vector, then to the lower rank, so the zero vector wins every tie.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
#include "temporal_data_mosh.glsl"

shared uint s_cost[64];
shared uint s_dist[64];
shared uint s_rank[64];
shared ivec2 s_vec[64];
shared uint s_zero_cost;

// The sampled RGB difference of the block against the previous frame at `delta`, stopped as soon
// as it passes `cutoff` (strictly: an equal cost runs to the end so a closer vector can win).
uint block_cost(ivec2 origin, ivec2 size, ivec2 delta, uint cutoff) {
  int stride = clamp(min(size.x, size.y) / 4, 1, 8);
  uint sum = 0u;
  for (int y = 0; y < size.y; y += stride) {
    for (int x = 0; x < size.x; x += stride) {
      ivec2 at = origin + ivec2(x, y);
      uint c = current_pixels[uint(at.y) * p.width + uint(at.x)];
      uint q = previous_word(at + delta);
      for (int ch = 0; ch < 3; ++ch) {
        int a = int((c >> (8 * ch)) & 0xFFu), b = int((q >> (8 * ch)) & 0xFFu);
        sum += uint(abs(a - b));
      }
      if (sum > cutoff) return sum;
    }
  }
  return sum;
}

bool better(uint cost, uint dist, uint rank, uint best_cost, uint best_dist, uint best_rank) {
  if (cost != best_cost) return cost < best_cost;
  if (dist != best_dist) return dist < best_dist;
  return rank < best_rank;
}

void main() {
  uint lane = gl_LocalInvocationID.x;
  uint bx = gl_WorkGroupID.x, by = gl_WorkGroupID.y;
  uint index = by * p.blocks_x + bx;
  ivec2 origin = ivec2(bx * p.block_px, by * p.block_px);
  ivec2 size = min(ivec2(int(p.block_px)), ivec2(int(p.width), int(p.height)) - origin);
  if (p.search_px <= 0 || p.motion_scale == 0.0 || p.residual >= 1.0 || refresh_block(bx, by)) {
    if (lane == 0u) vectors[index] = ivec2(0);
    return;
  }
  if (lane == 0u) s_zero_cost = block_cost(origin, size, ivec2(0), 0xFFFFFFFFu);
  barrier();
  uint zero_cost = s_zero_cost;
  if (zero_cost == 0u) {
    if (lane == 0u) vectors[index] = ivec2(0);
    return;
  }
  int search = p.search_px;
  int step = clamp(search / 8, 1, 6);
  uint side = uint((2 * search) / step + 1);
  uint candidates = side * side;
  uint best_cost = zero_cost, best_dist = 0u, best_rank = 0u;
  ivec2 best_vec = ivec2(0);
  for (uint r = lane; r < candidates; r += 64u) {
    ivec2 delta = ivec2(int(r % side) * step - search, int(r / side) * step - search);
    uint c = block_cost(origin, size, delta, best_cost);
    uint d = uint(delta.x * delta.x + delta.y * delta.y);
    if (better(c, d, r + 1u, best_cost, best_dist, best_rank)) {
      best_cost = c;
      best_dist = d;
      best_rank = r + 1u;
      best_vec = delta;
    }
  }
  s_cost[lane] = best_cost;
  s_dist[lane] = best_dist;
  s_rank[lane] = best_rank;
  s_vec[lane] = best_vec;
  barrier();
  for (uint stride = 32u; stride > 0u; stride >>= 1) {
    if (lane < stride) {
      uint o = lane + stride;
      if (better(s_cost[o], s_dist[o], s_rank[o], s_cost[lane], s_dist[lane], s_rank[lane])) {
        s_cost[lane] = s_cost[o];
        s_dist[lane] = s_dist[o];
        s_rank[lane] = s_rank[o];
        s_vec[lane] = s_vec[o];
      }
    }
    barrier();
  }
  if (lane == 0u) vectors[index] = s_vec[0];
}
