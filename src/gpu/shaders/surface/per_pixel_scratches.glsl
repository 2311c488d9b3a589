// ---- scratched glass (id 42): three layers of fine grooves, each refracting and lit ----
// The CPU twin is gpu::cpu::scratched_glass (surface/per_pixel_scratches.cpp), in the same order
// of operations. Where the description leaves the groove's coordinates open, both take the
// pixel centre's own along and across the scratch angle, and a segment's place t along it.

struct ScratchedGlassParamsFields {
  float angle, density, groove_length, width;
  float roughness, refraction, dispersion, specular;
  float haze, light_angle, ambient;
  uint seed;
  float tint_r, tint_g, tint_b, tint_a;
};
QV_PER_PIXEL_BLOCK(ScratchedGlassParams, scratch_p)

float scratch_hash01(int x, int y, uint seed) {
  return float(hash_finish(uint(x) * 0x27d4eb2du ^ uint(y) * 0x165667b1u ^ seed * 0x9e3779b9u)) / 4294967295.0;
}

float scratch_mix(float a, float b, float t) {
  precise float v = a * (1.0 - t) + b * t;
  return v;
}

float scratch_step(float e0, float e1, float x) {
  precise float t = clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  precise float r = t * t * (3.0 - 2.0 * t);
  return r;
}

// Adds one layer's mask, edge and normal, weighted, to `sum`.
void scratch_layer(inout vec4 sum, float px, float py, int layer, float weight) {
  const uint s = scratch_p.seed + uint(layer) * 1013904223u;
  const float fl = float(layer);
  precise float angle = scratch_p.angle + (scratch_hash01(layer, 17, s ^ 0x611a11u) - 0.5) * 0.24 * fl;
  const float ax = cos(angle), ay = sin(angle);
  precise float u = px * ax + py * ay, v = -px * ay + py * ax;
  precise float width =
      max(max(scratch_p.width, 0.35) * scratch_mix(0.74, 1.48, scratch_hash01(layer, 31, s ^ 0x8a7f33u)) * (1.0 + 0.18 * fl),
          0.25);
  precise float pitch = max(2.3 * width * (1.0 + 0.52 * fl), 0.85);
  const float row_f = floor(v / pitch);
  const int row = int(row_f);
  const float r = scratch_hash01(row, layer, s ^ 0x4f6c95u);
  const float density = scratch_p.density;
  precise float row_cover = scratch_step(r - 0.025, r + 0.025, 2.3 * density / scratch_mix(9.0, 2.3, density));
  precise float distance = v - (row_f + 0.5 + 0.72 * (r - 0.5)) * pitch;
  precise float profile = 1.0 - scratch_step(width, 2.75 * width, abs(distance));
  precise float len = max(max(scratch_p.groove_length, 1.0) * scratch_mix(0.55, 1.9, scratch_hash01(row, layer + 83, s ^ 0x52dcebu)) *
                              (1.0 + 0.22 * fl),
                          2.0);
  precise float along = (u + (scratch_hash01(row, layer + 47, s ^ 0xd1b54au) - 0.5) * 1.7 * len) / len;
  const float segment_f = floor(along);
  precise float t = along - segment_f;
  const float h = scratch_hash01(int(segment_f), row, s ^ (0x7f4a7c15u + 193u * uint(layer)));
  precise float admitted = scratch_step(h - 0.04, h + 0.04, 0.42 + 0.52 * density);
  precise float fade = scratch_step(0.0, 0.16, t) * (1.0 - scratch_step(0.84, 1.0, t));
  precise float chatter = scratch_mix(
      0.46, 1.0, scratch_hash01(int(floor(u / max(3.5 * width, 1.0))), row, s ^ (0x3d20adeau + 331u * uint(layer))));
  precise float wear = scratch_mix(0.58, 1.22, h);
  precise float cover = row_cover * admitted;
  precise float mask = profile * fade * chatter * wear * cover;
  precise float side = clamp(distance / width, -2.0, 2.0);
  precise float edge = scratch_step(0.34, 1.05, abs(side)) * profile * fade;
  precise float lengthwise = (0.5 - t) * profile * fade * 0.18;
  precise float across = -side * profile * fade * (0.78 + 0.72 * edge);
  precise vec4 added = sum + vec4(mask * weight, edge * weight, (ax * lengthwise + -ay * across) * cover * weight,
                                  (ay * lengthwise + ax * across) * cover * weight);
  sum = added;
}

