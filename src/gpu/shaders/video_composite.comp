#version 450
// A decoded video frame placed on the canvas (fitted, then translated, rotated and scaled about
// the anchor), sampled bilinearly and composited "over" the layer below. Packs by truncation, as
// the CPU image composite does (effects/image_composite.cpp), so the two walks agree.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) readonly buffer VideoCompositeParams {
  uint canvas_width;
  uint canvas_height;
  uint asset_width;
  uint asset_height;
  float fit_offset_x;
  float fit_offset_y;
  float fit_width;
  float fit_height;
  float anchor_x;
  float anchor_y;
  float translate_x;
  float translate_y;
  float inv_cos;
  float inv_sin;
  float inv_scale_x;
  float inv_scale_y;
  uint identity_blit;
  uint _pad0;
  uint _pad1;
  uint _pad2;
} p;
layout(std430, set = 0, binding = 1) readonly buffer BasePixels { uint base_pixels[]; };
layout(std430, set = 0, binding = 2) readonly buffer AssetPixels { uint asset_pixels[]; };
layout(std430, set = 0, binding = 3) buffer OutPixels { uint out_pixels[]; };

vec4 unpack_word(uint w) {
  return vec4(float(w & 0xFFu), float((w >> 8) & 0xFFu), float((w >> 16) & 0xFFu), float(w >> 24));
}

uint truncate_channel(float v) { return uint(clamp(v, 0.0, 255.0)); }

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.canvas_width || y >= p.canvas_height) return;
  uint at = y * p.canvas_width + x;
  uint base_word = base_pixels[at];
  vec4 asset;
  if (p.identity_blit == 1u) {
    asset = unpack_word(asset_pixels[at]);
  } else {
    precise vec2 d = vec2(float(x) + 0.5, float(y) + 0.5) - vec2(p.translate_x, p.translate_y) -
                     vec2(p.anchor_x, p.anchor_y);
    precise vec2 r = vec2(d.x * p.inv_cos - d.y * p.inv_sin, d.x * p.inv_sin + d.y * p.inv_cos);
    precise vec2 local = r * vec2(p.inv_scale_x, p.inv_scale_y) + vec2(p.anchor_x, p.anchor_y);
    precise vec2 uv = (local - vec2(p.fit_offset_x, p.fit_offset_y)) / vec2(p.fit_width, p.fit_height);
    if (!(uv.x >= 0.0 && uv.x <= 1.0 && uv.y >= 0.0 && uv.y <= 1.0)) {
      out_pixels[at] = base_word;
      return;
    }
    float max_x = float(p.asset_width - 1u), max_y = float(p.asset_height - 1u);
    float px = clamp(uv.x * float(p.asset_width), 0.0, max_x);
    float py = clamp(uv.y * float(p.asset_height), 0.0, max_y);
    uint x0 = uint(floor(px)), y0 = uint(floor(py));
    uint x1 = min(x0 + 1u, p.asset_width - 1u), y1 = min(y0 + 1u, p.asset_height - 1u);
    precise float fx = px - float(x0), fy = py - float(y0);
    vec4 a = unpack_word(asset_pixels[y0 * p.asset_width + x0]);
    vec4 b = unpack_word(asset_pixels[y0 * p.asset_width + x1]);
    vec4 c = unpack_word(asset_pixels[y1 * p.asset_width + x0]);
    vec4 e = unpack_word(asset_pixels[y1 * p.asset_width + x1]);
    precise vec4 top = a * (1.0 - fx) + b * fx;
    precise vec4 bottom = c * (1.0 - fx) + e * fx;
    asset = top * (1.0 - fy) + bottom * fy;
  }
  vec4 base = unpack_word(base_word);
  float a_asset = asset.a / 255.0, a_base = base.a / 255.0;
  precise float out_a = a_asset + a_base * (1.0 - a_asset);
  if (out_a <= 0.0) {
    out_pixels[at] = 0u;
    return;
  }
  precise vec3 rgb = (asset.rgb * a_asset + base.rgb * a_base * (1.0 - a_asset)) / out_a;
  out_pixels[at] = truncate_channel(rgb.r) | (truncate_channel(rgb.g) << 8) | (truncate_channel(rgb.b) << 16) |
                   (truncate_channel(out_a * 255.0) << 24);
}
