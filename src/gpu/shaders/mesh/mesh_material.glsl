// The surface a fragment shows: the object block's material, changed by its preset into metal,
// wood, fibre, plastic, glass, stone, cloth or paint. The patterns are fields over the object's
// own space, so they run on across the faces, bevels and sides of a shape without seams; detail
// finer than a pixel fades to its mean through the footprint weights instead of sparkling.
// Needs the object block (mesh_object.glsl) and screen derivatives: fragment stage only.

struct MaterialSample {
  vec3 color;  // sRGB-encoded
  float roughness, metallic, specular, alpha;
  vec3 normal;  // world space
  float transmission, ior, thickness, dispersion;
  vec3 attenuation_color;
  float attenuation_distance, environment_strength, anisotropy, sheen;
};

const float MAT_TAU = 6.28318530718;
const float MAT_TWO_OVER_PI = 0.63661977;

float mat_footprint(vec3 q) { return max(length(dFdx(q)), length(dFdy(q))); }

float mat_hash(vec3 cell) { return fract(sin(dot(floor(cell), vec3(127.1, 311.7, 74.7))) * 43758.547); }

vec3 mat_hash3(vec3 p) {
  return fract(sin(vec3(dot(p, vec3(127.1, 311.7, 74.7)), dot(p, vec3(269.5, 183.3, 246.1)),
                        dot(p, vec3(113.5, 271.9, 124.6)))) *
               43758.547);
}

// Value noise with its gradient in xyz and its value in w.
vec4 mat_noise_grad(vec3 p) {
  vec3 i = floor(p), f = fract(p);
  vec3 u = f * f * (3.0 - 2.0 * f), du = 6.0 * f * (1.0 - f);
  float a = mat_hash(i), b = mat_hash(i + vec3(1, 0, 0)), c = mat_hash(i + vec3(0, 1, 0)),
        d = mat_hash(i + vec3(1, 1, 0)), e = mat_hash(i + vec3(0, 0, 1)), g1 = mat_hash(i + vec3(1, 0, 1)),
        g2 = mat_hash(i + vec3(0, 1, 1)), h = mat_hash(i + vec3(1, 1, 1));
  float k1 = b - a, k2 = c - a, k3 = e - a, k4 = a - b - c + d, k5 = a - c - e + g2, k6 = a - b - e + g1,
        k7 = -a + b + c - d + e - g1 - g2 + h;
  float v = a + k1 * u.x + k2 * u.y + k3 * u.z + k4 * u.x * u.y + k5 * u.y * u.z + k6 * u.z * u.x +
            k7 * u.x * u.y * u.z;
  vec3 grad = du * vec3(k1 + k4 * u.y + k6 * u.z + k7 * u.y * u.z, k2 + k5 * u.z + k4 * u.x + k7 * u.z * u.x,
                        k3 + k6 * u.x + k5 * u.y + k7 * u.x * u.y);
  return vec4(grad, v);
}

float mat_noise(vec3 p) { return mat_noise_grad(p).w; }

// Four octaves, each faded to its mean once it is finer than a pixel.
vec4 mat_fbm_grad(vec3 p) {
  float fp = mat_footprint(p);
  float amp = 0.5, freq = 1.0, total = 0.0, sum = 0.0;
  vec3 grad = vec3(0.0);
  for (int o = 0; o < 4; ++o) {
    float w = 1.0 - smoothstep(0.18, 0.62, fp * freq);
    vec4 n = mat_noise_grad(p);
    sum += amp * mix(0.5, n.w, w);
    grad += amp * n.xyz * freq * w;
    total += amp;
    amp *= 0.5;
    freq *= 2.03;
    p = p * 2.03 + vec3(17.1, 31.7, 11.3);
  }
  total = max(total, 0.0001);
  return vec4(grad / total, sum / total);
}

float fbm(vec3 p) { return mat_fbm_grad(p).w; }

// Unfiltered, for frequencies whose finest octave stays several pixels wide.
float organic(vec3 p) {
  float v = 0.52 * mat_noise(p);
  p = vec3(p.y * 1.37 - p.z * 0.51, p.z * 1.29 + p.x * 0.63, p.x * 1.33 - p.y * 0.47) + vec3(11.7, -4.3, 7.9);
  v += 0.27 * mat_noise(p);
  p = vec3(p.z * 1.31 - p.x * 0.43, p.x * 1.25 + p.y * 0.57, p.y * 1.35 - p.z * 0.39) + vec3(-6.1, 13.4, 3.8);
  v += 0.14 * mat_noise(p);
  p = vec3(p.y * 1.21 + p.x * 0.49, p.z * 1.27 - p.y * 0.45, p.x * 1.39 + p.z * 0.37) + vec3(4.6, 8.2, -10.3);
  return v + 0.07 * mat_noise(p);
}

