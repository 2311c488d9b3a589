#version 450
// Stipple: one ink mark per cell (a jittered grid or a density-gated field) sized by the
// darkness under it; every pixel takes the largest coverage of the marks around it.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer StippleParams {
  uint width;
  uint height;
  uint seed;
  uint pad0;
  float spacing;
  float jitter;
  float dot_scale;
  float gamma;
  float size_variance;
  float edge_emphasis;
  float dot_roughness;
  float paper_grain;
  uint distribution;
  float density;
  float min_dot_scale;
  uint pad1;
  uint dot_shape;
  float dot_rotation;
  float dot_random_rotation;
  uint pad2;
  vec4 ink;
  vec4 paper;
} P;
layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 2) buffer OutPixels { uint out_pixels[]; };

const float kTau = 6.2831853;

float hash01(int cx, int cy, uint salt) {
  uint h = uint(cx) * 0x9E3779B9u;
  h ^= uint(cy) * 0x85EBCA6Bu;
  h ^= (P.seed + salt) * 0xC2B2AE35u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return float(h >> 8) / 16777216.0;
}

float darkness(vec2 f) {
  uint x = uint(clamp(f.x, 0.0, float(P.width - 1u))), y = uint(clamp(f.y, 0.0, float(P.height - 1u)));
  uint v = in_pixels[y * P.width + x];
  vec3 c = vec3(float(v & 0xFFu), float((v >> 8) & 0xFFu), float((v >> 16) & 0xFFu)) / 255.0;
  return 1.0 - (0.299 * c.r + 0.587 * c.g + 0.114 * c.b);
}

float edge_at(vec2 p, float r) {
  r = max(r, 1.0);
  float dx = abs(darkness(p + vec2(r, 0.0)) - darkness(p - vec2(r, 0.0)));
  float dy = abs(darkness(p + vec2(0.0, r)) - darkness(p - vec2(0.0, r)));
  return clamp(sqrt(dx * dx + dy * dy), 0.0, 1.0);
}

float local_darkness(vec2 p, float r) {
  r = max(r, 1.0);
  float axial = darkness(p + vec2(r, 0.0)) + darkness(p - vec2(r, 0.0)) + darkness(p + vec2(0.0, r)) +
                darkness(p - vec2(0.0, r));
  float d = 0.7 * r;
  float diagonal = darkness(p + vec2(d, d)) + darkness(p + vec2(-d, d)) + darkness(p + vec2(d, -d)) +
                   darkness(p + vec2(-d, -d));
  return clamp(0.42 * darkness(p) + 0.105 * axial + 0.04 * diagonal, 0.0, 1.0);
}

float roughened(float radius, vec2 v, int cx, int cy, uint salt) {
  if (P.dot_roughness <= 0.0001 || radius <= 0.0001) return radius;
  int bucket = int(floor(atan(v.y, v.x) * 5.0));
  return max(radius * (1.0 + (hash01(cx + bucket, cy - bucket, salt) - 0.5) * P.dot_roughness * 0.38), 0.0);
}

float mark_distance(vec2 offset, int cx, int cy, uint salt) {
  float angle = P.dot_rotation + (hash01(cx, cy, salt) - 0.5) * kTau * clamp(P.dot_random_rotation, 0.0, 1.0);
  float c = cos(angle), s = sin(angle);
  vec2 q = vec2(offset.x * c + offset.y * s, -offset.x * s + offset.y * c);
  vec2 a = abs(q);
  if (P.dot_shape == 1u) return max(a.x, a.y);
  if (P.dot_shape == 2u) return (a.x + a.y) * 0.70710678;
  if (P.dot_shape == 3u) return max(0.72 * a.x, 3.2 * a.y);
  if (P.dot_shape == 4u) return min(max(0.72 * a.x, 3.2 * a.y), max(3.2 * a.x, 0.72 * a.y));
  if (P.dot_shape == 5u) return length(q) * mix(1.42, 0.72, 0.5 + 0.5 * cos(5.0 * atan(q.y, q.x)));
  return length(q);
}

