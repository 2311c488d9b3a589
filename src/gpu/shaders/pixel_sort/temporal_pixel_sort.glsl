// The temporal pixel sort's bindings and rules, shared by its three passes: the runs of pixels
// that changed since the previous frame are cut into chunks along each line, the chunks sorted by
// the previous frame's luma with a stable merge, and the current colours blended toward that order.
layout(std430, set = 0, binding = 0) readonly buffer TemporalPixelSortParams {
  uint width;
  uint height;
  uint interval;
  uint vertical;
  float threshold;
  float amount;
  uint reverse;
  uint span;
} p;
layout(std430, set = 0, binding = 1) readonly buffer CurrentPixels { uint current_pixels[]; };
layout(std430, set = 0, binding = 2) readonly buffer PreviousPixels { uint previous_pixels[]; };
layout(std430, set = 0, binding = 3) buffer Bounds { uvec2 bounds[]; };
layout(std430, set = 0, binding = 4) readonly buffer InputIndices { uint input_indices[]; };
layout(std430, set = 0, binding = 5) buffer OutputIndices { uint output_indices[]; };
layout(std430, set = 0, binding = 6) buffer OutputPixels { uint output_pixels[]; };

#include "pixel.glsl"

uint line_count() { return p.vertical != 0u ? p.width : p.height; }
uint line_length() { return p.vertical != 0u ? p.height : p.width; }
uint pixel_at(uint line, uint pos) { return p.vertical != 0u ? pos * p.width + line : line * p.width + pos; }

bool changed(uint i) {
  precise vec3 d = abs(unpack_rgba(current_pixels[i]).rgb - unpack_rgba(previous_pixels[i]).rgb) / 255.0;
  precise float weighted = 0.2126 * d.r + 0.7152 * d.g + 0.0722 * d.b;
  return weighted > p.threshold;
}

precise float previous_luma(uint i) {
  vec4 c = unpack_rgba(previous_pixels[i]);
  return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
}

// Equal keys keep the pixel order, so the sort is stable.
bool less(uint a, uint b) {
  float ka = previous_luma(a), kb = previous_luma(b);
  if (ka == kb) return a < b;
  return p.reverse != 0u ? ka > kb : ka < kb;
}
