#version 450
// One box pass of 2r + 1 equal taps along one axis of a scalar field, neighbours clamped. Each
// invocation walks a run of kRun outputs with a running sum, so a pass reads about 2 + (2r + 1) /
// kRun samples an output instead of 2r + 1. Axis 0: a workgroup's 16 x 16 invocations take 16
// neighbouring runs of 16 rows. Axis 1: its 256 invocations take one run down 256 neighbouring
// columns, so the lanes a CPU device runs side by side share each row's cache lines and pages.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer BoxBlurParams {
  uint width;
  uint height;
  uint radius;
  uint axis;
} p;
layout(std430, set = 0, binding = 1) readonly restrict buffer FieldIn { float field_in[]; };
layout(std430, set = 0, binding = 2) writeonly restrict buffer FieldOut { float field_out[]; };

const uint kRun = 32u;
const uint kColumns = 256u;

void main() {
  // The block is read before any invocation leaves: lavapipe makes a load in divergent code lane
  // by lane, even from one address, and these were read three times a sample.
  const uint width = p.width, height = p.height, radius = p.radius, axis = p.axis;
  const uint line = axis == 0u ? gl_GlobalInvocationID.y : gl_WorkGroupID.x * kColumns + gl_LocalInvocationIndex;
  const uint first = (axis == 0u ? gl_GlobalInvocationID.x : gl_WorkGroupID.y) * kRun;
  const int n = int(axis == 0u ? width : height);
  if (line >= (axis == 0u ? height : width) || first >= uint(n)) return;
  const uint base = axis == 0u ? line * width : line;
  const uint stride = axis == 0u ? 1u : width;
  const int r = int(radius);
  const float taps = float(2 * r + 1);
  precise float sum = 0.0;
  for (int k = -r; k <= r; ++k) sum += field_in[base + uint(clamp(int(first) + k, 0, n - 1)) * stride];
  const uint end = min(first + kRun, uint(n));
  for (uint i = first; i < end; ++i) {
    field_out[base + i * stride] = sum / taps;
    sum += field_in[base + uint(min(int(i) + r + 1, n - 1)) * stride] -
           field_in[base + uint(max(int(i) - r, 0)) * stride];
  }
}