vec4 scratched_glass(vec4 c, uint x, uint y) {
  if (c.a == 0.0) return c;
  const float px = float(x) + 0.5, py = float(y) + 0.5;
  vec4 sum = vec4(0.0);
  if (scratch_p.density > 0.0001) {
    scratch_layer(sum, px, py, 0, 1.0);
    scratch_layer(sum, px, py, 1, 0.58);
    scratch_layer(sum, px, py, 2, 0.34);
  }
  const float mask = clamp(sum.x, 0.0, 1.0), edge = clamp(sum.y, 0.0, 1.0);
  precise float nx = sum.z * scratch_p.roughness, ny = sum.w * scratch_p.roughness;
  precise float push = scratch_p.refraction * (0.32 + 0.68 * mask);
  precise float at_x = px + nx * push - 0.5, at_y = py + ny * push - 0.5;
  vec4 base = tess_sample_bilinear(at_x, at_y);
  precise float nl = sqrt(nx * nx + ny * ny);
  if (scratch_p.dispersion > 0.0 && nl > 0.000001) {
    precise float split = scratch_p.dispersion * (0.4 + mask);
    precise float ox = nx / nl * split, oy = ny / nl * split;
    base.r = tess_sample_bilinear(at_x + ox, at_y + oy).r;
    base.b = tess_sample_bilinear(at_x - ox, at_y - oy).b;
  }
  precise float material = mask * scratch_p.roughness;
  precise float lx = cos(scratch_p.light_angle), ly = sin(scratch_p.light_angle), lz = 0.32;
  precise float ll = sqrt(lx * lx + ly * ly + lz * lz);
  lx /= ll;
  ly /= ll;
  lz /= ll;
  precise float nn = sqrt(nx * nx + ny * ny + 1.0);
  precise float ux = nx / nn, uy = ny / nn, uz = 1.0 / nn;
  precise float diffuse = max(ux * lx + uy * ly + uz * lz, 0.0);
  precise float lit = clamp(scratch_p.ambient + diffuse * (1.0 - scratch_p.ambient) * 0.82, 0.58, 1.18);
  precise float shade = scratch_mix(1.0, lit, material);
  precise float hx = lx, hy = ly, hz = lz + 1.0;
  precise float hl = sqrt(hx * hx + hy * hy + hz * hz);
  hx /= hl;
  hy /= hl;
  hz /= hl;
  precise float spec = pow(max(ux * hx + uy * hy + uz * hz, 0.0), scratch_mix(96.0, 38.0, scratch_p.roughness)) *
                       scratch_p.specular * scratch_p.roughness * (0.35 + 1.4 * mask);
  precise float glint = edge * scratch_p.specular * scratch_p.roughness * 0.72;
  precise float scuff = 18.0 * mask * scratch_p.roughness;
  precise float haze =
      scratch_p.haze * (scratch_p.tint_a / 255.0) * clamp(0.35 + 0.75 * mask + 0.2 * scratch_p.density, 0.0, 1.0);
  precise vec3 o = base.rgb * shade + 255.0 * spec + 180.0 * glint + scuff;
  precise vec3 hazed = o + (vec3(scratch_p.tint_r, scratch_p.tint_g, scratch_p.tint_b) - o) * haze;
  return vec4(clamp(hazed, 0.0, 255.0), c.a);
}
