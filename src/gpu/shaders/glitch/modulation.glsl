// Frequency modulation: carrier lines whose phase a running sum of the picture's brightness
// pushes forward along sheared scan lines (or rays from a centre). The stamp entries mark where
// pixel carriers cross whole cycles; the render entries colour each pixel from the carrier.
#extension GL_GOOGLE_include_directive : require

layout(std430, set = 0, binding = 0) readonly buffer ModulationParams {
  uint width;
  uint height;
  uint major_x;
  uint forward;
  uint n_lines;
  uint mask_to_alpha;
  uint color_mode;
  uint color_source;
  uint carrier_shape;
  uint broadcast_mode;
  uint ray_count;
  uint _pad0;
  float slope;
  float line_off;
  float omega;
  float warp_strength;
  float line_density;
  float phase_off;
  float sharp;
  float bright;
  float luma_floor;
  float chroma_px;
  float color_phase;
  float color_scale;
  float color_contrast;
  float cos_t;
  float sin_t;
  float scanline_offset;
  float pixels_per_line;
  float pixel_size;
  float center_x;
  float center_y;
  vec4 bg;
  vec4 line_color;
} P;
layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 2) buffer OutPixels { uint out_pixels[]; };
layout(std430, set = 0, binding = 3) readonly buffer Palette { uint palette_lut[]; };
layout(std430, set = 0, binding = 4) buffer StampMask { uint stamp_mask[]; };

const float kTau = 6.28318530718;

// Invocations numbered across a grid folded into rows.
uint flat_id(uint group_width) {
  return (gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x) * group_width + gl_LocalInvocationID.x;
}

// Half away from zero, the same on every device (GLSL leaves round()'s halves open).
float round_away(float v) { return sign(v) * floor(abs(v) + 0.5); }

vec4 source_at(uint index) {
  uint p = in_pixels[index];
  return vec4(float(p & 0xFFu), float((p >> 8) & 0xFFu), float((p >> 16) & 0xFFu), float(p >> 24)) / 255.0;
}

float luma_of(vec4 c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }

// How far a pixel pushes the carrier's phase in one step.
float drive_of(vec4 c) {
  float lit = clamp((luma_of(c) - P.luma_floor) / max(1.0 - P.luma_floor, 0.0001), 0.0, 1.0) * c.a;
  float d = P.line_density >= 0.0 ? lit : (1.0 - lit) * c.a;
  return lit + d * abs(P.line_density) * 2.5;
}

float line_profile(float phase) { return clamp(pow((cos(phase) + 1.0) * 0.5, P.sharp) * P.bright, 0.0, 1.0); }

float line_coord(vec2 p) { return p.x * P.cos_t + p.y * P.sin_t + P.scanline_offset; }
float along_coord(vec2 p) { return -p.x * P.sin_t + p.y * P.cos_t; }

uint major_length() { return P.major_x != 0u ? P.width : P.height; }

// The pixel of a scan line at a step; false outside the image. The minor offset is the line's
// whole number plus the rounded shear, so neighbouring lines cover every pixel exactly once.
bool scan_pixel(uint line, uint step, out ivec2 pixel) {
  uint len = major_length();
  int major = int(P.forward != 0u ? step : len - 1u - step);
  int minor = int(line) - int(P.line_off) + int(round_away(P.slope * float(major)));
  pixel = P.major_x != 0u ? ivec2(major, minor) : ivec2(minor, major);
  return pixel.x >= 0 && pixel.y >= 0 && pixel.x < int(P.width) && pixel.y < int(P.height);
}

bool inside(ivec2 q) { return q.x >= 0 && q.y >= 0 && q.x < int(P.width) && q.y < int(P.height); }
uint index_of(ivec2 q) { return uint(q.y) * P.width + uint(q.x); }

// The pixel nearest a (line, along) position of the carrier axis.
ivec2 carrier_pixel(float line, float along) {
  float l = line - P.scanline_offset;
  return ivec2(int(round_away(l * P.cos_t - along * P.sin_t)), int(round_away(l * P.sin_t + along * P.cos_t)));
}

float stamp_at(ivec2 q) { return inside(q) ? float(stamp_mask[index_of(q)]) / 255.0 : 0.0; }

// The stamped masks of a linear pixel: red and blue read beside it along the carrier axis.
vec3 stamped_masks(ivec2 pixel) {
  if (P.chroma_px == 0.0 && P.cos_t == 1.0 && P.sin_t == 0.0) return vec3(stamp_at(pixel));
  vec2 p = vec2(pixel);
  float l = line_coord(p), a = along_coord(p);
  return vec3(stamp_at(carrier_pixel(l + P.chroma_px, a)), stamp_at(carrier_pixel(l, a)),
              stamp_at(carrier_pixel(l - P.chroma_px, a)));
}

// The ink of a palette coordinate: the flat line colour, or the palette's entry.
vec4 ink_of(float t0) {
  if (P.color_mode == 0u) return P.line_color;
  float t = fract((t0 - 0.5) * P.color_contrast + 0.5 + P.color_phase) * P.color_scale;
  uint e = palette_lut[uint(clamp(floor(fract(t) * 255.0 + 0.5), 0.0, 255.0))];
  return vec4(float(e & 0xFFu), float((e >> 8) & 0xFFu), float((e >> 16) & 0xFFu), float(e >> 24)) / 255.0;
}

