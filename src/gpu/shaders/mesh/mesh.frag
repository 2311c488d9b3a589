#version 450
// Physically based shading in linear light: anisotropic GGX for the key light, the prefiltered
// environment for diffuse and specular light (split-sum), emission; roughness and metallic are
// held to [0, 1] here whatever the block holds. The colour leaves premultiplied by its alpha.
#extension GL_GOOGLE_include_directive : require
#define MESH_ENV_BINDING 4
#include "mesh_common.glsl"
#include "mesh_object.glsl"

layout(location = 0) in vec3 v_world;
layout(location = 1) in vec3 v_normal;
layout(location = 2) in vec2 v_uv;
layout(location = 3) in vec4 v_tangent;
layout(location = 4) in vec4 v_color;
layout(location = 0) out vec4 out_color;

vec3 specular_radiance(vec3 d, float roughness) {
  float top = max(S.environment_params.z, 0.0);
  vec3 dn = normalize(d);
  float footprint = max(length(dFdx(dn)), length(dFdy(dn)));
  float width = float(max(env_head[1].x, 1u));
  float footprint_level = max(log2(max(footprint * width / (2.0 * MESH_PI), 1.0)), 0.0);
  float smooth_floor = mix(1.35, 0.0, smoothstep(0.055, 0.18, roughness));
  float level = clamp(max(max(clamp(roughness, 0.0, 1.0) * top, footprint_level), smooth_floor), 0.0, top);
  return env_specular_level(S, dn, level);
}

vec3 environment_specular(vec3 n, vec3 V, vec3 B, float roughness, float anisotropy, vec3 f0, float nv) {
  vec3 R = reflect(-V, n);
  float r = clamp(roughness * (1.0 - anisotropy * 0.28), 0.015, 1.0);
  vec3 P = specular_radiance(R, r);
  if (anisotropy > 0.001) {
    vec3 n1 = normalize(n + B * roughness * anisotropy * 0.34);
    vec3 n2 = normalize(n - B * roughness * anisotropy * 0.34);
    P = 0.46 * P + 0.27 * (specular_radiance(reflect(-V, n1), r) + specular_radiance(reflect(-V, n2), r));
  }
  const vec4 c0 = vec4(-1.0, -0.0275, -0.572, 0.022);
  const vec4 c1 = vec4(1.0, 0.0425, 1.04, -0.04);
  vec4 q = roughness * c0 + c1;
  float a = min(q.x * q.x, exp2(-9.28 * nv)) * q.x + q.y;
  vec2 ab = vec2(-1.04, 1.04) * a + q.zw;
  return P * (f0 * ab.x + ab.y);
}

float smith_lambda(vec3 X, vec3 n, vec3 T, vec3 B, float at, float ab) {
  float nx = max(dot(n, X), 0.001);
  float tx = dot(T, X), bx = dot(B, X);
  return 0.5 * (-1.0 + sqrt(1.0 + (tx * tx * at * at + bx * bx * ab * ab) / max(nx * nx, 1e-6)));
}

void main() {
  vec3 cam = S.camera_pos.xyz;
  vec3 n = v_normal;
  if (dot(n, n) < 1e-8) n = cross(dFdx(v_world), dFdy(v_world));  // a mesh without normals
  n = normalize(n);
  if (dot(n, cam - v_world) < 0.0) n = -n;  // both faces shade as front faces

  if (S.lighting.w >= 0.5) {
    if (S.lighting.w < 1.5) {
      float z = dot(v_world - cam, S.camera_forward.xyz);
      float d = clamp((z - S.view.z) / max(S.view.w - S.view.z, 0.0001), 0.0, 1.0);
      out_color = vec4(d, d, d, 1.0);
    } else {
      out_color = vec4(n * 0.5 + 0.5, 1.0);
    }
    return;
  }

  vec3 base = srgb_to_linear(O.color.rgb) * clamp(v_color.rgb, 0.0, 1.0);
  vec3 light = srgb_to_linear(S.light_color.rgb);
  vec3 ambient_color = srgb_to_linear(S.ambient_color.rgb);
  vec3 L = normalize(S.light_dir.xyz);
  float ambient = clamp(S.lighting.x, 0.0, 10.0);
  float intensity = clamp(S.lighting.y, 0.0, 10.0);
  vec3 V = normalize(cam - v_world);
  vec3 H = normalize(L + V);

  vec3 axis = abs(n.x) > 0.86 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
  vec3 tangent = v_tangent.xyz - n * dot(n, v_tangent.xyz);
  vec3 T = length(tangent) > 0.0001 ? normalize(tangent) : normalize(cross(axis, n));
  vec3 B = normalize(cross(n, T)) * (v_tangent.w < 0.0 ? -1.0 : 1.0);
  float turn = radians(O.pattern.z);
  T = normalize(T * cos(turn) + B * sin(turn));
  B = normalize(cross(n, T));

  float nl = max(dot(n, L), 0.0), nv = max(dot(n, V), 0.001), nh = max(dot(n, H), 0.0), vh = max(dot(V, H), 0.0);
  float r = clamp(O.material.x, 0.0, 1.0);
  vec3 dnx = dFdx(n), dny = dFdy(n);
  float variation = max(dot(dnx, dnx), dot(dny, dny));
  float roughness = clamp(sqrt(r * r + min(0.42 * variation, 0.32)), 0.04, 1.0);
  float metallic = clamp(O.material.z, 0.0, 1.0);
  float anisotropy = clamp(O.finish.x, 0.0, 1.0);
  vec3 f0 = mix(vec3(0.02 + clamp(O.material.y, 0.0, 1.0) * 0.06), base, metallic);
  vec3 F = f0 + (1.0 - f0) * pow(1.0 - vh, 5.0);

  float alpha = max(roughness * roughness, 0.002);
  float aspect = sqrt(max(1.0 - anisotropy * 0.88, 0.12));
  float at = max(alpha / aspect, 0.002), ab = max(alpha * aspect, 0.002);
  float th = dot(T, H), bh = dot(B, H);
  float k = th * th / (at * at) + bh * bh / (ab * ab) + nh * nh;
  float D = 1.0 / (MESH_PI * at * ab * k * k + 1e-6);
  float G = 1.0 / (1.0 + smith_lambda(V, n, T, B, at, ab) + smith_lambda(L, n, T, B, at, ab));
  float spec = D * G / (4.0 * nv * nl + 0.001);
  vec3 direct = ((1.0 - F) * (1.0 - metallic) * base / MESH_PI + F * spec) * light * intensity * nl;

  vec3 fr = f0 + (max(vec3(1.0 - roughness), f0) - f0) * pow(1.0 - nv, 5.0);
  vec3 diffuse = env_irradiance(S, n) * ambient_color * base * (1.0 - fr) * (1.0 - metallic) * ambient;
  vec3 env_spec = environment_specular(n, V, B, roughness, anisotropy, f0, nv);
  vec3 shaded = direct + diffuse + env_spec * O.finish.y;
  vec3 emission = srgb_to_linear(O.emissive.rgb) * max(O.emissive.a, 0.0);
  float a = clamp(O.color.a, 0.0, 1.0);
  out_color = vec4(max(shaded + emission, 0.0) * a, a);
}
