#version 450
// A 3D scene made of one image plane: each pixel's ray from the orbit camera meets the plane,
// which shows the layer below as a lit card (one directional light, an optional relief from the
// picture's own luminance or from an image field), tone mapped and laid over the background.
#extension GL_GOOGLE_include_directive : require
#include "pixel.glsl"
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) readonly buffer PlaneBlock {
  uint width;
  uint height;
  uint tonemap;          // 1: the ACES fit
  uint background_mode;  // 0 transparent, 1 solid, 2 the layer below
  vec4 view;             // aspect, tan(fov / 2)
  vec4 camera_pos;
  vec4 camera_right;
  vec4 camera_up;
  vec4 camera_forward;
  vec4 plane_center;
  vec4 plane_u;  // the full width
  vec4 plane_v;  // the full height
  vec4 plane_normal;
  vec4 light_dir;
  vec4 light_color;  // sRGB-encoded, as every colour here
  vec4 ambient_color;
  vec4 background_color;
  vec4 material_tint;
  vec4 material;  // displacement, normal strength, opacity, specular
  vec4 lighting;  // ambient, light intensity, roughness
  vec4 field;     // on, channel, invert, strength
};
layout(std430, set = 0, binding = 1) readonly buffer Picture { uint picture[]; };
layout(std430, set = 0, binding = 2) buffer OutPixels { uint out_pixels[]; };
layout(std430, set = 0, binding = 3) readonly buffer FieldPicture { uint field_picture[]; };

vec3 plane_linear(vec3 c) {
  c = max(c, 0.0);
  return mix(pow((c + 0.055) / 1.055, vec3(2.4)), c / 12.92, lessThanEqual(c, vec3(0.04045)));
}
vec3 plane_srgb(vec3 c) {
  return mix(1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, c * 12.92, lessThanEqual(c, vec3(0.0031308)));
}

vec4 picture_texel(ivec2 q) {
  q = clamp(q, ivec2(0), ivec2(width, height) - 1);
  return unpack_rgba(picture[q.y * int(width) + q.x]) / 255.0;
}
vec4 picture_bilinear(vec2 uv) {
  vec2 size = vec2(width, height);
  vec2 t = clamp(clamp(uv, 0.0, 1.0) * size - 0.5, vec2(0.0), size - 1.0);
  ivec2 i = ivec2(floor(t));
  vec2 f = t - floor(t);
  return mix(mix(picture_texel(i), picture_texel(i + ivec2(1, 0)), f.x),
             mix(picture_texel(i + ivec2(0, 1)), picture_texel(i + ivec2(1, 1)), f.x), f.y);
}

// The relief's height at a nearest texel: the picture's luminance, or the field's channel.
float height_at(ivec2 q) {
  q = clamp(q, ivec2(0), ivec2(width, height) - 1);
  uint i = uint(q.y) * width + uint(q.x);
  if (field.x < 0.5) return dot(unpack_rgba(picture[i]).rgb / 255.0, vec3(0.2126, 0.7152, 0.0722));
  vec4 c = unpack_rgba(field_picture[i]) / 255.0;
  float k = field.y;
  float v = k < 0.5 ? dot(c.rgb, vec3(0.2126, 0.7152, 0.0722)) : k < 1.5 ? c.r : k < 2.5 ? c.g : k < 3.5 ? c.b : c.a;
  return field.z > 0.5 ? 1.0 - v : v;
}

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= width || y >= height) return;
  uint o = y * width + x;
  vec2 screen = (vec2(x, y) + 0.5) / vec2(width, height);
  vec4 back = background_mode == 1u ? background_color : background_mode == 2u ? picture_bilinear(screen) : vec4(0.0);
  out_pixels[o] = pack_rgba(clamp(back, 0.0, 1.0) * 255.0);

  vec2 ndc = vec2(2.0 * screen.x - 1.0, 1.0 - 2.0 * screen.y);
  vec3 ray = normalize(camera_forward.xyz + camera_right.xyz * ndc.x * view.x * view.y + camera_up.xyz * ndc.y * view.y);
  vec3 normal = plane_normal.xyz;
  float d = dot(ray, normal);
  if (abs(d) < 0.00001) return;
  float t = dot(plane_center.xyz - camera_pos.xyz, normal) / d;
  if (t <= 0.0) return;
  vec3 rel = camera_pos.xyz + ray * t - plane_center.xyz;
  float lu = max(length(plane_u.xyz), 0.00001), lv = max(length(plane_v.xyz), 0.00001);
  vec3 unit_u = plane_u.xyz / lu, unit_v = plane_v.xyz / lv;
  vec2 uv = vec2(dot(rel, unit_u) / lu + 0.5, 0.5 - dot(rel, unit_v) / lv);
  if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0)))) return;

  vec4 s = picture_bilinear(uv);
  float alpha = s.a * material.z * material_tint.a;
  if (alpha <= 0.0) return;
  ivec2 q = ivec2(round(clamp(uv, 0.0, 1.0) * (vec2(width, height) - 1.0)));
  float strength = field.x > 0.5 ? field.w : material.x * material.y;
  vec2 gradient = vec2(height_at(q + ivec2(1, 0)) - height_at(q - ivec2(1, 0)),
                       height_at(q + ivec2(0, 1)) - height_at(q - ivec2(0, 1))) * strength;
  if (dot(normal, camera_pos.xyz - (camera_pos.xyz + ray * t)) < 0.0) normal = -normal;
  vec3 n = normalize(normal - unit_u * gradient.x + unit_v * gradient.y);

  vec3 albedo = plane_linear(s.rgb) * plane_linear(material_tint.rgb);
  vec3 L = light_dir.xyz;
  float diffuse = max(dot(n, L), 0.0);
  vec3 h = normalize(L - ray);
  float shininess = mix(96.0, 8.0, clamp(lighting.z, 0.02, 1.0));
  vec3 light = plane_linear(light_color.rgb);
  float spec = pow(max(dot(n, h), 0.0), shininess) * material.w * lighting.y;
  vec3 lit = albedo * (plane_linear(ambient_color.rgb) * lighting.x + light * diffuse * lighting.y) + light * spec;
  if (tonemap == 1u) lit = clamp(lit * (2.51 * lit + 0.03) / (lit * (2.43 * lit + 0.59) + 0.14), 0.0, 1.0);
  vec3 rgb = plane_srgb(clamp(lit, 0.0, 1.0));

  float out_a = alpha + back.a * (1.0 - alpha);
  if (out_a <= 0.000001) {
    out_pixels[o] = 0u;
    return;
  }
  vec3 c = (rgb * alpha + back.rgb * back.a * (1.0 - alpha)) / out_a;
  out_pixels[o] = pack_rgba(clamp(vec4(c, out_a), 0.0, 1.0) * 255.0);
}
