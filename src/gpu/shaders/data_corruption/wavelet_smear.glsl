// Wavelet smear: integer Haar lifting over the red, green and blue planes, a smear gather inside
// each subband, and the exact inverse. Every pass is a gather from one scratch plane set into the
// other (cells outside the pass's region are copied), in the CPU lane's integers.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) readonly buffer GlobalParams {
  uint width;
  uint height;
  uint levels;
  uint smear_mode;
  float smear_px;
  float dir_x;
  float dir_y;
  float level_falloff;
  uint include_approx;
  uint seed;
  uint _pad0;
  uint _pad1;
} G;
layout(std430, set = 0, binding = 1) readonly buffer PassParams {
  uint active_w;
  uint active_h;
  uint level;
  uint in_is_a;
} PP;
layout(std430, set = 0, binding = 2) readonly buffer InPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 3) buffer BufA { int buf_a[]; };
layout(std430, set = 0, binding = 4) buffer BufB { int buf_b[]; };
layout(std430, set = 0, binding = 5) buffer OutPixels { uint out_pixels[]; };

uint plane_base() { return gl_GlobalInvocationID.z * G.width * G.height; }

int read_in(uint x, uint y) {
  uint at = plane_base() + y * G.width + x;
  return PP.in_is_a != 0u ? buf_a[at] : buf_b[at];
}

void write_out(uint x, uint y, int v) {
  uint at = plane_base() + y * G.width + x;
  if (PP.in_is_a != 0u)
    buf_b[at] = v;
  else
    buf_a[at] = v;
}

// The cell of this invocation, or false outside the image.
bool plane_cell(out uint x, out uint y) {
  x = gl_GlobalInvocationID.x;
  y = gl_GlobalInvocationID.y;
  return x < G.width && y < G.height && gl_GlobalInvocationID.z < 3u;
}

// Forward lift of a run of n read through `at(i)`: position p of the output.
#define FORWARD_LIFT(p, n, at)                             \
  {                                                        \
    uint low = (n + 1u) / 2u;                              \
    if (p < low) {                                         \
      if (p < n / 2u) {                                    \
        int a = at(2u * p), d = at(2u * p + 1u) - a;       \
        lifted = a + (d >> 1);                             \
      } else {                                             \
        lifted = at(n - 1u);                               \
      }                                                    \
    } else {                                               \
      uint i = p - low;                                    \
      lifted = at(2u * i + 1u) - at(2u * i);               \
    }                                                      \
  }

// Inverse lift: position p of the rebuilt run.
#define INVERSE_LIFT(p, n, at)                             \
  {                                                        \
    uint low = (n + 1u) / 2u;                              \
    if (n % 2u == 1u && p == n - 1u) {                     \
      lifted = at(low - 1u);                               \
    } else {                                               \
      uint i = p / 2u;                                     \
      int d = at(low + i), a = at(i) - (d >> 1);           \
      lifted = p % 2u == 0u ? a : a + d;                   \
    }                                                      \
  }
