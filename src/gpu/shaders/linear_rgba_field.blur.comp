#version 450
// One axis of a separable blur over a linear RGBA field; no clamping, no rounding.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer BlurParams {
  uint width;
  uint height;
  uint radius;
  uint axis;
} p;
layout(std430, set = 0, binding = 1) readonly buffer FieldIn { vec4 field_in[]; };
layout(std430, set = 0, binding = 2) readonly buffer Weights { float weights[]; };
layout(std430, set = 0, binding = 3) buffer FieldOut { vec4 field_out[]; };

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  int r = int(p.radius);
  precise vec4 sum = vec4(0.0);
  for (int k = -r; k <= r; ++k) {
    int tx = p.axis == 0u ? clamp(int(x) + k, 0, int(p.width) - 1) : int(x);
    int ty = p.axis == 0u ? int(y) : clamp(int(y) + k, 0, int(p.height) - 1);
    sum += field_in[uint(ty) * p.width + uint(tx)] * weights[k + r];
  }
  field_out[y * p.width + x] = sum;
}
