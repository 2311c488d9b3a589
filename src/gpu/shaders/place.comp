#version 450
// Place a source image into a transparent canvas at a signed offset; words are copied as they are.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer PlaceParams {
  uint src_width;
  uint src_height;
  uint dst_width;
  uint dst_height;
  int offset_x;
  int offset_y;
  uint _pad0;
  uint _pad1;
} p;
layout(std430, set = 0, binding = 1) readonly buffer Source { uint source[]; };
layout(std430, set = 0, binding = 2) buffer Dest { uint dest[]; };

void main() {
  uint dx = gl_GlobalInvocationID.x, dy = gl_GlobalInvocationID.y;
  if (dx >= p.dst_width || dy >= p.dst_height) return;
  int sx = int(dx) - p.offset_x, sy = int(dy) - p.offset_y;
  bool inside = sx >= 0 && sy >= 0 && uint(sx) < p.src_width && uint(sy) < p.src_height;
  dest[dy * p.dst_width + dx] = inside ? source[uint(sy) * p.src_width + uint(sx)] : 0u;
}
