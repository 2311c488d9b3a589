// Texture displacement (id 10): pixels move by an offset read from a scalar map (the image's own
// channel, noise, the FORM field, fracture cells or drops), optionally shaded as glass. With
// TD_ASSET_MAP defined the map is an uploaded image instead (the uploaded-map kernel), read from
// `map_pixels`. Codes in the block are floats read back by rounding half up; channels 0..255.

struct TextureDisplacementParamsFields {
  vec4 a;  // strength px, angle rad, map source, mode
  vec4 b;  // boundary, channel, scale, seed bits
  vec4 c;  // smoothing radius, form type or crack width, liquidity or spread or density, phase
  vec4 d;  // flow offset x, y, form rotation rad, form shift
  vec4 e;  // dispersion, roughness, specular, fresnel
  vec4 f;  // ambient, light cos, light sin, glass switch
  vec4 g;  // map width, height (uploaded map only)
};
QV_PER_PIXEL_BLOCK(TextureDisplacementParams, td_p)

const float kTdTwoPi = 6.28318530718;

float td_channel(vec4 c) {
  uint ch = payload_uint(td_p.b.y);
  if (ch == 1u) return c.r;
  if (ch == 2u) return c.g;
  if (ch == 3u) return c.b;
  if (ch == 4u) return c.a;
  return bt709_luma(c);
}

#ifdef TD_ASSET_MAP

float td_map_tap(int x, int y, int mw, int mh) {
  x = clamp(x, 0, mw - 1);
  y = clamp(y, 0, mh - 1);
  return td_channel(unpack_rgba(map_pixels[uint(y) * uint(mw) + uint(x)])) / 255.0;
}

float td_raw_map(int x, int y) {
  int mw = max(int(payload_uint(td_p.g.x)), 1), mh = max(int(payload_uint(td_p.g.y)), 1);
  int w = int(p.width), h = int(p.height);
  precise float u = w <= 1 ? 0.0 : float(clamp(x, 0, w - 1)) / float(w - 1);
  precise float v = h <= 1 ? 0.0 : float(clamp(y, 0, h - 1)) / float(h - 1);
  precise float fx = u * float(mw - 1), fy = v * float(mh - 1);
  float x0 = floor(fx), y0 = floor(fy);
  int ix = int(x0), iy = int(y0);
  int x1 = min(ix + 1, mw - 1), y1 = min(iy + 1, mh - 1);
  precise float tx = fx - x0, ty = fy - y0;
  return lerp(lerp(td_map_tap(ix, iy, mw, mh), td_map_tap(x1, iy, mw, mh), tx),
              lerp(td_map_tap(ix, y1, mw, mh), td_map_tap(x1, y1, mw, mh), tx), ty);
}

#else

float td_hash01(int x, int y, uint seed) { return float(tess_hash(uint(x), uint(y), seed)) / 4294967295.0; }

// The five-octave fBM of the FORM field: the point turns by 0.75 rad and slides between octaves.
float td_form_fbm01(vec2 q, uint seed) {
  precise float sum = 0.0, amp = 1.0, freq = 1.0, total = 0.0;
  for (uint i = 0u; i < 5u; ++i) {
    sum = sum + amp * td_perlin2(q * freq, seed + 131071u * i);
    total += amp;
    amp *= 0.5;
    freq *= 2.0;
    precise vec2 r = vec2(q.x * 0.73168887 - q.y * 0.68163876 + 17.31, q.x * 0.68163876 + q.y * 0.73168887 - 9.17);
    q = r;
  }
  precise float n = sum / total * 0.5 + 0.5;
  return clamp(n, 0.0, 1.0);
}

// The FORM and fracture domain: the pixel in feature units, turned, drifted and shifted.
vec2 td_domain(int x, int y) {
  float scale = max(td_p.b.z, 1.0);
  precise vec2 q = vec2(float(x), float(y)) / scale;
  float cr = cos(td_p.d.z), sr = sin(td_p.d.z);
  precise vec2 r = vec2(q.x * cr - q.y * sr, q.x * sr + q.y * cr) + td_p.d.xy + vec2(td_p.d.w, 0.0);
  return r;
}

