// Shared declarations of the dither cell resize entry points.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer CellResizeParams {
  uint in_width;
  uint in_height;
  uint out_width;
  uint out_height;
  uint cell;
  uint pad0;
  uint pad1;
  uint pad2;
} p;
layout(std430, set = 0, binding = 1) readonly buffer Input { uint in_pixels[]; };
layout(std430, set = 0, binding = 2) buffer Output { uint out_pixels[]; };
layout(std430, set = 0, binding = 3) readonly buffer Original { uint orig_pixels[]; };
