// One step of one cell from its eight neighbours (left, right, up, down, then the corners
// top-left, top-right, bottom-left, bottom-right), shared by the single and the fused step.
#ifndef QV_REACTION_DIFFUSION_STEP_GLSL
#define QV_REACTION_DIFFUSION_STEP_GLSL

#include "organic/reaction_diffusion.glsl"

layout(std430, set = 0, binding = 0) readonly buffer ReactionStepParams {
  uint width;
  uint height;
  uint boundary;
  uint model;
  float feed;
  float kill;
  float diffusion_u;
  float diffusion_v;
  float dt;
  uint modulate_mode;
  float modulation_strength;
  uint modulation_channel;
  float fn_a;
  float fn_b;
  float fn_epsilon;
  float fn_current;
  float feed_b;
  float kill_b;
  float flow_strength;
  float flow_angle;
  uint flow_mode;
  float flow_dx;  // cos and sin of the angle, worked out once on the host
  float flow_dy;
  uint _pad0;
} S;

const int RD_OX[8] = int[8](-1, 1, 0, 0, -1, 1, -1, 1);
const int RD_OY[8] = int[8](0, 0, -1, 1, -1, -1, 1, 1);

vec2 rd_step_cell(int x, int y, vec2 c, vec2 n[8]) {
  const int w = int(S.width), h = int(S.height);
  const uint i = uint(y * w + x);
  precise float A = c.x, B = c.y;
  precise float lap_u = 0.2 * (n[0].x + n[1].x + n[2].x + n[3].x) + 0.05 * (n[4].x + n[5].x + n[6].x + n[7].x) - A;
  precise float lap_v = 0.2 * (n[0].y + n[1].y + n[2].y + n[3].y) + 0.05 * (n[4].y + n[5].y + n[6].y + n[7].y) - B;
  if (S.flow_mode != 0u && S.flow_strength > 0.0) {
    precise float dx = S.flow_dx, dy = S.flow_dy;
    if (S.flow_mode == 2u) {
      precise float gx = (rd_luma_at(x + 1, y, w, h) - rd_luma_at(x - 1, y, w, h)) / 2.0;
      precise float gy = (rd_luma_at(x, y + 1, w, h) - rd_luma_at(x, y - 1, w, h)) / 2.0;
      precise float len = sqrt(gx * gx + gy * gy);
      if (len > 1e-5) {
        dx = -gy / len;
        dy = gx / len;
      }
    }
    precise float sum = 0.0, su = 0.0, sv = 0.0;
    for (int k = 0; k < 8; ++k) {
      const float norm = k < 4 ? 1.0 : 0.70710677;
      precise float d = (float(RD_OX[k]) * dx + float(RD_OY[k]) * dy) * norm;
      precise float wgt = d * d;
      sum += wgt;
      su += wgt * n[k].x;
      sv += wgt * n[k].y;
    }
    if (sum > 1e-5) {
      lap_u = lap_u + S.flow_strength * ((su / sum - A) - lap_u);
      lap_v = lap_v + S.flow_strength * ((sv / sum - B) - lap_v);
    }
  }
  precise float F = S.feed, K = S.kill, Du = S.diffusion_u, Dv = S.diffusion_v;
  if (S.modulate_mode != 0u) {
    const float m = S.modulation_channel >= 1u && S.modulation_channel <= 3u ? rd_channel(i, S.modulation_channel - 1u)
                                                                              : rd_luma(i);
    precise float cm = m - 0.5;
    const float st = S.modulation_strength;
    switch (S.modulate_mode) {
      case 1u: F = S.feed + 0.04 * st * cm; break;
      case 2u: K = S.kill + 0.04 * st * cm; break;
      case 3u: Du = S.diffusion_u * (m + 0.5) * st + S.diffusion_u * (1.0 - st); break;
      case 4u: Dv = S.diffusion_v * (m + 0.5) * st + S.diffusion_v * (1.0 - st); break;
      case 5u:
        F = S.feed + 0.04 * st * cm;
        K = S.kill - 0.04 * st * cm;
        break;
      case 6u: {
        precise float t = clamp(m * st, 0.0, 1.0);
        F = S.feed + (S.feed_b - S.feed) * t;
        K = S.kill + (S.kill_b - S.kill) * t;
        break;
      }
      default: break;
    }
  }
  if (S.model == 1u) {
    precise float dU = Du * lap_u + A - A * A * A / 3.0 - B + S.fn_current;
    precise float dV = Dv * lap_v + S.fn_epsilon * (A + S.fn_a - S.fn_b * B);
    precise float u = A + S.dt * dU, v = B + S.dt * dV;
    return clamp(vec2(u, v), vec2(-2.5), vec2(2.5));
  }
  precise float uvv = A * B * B;
  precise float dU = Du * lap_u - uvv + F * (1.0 - A);
  precise float dV = Dv * lap_v + uvv - (F + K) * B;
  precise float u = A + S.dt * dU, v = B + S.dt * dV;
  return clamp(vec2(u, v), vec2(0.0), vec2(1.0));
}

#endif
