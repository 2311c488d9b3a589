// The rotated scan of sonification: the frame rectangle holding the picture turned by the scan
// angle, with each frame row's run of columns inside the picture (then each picture row's run
// inside the frame) and the compact stream's offset of each run.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) readonly buffer ScanParams {
  uvec4 dimensions;  // picture width, height, frame width, frame height
  vec4 rotation;     // cos a, -sin a, 0, 0
} sp;
layout(std430, set = 0, binding = 1) readonly buffer InWords { uint in_words[]; };
layout(std430, set = 0, binding = 2) buffer OutWords { uint out_words[]; };
layout(std430, set = 0, binding = 3) readonly buffer Rows { uvec4 rows[]; };  // start, end, offset, 0

vec4 unpack_word(uint w) { return vec4(w & 0xFFu, (w >> 8u) & 0xFFu, (w >> 16u) & 0xFFu, w >> 24u); }
uint pack_rounded(vec4 v) {
  uvec4 b = uvec4(clamp(floor(v + 0.5), 0.0, 255.0));
  return b.x | (b.y << 8u) | (b.z << 16u) | (b.w << 24u);
}
