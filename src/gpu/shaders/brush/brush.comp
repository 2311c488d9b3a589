#version 450
// Brush: one gesture-run composite pass. Each pixel looks only at the dabs of its grid cell and
// takes the strongest (ties to the later), then composites it by its mode over the running image;
// erasing restores the effect's input.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "pixel.glsl"

layout(std430, set = 0, binding = 0) readonly buffer BrushRunParams {
  uint width;
  uint height;
  uint grid_w;
  uint grid_h;
  float cell_size;
  float _pad0;
  float _pad1;
  float _pad2;
} p;

struct BrushStroke {
  vec4 geom;   // centre x, centre y, 1 / radius, half box
  vec4 color;  // r, g, b, alpha
  vec4 rot;    // cos, sin, hardness, unused
  uvec4 tags;  // shape, mode
};

layout(std430, set = 0, binding = 1) readonly buffer BasePixels { uint base_pixels[]; };
layout(std430, set = 0, binding = 2) readonly buffer CurrentPixels { uint current_pixels[]; };
layout(std430, set = 0, binding = 3) readonly buffer Strokes { BrushStroke strokes[]; };
layout(std430, set = 0, binding = 4) readonly buffer CellOffsets { uint cell_offsets[]; };
layout(std430, set = 0, binding = 5) readonly buffer CellIndices { uint cell_indices[]; };
layout(std430, set = 0, binding = 6) buffer OutPixels { uint out_pixels[]; };

const uint SHAPE_ROUND = 0u;
const uint SHAPE_SQUARE = 1u;
const uint MODE_NORMAL = 0u;
const uint MODE_ERASE = 1u;
const uint MODE_DODGE = 2u;
const uint MODE_BURN = 3u;
const uint MODE_SPONGE = 4u;
const float ALPHA_EPSILON = 0.0001;

float edge_smootherstep(float r, float hardness) {
  float k = clamp(hardness, 0.0, 1.0);
  if (r <= 0.0) return 1.0;
  if (r >= 1.0) return 0.0;
  if (r <= k) return 1.0;
  precise float t = (r - k) / max(1.0 - k, 0.000001);
  precise float s = t * t * t * (t * (6.0 * t - 15.0) + 10.0);
  return 1.0 - s;
}

float coverage_for(BrushStroke s, float dx, float dy) {
  precise float r;
  if (s.tags.x == SHAPE_SQUARE) {
    precise float lx = dx * s.rot.x + dy * s.rot.y;
    precise float ly = -dx * s.rot.y + dy * s.rot.x;
    r = max(abs(lx), abs(ly)) * s.geom.z;
  } else {
    r = sqrt(dx * dx + dy * dy) * s.geom.z;
  }
  return edge_smootherstep(r, s.rot.z);
}

void main() {
  uvec2 id = gl_GlobalInvocationID.xy;
  if (id.x >= p.width || id.y >= p.height) return;
  uint i = id.y * p.width + id.x;
  float x = float(id.x), y = float(id.y);
  uint gx = min(uint(floor(x / p.cell_size)), p.grid_w - 1u);
  uint gy = min(uint(floor(y / p.cell_size)), p.grid_h - 1u);
  uint cell = gy * p.grid_w + gx;
  float best = 0.0;
  uint winner = 0u;
  for (uint k = cell_offsets[cell]; k < cell_offsets[cell + 1u]; ++k) {
    uint d = cell_indices[k];
    BrushStroke s = strokes[d];
    float dx = x - s.geom.x, dy = y - s.geom.y;
    if (abs(dx) > s.geom.w || abs(dy) > s.geom.w) continue;
    float c = coverage_for(s, dx, dy);
    if (c <= 0.0) continue;
    precise float a = c * s.color.a;
    if (a <= ALPHA_EPSILON) continue;
    if (a >= best) {
      best = a;
      winner = d;
    }
  }
  if (best <= ALPHA_EPSILON) {
    out_pixels[i] = current_pixels[i];
    return;
  }
  BrushStroke s = strokes[winner];
  float a = best;
  vec4 dst = unpack_rgba(current_pixels[i]) / 255.0;
  uint mode = s.tags.y;
  if (mode == MODE_ERASE) {
    vec4 base = unpack_rgba(base_pixels[i]) / 255.0;
    dst = dst * (1.0 - a) + base * a;
  } else if (mode == MODE_DODGE) {
    dst.rgb = min(dst.rgb + a * 0.5, vec3(1.0));
  } else if (mode == MODE_BURN) {
    dst.rgb = dst.rgb * (1.0 - a * 0.5);
  } else if (mode == MODE_SPONGE) {
    float lum = 0.299 * dst.r + 0.587 * dst.g + 0.114 * dst.b;
    dst.rgb = dst.rgb + (vec3(lum) - dst.rgb) * (a * 0.7);
  } else {
    dst.rgb = s.color.rgb * a + dst.rgb * (1.0 - a);
    dst.a = 1.0 - (1.0 - dst.a) * (1.0 - a);
  }
  out_pixels[i] = pack_rgba(dst * 255.0);
}
