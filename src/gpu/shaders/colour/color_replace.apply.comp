#version 450
// The recolouring of the selected pixels, by the mask: a solid colour, a turned hue, or the
// replacement's hue and saturation at the pixel's (or the replacement's) lightness.
#extension GL_GOOGLE_include_directive : require
#include "color_replace.glsl"

vec3 rgb_to_hsl(vec3 c) {
  float mx = max(c.r, max(c.g, c.b)), mn = min(c.r, min(c.g, c.b));
  precise float l = (mx + mn) / 2.0;
  precise float d = mx - mn;
  if (abs(d) < 1e-6) return vec3(0.0, 0.0, l);
  precise float s = l > 0.5 ? d / (2.0 - mx - mn) : d / (mx + mn);
  precise float h;
  if (abs(mx - c.r) < 1e-6)
    h = (c.g - c.b) / d + (c.g < c.b ? 6.0 : 0.0);
  else if (abs(mx - c.g) < 1e-6)
    h = (c.b - c.r) / d + 2.0;
  else
    h = (c.r - c.g) / d + 4.0;
  precise float turns = h / 6.0;
  return vec3(turns, s, l);
}

float hue_to_rgb(float p_, float q, float t) {
  precise float f = t - floor(t);
  precise float o;
  if (f < 1.0 / 6.0)
    o = p_ + (q - p_) * 6.0 * f;
  else if (f < 0.5)
    o = q;
  else if (f < 2.0 / 3.0)
    o = p_ + (q - p_) * (2.0 / 3.0 - f) * 6.0;
  else
    o = p_;
  return o;
}

vec3 hsl_to_rgb(vec3 hsl) {
  float h = hsl.x, s = hsl.y, l = hsl.z;
  if (abs(s) < 1e-6) return vec3(l);
  precise float q = l < 0.5 ? l * (1.0 + s) : l + s - l * s;
  precise float p_ = 2.0 * l - q;
  return vec3(hue_to_rgb(p_, q, h + 1.0 / 3.0), hue_to_rgb(p_, q, h), hue_to_rgb(p_, q, h - 1.0 / 3.0));
}

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint i = y * p.width + x;
  uint word = in_pixels[i];
  float m = float(mask_in[i]) / 255.0;
  if (m < 1.0 / 255.0) {
    out_pixels[i] = word;
    return;
  }
  vec3 c = unpack_rgba(word).rgb / 255.0;
  vec3 t = c;
  if (p.mode == 0u) {
    t = p.replace_rgb.rgb;
  } else if (p.mode == 1u) {
    vec3 hsl = rgb_to_hsl(c);
    precise float h = hsl.x + p.hue_shift.x;
    t = hsl_to_rgb(vec3(h, hsl.y, hsl.z));
  } else if (p.mode == 2u) {
    precise float l = (max(c.r, max(c.g, c.b)) + min(c.r, min(c.g, c.b))) / 2.0;
    t = hsl_to_rgb(vec3(p.replace_hsl.x, p.replace_hsl.y, p.preserve_luminance != 0u ? l : p.replace_hsl.z));
  }
  precise vec3 o = (c * (1.0 - m) + t * m) * 255.0;
  uvec3 b = uvec3(clamp(floor(o + 0.5), 0.0, 255.0));
  out_pixels[i] = b.r | (b.g << 8) | (b.b << 16) | (word & 0xFF000000u);
}
