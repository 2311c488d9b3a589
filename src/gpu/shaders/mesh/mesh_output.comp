#version 450
// The resolved scene (premultiplied RGBA16F texels) over its background, exposed, tone mapped,
// sRGB-encoded and packed as straight RGBA8. Depth and normal pictures pass through clamped.
// The first stage of a frame with glass instead keeps the opaque scene over its background as
// premultiplied linear halves, for the glass to look through.
#extension GL_GOOGLE_include_directive : require
#define MESH_ENV_BINDING 3
#include "mesh_common.glsl"
#include "pixel.glsl"
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) readonly buffer OutputBlock {
  SceneRows S;
  uint width;
  uint height;
  uint tonemap;
  uint output_mode;
  float exposure;
  uint stage;  // 0 the layer's pixels, 1 the opaque copy
  uint padding[2];
};
layout(std430, set = 0, binding = 1) readonly buffer Below { uint below[]; };
layout(std430, set = 0, binding = 2) readonly buffer Texels { uvec2 texels[]; };
layout(std430, set = 0, binding = 4) buffer OutPixels { uint out_pixels[]; };

vec4 background(uint x, uint y, uint i) {
  float mode = S.background_params.x;
  vec2 uv = (vec2(x, y) + 0.5) * S.background_view.zw;
  if (mode > 0.5 && mode < 1.5) {
    vec4 b = unpack_rgba(below[i]) / 255.0;
    return vec4(srgb_to_linear(b.rgb), b.a);
  }
  if (mode < 2.5 && mode >= 1.5) return vec4(srgb_to_linear(S.background_color_a.rgb), S.background_color_a.a);
  if (mode < 3.5 && mode >= 2.5) {
    float a = S.background_params.y;
    float t = clamp(0.5 + dot(uv - 0.5, vec2(cos(a), sin(a))) * 1.41421356 + S.background_params.z * 0.5, 0.0, 1.0);
    vec4 c = mix(S.background_color_a, S.background_color_b, t);
    return vec4(srgb_to_linear(c.rgb), c.a);
  }
  if (mode >= 3.5) {
    vec2 ndc = vec2(2.0 * uv.x - 1.0, 1.0 - 2.0 * uv.y);
    float t = S.view.y;
    vec3 ray = normalize(S.camera_forward.xyz + S.camera_right.xyz * ndc.x * S.view.x * t +
                         S.camera_up.xyz * ndc.y * t);
    return vec4(env_specular_level(S, ray, 0.0), 1.0);
  }
  return vec4(0.0);
}

vec3 linear_to_srgb(vec3 c) {
  return mix(1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, c * 12.92, lessThanEqual(c, vec3(0.0031308)));
}

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= width || y >= height) return;
  uint i = y * width + x;
  uvec2 t = texels[i];
  vec4 hdr = vec4(unpackHalf2x16(t.x), unpackHalf2x16(t.y));
  if (output_mode != 0u) {
    if (stage == 1u) {
      out_pixels[2u * i] = t.x;
      out_pixels[2u * i + 1u] = t.y;
      return;
    }
    out_pixels[i] = pack_rgba(clamp(hdr, 0.0, 1.0) * 255.0);
    return;
  }
  vec4 bg = background(x, y, i);
  float cover = clamp(hdr.a, 0.0, 1.0);
  float alpha = cover + bg.a * (1.0 - cover);
  vec3 premultiplied = hdr.rgb + bg.rgb * bg.a * (1.0 - cover);
  if (stage == 1u) {
    out_pixels[2u * i] = packHalf2x16(premultiplied.rg);
    out_pixels[2u * i + 1u] = packHalf2x16(vec2(premultiplied.b, alpha));
    return;
  }
  if (alpha <= 0.0) {
    out_pixels[i] = 0u;
    return;
  }
  vec3 exposed = max(premultiplied / alpha, 0.0) * exp2(exposure);
  vec3 mapped = tonemap == 1u ? clamp(exposed * (2.51 * exposed + 0.03) / (exposed * (2.43 * exposed + 0.59) + 0.14),
                                      0.0, 1.0)
                              : clamp(exposed, 0.0, 1.0);
  out_pixels[i] = pack_rgba(vec4(clamp(linear_to_srgb(mapped), 0.0, 1.0), clamp(alpha, 0.0, 1.0)) * 255.0);
}