// Waves finer than a pixel settle to their cycle average.
float mat_wave_weight(float phase) {
  return 1.0 - smoothstep(0.65, 2.35, max(abs(dFdx(phase)), abs(dFdy(phase))));
}
float fsin(float phase) { return sin(phase) * mat_wave_weight(phase); }
float fabs_sin(float phase) { return mix(MAT_TWO_OVER_PI, abs(sin(phase)), mat_wave_weight(phase)); }

// Distances to the nearest and second-nearest feature point.
vec2 cells(vec3 p) {
  vec3 cell = floor(p), f = fract(p);
  vec2 d = vec2(8.0);
  for (int z = -1; z <= 1; ++z)
    for (int y = -1; y <= 1; ++y)
      for (int x = -1; x <= 1; ++x) {
        vec3 o = vec3(x, y, z);
        float l = length(o + mat_hash3(cell + o) - f);
        if (l < d.x) d = vec2(l, d.x);
        else if (l < d.y) d.y = l;
      }
  return d;
}

// Isolated rounded pits: only about three features in ten count.
float dents(vec3 p, vec3 seed) {
  vec3 cell = floor(p), f = fract(p);
  float d = 8.0;
  for (int z = -1; z <= 1; ++z)
    for (int y = -1; y <= 1; ++y)
      for (int x = -1; x <= 1; ++x) {
        vec3 o = vec3(x, y, z);
        vec3 h = mat_hash3(cell + o + seed);
        if (h.z > 0.70) d = min(d, length(o + h - f));
      }
  return (1.0 - smoothstep(0.075, 0.31, d)) * (1.0 - smoothstep(0.16, 0.72, mat_footprint(p)));
}

vec3 mat_tint(vec3 base, vec3 tint, float amount) {
  vec3 scale = mix(vec3(1.0), clamp(tint * 1.12, 0.0, 1.35), 0.7);
  return mix(base, clamp(base * scale, 0.0, 1.0), clamp(amount, 0.0, 1.0));
}

// Within half a step below and short of half a step above: 30.4 is 30, 30.5 no preset.
bool mat_is(float code, float preset) { return code >= preset - 0.5 && code < preset + 0.5; }

vec2 mat_turn_xy(vec2 v, float degrees) {
  float c = cos(radians(degrees)), s = sin(radians(degrees));
  return vec2(v.x * c - v.y * s, v.x * s + v.y * c);
}

vec3 mat_limit(vec3 v, float most) {
  float l = length(v);
  return l > most ? v * (most / l) : v;
}

