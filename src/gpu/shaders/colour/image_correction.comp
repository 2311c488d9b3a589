#version 450
// The image correction kernel: every adjustment that changes the picture, in the pipeline's
// order, each stage rounding to whole levels as the CPU stages do. Exposure, levels and
// brightness/contrast come as the CPU's tables composed into one per channel. Curves have no
// stage here: the host runs an effect with curves on the CPU. Alpha passes through.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer ImageCorrectionParams {
  uint width;
  uint height;
  uint levels_channel;
  uint channel_mono;
  vec4 exposure;
  vec4 levels;
  vec4 levels_out;
  vec4 brightness;
  vec4 shadows;
  vec4 mixer_r;
  vec4 mixer_g;
  vec4 mixer_b;
  vec4 mixer_mono;
  vec4 hsl;
  vec4 cb_shadows;
  vec4 cb_midtones;
  vec4 cb_highlights;
  vec4 color_balance;
  vec4 vibrance;
  vec4 photo_filter;
  vec4 photo_filter_extra;
  vec4 black_white_weights_a;
  vec4 black_white_weights_b;
  vec4 black_white_tint;
  vec4 selective[9];
} p;
layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 2) buffer OutPixels { uint out_pixels[]; };
// The stages that change the picture (bits in the pipeline's order; the others are skipped as
// on the CPU) and the composed tone tables (red in the low byte, then green, then blue).
layout(std430, set = 0, binding = 3) readonly buffer Stages {
  uint active_stages;
  uint tone[256];
};
// The stages a pipeline holds code for: lavapipe runs the code of a uniform branch for every
// pixel, taken or not, so the host builds pipelines specialised on the stages that run. All
// stages by default.
layout(constant_id = 0) const uint kBuiltStages = 0xFFFFFFFFu;
const uint kTone = 1u, kShadows = 2u, kMixer = 4u, kBlackWhite = 8u, kHsl = 16u, kColorBalance = 32u,
           kSelective = 64u, kVibrance = 128u, kPhotoFilter = 256u;

bool on(uint stage) { return (kBuiltStages & stage) != 0u && (active_stages & stage) != 0u; }

#include "pixel.glsl"

vec3 byte3(vec3 v) { return clamp(floor(v + 0.5), 0.0, 255.0); }

float lum709(vec3 c) {
  precise float l = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
  return l;
}

// One division a pixel: the sextant's numerator and offset are chosen first (a tie with red
// counts as red, then green), the same values as dividing in each branch.
float hue_angle(vec3 c) {
  float mx = max(c.r, max(c.g, c.b)), mn = min(c.r, min(c.g, c.b));
  precise float d = mx - mn;
  float num = mx == c.r ? c.g - c.b : (mx == c.g ? c.b - c.r : c.r - c.g);
  float off = mx == c.r ? (c.g < c.b ? 6.0 : 0.0) : (mx == c.g ? 2.0 : 4.0);
  precise float h = num / d + off;
  return d < 0.000001 ? 0.0 : 60.0 * h;
}

// Channels 0..1; hue in degrees.
vec3 rgb_to_hsl(vec3 c) {
  float mx = max(c.r, max(c.g, c.b)), mn = min(c.r, min(c.g, c.b));
  precise float l = (mx + mn) * 0.5;
  precise float d = mx - mn;
  precise float s = d / (l > 0.5 ? 2.0 - mx - mn : mx + mn);
  return d < 0.000001 ? vec3(0.0, 0.0, l) : vec3(hue_angle(c), s, l);
}

// Whole levels 0..255 over 255 without a division, rounded as the division rounds them: the
// first product is exact and the second too small to move the sum off the quotient's rounding
// (the CPU's lanes use the same two constants, 0x1.01p-8 and 0x1.010102p-24).
vec3 unit_of(vec3 c) {
  precise vec3 u = c * uintBitsToFloat(0x3B808000u) + c * uintBitsToFloat(0x33808081u);
  return u;
}

