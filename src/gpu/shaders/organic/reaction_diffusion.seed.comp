#version 450
// The grid's first state from the image, a random field or the substrate, with the centre disk
// or the seed points stamped over it.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "organic/reaction_diffusion.glsl"

layout(std430, set = 0, binding = 0) readonly buffer ReactionSeedParams {
  uint width;
  uint height;
  uint seed_mode;  // 0 brightness, 1 edges, 2 threshold, 3 channel, 4 random, 5 uniform
  uint seed_channel;
  float seed_threshold;
  float seed_noise;
  uint seed_seed;
  uint center_seed;
  float center_x;
  float center_y;
  float center_radius;
  uint model;  // 0 Gray-Scott, 1 FitzHugh-Nagumo
  uint spiral_init;
  uint seed_point_count;
  uint _pad0;
  uint _pad1;
} P;
layout(std430, set = 0, binding = 2) buffer StateOut { vec2 state_out[]; };
layout(std430, set = 0, binding = 5) readonly buffer SeedPoints { vec4 seed_points[]; };  // x, y, radius, polarity

bool rd_covers(float fx, float fy, float px, float py, float radius) {
  precise float dx = fx - px * float(P.width), dy = fy - py * float(P.height), r = radius * float(P.width);
  precise float d2 = dx * dx + dy * dy, r2 = r * r;
  return d2 <= r2;
}

void main() {
  const uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= P.width || y >= P.height) return;
  const int w = int(P.width), h = int(P.height);
  const uint i = y * P.width + x;
  const bool fn = P.model == 1u;
  if (P.spiral_init != 0u) {
    vec2 c;
    if (x >= P.width / 2u) c = vec2(-1.2, -0.6);
    else if (y < P.height / 2u) c = vec2(1.0, -0.6);
    else c = vec2(-1.2, 0.5);
    state_out[i] = c;
    return;
  }
  precise float u, v;
  if (P.seed_mode == 5u) {
    u = fn ? -1.2 : 1.0;
    v = fn ? -0.6 : 0.0;
  } else if (P.seed_mode == 4u) {
    const float r = rd_rand(x, y, P.seed_seed);
    if (fn) {
      u = (r - 0.5) - 1.2;
      v = -0.6;
    } else {
      u = 1.0;
      v = 0.25 * r;
    }
  } else {
    float raw;
    if (P.seed_mode == 1u) {
      const int ix = int(x), iy = int(y);
      precise float gx = -rd_luma_at(ix - 1, iy - 1, w, h) + rd_luma_at(ix + 1, iy - 1, w, h) -
                         2.0 * rd_luma_at(ix - 1, iy, w, h) + 2.0 * rd_luma_at(ix + 1, iy, w, h) -
                         rd_luma_at(ix - 1, iy + 1, w, h) + rd_luma_at(ix + 1, iy + 1, w, h);
      precise float gy = -rd_luma_at(ix - 1, iy - 1, w, h) - 2.0 * rd_luma_at(ix, iy - 1, w, h) -
                         rd_luma_at(ix + 1, iy - 1, w, h) + rd_luma_at(ix - 1, iy + 1, w, h) +
                         2.0 * rd_luma_at(ix, iy + 1, w, h) + rd_luma_at(ix + 1, iy + 1, w, h);
      precise float m = sqrt(gx * gx + gy * gy) / 4.0;
      raw = min(m, 1.0);
    } else if (P.seed_mode == 2u) {
      raw = rd_luma(i) > P.seed_threshold ? 1.0 : 0.0;
    } else if (P.seed_mode == 3u) {
      raw = rd_channel(i, P.seed_channel);
    } else {
      raw = rd_luma(i);
    }
    if (fn) {
      u = 2.0 * pow(raw, 1.5) - 1.2;
      v = -0.6;
    } else {
      u = 1.0;
      v = 0.5 * raw;
    }
  }
  if (P.seed_noise > 0.0) {
    precise float n = (rd_rand(x, y, P.seed_seed ^ 0xA5A5A5A5u) - 0.5) * 2.0 * P.seed_noise;
    if (fn) u = clamp(u + 0.5 * n, -2.5, 2.5);
    else v = clamp(v + n, 0.0, 1.0);
  }
  const float fx = float(x), fy = float(y);
  if (P.seed_point_count > 0u) {
    for (uint k = 0u; k < min(P.seed_point_count, 16u); ++k) {
      const vec4 p = seed_points[k];
      if (!rd_covers(fx, fy, p.x, p.y, p.z)) continue;
      if (fn) {
        u = p.w < 0.0 ? -1.2 : 1.0;
        v = p.w < 0.0 ? 0.5 : -0.6;
      } else {
        u = p.w < 0.0 ? 0.25 : 0.5;
        v = p.w < 0.0 ? -0.5 : 0.5;
      }
    }
  } else if (P.center_seed != 0u && rd_covers(fx, fy, P.center_x, P.center_y, P.center_radius)) {
    u = fn ? 1.0 : 0.25;
    v = fn ? -0.6 : 0.5;
  }
  state_out[i] = vec2(u, v);
}