// `tp` is the object-space position before scaling, `world` the world position, `n` the
// world-space shading normal facing the camera. `forced_code` >= 0 replaces the block's preset.
MaterialSample material_sample(vec3 tp, vec3 world, vec3 n, float forced_code) {
  MaterialSample m;
  vec3 user = O.color.rgb;
  m.color = O.color.rgb;
  m.roughness = clamp(O.material.x, 0.02, 1.0);
  m.metallic = clamp(O.material.z, 0.0, 1.0);
  m.specular = clamp(O.material.y, 0.0, 1.0);
  m.transmission = clamp(O.optical.x, 0.0, 1.0);
  m.ior = clamp(O.optical.y, 1.0, 2.5);
  m.thickness = max(O.optical.z, 0.0);
  m.dispersion = clamp(O.optical.w, 0.0, 1.0);
  m.attenuation_color = clamp(O.attenuation.rgb, 0.0, 1.0);
  m.attenuation_distance = clamp(O.attenuation.a, 0.001, 1000.0);
  m.environment_strength = clamp(O.finish.y, 0.0, 3.0);
  m.anisotropy = clamp(O.finish.x, 0.0, 1.0);
  m.sheen = 0.0;
  m.alpha = clamp(O.color.a, 0.0, 1.0);
  float bump = 0.0;
  vec2 bias = vec2(0.0);
  vec3 custom_gradient = vec3(0.0);

  float s = max(O.pattern.y, 0.01);
  vec3 p = vec3(mat_turn_xy(tp.xy, O.pattern.z), tp.z) * s;
  float g = clamp(O.pattern.w, 0.0, 1.0);
  float code = forced_code >= 0.0 ? forced_code : O.pattern.x;
  float r = m.roughness;

  if (code < 0.5) {
    vec4 q = mat_fbm_grad(1.2 * p);
    custom_gradient = q.xyz * 1.2 * s * 0.18 * g;
    m.roughness = clamp(m.roughness + (q.w - 0.5) * 0.12 * g, 0.02, 1.0);
    bump = (q.w - 0.5) * 0.18;
  } else if (mat_is(code, 1.0)) {
    m.metallic = max(m.metallic, 0.92);
    m.specular = max(m.specular, 0.72);
    float flow = fbm(vec3(0.42 * p.z, 0.18 * p.y, 0.12 * p.x) + vec3(1.7, 4.2, 8.3));
    float hair = fbm(vec3(19.0 * p.x + 4.2 * flow, 0.52 * p.y, 1.6 * p.z)) - 0.5;
    float mid = fbm(vec3(6.8 * p.x + 1.4 * flow, 0.86 * p.y, 2.2 * p.z)) - 0.5;
    float broken = fbm(vec3(34.0 * p.x + 7.0 * flow, 0.24 * p.y, 3.4 * p.z)) - 0.5;
    float crossing = fbm(2.7 * p + vec3(12.2, -3.1, 5.8)) - 0.5;
    float ripple = fsin((0.42 * p.x + 1.35 * flow + 0.85 * crossing) * MAT_TAU);
    float scratch = 0.50 * hair + 0.27 * mid + 0.16 * broken + 0.07 * crossing;
    float tone = clamp(0.60 + 0.10 * (flow - 0.5) + 0.045 * scratch + 0.018 * ripple, 0.0, 1.0);
    m.color = mat_tint(mix(vec3(0.62, 0.64, 0.66), vec3(0.80, 0.82, 0.83), tone), user, 0.18);
    m.roughness =
        clamp(0.68 * r + 0.08 + 0.075 * abs(mid) + 0.035 * g * abs(broken) + 0.020 * abs(ripple), 0.07, 0.42);
    bump = 0.052 * scratch + 0.15 * ripple + 0.026 * (flow - 0.5);
    bias = vec2(0.0, 0.010 * g * hair);
  } else if (mat_is(code, 15.0)) {
    m.metallic = max(m.metallic, 0.96);
    m.specular = max(m.specular, 0.92);
    float guide = fbm(vec3(0.34 * p.z, 0.16 * p.y, 0.10 * p.x) + vec3(5.2, 2.9, -7.4));
    float hair = fbm(vec3(8.5 * p.x + 4.8 * guide, 0.40 * p.y, 1.8 * p.z)) - 0.5;
    float band = fbm(vec3(2.8 * p.x + 1.5 * guide, 0.74 * p.y, 2.5 * p.z)) - 0.5;
    float ripple = fsin((0.34 * p.x + 1.6 * guide + 0.65 * band) * MAT_TAU);
    float polish = smoothstep(0.10, 0.47, abs(hair));
    m.color = mat_tint(mix(vec3(0.82, 0.85, 0.88), vec3(0.96, 0.98, 1.0),
                           clamp(0.62 + 0.08 * polish + 0.025 * band + 0.012 * ripple, 0.0, 1.0)),
                       user, 0.12);
    m.roughness = clamp(0.50 * r + 0.055 + 0.025 * (1.0 - polish) + 0.018 * g * abs(band) + 0.012 * abs(ripple),
                        0.026, 0.26);
    bump = 0.060 * hair + 0.032 * band + 0.12 * ripple + 0.020 * (guide - 0.5);
    bias = vec2(0.0, 0.008 * g * hair);
    m.environment_strength = max(m.environment_strength, 1.45);
  } else if (mat_is(code, 3.0)) {
    m.metallic = max(m.metallic, 0.94);
    m.specular = max(m.specular, 0.68);
    float guide = fbm(vec3(0.26 * p.z, 0.15 * p.y, 0.08 * p.x) + vec3(2.1, 5.7, -4.2));
    float satin = fbm(vec3(15.0 * p.x + 3.8 * guide, 0.34 * p.y, 1.45 * p.z)) - 0.5;
    float rolling = organic(0.18 * p + vec3(7.4, -1.8, 3.1)) - 0.5;
    float dimples = dents(1.65 * p, vec3(17, 3, 29));
    m.color = mat_tint(mix(vec3(0.69, 0.71, 0.72), vec3(0.89, 0.90, 0.90),
                           clamp(0.68 + 0.045 * rolling + 0.028 * satin - 0.018 * dimples, 0.0, 1.0)),
                       user, 0.16);
    m.roughness = clamp(0.62 * r + 0.105 + 0.040 * g * abs(satin) + 0.045 * g * dimples, 0.085, 0.42);
    bump = 0.030 * satin + 0.014 * rolling - 0.085 * dimples;
    bias = vec2(0.24 * m.anisotropy, 0.010 * g * satin);
  } else if (mat_is(code, 4.0)) {
    m.metallic = max(m.metallic, 0.94);
    m.specular = max(m.specular, 0.70);
    float guide = fbm(vec3(0.24 * p.z, 0.12 * p.y, 0.08 * p.x) + vec3(-6.2, 8.4, 1.7));
    float hairlines = fbm(vec3(17.0 * p.x + 4.4 * guide, 0.30 * p.y, 1.35 * p.z)) - 0.5;
    float polish = organic(0.16 * p + vec3(5.1, 12.7, -2.6)) - 0.5;
    float pits = dents(1.45 * p, vec3(31, 11, 7));
    m.color = mat_tint(mix(vec3(0.63, 0.27, 0.13), vec3(0.96, 0.55, 0.30),
                           clamp(0.57 + 0.055 * polish + 0.035 * hairlines - 0.028 * pits, 0.0, 1.0)),
                       user, 0.20);
    m.roughness = clamp(0.60 * r + 0.095 + 0.045 * g * abs(hairlines) + 0.055 * g * pits, 0.075, 0.42);
    bump = 0.034 * hairlines + 0.014 * polish - 0.12 * pits;
    bias = vec2(0.20 * m.anisotropy, 0.010 * g * hairlines);
  } else if (mat_is(code, 5.0)) {
    m.metallic = max(m.metallic, 0.95);
    m.specular = max(m.specular, 0.78);
    float polish = organic(0.14 * p + vec3(-3.7, 9.1, 14.2)) - 0.5;
    float hairlines = fbm(vec3(15.0 * p.x + 3.2 * polish, 0.26 * p.y, 1.25 * p.z)) - 0.5;
    float pits = dents(1.55 * p, vec3(13, 37, 19));
    m.color = mat_tint(mix(vec3(0.80, 0.51, 0.14), vec3(1.0, 0.79, 0.31),
                           clamp(0.66 + 0.050 * polish + 0.025 * hairlines - 0.032 * pits, 0.0, 1.0)),
                       user, 0.17);
    m.roughness = clamp(0.60 * r + 0.072 + 0.028 * g * abs(hairlines) + 0.060 * g * pits, 0.055, 0.32);
    bump = 0.020 * hairlines + 0.010 * polish - 0.16 * pits;
    bias = vec2(0.12 * m.anisotropy, 0.008 * g * hairlines);
  } else if (mat_is(code, 2.0)) {
    m.color = mat_tint(vec3(0.9, 0.92, 0.94), user, 0.16);
    m.roughness = min(m.roughness, 0.085);
    m.metallic = 1.0;
    m.specular = max(m.specular, 0.9);
    bump = (fbm(1.4 * p) - 0.5) * 0.025;
  } else if (mat_is(code, 14.0)) {
    m.color = mat_tint(vec3(0.94, 0.97, 1.0), user, 0.08);
    m.roughness = min(m.roughness, 0.028);
    m.metallic = 1.0;
    m.specular = max(m.specular, 0.98);
    m.environment_strength = max(m.environment_strength, 2.0);
    bump = (fbm(1.2 * p) - 0.5) * 0.012;
  } else if (mat_is(code, 6.0) || mat_is(code, 7.0)) {
    m.metallic = 0.0;
    m.specular = min(m.specular, 0.55);
    float flow = organic(vec3(0.18 * p.y, 0.24 * p.x, 0.31 * p.z) + vec3(1.2, 5.7, -2.4));
    float figure = organic(vec3(0.42 * p.x, 0.13 * p.y, 0.48 * p.z) + vec3(8.1, -3.4, 4.6));
    float ring = (0.72 * p.x + 0.38 * p.z + 1.85 * (flow - 0.5) + 0.72 * (figure - 0.5)) * MAT_TAU;
    float band = 0.78 * fsin(ring) + 0.22 * fsin(1.93 * ring + 2.4 * (flow - 0.5));
    float earlywood = smoothstep(-0.72, 0.58, band);
    float latewood = smoothstep(0.70, 0.96, 0.5 + 0.5 * fsin(ring + 0.86 * (figure - 0.5)));
    float fiber = organic(vec3(6.8 * p.x + 1.35 * (figure - 0.5), 0.48 * p.y, 6.2 * p.z + 1.10 * (flow - 0.5)) +
                          vec3(9.2, 1.4, -6.7));
    float filament = smoothstep(
        0.80, 0.985,
        0.5 + 0.5 * fsin((5.35 * p.x + 1.72 * p.z + 3.1 * (flow - 0.5) + 2.2 * (figure - 0.5) + 0.72 * (fiber - 0.5)) *
                         MAT_TAU));
    float vessels = smoothstep(0.70, 0.88, organic(vec3(8.6 * p.x, 0.44 * p.y, 8.2 * p.z) + vec3(-4.8, 7.3, 2.2))) *
                    smoothstep(0.46, 0.80, fiber);
    float broad = clamp(0.30 * (earlywood - 0.5) + 0.78 * (figure - 0.5), -0.40, 0.40);
    bool dark_wood = mat_is(code, 7.0);
    vec3 light = dark_wood ? vec3(0.57, 0.37, 0.20) : vec3(0.72, 0.57, 0.40);
    vec3 dark = dark_wood ? vec3(0.16, 0.065, 0.025) : vec3(0.31, 0.20, 0.11);
    m.color = mat_tint(mix(dark, light, clamp(0.58 + 0.44 * broad + 0.30 * (fiber - 0.5) - 0.10 * vessels, 0.0, 1.0)),
                       user, 0.10);
    m.color = clamp(m.color * (1.0 - 0.25 * g * latewood) * (1.0 - 0.12 * g * filament) * (1.0 - 0.11 * g * vessels),
                    0.0, 1.0);
    m.roughness = clamp(0.66 * r + 0.15 + 0.035 * vessels + 0.04 * abs(broad) + 0.025 * latewood, 0.34, 0.68);
    bump = 0.030 * broad + 0.060 * (fiber - 0.5) - 0.125 * latewood - 0.055 * filament - 0.035 * vessels;
    bias = vec2(0.0, 0.012 * (figure - 0.5));
  } else if (mat_is(code, 8.0)) {
    m.metallic = 0.0;
    m.specular = clamp(m.specular, 0.62, 0.74);
    float u = (p.x + p.y + 0.24 * p.z) * 0.70710678, v = (p.y - p.x + 0.18 * p.z) * 0.70710678;
    vec2 grid = 3.20 * vec2(u, v);
    vec2 cell = floor(grid), local = fract(grid);
    float grid_fp = max(length(dFdx(grid)), length(dFdy(grid)));
    float detail = 1.0 - smoothstep(0.32, 0.88, grid_fp);
    float raw_parity = fract((cell.x + cell.y) * 0.5) * 2.0;
    float parity = mix(0.5, raw_parity, detail);
    float edge = clamp(1.35 * grid_fp, 0.035, 0.14);
    float across = mix(local.y, local.x, parity), along = mix(local.x, local.y, parity);
    float tow_mask = mix(0.90, smoothstep(0.0, edge, min(across, 1.0 - across)), detail);
    float warp = fbm(0.58 * p + vec3(4.3, -6.1, 8.7));
    float strands = smoothstep(0.12, 0.94, fabs_sin((3.0 * across + 0.24 * (warp - 0.5)) * MAT_TAU));
    float crown = mix(MAT_TWO_OVER_PI, sin(3.14159265 * across), detail);
    float height = tow_mask * crown * mix(0.84, 1.0, sin(3.14159265 * along));
    float fiber = fbm(2.4 * p + vec3(-8.2, 1.7, 6.5));
    float shade = mix(0.92, 1.0, raw_parity);
    float tow = clamp(0.08 + tow_mask * (0.46 + 0.31 * strands) * shade + 0.07 * (fiber - 0.5), 0.0, 1.0);
    m.color = mat_tint(mix(vec3(0.006, 0.008, 0.012), vec3(0.125, 0.135, 0.15), tow), user, 0.06);
    m.roughness = clamp(0.45 * r + 0.36 + 0.16 * (1.0 - height) + 0.04 * abs(fiber - 0.5), 0.48, 0.76);
    bump = 0.09 * (height - 0.48) + 0.025 * (strands - MAT_TWO_OVER_PI) * tow_mask + 0.006 * (fiber - 0.5);
    m.anisotropy *= 0.12;
    m.sheen = 0.05;
  } else if (mat_is(code, 9.0)) {
    m.metallic = 0.0;
    m.roughness = max(m.roughness, 0.58);
    m.color = mix(m.color, vec3(0.95), 0.08);
    bump = (fbm(1.8 * p) - 0.5) * 0.14;
  } else if (mat_is(code, 10.0)) {
    m.metallic = 0.0;
    m.roughness = min(m.roughness, 0.28);
    m.specular = max(m.specular, 0.55);
    bump = (fbm(1.6 * p) - 0.5) * 0.05;
  } else if (mat_is(code, 11.0)) {
    m.metallic = 0.0;
    m.specular = min(m.specular, 0.25);
    m.roughness = max(m.roughness, 0.78);
    m.color = mix(m.color, vec3(0.02, 0.022, 0.024), 0.55);
    bump = (fbm(2.2 * p) - 0.5) * 0.26;
  } else if (mat_is(code, 12.0)) {
    m.metallic = 0.0;
    m.roughness = clamp(m.roughness, 0.18, 0.46);
    m.specular = max(m.specular, 0.62);
    float speckle = fbm(3.0 * p);
    m.color = mix(m.color, vec3(1.0, 0.98, 0.92), 0.18 + 0.08 * speckle);
    bump = (speckle - 0.5) * 0.08;
  } else if (mat_is(code, 13.0) || mat_is(code, 18.0)) {
    m.metallic = 0.0;
    bool refractive = mat_is(code, 18.0);
    m.roughness = max(m.roughness, refractive ? 0.48 : 0.72);
    m.transmission = max(m.transmission, refractive ? 0.88 : 0.72);
    m.specular = max(m.specular, 0.75);
    m.color = mat_tint(vec3(0.82, 0.94, 1.0), user, 0.24);
    bump = (fbm(2.0 * p) - 0.5) * 0.3;
  } else if (mat_is(code, 16.0) || mat_is(code, 17.0) || mat_is(code, 19.0)) {
    m.metallic = 0.0;
    m.transmission = max(m.transmission, 0.88);
    m.specular = max(m.specular, 0.88);
    if (mat_is(code, 17.0)) {
      m.roughness = min(m.roughness, 0.08);
      m.color = mat_tint(vec3(0.52, 0.58, 0.62), user, 0.18);
    } else if (mat_is(code, 19.0)) {
      m.roughness = min(m.roughness, 0.035);
      m.ior = max(m.ior, 1.72);
      m.dispersion = max(m.dispersion, 0.28);
      m.color = mat_tint(vec3(0.92, 0.98, 1.0), user, 0.18);
    } else {
      m.roughness = min(m.roughness, 0.035);
      m.color = mat_tint(vec3(1.0), user, 0.18);
    }
    bump = (fbm(1.6 * p) - 0.5) * 0.035;
  } else if (mat_is(code, 20.0)) {
    m.metallic = 0.0;
    m.roughness = max(m.roughness, 0.62);
    float broad = organic(0.38 * p + vec3(2.1, -5.4, 7.3));
    vec3 warp = vec3(organic(0.44 * p + vec3(3.1, -7.2, 5.4)), organic(0.49 * p + vec3(-4.8, 2.6, 8.9)),
                     organic(0.41 * p + vec3(7.7, 1.3, -6.2))) -
                0.5;
    float hide = organic(1.75 * p + 1.45 * warp);
    vec2 c = cells(5.1 * p + 2.35 * warp + 0.84 * hide);
    float pebble = smoothstep(0.018, 0.34, clamp(c.y - c.x, 0.0, 1.0));
    float pores = organic(7.2 * p + 1.65 * warp);
    float micro = organic(13.6 * p + vec3(4.1, 9.3, -2.7));
    float tone = clamp(0.50 + 0.32 * (broad - 0.5) + 0.18 * (hide - 0.5) + 0.10 * (pores - 0.5), 0.24, 0.76);
    m.color = mat_tint(mix(vec3(0.12, 0.035, 0.019), vec3(0.31, 0.092, 0.046), tone), user, 0.34);
    m.roughness = clamp(m.roughness + 0.060 * g * (micro - 0.5) + 0.018 * (1.0 - pebble), 0.54, 0.88);
    bump = 0.050 * (pebble - 0.52) + 0.090 * (hide - 0.5) + 0.060 * (pores - 0.5) + 0.030 * (micro - 0.5);
  } else if (mat_is(code, 21.0)) {
    m.metallic = 0.0;
    m.roughness = max(m.roughness, 0.82);
    float aggregate = fbm(3.8 * p), pits = fbm(15.0 * p), fines = fbm(34.0 * p + vec3(7.3, -3.1, 5.9));
    m.color = mat_tint(mix(vec3(0.28, 0.29, 0.30), vec3(0.68, 0.66, 0.62), clamp(0.82 * aggregate + 0.18 * fines, 0.0, 1.0)),
                       user, 0.24);
    m.roughness = clamp(m.roughness + 0.08 * g * (pits - 0.5), 0.68, 1.0);
    bump = 0.18 * (aggregate - 0.5) + 0.12 * (pits - 0.5) + 0.055 * (fines - 0.5);
  } else if (mat_is(code, 22.0)) {
    m.metallic = 0.0;
    m.specular = max(m.specular, 0.58);
    m.roughness = clamp(m.roughness, 0.18, 0.42);
    float turbulence = fbm(vec3(1.5 * p.x, 1.1 * p.y, 1.5 * p.z));
    float secondary = fbm(vec3(3.4 * p.x + 8.2, 1.8 * p.y, 3.0 * p.z - 4.5));
    float vein =
        smoothstep(0.76, 0.98, fabs_sin((2.8 * p.x + 1.7 * p.z + 3.0 * turbulence + 0.7 * secondary) * 3.14159265));
    m.color = mat_tint(mix(vec3(0.92, 0.90, 0.85), vec3(0.20, 0.22, 0.25), vein), user, 0.18);
    bump = 0.07 * (vein - 0.20) + 0.018 * (secondary - 0.5);
  } else if (mat_is(code, 23.0)) {
    m.metallic = 0.0;
    m.roughness = max(m.roughness, 0.48);
    float chips = fbm(18.0 * p);
    float chip = smoothstep(0.72, 0.90, chips);
    float fleck = fbm(41.0 * p + vec3(2, 11, -5));
    vec3 chip_color = mix(vec3(0.18, 0.42, 0.52), vec3(0.72, 0.30, 0.18), smoothstep(0.58, 0.84, fleck));
    m.color = mat_tint(mix(vec3(0.74, 0.70, 0.65), chip_color, chip), user, 0.24);
    bump = 0.10 * (chips - 0.5) + 0.045 * (fleck - 0.5);
  } else if (mat_is(code, 24.0) || mat_is(code, 25.0)) {
    m.metallic = 0.0;
    float drift = fbm(0.62 * p + vec3(2.4, 7.9, -5.1));
    float warp = fsin((p.x + 0.47 * p.z) * 7.4 * MAT_TAU + 2.0 * drift);
    float weft = fsin((p.y - 0.31 * p.z) * 6.8 * MAT_TAU - 1.7 * drift);
    float weave = warp * weft;
    float fiber = fbm(2.8 * p + vec3(-3.6, 9.2, 4.1));
    if (mat_is(code, 25.0)) {
      m.roughness = max(m.roughness, 0.82);
      m.specular = min(m.specular, 0.38);
      m.color = mat_tint(vec3(0.24, 0.025, 0.10), user, 0.58) * (0.76 + 0.34 * g * fiber);
      m.roughness = clamp(m.roughness + 0.075 * g * (fiber - 0.5), 0.74, 0.96);
      bump = 0.034 * (fiber - 0.5) + 0.004 * weave;
      m.sheen = 0.96;
    } else {
      m.roughness = clamp(m.roughness, 0.30, 0.48);
      m.specular = max(m.specular, 0.64);
      bias.x = max(m.anisotropy, 0.48) * 0.18;
      m.color *= 1.0 + 0.030 * g * weave + 0.025 * g * (fiber - 0.5);
      m.roughness = clamp(m.roughness + 0.035 * g * abs(weave), 0.30, 0.52);
      bump = 0.052 * weave + 0.024 * (fiber - 0.5);
      m.sheen = 0.36;
    }
  } else if (mat_is(code, 26.0) || mat_is(code, 27.0) || mat_is(code, 28.0)) {
    m.metallic = mat_is(code, 26.0) ? max(m.metallic, 0.65) : min(m.metallic, 0.18);
    m.roughness = min(m.roughness, 0.20);
    m.specular = max(m.specular, 0.86);
    float flow = fbm(0.8 * p);
    float phase = 0.5 * fsin(1.7 * p.x + 1.1 * p.y + 2.3 * p.z + 1.8 * flow) + 0.5;
    vec3 spectral = 0.35 + 0.65 * abs(sin((phase + vec3(0.0, 0.33, 0.66)) * MAT_TAU));
    m.color = mat_tint(spectral, user, mat_is(code, 26.0) ? 0.35 : mat_is(code, 27.0) ? 0.18 : 0.28);
    bump = (fbm(2.0 * p) - 0.5) * 0.04;
  } else if (mat_is(code, 29.0)) {
    m.metallic = 0.0;
    m.roughness = min(m.roughness, 0.16);
    m.specular = max(m.specular, 0.72);
    m.color = mat_tint(vec3(0.03, 1.0, 0.86), user, 0.42);
    bump = (fbm(1.4 * p) - 0.5) * 0.02;
  } else if (mat_is(code, 30.0)) {
    m.metallic = max(m.metallic, 0.72);
    m.specular = max(m.specular, 0.68);
    m.roughness = clamp(m.roughness, 0.16, 0.42);
    float peel = fbm(12.0 * p), micro = fbm(31.0 * p + vec3(6.7, -2.3, 9.1));
    m.color = mat_tint(m.color, vec3(0.92, 0.96, 1.0), clamp(0.06 * peel + 0.025 * micro, 0.0, 0.09));
    m.roughness = clamp(m.roughness + 0.07 * g * (peel - 0.5), 0.12, 0.48);
    bump = 0.035 * (peel - 0.5) + 0.012 * (micro - 0.5);
  }
  bump *= g;

  float k = clamp(O.material.w, 0.0, 2.0);
  float gain = mat_is(code, 6.0) || mat_is(code, 7.0) ? 0.075
               : mat_is(code, 30.0)                    ? 0.032
               : mat_is(code, 20.0) || mat_is(code, 21.0) || mat_is(code, 23.0) ? 0.085
               : mat_is(code, 24.0) || mat_is(code, 25.0)                        ? 0.035
                                                                                 : 0.05;
  m.normal = n;
  if (code < 0.5) {
    // Bump detail from the noise's own gradient, so it does not depend on the triangulation.
    vec3 gr = vec3(mat_turn_xy(custom_gradient.xy, -O.pattern.z), custom_gradient.z);
    gr = euler_rotate(gr / max(O.scale.xyz, vec3(0.0001)), O.rotate.xyz) * (gain / max(s, 1.0));
    vec3 slope = mat_limit(gr - n * dot(gr, n), 1.8);
    m.normal = normalize(n - slope * k);
  } else {
    float height = bump * gain / max(s, 1.0);
    vec3 dpx = dFdx(world), dpy = dFdy(world);
    float dhx = dFdx(height), dhy = dFdy(height);
    vec3 r1 = cross(dpy, n), r2 = cross(n, dpx);
    float det = dot(dpx, r1);
    if (k > 0.0001 && abs(det) > 1e-7) {
      vec3 slope = mat_limit(sign(det) * (dhx * r1 + dhy * r2) / max(abs(det), 1e-7), 1.8);
      m.normal = normalize(n - slope * k);
    }
  }
  float kb = 0.35 * k;
  if (kb > 0.0001) {
    vec3 up = abs(m.normal.y) < 0.9 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
    vec3 t = normalize(cross(up, m.normal));
    vec3 b = normalize(cross(m.normal, t));
    m.normal = normalize(m.normal + t * bias.x * kb + b * bias.y * kb);
  }
  m.transmission *= 1.0 - m.metallic;
  return m;
}
