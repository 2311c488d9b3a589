#version 450
// ASCII, second pass: every pixel composites, over the background, the glyph tiles of its own
// cell and of the eight around it that reach it, each glyph chosen by its cell's luminance.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer AsciiParams {
  uint width;
  uint height;
  uint cell;
  uint cols;
  uint glyph_w;
  uint glyph_h;
  uint num_chars;
  uint color_mode;  // 1: glyphs in the cell's average colour, else in fg
  uint invert;
  int glyph_offset_x;
  int glyph_offset_y;
  uint pad0;
  float gamma;
  float pad3;
  float pad4;
  float pad5;
  vec4 fg;  // RGBA 0..255
  vec4 bg;
} P;
layout(std430, set = 0, binding = 1) readonly buffer CellStats { vec4 stats[]; };
layout(std430, set = 0, binding = 2) readonly buffer Atlas { uint atlas[]; };
layout(std430, set = 0, binding = 3) buffer OutPixels { uint out_pixels[]; };

uint char_index(float luminance) {
  float t = clamp(luminance, 0.0, 1.0);
  if (P.gamma > 0.0 && abs(P.gamma - 1.0) > 1e-6) t = pow(t, P.gamma);
  if (P.invert != 0u) t = 1.0 - t;
  uint n = max(P.num_chars, 1u);
  return min(uint(t * float(n)), n - 1u);
}

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= P.width || y >= P.height) return;
  int rows = int((P.height + P.cell - 1u) / P.cell);
  vec3 c = P.bg.rgb;
  float alpha = P.bg.a / 255.0;
  float fg_alpha = P.fg.a / 255.0;
  for (int oy = -1; oy <= 1; ++oy)
    for (int ox = -1; ox <= 1; ++ox) {
      int cx = int(x / P.cell) + ox, cy = int(y / P.cell) + oy;
      if (cx < 0 || cy < 0 || cx >= int(P.cols) || cy >= rows) continue;
      int gx = int(x) - (cx * int(P.cell) + P.glyph_offset_x);
      int gy = int(y) - (cy * int(P.cell) + P.glyph_offset_y);
      if (gx < 0 || gy < 0 || gx >= int(P.glyph_w) || gy >= int(P.glyph_h)) continue;
      vec4 s = stats[uint(cy) * P.cols + uint(cx)];
      uint k = char_index(s.x);
      float cov = float(atlas[(k * P.glyph_h + uint(gy)) * P.glyph_w + uint(gx)]) / 255.0;
      if (cov <= 0.0) continue;
      vec3 src = P.color_mode == 1u ? s.yzw : P.fg.rgb;
      float as = cov * fg_alpha;
      float ao = as + alpha * (1.0 - as);
      if (ao <= 0.0) {
        c = vec3(0.0);
        alpha = 0.0;
        continue;
      }
      c = (src * as + c * alpha * (1.0 - as)) / ao;
      alpha = ao;
    }
  uint o = 0u;
  if (alpha > 0.0) {
    uvec3 rgb = uvec3(clamp(c + 0.5, 0.0, 255.0));
    uint a = uint(clamp(alpha * 255.0 + 0.5, 0.0, 255.0));
    o = rgb.r | (rgb.g << 8) | (rgb.b << 16) | (a << 24);
  }
  out_pixels[y * P.width + x] = o;
}
