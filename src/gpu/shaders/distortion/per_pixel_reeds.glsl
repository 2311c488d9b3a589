// ---- reeded glass (id 15): parallel ribs bend the picture across themselves ----
// After per_pixel_distortion.glsl: it takes the alpha-weighted glass tap. The CPU twin is
// gpu::cpu::reeded_glass (distortion/per_pixel_reeds.cpp), in the same order of operations.

struct ReededGlassParamsFields {
  float amount, angle_cos, angle_sin, width, profile, dispersion, depth, light_cos, light_sin;
  float specular, surface_mode, ambient, sharpness;
};
QV_PER_PIXEL_BLOCK(ReededGlassParams, reeds_p)

// The rib's lens at f (-0.5..0.5 across it): how far, in amounts, its pixel is bent.
float reeds_profile(uint profile, float f) {
  if (profile == 1u) return sin(kDistTwoPi * f);
  if (profile == 2u) return 2.0 * f;
  precise float r = f / sqrt(max(0.25 - f * f, 0.02));
  return clamp(r, -1.0, 1.0);
}

float reeds_cylinder_slope(float f, float s) {
  precise float q = clamp(2.0 * f, -0.975, 0.975);
  precise float r = q / max(sqrt(1.0 - q * q), lerp(0.26, 0.07, s));
  return clamp(r, -3.0, 3.0);
}

float reeds_slope(uint profile, float f, float s) {
  if (profile == 1u) return sin(kDistTwoPi * f) * (0.95 + 0.45 * s);
  if (profile == 2u) return 0.95 + 0.55 * s;
  return reeds_cylinder_slope(f, s);
}

float reeds_ridge(float f) { return smooth01(0.36, 0.5, abs(f)); }

vec4 reeded_glass(vec4 c, uint x, uint y) {
  const uint profile = payload_uint(reeds_p.profile), mode = payload_uint(reeds_p.surface_mode);
  const float w = max(reeds_p.width, 1.0), amount = reeds_p.amount, dispersion = reeds_p.dispersion;
  const vec2 along = vec2(reeds_p.angle_cos, reeds_p.angle_sin), across_axis = vec2(-reeds_p.angle_sin, reeds_p.angle_cos);
  precise float across = across_axis.x * float(x) + across_axis.y * float(y);
  precise float f = fract_of(across / w) - 0.5;
  precise float bend = reeds_profile(profile, f) * amount;
  precise vec2 green_at = vec2(float(x), float(y)) + across_axis * bend;
  vec4 o = glass_sample_bilinear(green_at.x, green_at.y);
  if (dispersion > 0.0 && amount != 0.0) {
    precise vec2 red_at = vec2(float(x), float(y)) + across_axis * (bend * (1.0 + dispersion));
    precise vec2 blue_at = vec2(float(x), float(y)) + across_axis * (bend * (1.0 - dispersion));
    o.r = glass_sample_bilinear(red_at.x, red_at.y).r;
    o.b = glass_sample_bilinear(blue_at.x, blue_at.y).b;
  }
  const float depth = clamp(reeds_p.depth, 0.0, 1.0);
  if (!(depth > 0.001)) return o;
  const float s = clamp(reeds_p.sharpness, 0.0, 1.0);
  precise float along_pos = along.x * float(x) + along.y * float(y);
  precise float g = fract_of(along_pos / w) - 0.5;
  precise vec2 slope = vec2(0.0);
  if (mode == 1u)
    slope.x = 1.2 * reeds_cylinder_slope(f, clamp(0.35 + 0.65 * s, 0.0, 1.0));
  else if (mode == 2u)
    slope = vec2(reeds_slope(profile, f, s), 0.72 * reeds_slope(profile, g, max(s - 0.16, 0.0)));
  else
    slope.x = 0.85 * reeds_slope(profile, f, s);
  slope *= depth * lerp(1.65, 3.05, s);
  vec3 n = normalize(vec3(-(across_axis.x * slope.x + along.x * slope.y), -(across_axis.y * slope.x + along.y * slope.y), 1.0));
  vec3 l = normalize(vec3(reeds_p.light_cos, reeds_p.light_sin, lerp(0.9, 0.56, depth)));
  vec3 halfway = normalize(l + vec3(0.0, 0.0, 1.0));
  const float ambient = clamp(reeds_p.ambient, 0.0, 1.0), specular = clamp(reeds_p.specular, 0.0, 1.0);
  precise float shade = ambient + max(dot(n, l), 0.0) * (1.0 - ambient) * (0.82 + 0.18 * depth);
  precise float spec = pow(max(dot(n, halfway), 0.0), lerp(22.0, 96.0, s)) * specular * depth * lerp(54.0, 140.0, s);
  float shape = reeds_ridge(f);
  if (mode == 1u) shape = 1.0 - smooth01(0.04, 0.32, abs(f));
  else if (mode == 2u) shape = max(shape, 0.65 * reeds_ridge(g));
  precise float glint = shape * specular * depth * lerp(8.0, 24.0, s);
  precise float seam = smooth01(0.43, 0.5, abs(f)) * depth * lerp(0.05, 0.17, s);
  precise vec3 lit = clamp(o.rgb * shade * (1.0 - seam) + spec + glint, 0.0, 255.0);
  return vec4(lit, o.a);
}
