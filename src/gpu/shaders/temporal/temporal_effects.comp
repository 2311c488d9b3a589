#version 450
// The two-frame temporal effects: the current frame against one earlier frame, a mode each.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) readonly buffer TemporalParams {
  uint mode;
  uint width;
  uint height;
  uint flags;
  vec4 params_a;
  vec4 params_b;
  vec4 params_c;
} p;
layout(std430, set = 0, binding = 1) readonly buffer CurrentPixels { uint current_pixels[]; };
layout(std430, set = 0, binding = 2) readonly buffer PreviousPixels { uint previous_pixels[]; };
layout(std430, set = 0, binding = 3) buffer OutPixels { uint out_pixels[]; };

#include "pixel.glsl"
#include "temporal.glsl"

vec4 previous_at(int x, int y) {
  x = clamp(x, 0, int(p.width) - 1);
  y = clamp(y, 0, int(p.height) - 1);
  return unpack_rgba(previous_pixels[uint(y) * p.width + uint(x)]);
}

vec4 sample_previous_bilinear(vec2 at) {
  float x = clamp(at.x, 0.0, float(p.width - 1u));
  float y = clamp(at.y, 0.0, float(max(p.height, 1u) - 1u));
  int x0 = int(floor(x)), y0 = int(floor(y));
  int x1 = min(x0 + 1, int(p.width) - 1), y1 = min(y0 + 1, int(p.height) - 1);
  float fx = x - float(x0), fy = y - float(y0);
  vec4 top = mix(previous_at(x0, y0), previous_at(x1, y0), fx);
  vec4 bottom = mix(previous_at(x0, y1), previous_at(x1, y1), fx);
  return mix(top, bottom, fy);
}

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint i = y * p.width + x;
  vec4 cur = unpack_rgba(current_pixels[i]);
  vec4 prev = unpack_rgba(previous_pixels[i]);
  vec3 rgb = cur.rgb;
  vec2 pos = vec2(float(x), float(y));
  if (p.mode == 0u) {
    float motion = clamp((diff_amount(cur, prev) - p.params_a.x) * p.params_a.y, 0.0, 1.0);
    if (p.params_a.w > 0.5) motion = 1.0 - motion;
    vec3 target = p.params_b.x > 0.5 ? min(abs(cur.rgb - prev.rgb) * p.params_a.y, vec3(255.0)) : vec3(motion * 255.0);
    rgb = mix(cur.rgb, target, p.params_a.z);
  } else if (p.mode == 1u) {
    vec2 source;
    if (p.params_c.x > 0.5) {
      source = pos - vec2(cos(p.params_c.z), sin(p.params_c.z)) * p.params_c.y;
    } else {
      vec2 centre = vec2(float(p.width - 1u), float(p.height - 1u)) * 0.5;
      vec2 q = (pos - centre - p.params_b.xy) / max(p.params_a.y, 0.05);
      float s = sin(-p.params_a.z), c = cos(-p.params_a.z);
      source = centre + vec2(q.x * c - q.y * s, q.x * s + q.y * c);
    }
    vec3 warped = sample_previous_bilinear(source).rgb * p.params_a.w;
    rgb = mix(cur.rgb, warped, clamp(p.params_a.x * p.params_b.z, 0.0, 1.0));
  } else if (p.mode == 2u) {
    vec4 src = previous_at(int(roundEven(pos.x - p.params_b.x)), int(roundEven(pos.y - p.params_b.y)));
    rgb = mix(cur.rgb, src.rgb, p.params_a.xyz);
  } else if (p.mode == 3u) {
    float motion = edge(p.params_a.x, min(1.0, p.params_a.x + 0.25), diff_amount(cur, prev));
    vec3 smear = sample_previous_bilinear(pos - vec2(cos(p.params_a.z), sin(p.params_a.z)) * p.params_a.y * motion).rgb;
    rgb = mix(cur.rgb, smear * p.params_b.x, clamp(p.params_a.w * motion, 0.0, 1.0));
  } else if (p.mode == 4u) {
    float moving = edge(p.params_a.x, min(1.0, p.params_a.x + 0.2), diff_amount(cur, prev));
    float hold = clamp((p.params_b.x > 0.5 ? moving : 1.0 - moving) * p.params_a.y * (1.0 - p.params_a.z), 0.0, 1.0);
    rgb = mix(cur.rgb, prev.rgb * p.params_a.w, hold);
  } else if (p.mode == 5u) {
    float t = p.params_a.x > 0.5 ? pos.x / float(max(p.width - 1u, 1u)) : pos.y / float(max(p.height - 1u, 1u));
    float centre = fract_turn(p.params_a.y + p.params_b.y);
    float d = abs(fract_turn(t) - centre);
    d = min(d, 1.0 - d);
    float w = max(p.params_a.z, 0.0001);
    float band = 1.0 - edge(w, w + p.params_b.x, d);
    rgb = mix(cur.rgb, prev.rgb, clamp(band * p.params_a.w, 0.0, 1.0));
  }
  out_pixels[i] = pack_rgba(vec4(rgb, cur.a));
}
