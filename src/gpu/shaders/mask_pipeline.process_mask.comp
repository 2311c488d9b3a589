#version 450
// One operation on a scalar mask; the stored value is always held to 0..1.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "mask_pipeline.glsl"
layout(std430, set = 0, binding = 1) readonly buffer MaskIn { float mask_in[]; };
layout(std430, set = 0, binding = 2) buffer MaskOut { float mask_out[]; };

const uint OP_OFFSET = 1u, OP_DILATE = 2u, OP_ERODE = 3u, OP_THRESHOLD = 4u, OP_SMOOTHSTEP = 5u, OP_SOBEL = 6u,
           OP_INVERT = 7u, OP_BOX_BLUR_X = 8u, OP_BOX_BLUR_Y = 9u, OP_REMAP = 10u;

float at(int x, int y) { return mask_in[uint(y) * p.width + uint(x)]; }

// The disc's extreme over positions inside the mask; offsets beyond the image are outside anyway,
// so the loops stop at its edges whatever the radius.
float disc_extreme(int x, int y, bool maximum) {
  int w = int(p.width), h = int(p.height);
  int r = int(min(p.radius, uint(max(w, h))));
  float best = maximum ? 0.0 : 1.0;
  for (int oy = max(-r, -y); oy <= min(r, h - 1 - y); ++oy)
    for (int ox = max(-r, -x); ox <= min(r, w - 1 - x); ++ox) {
      if (ox * ox + oy * oy > r * r) continue;
      float v = at(x + ox, y + oy);
      best = maximum ? max(best, v) : min(best, v);
    }
  return best;
}

// The mean of the samples within the radius that lie on the line.
float box_mean(int x, int y, bool horizontal) {
  int n = horizontal ? int(p.width) : int(p.height);
  int i = horizontal ? x : y;
  int r = int(min(p.radius, uint(n)));
  int lo = max(i - r, 0), hi = min(i + r, n - 1);
  precise float sum = 0.0;
  for (int j = lo; j <= hi; ++j) sum += horizontal ? at(j, y) : at(x, j);
  return sum / float(max(hi - lo + 1, 1));
}

float sobel(int x, int y) {
  if (x <= 0 || y <= 0 || x + 1 >= int(p.width) || y + 1 >= int(p.height)) return 0.0;
  precise float gx = (at(x + 1, y - 1) + 2.0 * at(x + 1, y) + at(x + 1, y + 1)) -
                     (at(x - 1, y - 1) + 2.0 * at(x - 1, y) + at(x - 1, y + 1));
  precise float gy = (at(x - 1, y + 1) + 2.0 * at(x, y + 1) + at(x + 1, y + 1)) -
                     (at(x - 1, y - 1) + 2.0 * at(x, y - 1) + at(x + 1, y - 1));
  return sqrt(gx * gx + gy * gy) / 4.0;
}

float process(int x, int y, float v) {
  switch (p.mode) {
    case OP_OFFSET: {
      int sx = x - p.dx, sy = y - p.dy;
      return sx >= 0 && sy >= 0 && sx < int(p.width) && sy < int(p.height) ? at(sx, sy) : 0.0;
    }
    case OP_DILATE: return disc_extreme(x, y, true);
    case OP_ERODE: return disc_extreme(x, y, false);
    case OP_THRESHOLD: return v >= p.low ? 1.0 : 0.0;
    case OP_SMOOTHSTEP: {
      if (p.low >= p.high) return v >= p.low ? 1.0 : 0.0;
      precise float t = clamp((v - p.low) / (p.high - p.low), 0.0, 1.0);
      return t * t * (3.0 - 2.0 * t);
    }
    case OP_SOBEL: return sobel(x, y);
    case OP_INVERT: return 1.0 - v;
    case OP_BOX_BLUR_X: return box_mean(x, y, true);
    case OP_BOX_BLUR_Y: return box_mean(x, y, false);
    case OP_REMAP: {
      precise float span = max(p.high - p.low, 1.0 / 255.0);
      float m = clamp((v - p.low) / span, 0.0, 1.0);
      return p.placement != 0u ? 1.0 - m : m;
    }
    default: return v;
  }
}

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint i = y * p.width + x;
  mask_out[i] = clamp(process(int(x), int(y), mask_in[i]), 0.0, 1.0);
}
