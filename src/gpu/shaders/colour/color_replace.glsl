// Colour replace: the block and buffers shared by its four passes (mask, blur x, blur y, apply).
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer ColorReplaceParams {
  uint width;
  uint height;
  uint seed_x;
  uint seed_y;
  float tolerance_sq;
  uint feather;
  uint mode;
  uint preserve_luminance;
  uint has_seed;
  uint pad0;
  uint pad1;
  uint pad2;
  vec4 replace_rgb;
  vec4 replace_hsl;
  vec4 hue_shift;
} p;
layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 2) readonly buffer MaskIn { uint mask_in[]; };
layout(std430, set = 0, binding = 3) buffer MaskOut { uint mask_out[]; };
layout(std430, set = 0, binding = 4) buffer OutPixels { uint out_pixels[]; };

#include "pixel.glsl"

// The box average along one axis, coordinates held to the image.
void blur_axis(uint x, uint y, bool horizontal) {
  int r = int(p.feather);
  int sum = 0;
  for (int k = -r; k <= r; ++k) {
    int sx = horizontal ? clamp(int(x) + k, 0, int(p.width) - 1) : int(x);
    int sy = horizontal ? int(y) : clamp(int(y) + k, 0, int(p.height) - 1);
    sum += int(mask_in[uint(sy) * p.width + uint(sx)]);
  }
  precise float avg = float(sum) / float(2 * r + 1) + 0.5;
  mask_out[y * p.width + x] = uint(clamp(floor(avg), 0.0, 255.0));
}
