#version 450
// Cross hatching: up to four layers of parallel lines, each switching on at a darker tone.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer CrossHatchingParams {
  uint width;
  uint height;
  uint layer_count;
  uint background_mode;
  float line_spacing;
  float line_thickness;
  float threshold;
  float jitter;
  vec4 angles_rad;
  uint color_mode;
  uint pad0;
  uint pad1;
  uint pad2;
  vec4 ink;
  vec4 paper;
  float hatch_ink_density;
  float hatch_overprint;
  float hatch_line_roughness;
  float hatch_edge_boost;
} P;
layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 2) buffer OutPixels { uint out_pixels[]; };

vec4 source_at(int x, int y) {
  uint cx = uint(clamp(x, 0, int(P.width) - 1)), cy = uint(clamp(y, 0, int(P.height) - 1));
  uint v = in_pixels[cy * P.width + cx];
  return vec4(float(v & 0xFFu), float((v >> 8) & 0xFFu), float((v >> 16) & 0xFFu), float(v >> 24)) / 255.0;
}

float lum(int x, int y) { return dot(source_at(x, y).rgb, vec3(0.2126, 0.7152, 0.0722)); }

float hash21(vec2 p) { return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453); }

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= P.width || y >= P.height) return;
  int ix = int(x), iy = int(y);
  float dx = abs(lum(ix + 1, iy) - lum(ix - 1, iy)), dy = abs(lum(ix, iy + 1) - lum(ix, iy - 1));
  float edge = smoothstep(0.02, 0.22, sqrt(dx * dx + dy * dy));
  float darkness = clamp(1.0 - lum(ix, iy) + edge * P.hatch_edge_boost, 0.0, 1.0);
  vec2 pos = vec2(float(x) - float(P.width) / 2.0, float(y) - float(P.height) / 2.0);
  float half_width = max(P.line_thickness / 2.0, 0.25);
  float spacing = max(P.line_spacing, 1.0);
  uint n = clamp(P.layer_count, 1u, 4u);
  float union_cov = 0.0, stack = 0.0;
  for (uint i = 0u; i < n; ++i) {
    float start = clamp(float(i + 1u) / float(n + 1u) - (P.threshold - 0.5), 0.0, 1.0);
    if (darkness < start) continue;
    float a = P.angles_rad[i];
    float perp = -pos.x * sin(a) + pos.y * cos(a);
    float para = pos.x * cos(a) + pos.y * sin(a);
    float line = round(perp / spacing);
    float segment = floor(para / 8.0);
    float offset = P.jitter > 0.0 ? P.jitter * (hash21(vec2(line, segment + 17.0 * a)) - 0.5) * 2.0 : 0.0;
    float dist = abs(perp - (line * spacing + offset));
    float rough = (hash21(vec2(floor(para / 6.0) + 53.0 * float(i), floor(2.0 * dist) + 17.0 * float(i))) - 0.5) *
                  P.hatch_line_roughness * max(P.line_thickness, 1.0);
    float cov = clamp(half_width + 0.5 + rough - dist, 0.0, 1.0);
    union_cov = max(union_cov, cov);
    stack = 1.0 - (1.0 - stack) * (1.0 - cov);
  }
  float coverage = clamp(mix(union_cov, stack, clamp(P.hatch_overprint, 0.0, 1.0)) * P.hatch_ink_density, 0.0, 1.0);
  vec4 src = source_at(ix, iy);
  vec4 ink, background;
  if (P.color_mode == 1u) {
    ink = vec4(P.ink.rgb, 1.0);
    background = P.background_mode == 2u ? src : vec4(P.paper.rgb, 1.0);
  } else if (P.background_mode == 1u) {
    ink = vec4(1.0);
    background = vec4(0.0, 0.0, 0.0, 1.0);
  } else {
    ink = vec4(0.0, 0.0, 0.0, 1.0);
    background = P.background_mode == 2u ? src : vec4(1.0);
  }
  uvec4 b = uvec4(clamp(mix(background, ink, coverage), 0.0, 1.0) * 255.0);
  out_pixels[y * P.width + x] = b.r | (b.g << 8) | (b.b << 16) | (b.a << 24);
}