float hue_to_rgb(float p0, float q, float t) {
  if (t < 0.0) t += 1.0;
  if (t > 1.0) t -= 1.0;
  precise float r;
  if (t < 1.0 / 6.0)
    r = p0 + (q - p0) * 6.0 * t;
  else if (t < 0.5)
    r = q;
  else if (t < 2.0 / 3.0)
    r = p0 + (q - p0) * (2.0 / 3.0 - t) * 6.0;
  else
    r = p0;
  return r;
}

vec3 hsl_to_rgb(vec3 c) {
  if (abs(c.y) < 0.000001) return vec3(c.z);
  precise float q = c.z < 0.5 ? c.z * (1.0 + c.y) : c.z + c.y - c.z * c.y;
  precise float p0 = 2.0 * c.z - q;
  float hn = c.x / 360.0;
  return vec3(hue_to_rgb(p0, q, hn + 1.0 / 3.0), hue_to_rgb(p0, q, hn), hue_to_rgb(p0, q, hn - 1.0 / 3.0));
}

float hue_band_weight(float h, float centre) {
  float d = abs(h - centre);
  if (d > 180.0) d = 360.0 - d;
  return max(1.0 - d / 60.0, 0.0);
}

float mix_one(vec4 row, vec3 c) {
  precise float v = row.x * c.r + row.y * c.g + row.z * c.b + row.w;
  return v;
}

vec3 apply_black_white(vec3 c) {
  float mx = max(c.r, max(c.g, c.b)), mn = min(c.r, min(c.g, c.b));
  float h = rgb_to_hsl(unit_of(c)).x;
  float w[6] = float[6](p.black_white_weights_a.x, p.black_white_weights_a.y, p.black_white_weights_a.z,
                        p.black_white_weights_a.w, p.black_white_weights_b.x, p.black_white_weights_b.y);
  precise float sum = 0.0;
  precise float acc = 0.0;
  for (int k = 0; k < 6; ++k) {
    float a = hue_band_weight(h, 60.0 * float(k));
    sum += a;
    acc += a * w[k];
  }
  precise float mixv = acc / max(sum, 0.000001) / 50.0;
  precise float grey = clamp((mx + mn) * 0.5 * mixv, 0.0, 255.0);
  float s = p.black_white_tint.w;
  if (s <= 0.0) return vec3(grey);
  precise vec3 o = (1.0 - s) * grey + s * ((grey / 255.0) * p.black_white_tint.rgb);
  return o;
}

vec4 apply_band(vec4 q, vec4 band, float weight) {
  if (weight < 0.000001) return q;
  precise vec4 o = q + q * band * weight;
  return o;
}

vec3 apply_selective_color(vec3 c) {
  float mx = max(c.r, max(c.g, c.b)), mn = min(c.r, min(c.g, c.b));
  float cs = clamp((mx - mn) / 255.0, 0.0, 1.0);
  float h = hue_angle(c);
  float y = lum709(c);
  vec3 n = unit_of(c);
  precise float k = 1.0 - max(n.r, max(n.g, n.b));
  vec4 q;
  if (k >= 0.999999) {
    q = vec4(0.0, 0.0, 0.0, 1.0);
  } else {
    precise vec3 cmy = (1.0 - n - k) / max(1.0 - k, 0.000001);
    q = vec4(cmy, k);
  }
  for (int b = 0; b < 6; ++b) q = apply_band(q, p.selective[b], cs * hue_band_weight(h, 60.0 * float(b)));
  float white = clamp((y - 159.0) / 96.0, 0.0, 1.0);
  float black = clamp((96.0 - y) / 96.0, 0.0, 1.0);
  float neutral = clamp(1.0 - abs(y - 128.0) / 128.0, 0.0, 1.0);
  white *= white;
  black *= black;
  neutral *= neutral;
  float t = max((white + black) + neutral, 0.000001);
  q = apply_band(q, p.selective[8], black / t);
  q = apply_band(q, p.selective[7], neutral / t * clamp(1.0 - cs, 0.0, 1.0));
  q = apply_band(q, p.selective[6], white / t);
  q = clamp(q, 0.0, 1.0);
  precise vec3 o = (1.0 - q.xyz) * (1.0 - q.w) * 255.0;
  return o;
}

