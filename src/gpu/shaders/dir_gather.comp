#version 450
// The directional gather: each pixel marches a short ray of taps along one direction and gathers
// from them. Modes 0, 4 and 5 are motion trails (the plain sum, the enhanced normalised one, and
// the temporal one that also screens in what the previous frame had brighter), 1 is ink bleed
// (dark ink wicking into the paper), 3 directional stretch (the picture smeared along the
// direction by a decaying line of taps); the other modes' effects add their branches here.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer DirGatherParams {
  uint width;
  uint height;
  uint mode;
  uint samples;
  float dir_x;
  float dir_y;
  float length_px;
  float p0;
  float p1;
  float p2;
  float p3;
  float p4;
  float p5;
  float p6;
  float p7;
  float p8;
  float ink_r;
  float ink_g;
  float ink_b;
  float blend_mode;
} P;
layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 2) buffer OutPixels { uint out_pixels[]; };
// The previous frame for mode 5; the other users bind the input here.
layout(std430, set = 0, binding = 3) readonly buffer PreviousPixels { uint previous_pixels[]; };

#include "pixel.glsl"

vec4 fetch(int x, int y) {
  x = clamp(x, 0, int(P.width) - 1);
  y = clamp(y, 0, int(P.height) - 1);
  return unpack_rgba(in_pixels[uint(y) * P.width + uint(x)]);
}

float luma01(vec3 c) { return (0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b) / 255.0; }

// Bilinear from the floor corner, its +1 neighbours clamped into the image.
vec4 bilinear(vec2 s) {
  vec2 f = floor(s);
  int x0 = int(f.x), y0 = int(f.y);
  vec2 t = s - f;
  vec4 a = fetch(x0, y0), b = fetch(x0 + 1, y0), c = fetch(x0, y0 + 1), d = fetch(x0 + 1, y0 + 1);
  return mix(mix(a, b, t.x), mix(c, d, t.x), t.y);
}

float hash31(vec3 p) { return fract(sin(dot(p, vec3(127.1, 311.7, 74.7))) * 43758.5453); }

// p0 ink threshold, p1 contrast, p2 strength, p3 softness, p4 ink colour flag, p5 wobble,
// p6 edge-only, p7 paper absorbency.
vec4 ink_bleed(uint x, uint y) {
  vec4 src = fetch(int(x), int(y));
  uint n = max(P.samples, 1u);
  vec2 dir = vec2(P.dir_x, P.dir_y), perp = vec2(-P.dir_y, P.dir_x);
  float step_px = P.length_px / float(n);
  float best_w = 0.0;
  vec3 best_rgb = vec3(0.0);
  for (uint i = 1u; i <= n; ++i) {
    float t = float(i), frac = t / float(n);
    vec2 s = vec2(float(x), float(y)) + dir * step_px * t;
    if (P.p5 > 0.0001)
      s += perp * ((hash31(vec3(float(x) * 0.37, float(y) * 0.37, t)) - 0.5) * 2.0 * P.p5 * P.length_px * 0.18 *
                   (1.0 - frac));
    if (s.x < 0.0 || s.y < 0.0 || s.x > float(P.width - 1u) || s.y > float(P.height - 1u)) continue;
    vec4 sample_c = bilinear(s);
    float l = luma01(sample_c.rgb);
    float ink = l >= P.p0 ? 0.0 : pow(clamp((P.p0 - l) / max(P.p0, 0.0001), 0.0, 1.0), P.p1);
    float falloff = mix(pow(1.0 - frac, 1.0 / max(P.p3, 0.05)), pow(1.0 - frac, 0.35), P.p7);
    float w = ink * falloff;
    if (w > best_w) {
      best_w = w;
      best_rgb = P.p4 >= 0.5 ? vec3(P.ink_r, P.ink_g, P.ink_b) : sample_c.rgb;
    }
  }
  float m = clamp(best_w * P.p2, 0.0, 1.0);
  if (P.p6 > 0.0001) {
    float dx = abs(luma01(fetch(int(x) + 1, int(y)).rgb) - luma01(fetch(int(x) - 1, int(y)).rgb));
    float dy = abs(luma01(fetch(int(x), int(y) + 1).rgb) - luma01(fetch(int(x), int(y) - 1).rgb));
    m *= mix(1.0, smoothstep(0.015, 0.18, sqrt(dx * dx + dy * dy)), P.p6);
  }
  return vec4(src.rgb * (1.0 - m) + best_rgb * m, src.a);
}

// A ramp of luma over [threshold - knee, threshold + knee]; a step at the threshold when empty.
float highlight(float l) {
  float lo = P.p0 - P.p1, hi = P.p0 + P.p1;
  if (hi <= lo) return l >= P.p0 ? 1.0 : 0.0;
  return smoothstep(lo, hi, l);
}

float screen(float s, float a) { return 255.0 - (255.0 - s) * (255.0 - min(a, 255.0)) / 255.0; }

