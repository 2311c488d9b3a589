// Shared declarations of the linear RGBA field resize entry points.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer ResizeParams {
  uint src_width;
  uint src_height;
  uint dst_width;
  uint dst_height;
  uint scale_x;
  uint scale_y;
  uint _pad0;
  uint _pad1;
} p;
layout(std430, set = 0, binding = 1) readonly buffer FieldIn { vec4 field_in[]; };
layout(std430, set = 0, binding = 2) buffer FieldOut { vec4 field_out[]; };
