#version 450
// The lens flare over the layer: an anchored source (core, veiling glow, streak, halo, ghost
// blooms, diffraction haze) and flares raised by the picture's highlights at the host's sample
// points, mirrored through the optical centre; screened, the core added, alpha kept.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer LensFlareParams {
  uint width, height, ghost_count, blades;
  uint source_mode;
  uint _pad_u0, _pad_u1, _pad_u2;
  float ax, ay, ox, oy;
  float intensity, flare_angle, cos_a, sin_a;
  float threshold, falloff, squeeze, coating, dirt, ghost_falloff, veiling_glare, starburst;
  float core_sigma, glow_sigma, streak_sx, streak_sy, halo_r, halo_sigma;
  float glow, halo, streak, dispersion;
  uint starburst_rays;
  float starburst_len;
  float core_r, core_g, core_b, tint_r, tint_g, tint_b, streak_r, streak_g, streak_b;
  float _pad0, _pad1;
} p;
struct Ghost {
  float gx, gy, radius, rotation, amp, color_r, color_g, color_b;
};
layout(std430, set = 0, binding = 1) readonly buffer LayerPixels { uint layer[]; };
layout(std430, set = 0, binding = 2) readonly buffer Ghosts { Ghost ghosts[]; };
layout(std430, set = 0, binding = 3) readonly buffer SamplePoints { vec2 sample_points[]; };
layout(std430, set = 0, binding = 4) buffer OutPixels { uint out_pixels[]; };

const float kTwoPi = 6.28318530718;

float decode_unclamped(float v) { return v <= 0.04045 ? v / 12.92 : pow((v + 0.055) / 1.055, 2.4); }
float srgb_decode(float v) { return decode_unclamped(clamp(v, 0.0, 1.0)); }
float srgb_encode(float v) {
  float x = clamp(v, 0.0, 1.0);
  return x <= 0.0031308 ? 12.92 * x : 1.055 * pow(x, 1.0 / 2.4) - 0.055;
}
vec3 linear_rgb(float r, float g, float b) { return vec3(srgb_decode(r), srgb_decode(g), srgb_decode(b)); }
float gauss(float d2, float sigma) { return exp(-d2 / (2.0 * sigma * sigma)); }

vec3 spectral(float t) {
  vec3 c = vec3(0.5 + 0.5 * cos(kTwoPi * t), 0.5 + 0.5 * cos(kTwoPi * (t + 0.33)), 0.5 + 0.5 * cos(kTwoPi * (t + 0.67)));
  return c * (1.0 / max(max(c.r, c.g), max(c.b, 0.0001)));
}

