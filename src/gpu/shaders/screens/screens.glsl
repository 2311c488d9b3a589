// Screens: the look of a display device as a chain of passes over two float scratch images
// (A, B; channels 0..255) and a bloom image. Each stage copies its input when its flag is clear.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer ScreensParams {
  uint width;
  uint height;
  uint device;  // 0 CRT, 1 NTSC, 2 VHS, 3 LED/LCD, 4 scanlines
  uint stage_flags;
  float curvature;
  float corner_radius;
  float overscan;
  float center_x;
  float center_y;
  float vignette;
  float convergence_px;
  float scanline_intensity;
  float beam_width;
  float scanline_period;
  float mask_pitch_px;
  float mask_strength;
  uint mask_type;
  float bloom;
  float bloom_radius_px;
  float glare;
  float ntsc_period;
  float composite_bleed;
  float dot_crawl;
  float chroma_crosstalk;
  float ringing;
  float ghosting;
  float ghost_delay_px;
  float signal_noise;
  float tracking_error;
  float wobble;
  float head_switching;
  float head_switch_height_px;
  float tape_noise;
  float dropouts;
  float tape_phase;
  float dropout_phase;
  float chroma_delay_px;
  float generation_loss;
  uint panel_type;
  float pixel_pitch_px;
  uint emitter_shape;
  float cell_gap;
  float backlight_bleed;
  float response_ghosting;
  float persistence;
  float intensity;
  uint seed;
  uint scanline_direction;
  float geometry_scale;
  uint pad2;
  uint pad3;
  uint pad4;
  float mask_moire_depth;
  float mask_moire_pitch_px;
  float mask_moire_angle_rad;
  float chroma_moire_strength;
  float chroma_moire_size_px;
  float chroma_moire_angle_rad;
  float chroma_moire_highlights;
  float chroma_moire_saturation;
  float bloom_threshold;
  float bloom_soft_knee;
  float bloom_saturation;
  float pad5;
  vec4 bloom_tint;
} P;
layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 2) buffer WorkA { vec4 work_a[]; };
layout(std430, set = 0, binding = 3) buffer WorkB { vec4 work_b[]; };
layout(std430, set = 0, binding = 4) buffer Bloom { vec4 bloom_px[]; };
layout(std430, set = 0, binding = 5) buffer OutPixels { uint out_pixels[]; };

const uint STAGE_GEOMETRY = 1u, STAGE_NTSC = 2u, STAGE_VHS = 4u, STAGE_CHROMA_BLEED = 8u, STAGE_CONVERGENCE = 16u,
           STAGE_PANEL_MASK = 32u, STAGE_BLOOM = 64u, STAGE_POST = 128u;
const float PI = 3.14159265;

bool flag(uint bit) { return (P.stage_flags & bit) != 0u; }

// The invocation's pixel, or false past the image.
bool pixel_of(out ivec2 p) {
  p = ivec2(gl_GlobalInvocationID.xy);
  return p.x < int(P.width) && p.y < int(P.height);
}
uint index_of(ivec2 p) { return uint(p.y) * P.width + uint(p.x); }
ivec2 clamped(ivec2 p) { return clamp(p, ivec2(0), ivec2(int(P.width) - 1, int(P.height) - 1)); }

vec4 unpack_in(uint i) {
  uint v = in_pixels[i];
  return vec4(float(v & 0xFFu), float((v >> 8) & 0xFFu), float((v >> 16) & 0xFFu), float(v >> 24));
}
uint pack_px(vec4 c) {
  uvec4 b = uvec4(clamp(c + 0.5, 0.0, 255.0));
  return b.r | (b.g << 8) | (b.b << 16) | (b.a << 24);
}

