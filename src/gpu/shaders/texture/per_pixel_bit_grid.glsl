// The sixteen-bit grid kernel of the shared per-pixel shader (id 47).

struct SixteenBitGridParamsFields {
  float cell_w;
  float cell_h;
  float thickness;
  float quant_mode;
  float levels;
  float mix_amount;
  float antialias;
  float relief;
  float edge_r;
  float edge_g;
  float edge_b;
  float edge_a;
  float light_x;
  float light_y;
};
QV_PER_PIXEL_BLOCK(SixteenBitGridParams, bit_grid_p)

float bg_quantise(float v, float levels) {
  precise float l = max(levels - 1.0, 1.0);
  precise float q = floor(v / 255.0 * l + 0.5) / l * 255.0;
  return q;
}

// Unit length by one square root and a division, on both sides alike.
vec3 bg_normalise(vec3 v) {
  precise float n = sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  precise vec3 r = v / n;
  return r;
}

float bg_sign(float v) { return v > 0.0 ? 1.0 : v < 0.0 ? -1.0 : 0.0; }

vec4 sixteen_bit_grid(vec4 c, uint x, uint y) {
  vec2 size = vec2(max(bit_grid_p.cell_w, 1.0), max(bit_grid_p.cell_h, 1.0));
  float thickness = clamp(bit_grid_p.thickness, 0.0, 0.45);
  uint mode = payload_uint(bit_grid_p.quant_mode);
  float levels = clamp(bit_grid_p.levels, 2.0, 64.0);
  float amount = clamp01(bit_grid_p.mix_amount), relief = clamp01(bit_grid_p.relief);
  vec2 cell = vec2(floor_div(float(x), size.x), floor_div(float(y), size.y));
  precise vec2 origin = cell * size;
  precise vec2 frac = clamp((vec2(float(x), float(y)) - origin) / size, 0.0, 1.0);
  precise vec2 centre = origin + size * 0.5;
  vec4 cc = fetch_pixel(int(clamp(centre.x, 0.0, float(p.width - 1u))), int(clamp(centre.y, 0.0, float(p.height - 1u))));
  vec3 col = cc.rgb;
  if (mode == 1u) col = vec3(bg_quantise(col.r, levels), bg_quantise(col.g, levels), bg_quantise(col.b, levels));
  else if (mode >= 2u) col = vec3(bg_quantise(col.r, 32.0), bg_quantise(col.g, 64.0), bg_quantise(col.b, 32.0));
  float dist = min(min(frac.x, 1.0 - frac.x), min(frac.y, 1.0 - frac.y));
  float mask = 0.0;
  if (thickness > 0.0) {
    if (bit_grid_p.antialias > 0.5) {
      float aa = max(max(1.0 / size.x, 1.0 / size.y), 0.0001);
      mask = 1.0 - smooth01(thickness, thickness + aa, dist);
    } else {
      mask = dist <= thickness ? 1.0 : 0.0;
    }
  }
  if (relief > 0.0) {
    precise vec2 uv = frac * 2.0 - 1.0;
    float r = max(thickness * 2.0, 0.08);
    vec2 slope = vec2(bg_sign(uv.x) * smooth01(1.0 - r, 1.0, abs(uv.x)), bg_sign(uv.y) * smooth01(1.0 - r, 1.0, abs(uv.y)));
    vec3 normal = bg_normalise(vec3(-slope.x * relief, -slope.y * relief, 1.0));
    vec3 light = bg_normalise(vec3(bit_grid_p.light_x, bit_grid_p.light_y, 0.72));
    precise float shade = 0.58 + 0.42 * max(dot(normal, light), 0.0);
    precise float spec = pow(max(dot(normal, bg_normalise(light + vec3(0.0, 0.0, 1.0))), 0.0), 36.0) * relief * 0.45 * 255.0;
    col = clamp(col * shade + spec, 0.0, 255.0);
  }
  precise vec3 edge = vec3(bit_grid_p.edge_r, bit_grid_p.edge_g, bit_grid_p.edge_b) * lerp(0.72, 1.05, 1.0 - mask * relief);
  vec4 o = c;
  for (int i = 0; i < 3; ++i) o[i] = lerp(c[i], lerp(col[i], edge[i], mask), amount);
  return o;
}