// p0 threshold, p1 knee, p2 decay, p3 intensity, p5 per-tap decay (mode 5), p8 history strength
// (mode 5); blend_mode 0 screen, 1 add.
vec4 motion_trails(uint x, uint y) {
  vec4 src = fetch(int(x), int(y));
  uint n = max(P.samples, 1u);
  vec2 dir = vec2(P.dir_x, P.dir_y);
  float step_px = P.length_px / float(n);
  vec3 sum = vec3(0.0);
  float total = 0.0, running = 1.0;
  for (uint i = 1u; i <= n; ++i) {
    running *= P.p5;
    vec2 s = vec2(float(x), float(y)) - dir * step_px * float(i);
    if (s.x < 0.0 || s.y < 0.0 || s.x > float(P.width - 1u) || s.y > float(P.height - 1u)) continue;
    vec4 tap = bilinear(s);
    float w = P.mode == 5u ? running : pow(P.p2, 8.0 * float(i) / float(n));
    float m = highlight(luma01(tap.rgb));
    if (P.mode == 4u) w *= tap.a / 255.0;
    sum += tap.rgb * m * w;
    total += w;
  }
  vec3 acc;
  if (P.mode == 4u)
    acc = total > 0.000001 ? sum / total * (1.0 - exp(-2.5 * total / float(n))) * P.p3 : vec3(0.0);
  else
    acc = sum * P.p3;
  vec3 rgb = P.blend_mode >= 0.5 ? min(src.rgb + acc, vec3(255.0))
                                 : vec3(screen(src.r, acc.r), screen(src.g, acc.g), screen(src.b, acc.b));
  if (P.mode != 5u) return vec4(rgb, src.a);
  if (P.p3 < 0.0001) rgb = src.rgb;
  rgb = floor(clamp(rgb + 0.5, 0.0, 255.0));
  if (P.p8 > 0.0001) {
    vec3 prev = unpack_rgba(previous_pixels[y * P.width + x]).rgb;
    vec3 lift = min(max(prev - src.rgb, vec3(0.0)) * P.p8, vec3(255.0));
    rgb = vec3(screen(rgb.r, lift.r), screen(rgb.g, lift.g), screen(rgb.b, lift.b));
  }
  return vec4(rgb, src.a);
}

// Whether a tap lies inside the image; a coordinate that is no number lies outside.
bool inside(vec2 s) { return s.x >= 0.0 && s.y >= 0.0 && s.x <= float(P.width - 1u) && s.y <= float(P.height - 1u); }

// p0 decay, p1 luma threshold, p2 knee, p3 direction (0 forward, 1 backward, 2 both, 3 radial),
// p4 dispersion, p5 and p6 the radial centre as fractions. Forward and radial gather from behind
// the pixel, so the picture streams ahead; red and blue come from apart along the line.
vec4 directional_stretch(uint x, uint y) {
  vec4 src = fetch(int(x), int(y));
  uint n = max(P.samples, 1u);
  uint dir_mode = uint(P.p3);
  vec2 pos = vec2(float(x), float(y));
  vec2 dir = vec2(P.dir_x, P.dir_y);
  if (dir_mode == 3u) {
    precise vec2 d = pos - vec2(P.p5 * float(P.width), P.p6 * float(P.height));
    precise float len = sqrt(d.x * d.x + d.y * d.y);
    dir = len > 0.000001 ? d / len : vec2(1.0, 0.0);
  }
  precise float step_px = P.length_px / float(n);
  precise vec2 split = dir * (0.16 * P.p4 * P.length_px);
  vec4 sum = src;
  float total = 1.0, decay = 1.0;
  for (uint i = 1u; i <= n; ++i) {
    precise float dn = decay * P.p0;
    decay = dn;
    for (int side = 0; side < 2; ++side) {
      float sign_d;
      if (side == 0) {
        if (dir_mode == 1u) continue;
        sign_d = -1.0;
      } else {
        if (dir_mode != 1u && dir_mode != 2u) continue;
        sign_d = 1.0;
      }
      precise vec2 s = pos + dir * (sign_d * step_px * float(i));
      if (!inside(s)) continue;
      vec4 tap = bilinear(s);
      if (P.p4 > 0.0001) {
        precise vec2 sr = s + split;
        precise vec2 sb = s - split;
        if (inside(sr)) tap.r = bilinear(sr).r;
        if (inside(sb)) tap.b = bilinear(sb).b;
      }
      precise float gate = tap.a / 255.0;
      if (P.p1 > 0.0001) {
        precise float ramp = smoothstep(P.p1 - P.p2, P.p1 + P.p2, luma01(tap.rgb));
        gate = gate * ramp;
      }
      precise float w = decay * gate;
      precise vec4 acc = sum + tap * w;
      sum = acc;
      total += w;
    }
  }
  return sum / total;
}

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= P.width || y >= P.height) return;
  vec4 o;
  if (P.mode == 1u)
    o = ink_bleed(x, y);
  else if (P.mode == 0u || P.mode == 4u || P.mode == 5u)
    o = motion_trails(x, y);
  else if (P.mode == 3u)
    o = directional_stretch(x, y);
  else
    o = fetch(int(x), int(y));
  out_pixels[y * P.width + x] = pack_rgba(o);
}