// Which scratch image a stage reads: 0 A, 1 B, 2 bloom.
vec4 fetch(uint side, ivec2 p) {
  uint i = index_of(clamped(p));
  return side == 0u ? work_a[i] : side == 1u ? work_b[i] : bloom_px[i];
}
void store(uint side, ivec2 p, vec4 c) {
  uint i = index_of(p);
  if (side == 0u)
    work_a[i] = c;
  else if (side == 1u)
    work_b[i] = c;
  else
    bloom_px[i] = c;
}
vec4 bilinear(uint side, vec2 f) {
  vec2 q = clamp(f, vec2(0.0), vec2(float(P.width) - 1.0, float(P.height) - 1.0));
  ivec2 i0 = ivec2(floor(q));
  vec2 t = q - vec2(i0);
  vec4 a = fetch(side, i0), b = fetch(side, i0 + ivec2(1, 0));
  vec4 c = fetch(side, i0 + ivec2(0, 1)), d = fetch(side, i0 + ivec2(1, 1));
  return mix(mix(a, b, t.x), mix(c, d, t.x), t.y);
}

float luma(vec3 c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }
vec3 rgb_to_yiq(vec3 c) {
  return vec3(luma(c), 0.596 * c.r - 0.274 * c.g - 0.322 * c.b, 0.211 * c.r - 0.523 * c.g + 0.312 * c.b);
}
vec3 yiq_to_rgb(vec3 c) {
  return vec3(c.x + 0.956 * c.y + 0.621 * c.z, c.x - 0.272 * c.y - 0.647 * c.z, c.x - 1.106 * c.y + 1.703 * c.z);
}

// Hash noise in -1..1 of a pixel and a salt.
float hash_noise(int x, int y, uint salt) {
  uint h = uint(x) * 374761393u + uint(y) * 668265263u + (P.seed + salt) * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h = h ^ (h >> 16);
  return float(h) / 4294967295.0 * 2.0 - 1.0;
}
// Noise along rows: row hashes joined by smoothstep.
float row_noise(float y, uint salt) {
  float f = floor(y), t = y - f;
  return mix(hash_noise(0, int(f), salt), hash_noise(0, int(f) + 1, salt), t * t * (3.0 - 2.0 * t));
}

vec2 centre() { return vec2(P.center_x * (float(P.width) - 1.0), P.center_y * (float(P.height) - 1.0)); }

// ---- stages; `from` and `to` are scratch sides ----

void copy_side(uint from, uint to) {
  ivec2 p;
  if (pixel_of(p)) store(to, p, fetch(from, p));
}

void run_unpack() {
  ivec2 p;
  if (pixel_of(p)) work_a[index_of(p)] = unpack_in(index_of(p));
}

void run_geometry() {
  ivec2 p;
  if (!pixel_of(p)) return;
  if (!flag(STAGE_GEOMETRY)) {
    store(1u, p, fetch(0u, p));
    return;
  }
  vec2 size = vec2(float(P.width), float(P.height)), c = centre();
  vec2 n = (vec2(p) - c) / max(size * 0.5, vec2(1.0));
  vec2 m = n * P.geometry_scale / (1.0 + P.overscan);
  vec2 src = c + m * (1.0 + P.curvature * dot(m, m)) * size * 0.5;
  bool outside = src.x < 0.0 || src.y < 0.0 || src.x > size.x - 1.0 || src.y > size.y - 1.0;
  store(1u, p, outside ? vec4(0.0) : bilinear(0u, src));
}

void run_ntsc() {
  ivec2 p;
  if (!pixel_of(p)) return;
  vec4 here = fetch(1u, p);
  if (!flag(STAGE_NTSC)) {
    store(0u, p, here);
    return;
  }
  float period = max(P.ntsc_period, 2.0);
  int cwin = int(clamp(round(period * (1.5 + 3.0 * P.composite_bleed)), 2.0, 24.0));
  int lwin = int(clamp(round(period), 1.0, 12.0));
  float sigma = max(float(cwin) * 0.5, 0.5), row_phase = (p.y & 1) == 1 ? PI : 0.0;
  float y_sum = 0.0, i_sum = 0.0, q_sum = 0.0, weights = 0.0;
  for (int k = -cwin; k <= cwin; ++k) {
    int x = p.x + k;
    vec3 yiq = rgb_to_yiq(fetch(1u, ivec2(x, p.y)).rgb);
    float phi = 2.0 * PI * float(x) / period + row_phase;
    float signal = yiq.x + yiq.y * cos(phi) + yiq.z * sin(phi);
    float w = exp(-float(k * k) / (2.0 * sigma * sigma));
    i_sum += w * signal * cos(phi);
    q_sum += w * signal * sin(phi);
    weights += w;
    if (abs(k) <= lwin) y_sum += signal;
  }
  vec3 clean = rgb_to_yiq(here.rgb);
  vec3 decoded = vec3(y_sum / float(2 * lwin + 1), 2.0 * i_sum / weights, 2.0 * q_sum / weights);
  vec3 yiq = vec3(mix(clean.x, decoded.x, P.dot_crawl),
                  mix(clean.yz, decoded.yz * (1.0 + 2.0 * P.chroma_crosstalk), P.composite_bleed));
  store(0u, p, vec4(yiq_to_rgb(yiq), here.a));
}

