#version 450
// One box pass of 2r + 1 equal taps along one axis of a scalar field, neighbours clamped. Each
// invocation walks a run of kRun outputs with a running sum, so a pass reads about 2 + (2r + 1) /
// kRun samples an output instead of 2r + 1. Axis 0: x counts runs along a row, y rows; axis 1: x
// columns, y runs down a column.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer BoxBlurParams {
  uint width;
  uint height;
  uint radius;
  uint axis;
} p;
layout(std430, set = 0, binding = 1) readonly buffer FieldIn { float field_in[]; };
layout(std430, set = 0, binding = 2) buffer FieldOut { float field_out[]; };

const uint kRun = 32u;

uint index_of(uint line, uint j) { return p.axis == 0u ? line * p.width + j : j * p.width + line; }

float sample_at(uint line, int j, int n) { return field_in[index_of(line, uint(clamp(j, 0, n - 1)))]; }

void main() {
  uint line = p.axis == 0u ? gl_GlobalInvocationID.y : gl_GlobalInvocationID.x;
  uint first = (p.axis == 0u ? gl_GlobalInvocationID.x : gl_GlobalInvocationID.y) * kRun;
  uint lines = p.axis == 0u ? p.height : p.width;
  int n = int(p.axis == 0u ? p.width : p.height);
  if (line >= lines || first >= uint(n)) return;
  int r = int(p.radius);
  float taps = float(2 * r + 1);
  precise float sum = 0.0;
  for (int k = -r; k <= r; ++k) sum += sample_at(line, int(first) + k, n);
  uint end = min(first + kRun, uint(n));
  for (uint i = first; i < end; ++i) {
    field_out[index_of(line, i)] = sum / taps;
    sum += sample_at(line, int(i) + r + 1, n) - sample_at(line, int(i) - r, n);
  }
}
