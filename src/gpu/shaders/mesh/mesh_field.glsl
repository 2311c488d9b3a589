// An image field over a mesh's uv: the layer below the scene (straight RGBA8, the frame's size),
// read bilinearly with its edges clamped. The object block's `field` row holds the mode, the
// strength, the normal strength and the channel (0 luma, 1 red, 2 green, 3 blue, 4 alpha; plus
// 8 to invert). Drawables without a field never read it.
layout(std430, set = 0, binding = 4) readonly buffer FieldTexels { uint field_texels[]; };

vec4 field_texel(ivec2 q, ivec2 size) {
  q = clamp(q, ivec2(0), size - 1);
  return unpackUnorm4x8(field_texels[q.y * size.x + q.x]);
}

float field_value(vec2 uv) {
  ivec2 size = max(ivec2(S.background_view.xy), ivec2(1));
  vec2 t = clamp(uv, 0.0, 1.0) * vec2(size) - 0.5;
  ivec2 i = ivec2(floor(t));
  vec2 f = t - floor(t);
  vec4 c = mix(mix(field_texel(i, size), field_texel(i + ivec2(1, 0), size), f.x),
               mix(field_texel(i + ivec2(0, 1), size), field_texel(i + ivec2(1, 1), size), f.x), f.y);
  float code = O.field.w;
  bool invert = code >= 8.0;
  if (invert) code -= 8.0;
  float v = code < 0.5 ? dot(c.rgb, vec3(0.2126, 0.7152, 0.0722)) : code < 1.5 ? c.r : code < 2.5 ? c.g : code < 3.5 ? c.b : c.a;
  return invert ? 1.0 - v : v;
}

// Central differences one texel apart.
vec2 field_gradient(vec2 uv) {
  vec2 texel = 1.0 / max(S.background_view.xy, vec2(1.0));
  return vec2(field_value(uv + vec2(texel.x, 0.0)) - field_value(uv - vec2(texel.x, 0.0)),
              field_value(uv + vec2(0.0, texel.y)) - field_value(uv - vec2(0.0, texel.y)));
}

// Displacement moves a point along its vertex normal by the field around its middle value.
vec3 field_displaced(vec3 local, vec3 normal, vec2 uv) {
  if (O.field.x < 0.5 || O.field.x >= 1.5 || O.field.y <= 0.0001) return local;
  return local + normal * (field_value(uv) - 0.5) * O.field.y * 0.3;
}