// Tape: rows pulled sideways by tracking, wobble and the head switch, chroma a little late,
// softened by generation loss, with noise and dropout bands. The phases are fractions of a turn.
void run_vhs() {
  ivec2 p;
  if (!pixel_of(p)) return;
  if (!flag(STAGE_VHS)) {
    store(1u, p, fetch(0u, p));
    return;
  }
  float w = float(P.width), h = float(P.height), y = float(p.y);
  float turn = 2.0 * PI * P.tape_phase;
  float bottom = y >= 0.75 * h ? 1.0 + 3.0 * (y / h - 0.75) * 4.0 : 1.0;
  float dx = P.tracking_error * row_noise(y * 0.5 + P.tape_phase * 97.0, 11u) * 0.04 * w * bottom;
  dx += P.wobble * (0.6 * sin(0.3 * y + 2.0 * turn) + 0.6 * row_noise(y + P.tape_phase * 61.0, 23u)) * 0.012 * w;
  float band = max(P.head_switch_height_px, 1.0), into = y - (h - band);
  if (into >= 0.0) dx += P.head_switching * hash_noise(int(P.tape_phase * 1000.0), p.y, 37u) * 0.18 * w * (1.0 - into / band);
  // Dropouts: bands of rows where the tape lost its coating.
  float drop_band = row_noise(y * 0.08 + P.dropout_phase * 131.0, 53u) * 0.5 + 0.5;
  float wash = P.dropouts > 0.0 ? smoothstep(1.0 - 0.35 * P.dropouts, 1.0, drop_band) : 0.0;
  dx += wash * 0.035 * w * row_noise(y * 0.7, 59u);
  vec2 at = vec2(float(p.x) + dx, y);
  vec3 yiq_luma = rgb_to_yiq(bilinear(0u, at).rgb);
  vec3 yiq_chroma = rgb_to_yiq(bilinear(0u, at + vec2(P.chroma_delay_px, 0.0)).rgb);
  vec3 soft = rgb_to_yiq(0.5 * (bilinear(0u, at - vec2(1.5, 0.0)) + bilinear(0u, at + vec2(1.5, 0.0))).rgb);
  vec3 yiq = mix(vec3(yiq_luma.x, yiq_chroma.yz), soft, P.generation_loss);
  yiq.x += hash_noise(p.x, p.y, 71u) * 28.0 * P.tape_noise;
  yiq.y += hash_noise(p.x, p.y, 73u) * 40.0 * P.tape_noise;
  yiq.x = mix(yiq.x, 190.0 + hash_noise(p.x, p.y, 79u) * 30.0, wash);
  yiq.yz *= 1.0 - 0.85 * wash;
  // Thin scratches along the tape, toward a dark grey.
  float scratch = P.dropouts > 0.0 && hash_noise(p.x / 3, int(P.dropout_phase * 1000.0), 83u) > 1.0 - 0.01 * P.dropouts
                      ? 0.8
                      : 0.0;
  yiq = mix(yiq, vec3(38.0, 0.0, 0.0), scratch);
  store(1u, p, vec4(yiq_to_rgb(yiq), fetch(0u, ivec2(at + 0.5)).a));
}

void run_chroma_bleed() {
  ivec2 p;
  if (!pixel_of(p)) return;
  vec4 c = fetch(1u, p);
  if (flag(STAGE_CHROMA_BLEED)) {
    int delay = max(int(round(P.ghost_delay_px)), 1);
    vec3 ghost = fetch(1u, p - ivec2(delay, 0)).rgb;
    vec3 high = c.rgb - 0.5 * (fetch(1u, p - ivec2(1, 0)).rgb + fetch(1u, p + ivec2(1, 0)).rgb);
    c.rgb += 0.45 * P.ghosting * ghost + 1.5 * P.ringing * high;
  }
  store(0u, p, c);
}