// Three colour lobes split along the ghost's axis by the dispersion, and a wide faint one.
vec3 ghost_bloom(float dx, float dy, float radius, float axis_x, float axis_y, vec3 colour, float amp) {
  float sigma = max(radius, 1.0);
  float axis_len = sqrt(axis_x * axis_x + axis_y * axis_y);
  float ux = axis_len <= 0.001 ? 1.0 : axis_x / axis_len, uy = axis_len <= 0.001 ? 0.0 : axis_y / axis_len;
  float shift = p.dispersion * (0.35 + 0.45 * p.coating) * sigma * 0.32;
  float d2 = dx * dx + dy * dy;
  float wide = gauss(d2, 1.45 * sigma) * amp * 0.035;
  float lr = gauss((dx - ux * shift) * (dx - ux * shift) + (dy - uy * shift) * (dy - uy * shift), sigma);
  float lb = gauss((dx + ux * shift) * (dx + ux * shift) + (dy + uy * shift) * (dy + uy * shift), sigma);
  return vec3(colour.r * (lr * amp * 0.18 + wide), colour.g * (gauss(d2, sigma) * amp * 0.18 + wide),
              colour.b * (lb * amp * 0.18 + wide));
}

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  vec3 core = linear_rgb(p.core_r, p.core_g, p.core_b), tint = linear_rgb(p.tint_r, p.tint_g, p.tint_b);
  vec3 streak_colour = linear_rgb(p.streak_r, p.streak_g, p.streak_b);
  float glow_weight = 0.10 + 0.38 * p.glow + 0.18 * p.veiling_glare;
  float halo_outer = max(max(p.halo_sigma, p.halo_r), 1.15 * p.glow_sigma);
  float halo_inner = max(0.38 * p.halo_sigma, 1.0);
  float haze_sigma = max(0.42 * p.starburst_len, 4.0 * p.core_sigma);
  float veil_sigma = max(p.glow_sigma * (0.35 + 0.35 * p.veiling_glare), 2.0);
  float image_sx = max(0.72 * p.streak_sx, 2.0), image_sy = max(1.25 * p.streak_sy, 0.75);
  float px = float(x) + 0.5, py = float(y) + 0.5;
  vec3 soft = vec3(0.0), hot = vec3(0.0);
  if (p.source_mode != 1u) {
    float dx = px - p.ax, dy = py - p.ay, r2 = dx * dx + dy * dy;
    hot += core * (1.3 * gauss(r2, p.core_sigma));
    soft += tint * (gauss(r2, p.glow_sigma) * glow_weight);
    if (p.streak > 0.001) {
      float lx = dx * p.cos_a + dy * p.sin_a, ly = -dx * p.sin_a + dy * p.cos_a;
      soft += streak_colour *
              (p.streak * exp(-lx * lx / (2.0 * p.streak_sx * p.streak_sx) - ly * ly / (2.0 * p.streak_sy * p.streak_sy)));
    }
    if (p.halo > 0.001)
      soft += mix(tint, vec3(1.0), 0.35) * (p.halo * (0.12 * gauss(r2, halo_outer) + 0.04 * gauss(r2, halo_inner)));
    for (uint i = 0u; i < p.ghost_count; ++i) {
      Ghost g = ghosts[i];
      float radius = max(g.radius * (1.25 + 0.10 * p.squeeze), 1.0);
      float gx = px - g.gx, gy = py - g.gy;
      if (gx * gx + gy * gy > 22.0 * radius * radius) continue;
      soft += ghost_bloom(gx, gy, radius, g.gx - p.ox, g.gy - p.oy, linear_rgb(g.color_r, g.color_g, g.color_b),
                          max(g.amp, 0.0));
    }
    if (p.starburst > 0.001 && p.starburst_len > 0.0)
      soft += mix(tint, core, 0.45) * (gauss(r2, haze_sigma) * p.starburst * 0.045);
  }
  if (p.source_mode != 0u) {
    float t = srgb_decode(p.threshold);
    for (uint s = 0u; s < 60u; ++s) {
      vec2 at = sample_points[s];
      uint spx = layer[uint(at.y) * p.width + uint(at.x)];
      vec3 c = linear_rgb(float(spx & 0xFFu) / 255.0, float((spx >> 8) & 0xFFu) / 255.0,
                          float((spx >> 16) & 0xFFu) / 255.0);
      float l = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
      float lift = pow(clamp((l - t) / max(1.0 - t, 0.001), 0.0, 1.0), max(p.falloff, 0.001)) * (float(spx >> 24) / 255.0);
      if (lift <= 0.002) continue;
      vec3 htint = mix(c, streak_colour, 0.35 + 0.35 * p.coating);
      float dx = px - at.x, dy = py - at.y;
      soft += htint * (gauss(dx * dx + dy * dy, veil_sigma) * lift * (0.025 + 0.06 * p.veiling_glare));
      if (p.streak > 0.001) {
        float lx = dx * p.cos_a + dy * p.sin_a, ly = -dx * p.sin_a + dy * p.cos_a;
        float shape = exp(-lx * lx / (2.0 * image_sx * image_sx) - ly * ly / (2.0 * image_sy * image_sy));
        soft += htint * (shape * lift * p.streak * 0.18);
      }
      float axis_x = at.x - p.ox, axis_y = at.y - p.oy;
      for (int k = 0; k < 4; ++k) {
        float gxp = p.ox - axis_x * (0.38 + 0.36 * float(k)), gyp = p.oy - axis_y * (0.38 + 0.36 * float(k));
        float radius = max(p.core_sigma * (5.0 + 2.2 * float(k)) * (0.85 + 0.18 * p.squeeze), 4.0);
        float gx = px - gxp, gy = py - gyp;
        if (gx * gx + gy * gy > 22.0 * radius * radius) continue;
        float amp = lift * pow(p.ghost_falloff, float(k + 1)) * (0.04 + 0.04 * p.coating);
        vec3 sp = spectral(0.23 * float(k) + 0.21 * lift);
        vec3 colour = mix(htint, linear_rgb(sp.r, sp.g, sp.b), 0.30 * p.dispersion);
        soft += ghost_bloom(gx, gy, radius, gxp - p.ox, gyp - p.oy, colour, amp);
      }
    }
  }
  if (p.dirt > 0.0001) {
    float u = px / float(p.width), v = py / float(p.height);
    float smudge = 0.5 + 0.5 * sin(31.0 * u + 17.0 * v + 2.0 * sin(9.0 * u + 13.0 * v));
    // Falling from the centre out: GLSL's smoothstep leaves reversed edges undefined.
    float ramp = clamp((length(vec2(u - 0.5, v - 0.5)) - 0.95) / (0.10 - 0.95), 0.0, 1.0);
    float vignette = ramp * ramp * (3.0 - 2.0 * ramp);
    float gain = clamp(1.0 + p.dirt * vignette * (smudge - 0.5) * 0.10, 0.94, 1.06);
    soft *= gain;
    hot *= 1.0 + 0.35 * (gain - 1.0);
  }
  uint i = y * p.width + x;
  uint src = layer[i];
  vec3 base = vec3(float(src & 0xFFu), float((src >> 8) & 0xFFu), float((src >> 16) & 0xFFu)) / 255.0;
  uint word = src & 0xFF000000u;
  for (int c = 0; c < 3; ++c) {
    float v = srgb_decode(base[c]);
    v = 1.0 - (1.0 - v) * (1.0 - clamp(soft[c] * p.intensity, 0.0, 1.0));
    v = clamp(v + hot[c] * p.intensity, 0.0, 1.0);
    word |= uint(clamp(roundEven(srgb_encode(v) * 255.0), 0.0, 255.0)) << (8 * c);
  }
  out_pixels[i] = word;
}
