#version 450
// Each picture pixel samples the filtered frame bilinearly back. A frame pixel outside its row's
// run never entered the stream: it stands for the picture as the gather would have read it, not
// for transparent black, so the picture's edges come back unfiltered rather than darkened. A
// picture pixel the frame does not reach keeps its own value, and alpha that is no sample stays.
#include "sonification_scan.glsl"

vec4 frame(uint x, uint y) {
  uvec4 run = rows[y];
  if (x < run.x || x >= run.y) return rounded(picture_at_frame(x, y));
  return unpack_word(in_words[run.z + x - run.x]);
}

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  uint w = sp.dimensions.x, h = sp.dimensions.y, fw = sp.dimensions.z, fh = sp.dimensions.w;
  if (x >= w || y >= h) return;
  vec4 own = picture(x, y);
  uvec4 run = rows[fh + y];
  if (x < run.x || x >= run.y) {
    out_words[y * w + x] = pack_rounded(own);
    return;
  }
  float c = sp.rotation.x, s = -sp.rotation.y;
  vec2 r = vec2(x, y) - vec2(float(w - 1u), float(h - 1u)) * 0.5;
  vec2 at = vec2(c * r.x + s * r.y, -s * r.x + c * r.y) + vec2(float(fw - 1u), float(fh - 1u)) * 0.5;
  at = clamp(at, vec2(0.0), vec2(float(fw - 1u), float(fh - 1u)));
  uint x0 = uint(floor(at.x)), y0 = uint(floor(at.y));
  uint x1 = min(x0 + 1u, fw - 1u), y1 = min(y0 + 1u, fh - 1u);
  vec2 f = at - vec2(x0, y0);
  vec4 top = mix(frame(x0, y0), frame(x1, y0), f.x);
  vec4 bottom = mix(frame(x0, y1), frame(x1, y1), f.x);
  vec4 back = mix(top, bottom, f.y);
  if (sp.rotation.z > 0.5) back.a = own.a;
  out_words[y * w + x] = pack_rounded(back);
}
