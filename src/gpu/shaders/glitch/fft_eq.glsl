// FFT EQ's colour kernels around the 2-D transform: the grid's colour into three complex
// planes, the radial band gains and phase scramble per bin, and the real part back to bytes.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) readonly buffer Params {
  uint width;
  uint height;
  uint band_count;
  uint use_log_spacing;
  float window_falloff;
  float phase_scramble;
  int phase_lo;
  int phase_hi;
  uint phase_seed;
  float gain;
  uint _pad0;
  uint _pad1;
  vec4 gains[16];
} params;
layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 2) buffer WorkBuf { vec2 work_buf[]; };
layout(std430, set = 0, binding = 3) buffer OutPixels { uint out_pixels[]; };

float band_gain_at(int band) { return params.gains[band / 4][band % 4]; }
