// One axis of the GPU 2-D FFT over three planes of complex values: mixed-radix Stockham stages
// for lengths of primes 2, 3, 5 and 7, Bluestein's chirp-z on radix-2 stages for the rest, and a
// tiled transpose that makes the next axis contiguous.
#extension GL_GOOGLE_include_directive : require

layout(std430, set = 0, binding = 0) readonly buffer Axis {
  uint n;
  uint rows;
  uint channel;
  uint inverse;
  uint fft_len;
  uint stage;  // the span of a radix-2 or mixed-radix stage
  uint stage_inverse;
  uint stages;
} axis;
layout(std430, set = 0, binding = 1) readonly buffer Src { vec2 src[]; };
layout(std430, set = 0, binding = 2) buffer Dst { vec2 dst[]; };
layout(std430, set = 0, binding = 3) readonly buffer Plan { vec4 plan[]; };

vec2 cmul(vec2 a, vec2 b) {
  precise vec2 r = vec2(a.x * b.x - a.y * b.y, a.x * b.y + a.y * b.x);
  return r;
}

vec2 conj_if(vec2 z, bool c) { return c ? vec2(z.x, -z.y) : z; }

vec2 root_at(uint k) { return plan[k].xy; }