void run_convergence() {
  ivec2 p;
  if (!pixel_of(p)) return;
  vec4 c = fetch(0u, p);
  if (flag(STAGE_CONVERGENCE) && P.convergence_px > 0.0) {
    vec2 d = vec2(p) - centre();
    vec2 dir = length(d) > 1e-4 ? normalize(d) : vec2(0.0);
    c.r = bilinear(0u, vec2(p) + dir * P.convergence_px).r;
    c.b = bilinear(0u, vec2(p) - dir * P.convergence_px).b;
  }
  store(1u, p, c);
}

float beam_profile(float along) {
  if (P.scanline_intensity <= 0.0) return 1.0;
  float period = max(P.scanline_period, 2.0);
  float d = abs(fract(along / period) - 0.5) * 2.0;
  float bw = clamp(P.beam_width, 0.05, 1.0);
  return mix(1.0 - P.scanline_intensity, 1.0, exp(-d * d / (bw * bw)));
}

vec3 lane_colour(int lane) {
  vec3 primary = lane == 0 ? vec3(1.0, 0.0, 0.0) : lane == 1 ? vec3(0.0, 1.0, 0.0) : lane == 2 ? vec3(0.0, 0.0, 1.0)
                                                                                          : vec3(1.0 / 3.0);
  return mix(vec3(1.0), 3.0 * primary, 0.72);
}
float pill(float across, float along, float half_width, float flat_len, float falloff) {
  return (1.0 - smoothstep(half_width - 0.1, half_width, across)) * (1.0 - smoothstep(flat_len, flat_len + falloff, along));
}

// The phosphor's light weight per channel at a pixel, energy-normalised.
vec3 phosphor_mask(vec2 pos) {
  float pitch = max(P.mask_pitch_px, 1.0);
  vec2 uv = fract(pos / pitch);
  vec3 w;
  float energy;
  if (P.mask_type == 0u) {
    int lane = int(floor(3.0 * uv.x));
    w = lane_colour(lane) * (1.0 - smoothstep(0.30, 0.48, abs(fract(3.0 * uv.x) - 0.5)));
    energy = 1.2820513;
  } else if (P.mask_type == 1u || P.mask_type == 5u) {
    float row = floor(2.0 * uv.y);
    float u = fract(uv.x + (row > 0.5 ? 1.0 / 6.0 : 0.0));
    int lane = int(floor(3.0 * u));
    vec2 local = vec2(fract(3.0 * u) - 0.5, fract(2.0 * uv.y) - 0.5);
    if (P.mask_type == 1u) {
      w = lane_colour(lane) * (1.0 - smoothstep(0.82, 1.0, length(local / vec2(0.46, 0.42))));
      energy = 1.98569;
    } else {
      w = lane_colour(lane) * (1.0 - smoothstep(0.36, 0.48, abs(local.x))) * (1.0 - smoothstep(0.30, 0.47, abs(local.y)));
      energy = 1.546073;
    }
  } else if (P.mask_type == 2u) {
    int lane = int(floor(3.0 * uv.x));
    w = lane_colour(lane) * pill(abs(fract(3.0 * uv.x) - 0.5), abs(fract(2.0 * uv.y) - 0.5), 0.38, 0.18, 0.28);
    energy = 1.899975;
  } else if (P.mask_type == 3u || P.mask_type == 4u) {
    bool quad = P.mask_type == 4u;
    float lanes = quad ? 4.0 : 3.0;
    int lane = int(floor(lanes * uv.x));
    float lx = (fract(lanes * uv.x) - 0.5) * (quad ? 3.0 : 2.8);
    float ly = max(abs(uv.y - 0.5) - (quad ? 0.24 : 0.27), 0.0) * (quad ? 3.9 : 3.7);
    float emit = 1.0 - smoothstep(quad ? 0.76 : 0.78, 1.0, length(vec2(lx, ly)));
    w = (quad && lane == 3 ? vec3(1.0) : lane_colour(lane)) * emit;
    energy = quad ? 2.0395257 : 1.7246745;
  } else {
    vec2 cell = fract(pos / vec2(pitch, 1.8 * pitch));
    w = vec3(pill(abs(cell.x - 0.5), abs(cell.y - 0.5), 0.36, 0.18, 0.30));
    energy = 1.75;
  }
  float m = pow(clamp(P.mask_strength, 0.0, 1.0), 0.7);
  return (1.0 - m) + m * w * energy;
}

