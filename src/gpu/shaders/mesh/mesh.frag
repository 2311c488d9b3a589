#version 450
// Physically based shading in linear light: anisotropic GGX for the key light, the prefiltered
// environment for diffuse and specular light (split-sum), emission; roughness and metallic are
// held to [0, 1] here whatever the block holds. Transmissive surfaces show the opaque scene
// behind them bent through their index of refraction and thickness. The colour leaves
// premultiplied by its alpha.
#extension GL_GOOGLE_include_directive : require
#define MESH_ENV_BINDING 1
#define MESH_OBJECT_FLAT_INPUT 8
#include "mesh_common.glsl"
#include "mesh_object.glsl"
#include "mesh_field.glsl"
#include "mesh_shadow.glsl"
#include "mesh_material.glsl"

layout(location = 0) in vec3 v_world;
layout(location = 1) in vec3 v_normal;
layout(location = 2) in vec2 v_uv;
layout(location = 3) in vec4 v_tangent;
layout(location = 4) in vec4 v_color;
layout(location = 5) in vec3 v_shadow_world;
layout(location = 6) in vec3 v_local;
// From the vertices, not the scene block, for the same reason as the object block's rows.
layout(location = 7) in vec3 v_to_camera;
layout(location = 0) out vec4 out_color;

// Each pipeline is built for one surface pattern: the custom material's, or one preset's
// (PRESET_CODE), so that a stage holds only its own pattern and builds quickly.
layout(constant_id = 0) const bool CUSTOM_MATERIAL = false;
layout(constant_id = 1) const int PRESET_CODE = -1;

// The opaque scene over its background (premultiplied linear RGBA halves a pixel), copied before
// the layered drawables; only transmissive ones read it.
layout(std430, set = 0, binding = 3) readonly buffer Opaque { uvec2 opaque_copy[]; };

// The drawable's material maps (neutral stand-ins where it has none).
layout(set = 3, binding = 0) uniform sampler2D base_map;
layout(set = 3, binding = 1) uniform sampler2D normal_map;
layout(set = 3, binding = 2) uniform sampler2D orm_map;
layout(set = 3, binding = 3) uniform sampler2D emissive_map;

vec4 opaque_at(vec2 p) {
  ivec2 size = max(ivec2(S.background_view.xy), ivec2(1));
  ivec2 q = clamp(ivec2(round(p)), ivec2(0), size - 1);
  uvec2 t = opaque_copy[q.y * size.x + q.x];
  return vec4(unpackHalf2x16(t.x), unpackHalf2x16(t.y));
}

// Straight colour behind the surface, one texel or a small blur around the bent position.
vec3 refracted_at(vec2 p, float radius) {
  vec4 c = opaque_at(p);
  if (radius > 0.25) {
    vec2 dx = vec2(radius, 0.0), dy = vec2(0.0, radius), d = vec2(0.72 * radius);
    c = (0.34 * c + 0.13 * (opaque_at(p + dx) + opaque_at(p - dx) + opaque_at(p + dy) + opaque_at(p - dy)) +
         0.07 * (opaque_at(p + d) + opaque_at(p - d) + opaque_at(p + vec2(d.x, -d.y)) + opaque_at(p - vec2(d.x, -d.y)))) /
        1.14;
  }
  return c.a > 1e-5 ? c.rgb / c.a : vec3(0.0);
}

// `footprint`: how far the reflected direction turns across a pixel.
vec3 specular_radiance(vec3 d, float roughness, float footprint) {
  float top = max(S.environment_params.z, 0.0);
  vec3 dn = normalize(d);
  float width = float(max(env_head[1].x, 1u));
  float footprint_level = max(log2(max(footprint * width / (2.0 * MESH_PI), 1.0)), 0.0);
  float smooth_floor = mix(1.35, 0.0, smoothstep(0.055, 0.18, roughness));
  float level = clamp(max(max(clamp(roughness, 0.0, 1.0) * top, footprint_level), smooth_floor), 0.0, top);
  return env_specular_level(S, dn, level);
}

