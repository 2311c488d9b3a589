#version 450
// The shared per-pixel kernel: one pipeline, the effect chosen by kernel_id.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) uniform PerPixelParams {
  uint kernel_id;
  uint width;
  uint height;
  uint _pad0;
  vec4 params_a;
  vec4 params_b;
  vec4 params_c;
  vec4 params_d;
  vec4 params_e;
  vec4 params_f;
  vec4 params_g;
  vec4 params_h;
  vec4 params_i;
} p;
layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 2) buffer OutPixels { uint out_pixels[]; };

#include "pixel.glsl"
#include "per_pixel_common.glsl"
#include "per_pixel_glitch.glsl"
#include "per_pixel_frame.glsl"

const uint KERNEL_CHROMATIC_ABERRATION = 0u;
const uint KERNEL_MIRROR_TILE = 3u;
const uint KERNEL_RGB_SHIFT = 4u;
const uint KERNEL_FILM_GRAIN = 6u;
const uint KERNEL_SLIT_SCAN = 7u;
const uint KERNEL_LUMA_KEY = 11u;
const uint KERNEL_DATAMOSH = 16u;
const uint KERNEL_TINY_PLANET = 17u;
const uint KERNEL_DROSTE = 18u;
const uint KERNEL_BIT_CRUSH = 20u;
const uint KERNEL_GLITCH_BLOCKS = 21u;
const uint KERNEL_CHANNEL_SWAP = 22u;
const uint KERNEL_BIT_PLANE = 23u;
const uint KERNEL_CHROMA_CRUSH = 24u;
const uint KERNEL_POSTERIZE_GLITCH = 25u;
const uint KERNEL_HSV_DESYNC = 26u;
const uint KERNEL_BYTE_STRIDE = 27u;
const uint KERNEL_BROKEN_SCAN = 28u;
const uint KERNEL_TELETEXT = 29u;
const uint KERNEL_SPECTRAL_BARCODE = 30u;
const uint KERNEL_NOISE = 31u;
const uint KERNEL_COLOR_KEY = 32u;
const uint KERNEL_FILTER = 34u;
const uint KERNEL_SPOT_LIGHT = 35u;
const uint KERNEL_LIGHT_ELEVATION = 36u;
const uint KERNEL_GREYSCALE = 49u;

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint i = y * p.width + x;
  vec4 c = unpack_rgba(in_pixels[i]);
  vec4 o = c;
  switch (p.kernel_id) {
    case KERNEL_CHROMATIC_ABERRATION: o = chromatic_aberration(c, x, y); break;
    case KERNEL_MIRROR_TILE: o = mirror_tile(x, y); break;
    case KERNEL_RGB_SHIFT: o = rgb_shift(c, x, y); break;
    case KERNEL_FILM_GRAIN: o = film_grain(c, x, y); break;
    case KERNEL_SLIT_SCAN: o = slit_scan(c, x, y); break;
    case KERNEL_LUMA_KEY: o = luma_key(c); break;
    case KERNEL_DATAMOSH: o = datamosh(c, x, y); break;
    case KERNEL_TINY_PLANET: o = polar_map(x, y); break;
    case KERNEL_DROSTE: o = droste(x, y); break;
    case KERNEL_BIT_CRUSH: o = bit_crush(c, x, y); break;
    case KERNEL_GLITCH_BLOCKS: o = glitch_blocks(c, x, y); break;
    case KERNEL_CHANNEL_SWAP: o = channel_swap(c, x, y); break;
    case KERNEL_BIT_PLANE: o = bit_plane(c); break;
    case KERNEL_CHROMA_CRUSH: o = chroma_crush(c, x, y); break;
    case KERNEL_POSTERIZE_GLITCH: o = posterize_glitch(c); break;
    case KERNEL_HSV_DESYNC: o = hsv_desync(c, x); break;
    case KERNEL_BYTE_STRIDE: o = byte_stride(c, x, y); break;
    case KERNEL_BROKEN_SCAN: o = broken_scan(c, x, y); break;
    case KERNEL_TELETEXT: o = teletext(c, x, y); break;
    case KERNEL_SPECTRAL_BARCODE: o = spectral_barcode(c, x, y); break;
    case KERNEL_NOISE: o = noise_kernel(c, x, y); break;
    case KERNEL_COLOR_KEY: o = color_key(c); break;
    case KERNEL_FILTER: o = filter_kernel(c, x, y); break;
    case KERNEL_SPOT_LIGHT: o = spot_light(c, x, y); break;
    case KERNEL_LIGHT_ELEVATION: o = light_elevation(c, x, y); break;
    case KERNEL_GREYSCALE: { float v = bt709_luma_byte(c); o = vec4(v, v, v, c.a); } break;
    default: break;
  }
  out_pixels[i] = pack_rgba(o);
}