// The mask averaged over the pixel's square: sampled at one point, a triad of a few pixels or
// less lands on its lanes' edges irregularly and shows as dark or coloured columns. Six samples
// across give each of three lanes its share even when a whole triad fits in one pixel; the
// aperture grille is the same down a column, so it needs one row of them.
vec3 phosphor_mask_area(ivec2 p) {
  int rows = P.mask_type == 0u ? 1 : 4;
  vec3 sum = vec3(0.0);
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < 6; ++i) sum += phosphor_mask(vec2(p) + (vec2(i, j) + 0.5) / vec2(6.0, float(rows)));
  return sum / float(6 * rows);
}

vec4 panel(ivec2 p) {
  bool lcd = P.panel_type == 1u;
  float pitch = max(P.pixel_pitch_px, lcd ? 3.0 : 2.0);
  vec2 cell = floor(vec2(p) / pitch), local = fract(vec2(p) / pitch);
  vec4 c = bilinear(1u, (cell + 0.5) * pitch);
  if (!lcd) {
    vec2 d = abs(local - 0.5) * 2.0;
    float r = P.emitter_shape == 1u ? max(d.x, d.y) : length(d);
    float edge = 1.0 - P.cell_gap;
    c.rgb *= 1.0 - smoothstep(edge - 0.15, edge, r);
    return c;
  }
  vec4 previous = bilinear(1u, (cell + vec2(-0.5, 0.5)) * pitch);
  c.rgb = mix(c.rgb, previous.rgb, P.response_ghosting * 0.5);
  int lane = int(floor(3.0 * local.x));
  float across = abs(fract(3.0 * local.x) - 0.5) * 2.0, along = abs(local.y - 0.5) * 2.0;
  float edge = 1.0 - P.cell_gap;
  float lit = (1.0 - smoothstep(edge - 0.15, edge, across)) * (1.0 - smoothstep(edge - 0.1, edge + 0.05, along));
  vec3 stripe = vec3(lane == 0 ? 1.0 : 0.0, lane == 1 ? 1.0 : 0.0, lane == 2 ? 1.0 : 0.0) * 1.6 * lit;
  c.rgb = c.rgb * stripe + c.rgb * P.backlight_bleed * 0.5;
  return c;
}

void run_panel_mask() {
  ivec2 p;
  if (!pixel_of(p)) return;
  vec4 c = fetch(1u, p);
  if (!flag(STAGE_PANEL_MASK)) {
    store(0u, p, c);
    return;
  }
  vec2 pos = vec2(p);
  if (P.device == 3u) {
    c = panel(p);
  } else if (P.device == 4u) {
    c.rgb *= beam_profile(P.scanline_direction == 1u ? pos.x : pos.y);
  } else {
    vec3 mask = phosphor_mask_area(p);
    if (P.mask_moire_depth > 0.0001) {
      float axis = pos.x * cos(P.mask_moire_angle_rad) + pos.y * sin(P.mask_moire_angle_rad);
      mask *= mix(1.0, 1.0 + 0.72 * sin(2.0 * PI * axis / max(P.mask_moire_pitch_px, 1.0)), pow(P.mask_moire_depth, 0.7));
    }
    c.rgb *= mask * beam_profile(pos.y);
    if (P.chroma_moire_strength > 0.0001) {
      float hl = clamp(P.chroma_moire_highlights, 0.0, 1.0);
      float gate = smoothstep(max(hl - 0.2, 0.0), min(hl + 0.2, 1.0), luma(c.rgb) / 255.0) *
                   pow(P.chroma_moire_strength, 0.7);
      float axis = pos.x * cos(P.chroma_moire_angle_rad) + pos.y * sin(P.chroma_moire_angle_rad);
      float phi = 2.0 * PI * axis / max(P.chroma_moire_size_px, 1.0);
      vec3 bands = vec3(sin(phi), sin(phi + 2.0 * PI / 3.0), sin(phi + 4.0 * PI / 3.0));
      vec3 tinted = c.rgb * (1.0 + bands * 1.1 * sqrt(clamp(P.chroma_moire_saturation * 0.5, 0.0, 1.0)));
      c.rgb = mix(c.rgb, tinted, gate);
    }
  }
  store(0u, p, c);
}

