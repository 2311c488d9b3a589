// The mask pipeline's parameter block, shared by its passes: scalar masks are one f32 a pixel,
// row-major, values 0..1.
layout(std140, set = 0, binding = 0) readonly buffer MaskPipelineParams {
  uint width;
  uint height;
  uint mode;  // derive: 0 alpha, 1 luminance; process: the operation
  uint radius;
  float low;
  float high;
  float opacity;
  uint placement;  // remap: non-zero inverts
  int dx;
  int dy;
  uint _pad0;
  uint _pad1;
  vec4 color;
} p;