float td_form_value(int x, int y) {
  uint seed = floatBitsToUint(td_p.b.w);
  precise vec2 q = td_domain(x, y);
  uint steps = min(payload_uint(td_p.c.z), 12u);
  for (uint i = 0u; i < steps; ++i) {
    uint s = seed + 911u * (i + 1u);
    const float eps = 0.015;
    precise float gx = td_form_fbm01(vec2(q.x + eps, q.y), s) - td_form_fbm01(vec2(q.x - eps, q.y), s);
    precise float gy = td_form_fbm01(vec2(q.x, q.y + eps), s) - td_form_fbm01(vec2(q.x, q.y - eps), s);
    precise float k = 0.55 / (1.0 + float(i) * 0.35);
    q = q + vec2(gy, -gx) * k;
  }
  float phase = td_p.c.w;
  uint form = payload_uint(td_p.c.y);
  if (form == 0u) return td_form_fbm01(q, seed);
  if (form == 2u) {
    precise float v = sin(td_form_fbm01(q, seed) * 9.0 * kTdTwoPi + phase * kTdTwoPi) * 0.5 + 0.5;
    return clamp(v, 0.0, 1.0);
  }
  if (form == 3u) {
    float n = td_form_fbm01(vec2(0.7 * q.x, 1.65 * q.y), seed);
    precise float wave = clamp(sin(2.5 * q.x + 7.0 * n + kTdTwoPi * phase) * 0.5 + 0.5, 0.0, 1.0);
    precise float v = 0.75 * wave + 0.25 * n;
    return clamp(v, 0.0, 1.0);
  }
  if (form == 4u) {
    precise float sa = sin(3.2 * q.x + 4.0 * td_form_fbm01(q, seed));
    precise float sb = sin(3.7 * q.y + 4.0 * td_form_fbm01(vec2(q.x + 8.1, q.y - 3.2), seed + 41u));
    precise float v = (sa + sb) * 0.25 + 0.5;
    return clamp(v, 0.0, 1.0);
  }
  precise float v =
      (td_form_fbm01(q, seed) * 0.65 + td_form_fbm01(1.71 * q + vec2(4.2, -2.7), seed + 1777u) * 0.35) * 1.1;
  return clamp(v, 0.0, 1.0);
}

float td_fracture_value(int x, int y) {
  uint seed = floatBitsToUint(td_p.b.w);
  precise vec2 q = td_domain(x, y);
  int cx = int(floor(q.x)), cy = int(floor(q.y));
  float d1 = 1e30, d2 = 1e30;
  ivec2 best = ivec2(cx, cy);
  vec2 best_site = vec2(0.0);
  for (int gy = cy - 1; gy <= cy + 1; ++gy)
    for (int gx = cx - 1; gx <= cx + 1; ++gx) {
      precise vec2 site = vec2(float(gx) + 0.5 + (td_hash01(gx, gy, seed) - 0.5) * 0.78,
                               float(gy) + 0.5 + (td_hash01(gx, gy, seed + 19491u) - 0.5) * 0.78);
      precise vec2 dv = q - site;
      precise float dd = dv.x * dv.x + dv.y * dv.y;
      if (dd < d1) {
        d2 = d1;
        d1 = dd;
        best = ivec2(gx, gy);
        best_site = site;
      } else if (dd < d2) {
        d2 = dd;
      }
    }
  float spread = clamp(td_p.c.z, 0.0, 1.0), width = clamp(td_p.c.y, 0.01, 0.45);
  precise float edge = sqrt(d2) - sqrt(d1);
  float crack = 1.0 - smooth01(0.0, width, edge);
  float dir = td_hash01(best.x, best.y, seed + 73337u) * kTdTwoPi;
  precise vec2 rel = q - best_site;
  precise float plane = (rel.x * cos(dir) + rel.y * sin(dir)) * 0.18 * spread;
  precise float bias = (td_hash01(best.x, best.y, seed + 211031u) - 0.5) * 0.14;
  precise float v = 0.5 + plane + bias + crack * (0.28 + 0.72 * spread) * 0.48;
  return clamp(v, 0.0, 1.0);
}

