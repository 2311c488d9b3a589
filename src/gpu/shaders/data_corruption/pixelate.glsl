// Shared declarations of the pixelate entry points: per-pixel axis cells resolved on the host,
// so no invocation recomputes the floating-point grid.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer PixelateParams {
  uint width;
  uint height;
  uint sample_mode;  // 0 mean, 1 centre
  uint pad0;
} p;
struct AxisCell {
  uint lo;
  uint hi;
  uint centre;
  uint span_start;
};
layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 2) buffer OutPixels { uint out_pixels[]; };
layout(std430, set = 0, binding = 3) readonly buffer ColLut { AxisCell col_lut[]; };
layout(std430, set = 0, binding = 4) readonly buffer RowLut { AxisCell row_lut[]; };
layout(std430, set = 0, binding = 5) buffer BlockColours { uint block_colours[]; };