vec3 keep_luminance(float before, vec3 c, float preserve) {
  if (preserve == 0.0) return c;
  precise vec3 o = c + (before - lum709(c));
  return o;
}

vec3 apply_pipeline(vec3 c) {
  if (on(kTone))
    c = vec3(float(tone[uint(c.r)] & 0xFFu), float((tone[uint(c.g)] >> 8) & 0xFFu), float((tone[uint(c.b)] >> 16) & 0xFFu));

  if (on(kShadows)) {
    float y = lum709(c);
    float ws = clamp(1.0 - y / 160.0, 0.0, 1.0);
    float wh = clamp((y - 95.0) / 160.0, 0.0, 1.0);
    precise float k = (1.0 + p.shadows.x * 0.8 * ws * ws) * (1.0 + p.shadows.y * 0.7 * wh * wh);
    c = byte3(k * c);
  }

  if (on(kMixer)) {
    if (p.channel_mono != 0u) c = byte3(vec3(mix_one(p.mixer_mono, c)));
    else c = byte3(vec3(mix_one(p.mixer_r, c), mix_one(p.mixer_g, c), mix_one(p.mixer_b, c)));
  }

  if (on(kBlackWhite) && p.black_white_weights_b.z >= 0.5) c = byte3(apply_black_white(c));

  if (on(kHsl)) {
    vec3 h = rgb_to_hsl(unit_of(c));
    precise float hue = h.x + p.hsl.x;
    hue = hue - 360.0 * floor(hue / 360.0);
    float s = clamp(h.y * p.hsl.y, 0.0, 1.0);
    float a = p.hsl.z;
    precise float l = a >= 0.0 ? h.z + a * (1.0 - h.z) : h.z + a * h.z;
    c = byte3(hsl_to_rgb(vec3(hue, s, clamp(l, 0.0, 1.0))) * 255.0);
  }

  if (on(kColorBalance)) {
    float y = lum709(c);
    float ws = max(1.0 - y / 96.0, 0.0);
    float wm = max(1.0 - abs(y - 128.0) / 64.0, 0.0);
    float wh = max(1.0 - abs(y - 255.0) / 96.0, 0.0);
    float t = max(wh + (ws + wm), 0.000001);
    ws /= t;
    wm /= t;
    wh /= t;
    precise vec3 o = ((p.cb_shadows.rgb * ws + p.cb_midtones.rgb * wm) + p.cb_highlights.rgb * wh) + c;
    c = byte3(keep_luminance(y, o, p.color_balance.x));
  }

  if (on(kSelective)) c = byte3(apply_selective_color(c));

  if (on(kVibrance)) {
    vec3 h = rgb_to_hsl(unit_of(c));
    float v = p.vibrance.x;
    precise float s = h.y;
    if (v > 0.0) s = h.y + (h.x >= 20.0 && h.x <= 50.0 ? 0.5 : 1.0) * (v * (1.0 - h.y));
    else if (v < 0.0) s = h.y + v * h.y;
    s = clamp(s * p.vibrance.y, 0.0, 1.0);
    c = byte3(hsl_to_rgb(vec3(h.x, s, h.z)) * 255.0);
  }

  if (on(kPhotoFilter)) {
    float st = p.photo_filter.w;
    precise vec3 o = (p.photo_filter.rgb / 255.0) * c * st + (1.0 - st) * c;
    c = byte3(keep_luminance(lum709(c), o, p.photo_filter_extra.x));
  }
  return c;
}

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint i = y * p.width + x;
  vec4 c = unpack_rgba(in_pixels[i]);
  out_pixels[i] = pack_rgba(vec4(apply_pipeline(c.rgb), c.a));
}
