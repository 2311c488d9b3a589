// The particle raster's block and the helpers its stages share: the particle hashes and the
// source sampled without bleeding the hidden colour of transparent pixels.
#extension GL_GOOGLE_include_directive : require

layout(std430, set = 0, binding = 0) readonly buffer ParticleParams {
  uint width;
  uint height;
  uint mode;
  uint color_mode;
  uint seed;
  uint quality;
  uint blend_style;
  uint gradient_source;
  uint cymatic_pattern;
  uint weather_pattern;
  uint pyro_pattern;
  uint trail_pattern;
  uint particle_shape;
  uint stipple_pattern;
  uint field_source;
  float phase;
  float density;
  float particle_size;
  float opacity;
  float source_influence;
  float center_x;
  float center_y;
  float angle;
  float gravity;
  float turbulence;
  float coherence;
  float glow;
  float speed;
  float spread;
  float depth;
  float reassembly;
  float frequency;
  float wave_mix;
  float node_sharpness;
  float settling;
  float drive;
  float loose_grains;
  float velocity_size;
  float trail_length;
  float emission;
  float life;
  uint raster_grid_width;
  uint raster_grid_height;
  uint raster_grid_padding;
} P;
layout(std430, set = 0, binding = 1) readonly buffer SrcPixels { uint src_pixels[]; };

const float TAU = 6.28318530718;
const float PI = 3.14159265359;

uint hash_u32(uint v) {
  uint h = v + P.seed * 0x9E3779B9u;
  h = (h ^ (h >> 16)) * 0x7FEB352Du;
  h = (h ^ (h >> 15)) * 0x846CA68Bu;
  return h ^ (h >> 16);
}

float hash01(uint id, uint salt) { return float(hash_u32(id * 0x27D4EB2Du + salt) & 0xFFFFFFu) / 16777215.0; }

vec4 src_at(int x, int y) {
  uint p = src_pixels[uint(y) * P.width + uint(x)];
  return vec4(float(p & 0xFFu), float((p >> 8) & 0xFFu), float((p >> 16) & 0xFFu), float(p >> 24));
}

// Bilinear over the four neighbours of the clamped position, colour weighted by alpha; 0..255.
vec4 sample_source(vec2 pos) {
  vec2 q = clamp(pos, vec2(0.0), vec2(float(P.width - 1u), float(P.height - 1u)));
  ivec2 i0 = ivec2(floor(q));
  ivec2 i1 = min(i0 + 1, ivec2(int(P.width) - 1, int(P.height) - 1));
  vec2 f = q - vec2(i0);
  vec4 c00 = src_at(i0.x, i0.y), c10 = src_at(i1.x, i0.y), c01 = src_at(i0.x, i1.y), c11 = src_at(i1.x, i1.y);
  vec4 p00 = vec4(c00.rgb * c00.a, c00.a), p10 = vec4(c10.rgb * c10.a, c10.a);
  vec4 p01 = vec4(c01.rgb * c01.a, c01.a), p11 = vec4(c11.rgb * c11.a, c11.a);
  vec4 m = mix(mix(p00, p10, f.x), mix(p01, p11, f.x), f.y);
  return vec4(m.rgb / max(m.a, 0.0001), m.a);
}
