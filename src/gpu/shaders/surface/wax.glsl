// The wax kernel's block and bindings, shared by its two entries.
layout(std140, set = 0, binding = 0) readonly buffer WaxParams {
  uint width;
  uint height;
  uint blur_radius;
  uint _pad0;
  float brightness;
  float aberration_px;
  float glow;
  float mix_amount;
} p;
layout(std430, set = 0, binding = 1) readonly buffer SourcePixels { uint source_pixels[]; };
layout(std430, set = 0, binding = 2) readonly buffer SoftenedPixels { uint softened_pixels[]; };
layout(std430, set = 0, binding = 3) readonly buffer WaxMask { float wax_mask[]; };
layout(std430, set = 0, binding = 4) readonly buffer EdgeMask { float edge_mask[]; };
layout(std430, set = 0, binding = 5) buffer OutPixels { uint out_pixels[]; };
layout(std430, set = 0, binding = 6) readonly buffer BlurWeights { float blur_weights[]; };