vec3 environment_specular(vec3 n, vec3 V, vec3 B, float roughness, float anisotropy, vec3 f0, float nv,
                          float footprint) {
  vec3 R = reflect(-V, n);
  float r = clamp(roughness * (1.0 - anisotropy * 0.28), 0.015, 1.0);
  vec3 P = specular_radiance(R, r, footprint);
  if (anisotropy > 0.001) {
    vec3 n1 = normalize(n + B * roughness * anisotropy * 0.34);
    vec3 n2 = normalize(n - B * roughness * anisotropy * 0.34);
    P = 0.46 * P + 0.27 * (specular_radiance(reflect(-V, n1), r, footprint) +
                           specular_radiance(reflect(-V, n2), r, footprint));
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

// A uv warp from the field, the same in a helper invocation as in the quad's pixel beside it:
// lavapipe runs helpers without their storage-buffer reads (the frame's size reads as zero), and
// its sampler takes the whole quad's coordinates, so a helper left unwarped spoils the texels
// its quad's covered pixels read along every triangle edge. Call in uniform control flow.
vec2 field_uv_warp(vec2 uv, float strength) {
  vec3 own = vec3(field_gradient(uv) * strength, S.background_view.x > 0.5 ? 1.0 : 0.0);
  // Fine derivatives reach the quad's other pixels: across, up or down, then diagonally.
  vec3 across = own + (mod(floor(gl_FragCoord.x), 2.0) < 0.5 ? 1.0 : -1.0) * dFdxFine(own);
  float sy = mod(floor(gl_FragCoord.y), 2.0) < 0.5 ? 1.0 : -1.0;
  vec3 along = own + sy * dFdyFine(own), corner = across + sy * dFdyFine(across);
  return own.z > 0.5 ? own.xy : across.z > 0.5 ? across.xy : along.z > 0.5 ? along.xy : corner.xy;
}

void main() {
  vec3 n = v_normal;
  if (dot(n, n) < 1e-8) n = cross(dFdx(v_world), dFdy(v_world));  // a mesh without normals
  n = normalize(n);
  if (dot(n, v_to_camera) < 0.0) n = -n;  // both faces shade as front faces
  MaterialSample mat =
      material_sample(v_local, v_world, n, CUSTOM_MATERIAL ? 0.0 : PRESET_CODE >= 0 ? float(PRESET_CODE) : -1.0);
  n = mat.normal;

  // The maps' coordinates: turned and scaled about the middle of the picture.
  float turn_map = O.mapped.y;
  vec2 centred = v_uv - 0.5;
  vec2 map_uv = vec2(centred.x * cos(turn_map) - centred.y * sin(turn_map),
                     centred.x * sin(turn_map) + centred.y * cos(turn_map)) * max(O.mapped.x, 0.01) + 0.5;
  // The maps' level of detail comes from the unwarped coordinates: a warp reads the field's texels,
  // which helper invocations do not see, so its derivatives would be wrong along triangle edges.
  const vec2 map_dx = dFdx(map_uv), map_dy = dFdy(map_uv);
  const bool field_on = O.field.y > 0.0001;
  if (field_on && O.field.x >= 3.5) map_uv += field_uv_warp(v_uv, O.field.y * 0.08);
  // Every map is read before a masked texel is cut out, while the whole quad still runs.
  vec4 base_sample = textureGrad(base_map, map_uv, map_dx, map_dy);
  vec3 orm = textureGrad(orm_map, map_uv, map_dx, map_dy).rgb;
  vec3 mapped_normal = textureGrad(normal_map, map_uv, map_dx, map_dy).rgb * 2.0 - 1.0;
  vec3 emissive_sample = textureGrad(emissive_map, map_uv, map_dx, map_dy).rgb;
  if (O.mapped.w >= 0.0 && base_sample.a < O.mapped.w) discard;  // a mask cuts its texels out
  if (O.mapped.w > -2.5 && O.mapped.w < -1.5) base_sample.a = 1.0;  // opaque whatever the map says
  mapped_normal.xy *= clamp(O.mapped.z, 0.0, 2.0);
  mapped_normal = normalize(mapped_normal);
  // The normal the derivatives below are taken of leaves out the field's relief: lavapipe does not
  // read the field's texels (a storage buffer) in helper invocations, so along triangle edges the
  // relief would differ from its neighbours for nothing.
  vec3 steady_n = n;
  vec3 map_t = v_tangent.xyz - n * dot(n, v_tangent.xyz);
  if (dot(map_t, map_t) > 1e-8) {
    map_t = normalize(map_t);
    vec3 map_b = normalize(cross(n, map_t)) * (v_tangent.w < 0.0 ? -1.0 : 1.0);
    n = normalize(map_t * mapped_normal.x + map_b * mapped_normal.y + n * mapped_normal.z);
    steady_n = n;
    // Relief from the field's slope, in the same frame.
    if (field_on && O.field.x >= 0.5 && O.field.x < 3.5) {
      vec2 g = field_gradient(v_uv) * O.field.y * max(O.field.z, 0.0) * 4.0;
      n = normalize(n - map_t * g.x + map_b * g.y);
    }
  }

  if (S.lighting.w >= 0.5) {
    if (S.lighting.w < 1.5) {
      float z = dot(-v_to_camera, S.camera_forward.xyz);
      float d = clamp((z - S.view.z) / max(S.view.w - S.view.z, 0.0001), 0.0, 1.0);
      out_color = vec4(d, d, d, 1.0);
    } else {
      out_color = vec4(n * 0.5 + 0.5, 1.0);
    }
    return;
  }

  vec3 base = srgb_to_linear(mat.color) * clamp(v_color.rgb, 0.0, 1.0) * base_sample.rgb;
  vec3 light = srgb_to_linear(S.light_color.rgb);
  vec3 ambient_color = srgb_to_linear(S.ambient_color.rgb);
  vec3 L = normalize(S.light_dir.xyz);
  float ambient = clamp(S.lighting.x, 0.0, 10.0);
  float intensity = clamp(S.lighting.y, 0.0, 10.0);
  vec3 V = normalize(v_to_camera);
  vec3 H = normalize(L + V);

  vec3 axis = abs(n.x) > 0.86 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
  vec3 tangent = v_tangent.xyz - n * dot(n, v_tangent.xyz);
  vec3 T = length(tangent) > 0.0001 ? normalize(tangent) : normalize(cross(axis, n));
  vec3 B = normalize(cross(n, T)) * (v_tangent.w < 0.0 ? -1.0 : 1.0);
  float turn = radians(O.pattern.z);
  T = normalize(T * cos(turn) + B * sin(turn));
  B = normalize(cross(n, T));

  // Only drawables planned as glass have the opaque scene behind them to look through.
  const bool transmissive = O.optical.x > 0.001 && mat.transmission > 0.001;
  float nl = max(dot(n, L), 0.0), nh = max(dot(n, H), 0.0), vh = max(dot(V, H), 0.0);
  float nv = transmissive ? max(abs(dot(n, V)), 0.05) : max(dot(n, V), 0.001);
  float r = mat.roughness;
  vec3 dnx = dFdx(steady_n), dny = dFdy(steady_n), steady_r = reflect(-V, steady_n);
  float footprint = max(length(dFdx(steady_r)), length(dFdy(steady_r)));
  float variation = max(dot(dnx, dnx), dot(dny, dny));
  float roughness =
      clamp(sqrt(r * r + min(0.42 * variation, 0.32)) * orm.g, transmissive ? 0.01 : 0.04, 1.0);
  float metallic = clamp(mat.metallic * orm.b, 0.0, 1.0);
  float anisotropy = mat.anisotropy;
  float specular = mat.specular;
  float ior = mat.ior;
  float f0_glass = pow((ior - 1.0) / max(ior + 1.0, 0.0001), 2.0);
  vec3 f0 = transmissive ? mix(vec3(max(f0_glass * (0.5 + 0.7 * specular), 0.02)), base, metallic)
                         : mix(vec3(0.02 + specular * 0.06), base, metallic);
  vec3 F = f0 + (1.0 - f0) * pow(1.0 - vh, 5.0);

  float alpha = max(roughness * roughness, 0.002);
  float aspect = sqrt(max(1.0 - anisotropy * 0.88, 0.12));
  float at = max(alpha / aspect, 0.002), ab = max(alpha * aspect, 0.002);
  float th = dot(T, H), bh = dot(B, H);
  float k = th * th / (at * at) + bh * bh / (ab * ab) + nh * nh;
  float D = 1.0 / (MESH_PI * at * ab * k * k + 1e-6);
  float G = 1.0 / (1.0 + smith_lambda(V, n, T, B, at, ab) + smith_lambda(L, n, T, B, at, ab));
  float spec = D * G / (4.0 * nv * nl + 0.001);
  float transmission = mat.transmission;
  // Glass weighs its diffuse by what the view-angle Fresnel lets through and is not transmitted.
  vec3 fv = f0 + (1.0 - f0) * pow(1.0 - nv, 5.0);
  vec3 diffuse_weight = transmissive ? (1.0 - fv) * (1.0 - transmission) : 1.0 - F;
  vec3 direct = (diffuse_weight * (1.0 - metallic) * base / MESH_PI + F * spec) * light * intensity * nl;
  if (!transmissive) {
    float rs = max(roughness, 0.08);
    float dc = (2.0 + 1.0 / rs) * pow(max(1.0 - nh * nh, 0.0001), 1.0 / (2.0 * rs)) / (2.0 * MESH_PI);
    float vn = 1.0 / max(4.0 * (nl + nv - nl * nv), 0.0001);
    direct += mix(vec3(0.9), base, 0.78) * mat.sheen * dc * vn * light * intensity * nl;
  }
  direct *= shadow_visibility(v_shadow_world, n, L, O.finish.z >= 0.5);

  vec3 fr = f0 + (max(vec3(1.0 - roughness), f0) - f0) * pow(1.0 - nv, 5.0);
  vec3 diffuse = env_irradiance(S, n) * ambient_color * base * (1.0 - fr) * (1.0 - metallic) * ambient;
  vec3 env_spec = environment_specular(n, V, B, roughness, anisotropy, f0, nv, footprint);
  vec3 shaded = direct + (diffuse + env_spec * mat.environment_strength) * clamp(orm.r, 0.0, 1.0);
  vec3 emission = emissive_sample * srgb_to_linear(O.emissive.rgb) * max(O.emissive.a, 0.0);
  float a = mat.alpha * base_sample.a;
  if (!transmissive) {
    if (!CUSTOM_MATERIAL && mat_is(PRESET_CODE >= 0 ? float(PRESET_CODE) : O.pattern.x, 8.0))  // the carbon fibre's clear coat
      shaded += environment_specular(n, V, B, 0.11, anisotropy * 0.24, vec3(0.045), nv, footprint) *
                mat.environment_strength * 0.025;
    // Cloth: a soft fill towards the rim, and the velvet lobe where there is sheen.
    shaded += mix(vec3(0.85), base, 0.72) * ambient_color * ambient * mat.sheen * pow(1.0 - nv, 1.4) * 0.18;
    if (mat.sheen > 0.001) {
      float nv0 = max(dot(n, V), 0.0);
      vec3 radiance = mix(env_irradiance(S, n), specular_radiance(reflect(-V, n), 0.76, footprint), 0.42);
      float grazing = pow(1.0 - nv0, 0.62);
      vec3 cloth = mix(vec3(0.035), sqrt(max(base, 0.0)), 0.94);
      shaded += (radiance * cloth * (0.18 + 1.42 * grazing) + cloth * grazing * grazing * 0.12) *
                clamp(mat.environment_strength, 0.0, 3.0) * mat.sheen;
    }
    out_color = vec4(max(shaded + emission, 0.0) * a, a);
    return;
  }

  // The scene behind, bent on screen mostly along the surface's own slant and partly along the
  // refracted ray, by an amount growing with thickness and index.
  float fresnel = clamp((fv.r + fv.g + fv.b) / 3.0, 0.0, 1.0);
  float thickness = mat.thickness;
  vec3 bent = refract(-V, n, 1.0 / max(ior, 1.0001));
  vec2 n_screen = vec2(dot(n, S.camera_right.xyz), -dot(n, S.camera_up.xyz));
  vec2 bent_screen = vec2(dot(bent, S.camera_right.xyz), -dot(bent, S.camera_up.xyz));
  vec2 offset = (n_screen * 0.74 + bent_screen * 0.26) * (max(thickness, 0.02) * (ior - 1.0) * 74.0);
  float radius = roughness * roughness * 8.0 + thickness * 1.5;
  vec2 pixel = floor(gl_FragCoord.xy);
  vec3 behind = refracted_at(pixel + offset, radius);
  float spread = mat.dispersion * (ior - 1.0) * 9.0;
  if (spread > 0.001) {
    behind.r = refracted_at(pixel + offset * (1.0 + 0.18 * spread), radius).r;
    behind.b = refracted_at(pixel + offset * (1.0 - 0.18 * spread), radius).b;
  }
  float path = max(thickness, 0.0) / nv;
  vec3 transmitted = behind * pow(clamp(srgb_to_linear(mat.attenuation_color), vec3(0.001), vec3(1.0)),
                                  vec3(path / mat.attenuation_distance));
  vec3 optical = transmitted * (1.0 - fresnel) + env_spec * mat.environment_strength + direct * 0.28;
  vec3 rgb = max(mix(shaded, optical, transmission * (1.0 - metallic)) + emission, 0.0);
  float cover = max(opaque_at(pixel).a, a * clamp(0.18 + 0.64 * fresnel + 0.18 * roughness, 0.0, 1.0));
  out_color = vec4(rgb * cover, cover);
}
