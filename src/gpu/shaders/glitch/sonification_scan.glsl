// The rotated scan of sonification: the frame rectangle holding the picture turned by the scan
// angle, with each frame row's run of columns inside the picture (then each picture row's run
// inside the frame) and the compact stream's offset of each run.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) readonly buffer ScanParams {
  uvec4 dimensions;  // picture width, height, frame width, frame height
  vec4 rotation;     // cos a, -sin a, 1 when alpha is no sample (else 0), 0
} sp;
layout(std430, set = 0, binding = 1) readonly buffer InWords { uint in_words[]; };
layout(std430, set = 0, binding = 2) buffer OutWords { uint out_words[]; };
layout(std430, set = 0, binding = 3) readonly buffer Rows { uvec4 rows[]; };  // start, end, offset, 0
layout(std430, set = 0, binding = 4) readonly buffer Picture { uint picture_words[]; };

vec4 unpack_word(uint w) { return vec4(w & 0xFFu, (w >> 8u) & 0xFFu, (w >> 16u) & 0xFFu, w >> 24u); }
vec4 rounded(vec4 v) { return clamp(floor(v + 0.5), 0.0, 255.0); }
uint pack_rounded(vec4 v) {
  uvec4 b = uvec4(rounded(v));
  return b.x | (b.y << 8u) | (b.z << 16u) | (b.w << 24u);
}

vec4 picture(uint x, uint y) { return unpack_word(picture_words[y * sp.dimensions.x + x]); }

// The picture bilinearly at the picture point of frame pixel (x, y), the point clamped into it.
vec4 picture_at_frame(uint x, uint y) {
  uint w = sp.dimensions.x, h = sp.dimensions.y, fw = sp.dimensions.z, fh = sp.dimensions.w;
  float c = sp.rotation.x, s = sp.rotation.y;
  vec2 r = vec2(x, y) - vec2(float(fw - 1u), float(fh - 1u)) * 0.5;
  vec2 at = vec2(c * r.x + s * r.y, -s * r.x + c * r.y) + vec2(float(w - 1u), float(h - 1u)) * 0.5;
  at = clamp(at, vec2(0.0), vec2(float(w - 1u), float(h - 1u)));
  uint x0 = uint(floor(at.x)), y0 = uint(floor(at.y));
  uint x1 = min(x0 + 1u, w - 1u), y1 = min(y0 + 1u, h - 1u);
  vec2 f = at - vec2(x0, y0);
  vec4 top = mix(picture(x0, y0), picture(x1, y0), f.x);
  vec4 bottom = mix(picture(x0, y1), picture(x1, y1), f.x);
  return mix(top, bottom, f.y);
}
