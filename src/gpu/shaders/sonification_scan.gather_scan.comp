#version 450
// Each frame pixel inside its row's run samples the picture bilinearly into the compact stream.
#include "sonification_scan.glsl"

vec4 picture(uint x, uint y) { return unpack_word(in_words[y * sp.dimensions.x + x]); }

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  uint w = sp.dimensions.x, h = sp.dimensions.y, fw = sp.dimensions.z, fh = sp.dimensions.w;
  if (x >= fw || y >= fh) return;
  uvec4 run = rows[y];
  if (x < run.x || x >= run.y) return;
  float c = sp.rotation.x, s = sp.rotation.y;
  vec2 r = vec2(x, y) - vec2(float(fw - 1u), float(fh - 1u)) * 0.5;
  vec2 at = vec2(c * r.x + s * r.y, -s * r.x + c * r.y) + vec2(float(w - 1u), float(h - 1u)) * 0.5;
  at = clamp(at, vec2(0.0), vec2(float(w - 1u), float(h - 1u)));
  uint x0 = uint(floor(at.x)), y0 = uint(floor(at.y));
  uint x1 = min(x0 + 1u, w - 1u), y1 = min(y0 + 1u, h - 1u);
  vec2 f = at - vec2(x0, y0);
  vec4 top = mix(picture(x0, y0), picture(x1, y0), f.x);
  vec4 bottom = mix(picture(x0, y1), picture(x1, y1), f.x);
  out_words[run.z + x - run.x] = pack_rounded(mix(top, bottom, f.y));
}
