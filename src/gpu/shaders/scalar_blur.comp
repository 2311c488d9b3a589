#version 450
// One axis of a separable blur over a scalar field, taps in order, neighbours clamped.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer ScalarBlurParams {
  uint width;
  uint height;
  uint radius;
  uint axis;
} p;
layout(std430, set = 0, binding = 1) readonly buffer FieldIn { float field_in[]; };
layout(std430, set = 0, binding = 2) readonly buffer Weights { float weights[]; };
layout(std430, set = 0, binding = 3) buffer FieldOut { float field_out[]; };

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  int r = int(p.radius);
  precise float acc = 0.0;
  for (int k = -r; k <= r; ++k) {
    int tx = p.axis == 0u ? clamp(int(x) + k, 0, int(p.width) - 1) : int(x);
    int ty = p.axis == 0u ? int(y) : clamp(int(y) + k, 0, int(p.height) - 1);
    acc += weights[k + r] * field_in[uint(ty) * p.width + uint(tx)];
  }
  field_out[y * p.width + x] = acc;
}
