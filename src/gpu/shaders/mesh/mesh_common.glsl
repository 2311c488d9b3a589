// The mesh renderer's frame rows and the environment lookups its stages share. The including
// stage defines MESH_ENV_BINDING: where its environment buffer is bound.
#extension GL_GOOGLE_include_directive : require

struct SceneRows {
  vec4 view;  // aspect, tan(fov / 2), near, far
  vec4 camera_pos;
  vec4 camera_right;
  vec4 camera_up;
  vec4 camera_forward;
  vec4 light_dir;
  vec4 light_color;
  vec4 ambient_color;
  vec4 lighting;  // ambient, intensity, pipeline version, output pass
  vec4 environment_params;  // intensity, rotation, highest specular level, 1
  vec4 background_color_a;
  vec4 background_color_b;
  vec4 background_params;  // mode, angle, offset
  vec4 background_view;    // width, height, 1 / width, 1 / height
  vec4 shadow_right;       // the light's right axis, snapped centre x
  vec4 shadow_up;          // the light's up axis, snapped centre y
  vec4 shadow_forward;     // the light's forward axis, nearest projected depth
  vec4 shadow_params;      // 1 / half width, 1 / half height, 1 / depth span, 1 / resolution
  vec4 shadow_filter;      // on (1 or 0), softness, constant bias, normal bias
  vec4 shadow_quality;     // taps, filter radius in texels, resolution
};

// Row 0: level count; rows 1..: the specular levels (width, height, first texel); row 15: the
// irradiance map. Texels are RGBA floats, rows from straight up.
layout(std430, set = 0, binding = MESH_ENV_BINDING) readonly buffer Environment {
  uvec4 env_head[16];
  vec4 env_texels[];
};

const float MESH_PI = 3.14159265358979;

vec3 srgb_to_linear(vec3 c) {
  c = max(c, vec3(0.0));
  return mix(pow((c + 0.055) / 1.055, vec3(2.4)), c / 12.92, lessThanEqual(c, vec3(0.04045)));
}

vec4 env_texel(uint row, int x, int y) {
  uvec4 h = env_head[row];
  int w = int(h.x);
  x = ((x % w) + w) % w;  // around the horizon
  y = clamp(y, 0, int(h.y) - 1);
  return env_texels[h.z + uint(y) * h.x + uint(x)];
}

vec4 env_bilinear(uint row, vec2 uv) {
  uvec4 h = env_head[row];
  vec2 p = uv * vec2(h.xy) - 0.5;
  ivec2 i = ivec2(floor(p));
  vec2 f = p - vec2(i);
  vec4 top = mix(env_texel(row, i.x, i.y), env_texel(row, i.x + 1, i.y), f.x);
  vec4 bottom = mix(env_texel(row, i.x, i.y + 1), env_texel(row, i.x + 1, i.y + 1), f.x);
  return mix(top, bottom, f.y);
}

// A direction, turned about Y by the environment's rotation, as equirectangular coordinates.
vec2 env_uv(vec3 d, float rotation) {
  float c = cos(rotation), s = sin(rotation);
  d = normalize(vec3(d.x * c - d.z * s, d.y, d.x * s + d.z * c));
  return vec2(fract(0.5 + atan(d.x, d.z) / (2.0 * MESH_PI)), clamp(acos(clamp(d.y, -1.0, 1.0)) / MESH_PI, 0.0, 1.0));
}

vec3 env_irradiance(SceneRows s, vec3 d) {
  return env_bilinear(15u, env_uv(d, s.environment_params.y)).rgb * max(s.environment_params.x, 0.0);
}

// The specular chain at a fractional level, between its two nearest levels.
vec3 env_specular_level(SceneRows s, vec3 d, float level) {
  uint count = max(env_head[0].x, 1u);
  level = clamp(level, 0.0, float(count - 1u));
  vec2 uv = env_uv(d, s.environment_params.y);
  uint lo = uint(floor(level));
  uint hi = min(lo + 1u, count - 1u);
  vec3 a = env_bilinear(1u + lo, uv).rgb;
  vec3 b = env_bilinear(1u + hi, uv).rgb;
  return mix(a, b, level - float(lo)) * max(s.environment_params.x, 0.0);
}
