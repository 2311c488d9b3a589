// The image-derived field kernels' parameter block (12 words) and inputs.
layout(std430, set = 0, binding = 0) readonly buffer ImageFieldParams {
  uint width;
  uint height;
  uint isophote;
  int threshold_lower;
  int threshold_upper;
  uint target_mode;
  uint trigger_mode;
  uint force_enable_all;
  uint substep_count;
  float substep_size;
  uint snap_directions;
  uint _pad1;
} p;
layout(std430, set = 0, binding = 1) readonly buffer InputPixels { uint input_pixels[]; };
layout(std430, set = 0, binding = 2) readonly buffer Gradient { float gradient[]; };

const float PS_TAU = 6.2831853;