float td_drops_value(int x, int y) {
  float density = clamp(td_p.c.z, 0.0, 1.0);
  if (density <= 0.001) return 0.5;
  uint seed = floatBitsToUint(td_p.b.w);
  precise float spacing = max(td_p.b.z, 2.0) * clamp(2.45 - 1.25 * density, 1.15, 2.45);
  precise float u = float(x) / spacing + td_p.d.x * 0.33, v = float(y) / spacing + td_p.d.y * 0.33;
  float meniscus = clamp(td_p.e.w, 0.0, 1.0);
  float height = 0.0;
  int cu = int(floor(u)), cv = int(floor(v));
  for (int gy = cv - 1; gy <= cv + 1; ++gy)
    for (int gx = cu - 1; gx <= cu + 1; ++gx) {
      if (td_hash01(gx, gy, seed) > density) continue;
      precise float ox = td_hash01(gx, gy, seed + 12347u) * 0.64 + 0.18;
      precise float oy = td_hash01(gx, gy, seed + 98321u) * 0.64 + 0.18;
      precise float rx = 0.26 + td_hash01(gx, gy, seed + 44771u) * 0.16;
      precise float ry = rx * (0.76 + td_hash01(gx, gy, seed + 63019u) * 0.42);
      precise float dx = (u - (float(gx) + ox)) / max(rx, 0.05), dy = (v - (float(gy) + oy)) / max(ry, 0.05);
      precise float q2 = dx * dx + dy * dy;
      if (q2 < 1.0) {
        float q = sqrt(q2);
        float dome = sqrt(1.0 - q2);
        precise float rim = smooth01(0.68, 0.96, q) * (1.0 - smooth01(0.96, 1.0, q));
        precise float hv = dome * (0.82 + 0.18 * density) + rim * meniscus * 0.7;
        height = max(height, hv);
      }
    }
  precise float r = 0.5 + clamp(height, 0.0, 1.25) * 0.5;
  return clamp(r, 0.0, 1.0);
}

float td_raw_map(int x, int y) {
  uint source = payload_uint(td_p.a.z);
  if (source == 1u) {
    float scale = td_p.b.z;
    return td_fbm01(vec2(float(x) / scale, float(y) / scale), floatBitsToUint(td_p.b.w));
  }
  if (source == 2u) return td_form_value(x, y);
  if (source == 4u) return td_fracture_value(x, y);
  if (source == 5u) return td_drops_value(x, y);
  // The image itself (also for an uploaded map that is not there).
  return td_channel(fetch_pixel(x, y)) / 255.0;
}

#endif

// One call of the map in one loop (r = 0 reads the pixel alone, the same value): each call site
// holds every map source once inlined, which the driver compiles for each.
float td_map_value(int x, int y) {
  int r = max(int(payload_uint(td_p.c.x)), 0);
  precise float sum = 0.0;
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx) sum = sum + td_raw_map(x + dx, y + dy);
  precise float n = float((2 * r + 1) * (2 * r + 1));
  precise float mean = sum / n;
  return mean;
}

// The Euclidean remainder, written on magnitudes: % of a negative int is undefined here.
int td_wrap(int v, int n) {
  int m = abs(v) % n;
  return v < 0 && m != 0 ? n - m : m;
}

vec4 td_fetch_b(int x, int y) {
  if (payload_uint(td_p.b.x) == 1u) {
    x = td_wrap(x, int(p.width));
    y = td_wrap(y, int(p.height));
  }
  return fetch_pixel(x, y);
}

vec4 td_sample_image(float fx, float fy) {
  if (payload_uint(td_p.b.x) == 2u && (fx < 0.0 || fy < 0.0 || fx > float(p.width) - 1.0 || fy > float(p.height) - 1.0))
    return vec4(0.0);
  float x0 = floor(fx), y0 = floor(fy);
  // Saturating, as the other side's conversion.
  int ix = int(clamp(x0, -2147483520.0, 2147483520.0)), iy = int(clamp(y0, -2147483520.0, 2147483520.0));
  precise float tx = fx - x0, ty = fy - y0;
  vec4 t00 = td_fetch_b(ix, iy), t10 = td_fetch_b(ix + 1, iy), t01 = td_fetch_b(ix, iy + 1),
       t11 = td_fetch_b(ix + 1, iy + 1);
  vec4 o;
  for (int i = 0; i < 4; ++i) o[i] = lerp(lerp(t00[i], t10[i], tx), lerp(t01[i], t11[i], tx), ty);
  return o;
}

