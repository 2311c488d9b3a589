#version 450
// The history temporal effects: the current frame against up to 16 earlier ones, packed newest
// first (capacity 0) or in a ring whose newest slot is the head.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) readonly buffer TemporalHistoryParams {
  uint mode;
  uint width;
  uint height;
  uint history_count;
  uint history_ring_head;
  uint history_ring_capacity;
  uint _padding_0;
  uint _padding_1;
  vec4 params_a;
  vec4 params_b;
  vec4 params_c;
} p;
layout(std430, set = 0, binding = 1) readonly buffer CurrentPixels { uint current_pixels[]; };
layout(std430, set = 0, binding = 2) readonly buffer HistoryPixels { uint history_pixels[]; };
layout(std430, set = 0, binding = 3) buffer OutPixels { uint out_pixels[]; };

#include "pixel.glsl"
#include "temporal.glsl"

vec4 fetch_history(uint k, uint i) {
  uint slot = k;
  uint c = p.history_ring_capacity;
  if (c > 0u) slot = (p.history_ring_head + c - (k % c)) % c;
  return unpack_rgba(history_pixels[slot * p.width * p.height + i]);
}

uint valid_count(uint r) { return min(min(r, p.history_count), 16u); }

float luminance(vec3 c) { return (0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b) / 255.0; }

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint i = y * p.width + x;
  vec4 cur = unpack_rgba(current_pixels[i]);
  vec3 rgb = cur.rgb;
  if (p.mode == 0u) {
    uint count = valid_count(uint(max(p.params_a.x, 1.0)));
    float decay = clamp(p.params_a.y, 0.0, 1.25), exposure = max(p.params_a.w, 0.0);
    uint blend_mode = uint(p.params_b.x);
    if (count > 0u) {
      vec3 sum = cur.rgb, hi = cur.rgb;
      float total = 1.0, weight = decay;
      for (uint k = 0u; k < count; ++k) {
        vec3 h = fetch_history(k, i).rgb * weight * exposure;
        sum += h;
        hi = max(hi, h);
        total += weight * exposure;
        weight *= decay;
      }
      vec3 target = blend_mode == 1u ? hi : blend_mode == 2u ? clamp(sum, 0.0, 255.0) : sum / max(total, 0.0001);
      // Clamped in every blend mode, as on the CPU: a lighten target lifted past 255 by the
      // exposure would otherwise blend brighter here than there.
      rgb = mix(cur.rgb, clamp(target, 0.0, 255.0), clamp(p.params_a.z, 0.0, 1.0));
    }
  } else if (p.mode == 1u) {
    uint count = valid_count(16u);
    if (count > 0u) {
      uint delay = uint(max(p.params_a.x, 1.0));
      vec3 h = fetch_history(min(delay - 1u, count - 1u), i).rgb;
      float decay = clamp(p.params_a.z, 0.0, 1.25);
      uint echo_mode = uint(p.params_a.w);
      vec3 echo = echo_mode == 1u ? max(cur.rgb, h * decay) : echo_mode == 2u ? abs(cur.rgb - h) * decay : h * decay;
      rgb = mix(cur.rgb, clamp(echo, 0.0, 255.0), clamp(p.params_a.y, 0.0, 1.0));
    }
  } else if (p.mode == 2u) {
    uint count = valid_count(uint(max(p.params_a.y, 1.0)));
    if (count > 0u) {
      float coord = p.params_a.x > 0.5 ? float(x) / float(max(p.width - 1u, 1u)) : float(y) / float(max(p.height - 1u, 1u));
      uint slot = min(uint(floor(fract_turn(coord * max(p.params_a.z, 0.0001) + p.params_b.x) * float(count))), count - 1u);
      rgb = mix(cur.rgb, fetch_history(slot, i).rgb, clamp(p.params_a.w, 0.0, 1.0));
    }
  } else if (p.mode == 3u) {
    uint count = valid_count(uint(max(p.params_a.x, 1.0)));
    if (count > 0u) {
      float threshold = clamp(p.params_a.y, 0.0, 1.0), decay = clamp(p.params_a.z, 0.0, 1.25);
      float weight = decay * max(p.params_a.w, 0.0);
      vec3 retained = vec3(0.0);
      for (uint k = 0u; k < count; ++k) {
        vec3 h = fetch_history(k, i).rgb;
        float glow = edge(threshold, min(1.0, threshold + 0.25), luminance(h));
        retained = max(retained, h * weight * glow);
        weight *= decay;
      }
      rgb = mix(cur.rgb, max(cur.rgb, clamp(retained, 0.0, 255.0)), clamp(p.params_b.x, 0.0, 1.0));
    }
  }
  out_pixels[i] = pack_rgba(vec4(rgb, cur.a));
}
