#version 450
// The wax composite: the softened colour with a chromatic fringe along the wax mask's slope,
// brightened, screened and glossed where the mask is, mixed over the source.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "wax.glsl"
#include "pixel.glsl"

float mask_at(int x, int y) {
  x = clamp(x, 0, int(p.width) - 1);
  y = clamp(y, 0, int(p.height) - 1);
  return clamp(wax_mask[uint(y) * p.width + uint(x)], 0.0, 1.0);
}

vec4 source_at(int x, int y) {
  x = clamp(x, 0, int(p.width) - 1);
  y = clamp(y, 0, int(p.height) - 1);
  return unpack_rgba(source_pixels[uint(y) * p.width + uint(x)]);
}

// Bilinear over the source with each tap weighted by its alpha; none gives 0.
vec3 sample_weighted(vec2 at) {
  vec2 f0 = floor(at);
  vec2 t = at - f0;
  int x0 = int(f0.x), y0 = int(f0.y);
  vec4 c00 = source_at(x0, y0), c10 = source_at(x0 + 1, y0), c01 = source_at(x0, y0 + 1),
       c11 = source_at(x0 + 1, y0 + 1);
  precise float w00 = (1.0 - t.x) * (1.0 - t.y) * c00.a, w10 = t.x * (1.0 - t.y) * c10.a,
                w01 = (1.0 - t.x) * t.y * c01.a, w11 = t.x * t.y * c11.a;
  precise float a = w00 + w10 + w01 + w11;
  if (a <= 0.000001) return vec3(0.0);
  precise vec3 rgb = c00.rgb * w00 + c10.rgb * w10 + c01.rgb * w01 + c11.rgb * w11;
  return rgb / a;
}

// The vertical half of the softening over the horizontally blurred pixels (alpha = coverage).
vec3 softened_at(uint x, uint y) {
  if (p.blur_radius == 0u) return unpack_rgba(softened_pixels[y * p.width + x]).rgb;
  int r = int(p.blur_radius);
  precise vec3 rgb = vec3(0.0);
  precise float coverage = 0.0;
  for (int k = -r; k <= r; ++k) {
    uint sy = uint(clamp(int(y) + k, 0, int(p.height) - 1));
    vec4 c = unpack_rgba(softened_pixels[sy * p.width + x]);
    precise float wa = blur_weights[k + r] * (c.a / 255.0);
    rgb += c.rgb * wa;
    coverage += wa;
  }
  return coverage > 0.000001 ? rgb / coverage : vec3(0.0);
}

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint i = y * p.width + x;
  vec4 src = unpack_rgba(source_pixels[i]);
  if (src.a == 0.0) {
    out_pixels[i] = 0u;
    return;
  }
  float m = clamp(wax_mask[i], 0.0, 1.0);
  if (m <= 0.001) {
    out_pixels[i] = source_pixels[i];
    return;
  }
  vec3 soft = softened_at(x, y);
  int ix = int(x), iy = int(y);
  vec2 slope = vec2(mask_at(ix + 1, iy) - mask_at(ix - 1, iy), mask_at(ix, iy + 1) - mask_at(ix, iy - 1));
  float len = length(slope);
  vec2 dir = len > 0.001 ? slope / len : vec2(0.0);
  vec3 chroma = soft;
  if (p.aberration_px > 0.000001 && (dir.x != 0.0 || dir.y != 0.0)) {
    precise float spread = p.aberration_px * (0.25 + 0.75 * m);
    vec2 at = vec2(x, y);
    chroma.r = sample_weighted(at + dir * spread).r;
    chroma.b = sample_weighted(at - dir * spread).b;
  }
  float mask_pow = pow(m, 0.85);
  float edge = clamp(edge_mask[i], 0.0, 1.0);
  precise float screen_opacity = clamp(0.55 * p.glow * (0.2 + 0.8 * mask_pow) + 0.2 * edge * mask_pow, 0.0, 1.0);
  precise float local_mix = clamp(p.mix_amount * mask_pow, 0.0, 1.0);
  precise float specular = 255.0 * edge * mask_pow * p.glow * 0.22;
  vec3 o;
  for (int c = 0; c < 3; ++c) {
    float b = src[c], ch = chroma[c];
    precise float body = ch + (255.0 - ch) * 0.2 * p.brightness * mask_pow;
    precise float maxed = max(b, clamp(body, 0.0, 255.0));
    precise float screened = 255.0 - (255.0 - b) * (255.0 - maxed) / 255.0;
    precise float glossy = maxed + (screened - maxed) * screen_opacity;
    precise float stylised = clamp(glossy + specular, 0.0, 255.0);
    o[c] = clamp(b + (stylised - b) * local_mix, 0.0, 255.0);
  }
  out_pixels[i] = pack_rgba(vec4(o, src.a));
}