float palette_coord(vec4 src, vec3 masks, float scan_pos, float phase) {
  if (P.color_source == 0u) return luma_of(src);
  if (P.color_source == 1u) return masks.g;
  if (P.color_source == 2u) return scan_pos;
  return phase / kTau;
}

uint pack_unit(vec4 c) {
  uvec4 b = uvec4(clamp(c, 0.0, 1.0) * 255.0 + 0.5);
  return b.r | (b.g << 8) | (b.b << 16) | (b.a << 24);
}

uint shade(vec4 src, vec3 masks, vec4 ink) {
  if (src.a == 0.0) return 0u;
  if (P.mask_to_alpha != 0u) {
    if (ink.a == 0.0) return 0u;
    float coverage = max(masks.r, max(masks.g, masks.b));
    if (coverage == 0.0) return 0u;
    return pack_unit(vec4(ink.rgb * masks / coverage, src.a * ink.a * coverage));
  }
  if (P.bg.a == 1.0 && ink.a == 1.0) return pack_unit(vec4(mix(P.bg.rgb, ink.rgb, masks), src.a));
  vec3 c = mix(vec3(P.bg.a), vec3(ink.a), masks);
  float coverage = max(c.r, max(c.g, c.b));
  if (coverage == 0.0) return 0u;
  vec3 rgb = (P.bg.rgb * P.bg.a * (1.0 - masks) + ink.rgb * ink.a * masks) / coverage;
  return pack_unit(vec4(rgb, src.a * coverage));
}

int stamp_size() { return int(clamp(round_away(P.pixel_size), 1.0, 128.0)); }

// A pixel stamp centred on a (line, along) position: only over an opaque-enough source pixel.
void stamp_square(float line, float along) {
  ivec2 c = carrier_pixel(line, along);
  if (!inside(c) || (in_pixels[index_of(c)] >> 24) == 0u) return;
  int size = stamp_size(), lo = -(size / 2);
  for (int dy = lo; dy < lo + size; ++dy)
    for (int dx = lo; dx < lo + size; ++dx) {
      ivec2 q = c + ivec2(dx, dy);
      if (inside(q)) atomicExchange(stamp_mask[index_of(q)], 255u);
    }
}

// Walks one scan line accumulating the phase and stamps its pixel carriers; `slot_step` is the
// spacing of the stamp slots along the line.
void stamp_scan_line(uint line, float slot_step) {
  float ga = min(1.25, max(0.5, 0.35 * slot_step));
  float dl = kTau / max(abs(P.omega), 0.0001);
  float gl = min(1.25, max(0.5, 0.35 * min(P.pixel_size, dl)));
  float acc = 0.0, prev_cycle = 0.0, prev_line = 0.0, prev_along = 0.0;
  bool first = true;
  uint len = major_length();
  for (uint step = 0u; step < len; ++step) {
    ivec2 pixel;
    if (!scan_pixel(line, step, pixel)) continue;
    vec2 p = vec2(pixel);
    acc += drive_of(source_at(index_of(pixel))) * P.warp_strength * P.omega;
    float l = line_coord(p), a = along_coord(p);
    float phase = P.omega * l + P.phase_off + acc;
    float cycle = phase / kTau;
    float residual = (cycle - round_away(cycle)) * dl;
    if (P.carrier_shape == 2u) {
      float slot = round_away(a / slot_step) * slot_step;
      if (abs(a - slot) <= ga) stamp_square(l - residual, slot);
    } else if (first || abs(cycle - prev_cycle) < 0.00001) {
      float slot = round_away(a / slot_step) * slot_step;
      if (abs(residual) <= gl && abs(a - slot) <= ga) stamp_square(l - residual, slot);
    } else {
      float slot = round_away((prev_along + a) * 0.5 / slot_step) * slot_step;
      if (slot >= min(prev_along, a) - ga && slot <= max(prev_along, a) + ga) {
        float lo = min(prev_cycle, cycle), hi = max(prev_cycle, cycle);
        float k_end = min(floor(hi), floor(lo + 1.0) + 7.0);
        for (float k = floor(lo + 1.0); k <= k_end; k += 1.0) {
          float t = (k - prev_cycle) / (cycle - prev_cycle);
          stamp_square(mix(prev_line, l, t), slot);
        }
      }
    }
    first = false;
    prev_cycle = cycle;
    prev_line = l;
    prev_along = a;
  }
}

vec2 radial_centre() { return vec2(P.center_x * float(P.width - 1u), P.center_y * float(P.height - 1u)); }

float max_radius() {
  vec2 c = radial_centre(), far = vec2(float(P.width - 1u), float(P.height - 1u));
  float r = max(max(length(c), length(vec2(far.x, 0.0) - c)), max(length(vec2(0.0, far.y) - c), length(far - c)));
  return r + 1.0;
}