float coverage_of(vec2 point, vec2 centre, float radius, int cx, int cy, uint rough_salt, uint mark_salt) {
  vec2 offset = point - centre;
  float len = length(offset);
  vec2 v = len > 0.0 ? offset / len : vec2(1.0, 0.0);
  radius = roughened(radius, v, cx, cy, rough_salt);
  return 1.0 - smoothstep(radius - 1.0, radius + 1.0, mark_distance(offset, cx, cy, mark_salt));
}

float grid_cell(vec2 point, int cx, int cy, float c, float scale) {
  vec2 centre = vec2((float(cx) + 0.5) * c + (hash01(cx, cy, 0u) - 0.5) * P.jitter * c,
                     (float(cy) + 0.5) * c + (hash01(cx, cy, 1u) - 0.5) * P.jitter * c);
  float dark = pow(clamp(darkness(centre), 0.0, 1.0), max(P.gamma, 0.01));
  float e = edge_at(centre, 0.35 * c) * P.edge_emphasis;
  float size = 1.0 - P.size_variance * hash01(cx, cy, 2u);
  float radius = clamp((dark + 0.55 * e) * scale, 0.0, 1.0) * 0.5 * c * max(P.dot_scale, 0.0) * size;
  return coverage_of(point, centre, radius, cx, cy, 17u, 97u);
}

float field_cell(vec2 point, int cx, int cy, float c, float scale) {
  float hx = hash01(cx, cy, 211u), hy = hash01(cx, cy, 263u);
  float qx = hash01(cx + int(floor(7.0 * hy)), cy, 307u), qy = hash01(cx, cy + int(floor(7.0 * hx)), 353u);
  float span = mix(0.62, 0.98, P.jitter);
  vec2 centre = vec2((float(cx) + 0.5 + (hx - 0.5) * span + (qy - 0.5) * 0.18) * c,
                     (float(cy) + 0.5 + (hy - 0.5) * span + (qx - 0.5) * 0.18) * c);
  float dark = pow(clamp(local_darkness(centre, 0.32 * c), 0.0, 1.0), max(P.gamma, 0.01));
  float e = edge_at(centre, 0.28 * c) * P.edge_emphasis;
  float admission = clamp((dark + 0.45 * e) * scale, 0.0, 1.0);
  if (hash01(cx, cy, 419u) * 0.88 + hash01(cx - cy, cy + cx, 467u) * 0.12 > admission) return 0.0;
  float size = 1.0 - P.size_variance * hash01(cx, cy, 509u);
  float radius = max(0.5 * c * clamp(P.min_dot_scale, 0.0, 0.5),
                     clamp((0.86 * dark + 0.42 * e) * scale, 0.0, 1.0) * 0.5 * c * max(P.dot_scale, 0.0) * size);
  return coverage_of(point, centre, radius, cx, cy, 557u, 613u);
}

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= P.width || y >= P.height) return;
  float c = max(P.spacing, 2.0);
  float density = clamp(P.density, 0.0, 1.5);
  float scale = density / 0.9;
  int cx = int(floor(float(x) / c)), cy = int(floor(float(y) / c));
  vec2 point = vec2(float(x) + 0.5, float(y) + 0.5);
  float coverage = 0.0;
  if (density > 0.0001) {
    int reach = P.distribution == 1u ? 2 : 1;
    for (int j = -reach; j <= reach; ++j)
      for (int i = -reach; i <= reach; ++i)
        coverage = max(coverage, P.distribution == 1u ? field_cell(point, cx + i, cy + j, c, scale)
                                                      : grid_cell(point, cx + i, cy + j, c, scale));
  }
  vec3 paper = P.paper.rgb;
  if (P.paper_grain > 0.0001) {
    float tooth = hash01(int(x), int(y), 101u) - 0.5;
    float fleck = pow(hash01(int(x), int(y), 137u), 7.0);
    paper = clamp(paper + 0.05 * tooth * P.paper_grain - 0.22 * fleck * P.paper_grain, 0.0, 1.0);
  }
  vec3 rgb = mix(paper, P.ink.rgb, coverage);
  uint a = in_pixels[y * P.width + x] >> 24;
  uvec3 b = uvec3(clamp(rgb, 0.0, 1.0) * 255.0);
  out_pixels[y * P.width + x] = b.r | (b.g << 8) | (b.b << 16) | (a << 24);
}