vec4 td_sample_image_blur(float fx, float fy, float blur) {
  if (blur <= 0.05) return td_sample_image(fx, fy);
  float r = min(blur, 10.0);
  precise vec4 s = 0.42 * td_sample_image(fx, fy) +
                   0.145 * (td_sample_image(fx + r, fy) + td_sample_image(fx - r, fy) + td_sample_image(fx, fy + r) +
                            td_sample_image(fx, fy - r));
  return s;
}

vec4 texture_displacement(vec4 c, uint x, uint y) {
  int ix = int(x), iy = int(y);
  float strength = td_p.a.x;
  uint mode = payload_uint(td_p.a.w);
  bool glass = td_p.f.w > 0.0;
  precise float gx = 0.0, gy = 0.0, ox = 0.0, oy = 0.0;
  // The map at the pixel and its four neighbours from one call site, in a loop kept as a loop.
  const bool gradient = mode == 1u || mode == 2u || glass;
  float taps[5] = float[5](0.0, 0.0, 0.0, 0.0, 0.0);
  for (int t = mode == 0u ? 0 : 1; t < (gradient ? 5 : 1); ++t) {
    const int dx = t == 1 ? 1 : t == 2 ? -1 : 0, dy = t == 3 ? 1 : t == 4 ? -1 : 0;
    taps[t] = td_map_value(ix + dx, iy + dy);
  }
  if (gradient) {
    gx = taps[1] - taps[2];
    gy = taps[3] - taps[4];
  }
  if (mode == 0u) {
    precise float off = (taps[0] - 0.5) * 2.0 * strength;
    ox = off * cos(td_p.a.y);
    oy = off * sin(td_p.a.y);
  } else if (mode == 1u) {
    ox = gx * strength;
    oy = gy * strength;
  } else {
    precise float len = max(sqrt(gx * gx + gy * gy), 0.0001);
    precise float amp = sqrt(clamp(len, 0.0, 1.0));
    ox = gy / len * strength * amp;
    oy = -gx / len * strength * amp;
  }
  float fx = float(x), fy = float(y);
  if (!glass) return td_sample_image(fx + ox, fy + oy);

  float split = td_p.e.x * 0.24, blur = td_p.e.y * 4.0;
  precise float kr = 1.0 + split, kb = 1.0 - split;
  vec4 red = td_sample_image_blur(fx + ox * kr, fy + oy * kr, blur);
  vec4 green = td_sample_image_blur(fx + ox, fy + oy, blur);
  vec4 blue = td_sample_image_blur(fx + ox * kb, fy + oy * kb, blur);
  float k = clamp(strength / 48.0, 0.0, 4.0);
  vec3 n = normalize(vec3(-gx * k, -gy * k, 1.0));
  vec3 l = normalize(vec3(td_p.f.y, td_p.f.z, 0.62));
  float diffuse = max(dot(n, l), 0.0);
  vec3 hv = normalize(vec3(l.x, l.y, l.z + 1.0));
  float specular = pow(max(dot(n, hv), 0.0), 18.0 + (1.0 - td_p.e.y) * 72.0) * td_p.e.z;
  float fresnel = pow(1.0 - max(n.z, 0.0), 2.2) * td_p.e.w;
  float ambient = td_p.f.x > 0.0 ? td_p.f.x : 1.0;
  float shade = clamp(ambient + (1.0 - ambient) * diffuse, 0.0, 1.12);
  float highlight = clamp(0.65 * specular + 0.45 * fresnel, 0.0, 0.46);
  precise vec3 lit = vec3(red.r, green.g, blue.b) * shade;
  precise vec3 o = lit + (255.0 - lit) * highlight;
  return vec4(o, clamp((red.a + green.a + blue.a) / 3.0, 0.0, 255.0));
}