void run_bloom_extract() {
  ivec2 p;
  if (!pixel_of(p)) return;
  vec4 c = fetch(0u, p);
  float l = luma(c.rgb) / 255.0, thr = clamp(P.bloom_threshold, 0.0, 1.0), knee = clamp(P.bloom_soft_knee, 0.0, 1.0);
  float weight;
  if (knee <= 0.0001) {
    weight = l > thr ? clamp((l - thr) / max(1.0 - thr, 0.0001), 0.0, 1.0) : 0.0;
  } else {
    float lo = max(thr - 0.75 * knee, 0.0), hi = min(thr + 0.25 * knee, 1.0);
    weight = smoothstep(lo, max(hi, lo + 0.0001), l) * sqrt(clamp((l - lo) / max(1.0 - lo, 0.0001), 0.0, 1.0));
  }
  vec3 colour = mix(vec3(luma(c.rgb)), c.rgb, P.bloom_saturation) * P.bloom_tint.rgb * weight;
  store(2u, p, vec4(colour, 0.0));
}

void bloom_blur(uint from, uint to, ivec2 axis) {
  ivec2 p;
  if (!pixel_of(p)) return;
  int radius = int(clamp(ceil(P.bloom_radius_px), 1.0, 32.0));
  float sigma = max(P.bloom_radius_px * 0.5, 0.5);
  vec4 sum = vec4(0.0);
  float weights = 0.0;
  for (int i = -radius; i <= radius; ++i) {
    float w = exp(-float(i * i) / (2.0 * sigma * sigma));
    sum += w * fetch(from, p + axis * i);
    weights += w;
  }
  store(to, p, sum / max(weights, 0.0001));
}

void run_composite_post() {
  ivec2 p;
  if (!pixel_of(p)) return;
  vec4 c = fetch(0u, p);
  bool crt = P.device == 0u;
  if (flag(STAGE_BLOOM)) {
    c.rgb += fetch(2u, p).rgb * P.bloom * (1.0 + 0.12 * sqrt(clamp(P.bloom_radius_px, 0.0, 32.0)));
    if (crt && P.persistence > 0.0) {
      int rows = max(int(floor(P.scanline_period)), 1);
      c.rgb += fetch(2u, p - ivec2(0, rows)).rgb * 0.6 * P.persistence;
    }
  }
  vec2 size = vec2(float(P.width), float(P.height));
  vec2 uv = (vec2(p) + 0.5) / size * 2.0 - 1.0;
  if (crt) {
    c.rgb += smoothstep(0.9, 0.0, distance(uv, vec2(-0.45, -0.55))) * P.glare * 48.0;
    float r = min(length(uv), 1.0);
    c.rgb *= 1.0 - P.vignette * r * r;
    float radius = clamp(P.corner_radius, 0.0, 0.5) * min(size.x, size.y) * 0.5;
    vec2 q = abs(vec2(p) + 0.5 - size * 0.5) - (size * 0.5 - radius);
    // Only the corners round off: the straight edges keep their pixels.
    if (q.x > 0.0 && q.y > 0.0) c *= 1.0 - smoothstep(-0.75, 0.75, length(q) - radius);
  }
  c.rgb += hash_noise(p.x, p.y, 97u) * 38.0 * P.signal_noise;
  store(1u, p, mix(unpack_in(index_of(p)), c, clamp(P.intensity, 0.0, 1.0)));
}

void pack_from(uint side) {
  ivec2 p;
  if (pixel_of(p)) out_pixels[index_of(p)] = pack_px(fetch(side, p));
}
