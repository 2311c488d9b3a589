// One axis of the source field's blur: along x from the field into the scratch buffer, along y
// back. sigma = max(0.02 * the material scale, 0.6), radius ceil(3 sigma) within 1..200.
#include "organic/reaction_fusion.glsl"

layout(std430, set = 0, binding = 6) buffer FusionScratch { float scratch[]; };

void main() {
  const int w = int(source_w()), h = int(source_h());
  const int x = int(gl_GlobalInvocationID.x), y = int(gl_GlobalInvocationID.y);
  if (x >= w || y >= h) return;
  const float S = clamp(P.scale, 8.0, max(float(min(P.width, P.height)), 8.0));
  const float sigma = max(0.02 * S, 0.6);
  const int radius = clamp(int(ceil(3.0 * sigma)), 1, 200);
  float sum = 0.0, total = 0.0;
  for (int i = -radius; i <= radius; ++i) {
    const float wgt = exp(-float(i * i) / (2.0 * sigma * sigma));
#ifdef QV_FUSION_BLUR_AXIS_X
    sum += wgt * source_field[y * w + clamp(x + i, 0, w - 1)];
#else
    sum += wgt * scratch[clamp(y + i, 0, h - 1) * w + x];
#endif
    total += wgt;
  }
#ifdef QV_FUSION_BLUR_AXIS_X
  scratch[y * w + x] = sum / total;
#else
  source_field[y * w + x] = sum / total;
#endif
}
