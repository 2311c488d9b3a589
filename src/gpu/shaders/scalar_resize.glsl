// Shared declarations of the scalar field resize entry points.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer ScalarResizeParams {
  uint in_width;
  uint in_height;
  uint out_width;
  uint out_height;
  uint sx;
  uint sy;
  uint _pad0;
  uint _pad1;
} p;
layout(std430, set = 0, binding = 1) readonly buffer FieldIn { float field_in[]; };
layout(std430, set = 0, binding = 2) buffer FieldOut { float field_out[]; };
