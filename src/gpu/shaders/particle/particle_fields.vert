#version 450
// One particle per instance of the modes whose grains follow a field rather than a trajectory:
// cymatic sand (a settled and a loose grain per cell, on the nodal lines of a standing wave),
// magnetic filings (needles along a two-pole field) and stipple fields (dots gated by a scalar
// pattern), and the Faraday liquid's surface. Grid cells run past the image by the padding so grains pulled inwards still arrive.
// Shading is the standard fragment stage's: the grain facet, the soft disc and the streak.
#extension GL_GOOGLE_include_directive : require
#include "particle_raster.glsl"
layout(std430, set = 0, binding = 2) readonly buffer Palette { uint palette[]; };

layout(location = 0) out vec2 v_local;
layout(location = 1) out vec2 v_extent;
layout(location = 2) out vec3 v_tint;
layout(location = 3) out float v_alpha;
layout(location = 4) out float v_radius;
layout(location = 5) out float v_rnd;
layout(location = 6) out float v_age;
layout(location = 7) out float v_focus;
layout(location = 8) flat out uvec3 v_kind;  // mode, pattern, shape
layout(location = 9) out vec3 v_source;      // 0..1

const vec2 CORNERS[6] = vec2[](vec2(-1, -1), vec2(1, -1), vec2(-1, 1), vec2(-1, 1), vec2(1, -1), vec2(1, 1));

uint cell_hash(ivec2 c, uint s) {
  uint h = uint(c.x) * 0x27D4EB2Du + uint(c.y) * 0x9E3779B9u + s * 0x85EBCA6Bu;
  h ^= h >> 15;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  return h ^ (h >> 16);
}
float h01(ivec2 c, uint salt) { return float(cell_hash(c, P.seed + salt) & 0xFFFFFFu) / 16777215.0; }

vec2 unit_or(vec2 v, vec2 fallback) {
  float l = length(v);
  return l > 1e-6 ? v / l : fallback;
}
vec2 perp(vec2 v) { return vec2(-v.y, v.x); }

float min_side() { return max(float(min(P.width, P.height)), 1.0); }

float value_noise(vec2 p, uint salt) {
  ivec2 i = ivec2(floor(p));
  vec2 f = fract(p), w = f * f * (3.0 - 2.0 * f);
  return mix(mix(h01(i, salt), h01(i + ivec2(1, 0), salt), w.x), mix(h01(i + ivec2(0, 1), salt), h01(i + ivec2(1, 1), salt), w.x),
             w.y);
}

// ---- the cymatic plate: a standing value s at rel (centred, over the min side) -------------

struct Terms {
  float f, pf, axial, cross_, offset;
};
Terms terms(float t) {
  Terms k;
  k.f = max(P.frequency, 0.25);
  k.pf = TAU * k.f;
  float span = mix(0.12, 0.68, P.drive);
  k.axial = span * (sin(t) + 0.34 * cos(t));
  k.cross_ = span * (0.42 * cos(t) - 0.18 * sin(t));
  k.offset = span * (0.32 * cos(t) + 0.18 * sin(t));
  return k;
}

vec3 modal_weights(float t) {
  float i = 3.0 * fract(t / TAU), p = fract(i);
  return i < 1.0 ? vec3(1.0 - p, p, 0.0) : i < 2.0 ? vec3(0.0, 1.0 - p, p) : vec3(p, 0.0, 1.0 - p);
}

float plate_chladni(vec2 r, Terms k, float n, float g, float b) {
  float plate = sin(r.x * k.pf * g + 0.55 * k.axial + b) * sin(r.y * k.pf * g - 0.55 * k.cross_ - 0.72 * b);
  vec2 q = r + 0.5;
  float oa = max(1.0, floor(0.55 * k.f + 1.0 + n)), ob = max(oa + 1.0, floor(0.9 * k.f + 2.0 + 1.31 * n));
  float chladni = cos(oa * PI * q.x + 0.24 * k.axial + 0.35 * b) * cos(ob * PI * q.y - 0.18 * k.axial + 0.18 * b) -
                  cos(ob * PI * q.x - 0.18 * k.cross_ - 0.21 * b) * cos(oa * PI * q.y + 0.24 * k.cross_ - 0.27 * b);
  return mix(plate, chladni, 0.62);
}
float radial(vec2 r, Terms k, float g, float b) { return sin(length(r) * k.pf * g + k.offset + b); }
float diagonal(vec2 r, Terms k, float g, float kk, float b) {
  float u = (r.x + kk * r.y) / sqrt(2.0), v = (kk * r.x - r.y) / sqrt(2.0), F = k.pf * g;
  return sin(u * F + 0.52 * k.axial + b) * sin(v * F - 0.52 * k.cross_ - 0.64 * b);
}
float woven_diamond(vec2 r, Terms k, float g, float kk, float j, float b, float c) {
  float u = (r.x + kk * r.y) / sqrt(2.0), v = (kk * r.x - r.y) / sqrt(2.0), F = k.pf * g;
  float diamond = sin(u * F + 0.4 * k.axial + b) * sin(v * F - 0.38 * k.cross_ - 0.58 * b);
  float woven = sin((u + r.x * r.y * c) * F + 0.44 * b) * sin((v - r.x * r.y * c) * F - 0.39 * b);
  vec2 q = r + 0.5;
  float oa = max(2.0, floor(0.48 * k.f + 2.0 + j)), ob = max(oa + 1.0, floor(0.78 * k.f + 3.0 + 1.17 * j));
  float plate = cos(oa * PI * q.x + 0.16 * b) * cos(ob * PI * q.y + 0.18 * b) -
                cos(ob * PI * q.x - 0.2 * b) * cos(oa * PI * q.y - 0.13 * b);
  return mix(mix(diamond, woven, 0.46), plate, 0.32);
}
float square_lattice(vec2 r, Terms k, float a, float g, float b) {
  vec2 axis = vec2(cos(a), sin(a));
  float F = k.pf * g;
  return sin(dot(r, axis) * F + 0.28 * k.axial + b) * sin(dot(r, perp(axis)) * F - 0.28 * k.cross_ - 0.62 * b);
}
float superlattice(vec2 r, Terms k, float a, float g1, float g2, float b, float q) {
  return mix(square_lattice(r, k, a, g1, b), square_lattice(r, k, a + PI / 8.0, g2, -0.76 * b), q);
}
float bessel(vec2 r, Terms k, float n, float g, float b) {
  float R = length(r) * k.pf * g + 0.72 * k.offset + b, A = n * atan(r.y, r.x) + 0.34 * k.axial - 0.27 * b;
  return cos(R) * cos(A) / sqrt(1.0 + 0.42 * length(r) * k.pf * g);
}
float rectangular(vec2 r, Terms k, float xa, float ya, float xb, float yb, float b, float q) {
  float X = r.x + 0.5, Y = q * r.y + 0.5;
  return cos(xa * PI * X + 0.18 * k.axial + 0.15 * b) * cos(ya * PI * Y - 0.14 * k.cross_ - 0.11 * b) -
         cos(xb * PI * X - 0.16 * k.cross_ - 0.19 * b) * cos(yb * PI * Y + 0.12 * k.axial + 0.13 * b);
}
float plane_interference(vec2 r, Terms k, float a, float g, float b) {
  vec2 a1 = vec2(cos(a), sin(a)), a2 = vec2(cos(a + TAU / 3.0), sin(a + TAU / 3.0)),
       a3 = vec2(cos(a - TAU / 3.0), sin(a - TAU / 3.0));
  float F = k.pf * g;
  return (sin(dot(r, a1) * F + 0.3 * k.axial + b) + sin(1.047 * dot(r, a2) * F - 0.34 * k.cross_ - 0.58 * b) +
          0.82 * sin(0.934 * dot(r, a3) * F + 0.38 * k.offset + 0.31 * b)) /
         2.82;
}
float moire(vec2 r, Terms k, float a, float g1, float g2, float b) {
  return plane_interference(r, k, a, g1, b) - 0.86 * plane_interference(r, k, a + PI / 12.0, g2, -0.71 * b);
}
float star(vec2 r, Terms k, float n, float g, float ab, float rb) {
  float order = max(4.0, floor(0.75 * k.f + 3.0 + n));
  return sin(length(r) * k.pf * g + k.offset + rb) * cos(order * atan(r.y, r.x) + 0.42 * k.axial + ab);
}
float buzz(vec2 r, Terms k, float g, float h, float b, float q) {
  float grid = sin(r.x * k.pf * g + 0.95 * k.axial + b) * sin(r.y * k.pf * (g + 0.41) - 0.84 * k.cross_ - 0.67 * b);
  float ring = sin(length(r) * k.pf * h + 1.2 * k.offset + 0.43 * b);
  return mix(grid, ring, q);
}

float blend3(vec3 w, float a, float b, float c) { return w.x * a + w.y * b + w.z * c; }

// The standing value of the chosen pattern, and its vibration.
vec2 standing(vec2 r, float t) {
  Terms k = terms(t);
  vec3 w = modal_weights(t);
  float wm = clamp(P.wave_mix, 0.0, 1.0);
  float common_v = mix(0.82, 1.2, 0.5 * sin(t) + 0.5);
  float s;
  float v = common_v;
  uint pattern = P.cymatic_pattern;
  if (pattern == 1u) {
    s = mix(radial(r, k, dot(w, vec3(1.05, 1.55, 2.08)), dot(w, vec3(0.0, 0.16, -0.21) * PI)),
            plate_chladni(r, k, 0.0, 0.95, 0.0), 0.22 * wm);
    v = mix(common_v, mix(0.62, 1.36, 0.5 * sin(2.0 * t) + 0.5), 0.48);
  } else if (pattern == 2u) {
    s = mix(blend3(w, star(r, k, 0.0, 1.05, 0.0, 0.0), star(r, k, 2.0, 1.32, 0.23 * PI, 0.18 * PI),
                   star(r, k, -1.0, 0.82, -0.17 * PI, -0.29 * PI)),
            radial(r, k, dot(w, vec3(0.94, 1.48, 1.88)), dot(w, vec3(0.0, 0.28, -0.22) * PI)), 0.32 * wm);
  } else if (pattern == 3u) {
    s = mix(blend3(w, woven_diamond(r, k, 0.96, 1.0, 0.0, 0.0, 0.28), woven_diamond(r, k, 1.18, 0.78, 1.0, 0.2 * PI, 0.44),
                   woven_diamond(r, k, 0.82, 1.24, 2.0, -0.22 * PI, -0.36)),
            plate_chladni(r, k, 0.0, 1.0, 0.0), 0.34 * wm);
  } else if (pattern == 4u) {
    s = mix(mix(plate_chladni(r, k, 0.0, 1.0, 0.0),
                buzz(r, k, dot(w, vec3(1.62, 2.05, 1.38)), dot(w, vec3(2.15, 3.05, 2.62)),
                     dot(w, vec3(0.0, 0.21, -0.27) * PI), dot(w, vec3(0.32, 0.44, 0.5))),
                0.7),
            radial(r, k, dot(w, vec3(1.5, 2.15, 2.7)), dot(w, vec3(0.0, 0.2, -0.16) * PI)), 0.45 * wm);
    v = mix(0.72, 1.45, 0.5 * sin(8.0 * t) + 0.5);
  } else if (pattern == 5u) {
    s = mix(mix(blend3(w, superlattice(r, k, 0.0, 0.92, 1.12, 0.0, 0.42),
                       superlattice(r, k, PI / 16.0, 1.08, 1.32, 0.18 * PI, 0.48),
                       superlattice(r, k, -PI / 16.0, 0.78, 1.48, -0.24 * PI, 0.54)),
                plate_chladni(r, k, 1.0, 0.9, 0.12 * PI), 0.22 * wm),
            radial(r, k, dot(w, vec3(0.82, 1.18, 1.56)), dot(w, vec3(0.0, 0.18, -0.23) * PI)), 0.18 * wm);
  } else if (pattern == 6u) {
    float a = max(1.0, floor(0.36 * k.f + 1.0)), b = max(2.0, floor(0.48 * k.f + 2.0)), c = max(3.0, floor(0.62 * k.f + 3.0));
    s = mix(mix(blend3(w, bessel(r, k, a, 0.92, 0.0), bessel(r, k, b, 1.24, 0.19 * PI), bessel(r, k, c, 1.58, -0.23 * PI)),
                radial(r, k, dot(w, vec3(1.02, 1.42, 1.86)), dot(w, vec3(0.0, 0.14, -0.2) * PI)), 0.36 * wm),
            plate_chladni(r, k, 0.0, 0.82, 0.08 * PI), 0.14 * wm);
  } else if (pattern == 7u) {
    float a = max(2.0, floor(0.38 * k.f + 2.0)), b = max(a + 1.0, floor(0.68 * k.f + 4.0));
    float c = max(2.0, floor(0.52 * k.f + 3.0)), d = max(c + 1.0, floor(0.84 * k.f + 5.0));
    s = mix(mix(blend3(w, rectangular(r, k, a, b, b, a, 0.0, 0.72), rectangular(r, k, c, d, a, b, 0.21 * PI, 0.86),
                       rectangular(r, k, b, c, d, a, -0.18 * PI, 0.64)),
                plate_chladni(r, k, 1.0, 0.96, 0.0), 0.28 * wm),
            diagonal(r, k, 0.82, 1.12, 0.12 * PI), 0.12 * wm);
  } else if (pattern == 8u) {
    s = mix(mix(blend3(w, moire(r, k, 0.0, 0.78, 0.83, 0.0), moire(r, k, 0.12 * PI, 0.94, 1.02, 0.16 * PI),
                       moire(r, k, -0.09 * PI, 1.16, 1.28, -0.22 * PI)),
                radial(r, k, dot(w, vec3(0.78, 1.12, 1.5)), dot(w, vec3(0.0, 0.24, -0.2) * PI)), 0.24 * wm),
            plate_chladni(r, k, 0.0, 0.72, 0.2 * PI), 0.16 * wm);
  } else {
    s = mix(blend3(w, plate_chladni(r, k, 0.0, 1.0, 0.0), plate_chladni(r, k, 1.0, 1.18, 0.31 * PI),
                   plate_chladni(r, k, 2.0, 0.86, -0.24 * PI)),
            radial(r, k, dot(w, vec3(1.18, 1.62, 0.92)), dot(w, vec3(0.0, 0.2, -0.32) * PI)), 0.72 * wm);
  }
  return vec2(s, v);
}

// (node, energy, gradient of energy) at a pixel position; the gradient by central differences.
vec4 plate_field(vec2 pos, float t) {
  const float m = min_side(), e = 0.0015;
  vec2 r = (pos - vec2(P.center_x, P.center_y)) / m;
  vec2 sv = standing(r, t);
  float energy = clamp(abs(sv.x) * sv.y, 0.0, 1.0);
  float node = 1.0 - smoothstep(0.0, mix(0.5, 0.045, clamp(P.node_sharpness, 0.0, 1.0)), energy);
  vec2 g = vec2(abs(standing(r + vec2(e, 0.0), t).x) - abs(standing(r - vec2(e, 0.0), t).x),
                abs(standing(r + vec2(0.0, e), t).x) - abs(standing(r - vec2(0.0, e), t).x)) *
           sv.y / (2.0 * e);
  return vec4(node, energy, g);
}

// ---- magnetic filings ---------------------------------------------------------------------

// (direction, strength, line) of the two-pole field at a position.
vec4 magnetic(vec2 pos, float t, vec2 axis) {
  const float m = min_side();
  vec2 c = vec2(P.center_x, P.center_y), side = perp(axis);
  float sep = m * mix(0.06, 0.32, P.spread);
  vec2 ra = pos - (c - axis * sep), rb = pos - (c + axis * sep);
  float floor_ = 0.00035 * m * m;
  vec2 field = ra / max(dot(ra, ra), floor_) - rb / max(dot(rb, rb), floor_) + axis * (0.0008 + 0.0018 * P.coherence) +
               side * sin(0.006 * (pos.x + pos.y) + t) * 0.0012 * P.turbulence;
  vec2 dir = unit_or(field, axis);
  float strength = clamp(length(field) * m * mix(18.0, 74.0, P.coherence), 0.0, 1.0);
  float potential = log(length(ra) + 1.0) - log(length(rb) + 1.0);
  float phase = potential * mix(4.5, 18.0, P.coherence) + sin(t) * mix(0.08, 0.46, P.speed);
  float line = pow(clamp(1.0 - abs(sin(phase)), 0.0, 1.0), mix(3.4, 0.72, P.turbulence));
  return vec4(dir, strength, line);
}

// ---- stipple fields -----------------------------------------------------------------------

vec2 stipple_centre() {
  bool own = P.field_source == 1u || P.stipple_pattern == 3u || P.stipple_pattern == 5u;
  return own ? vec2(P.width, P.height) * 0.5 : vec2(P.center_x, P.center_y);
}

float stipple_scalar(vec2 pos, float t) {
  const float m = min_side();
  vec2 c = stipple_centre(), uv = pos / vec2(max(P.width, 1u), max(P.height, 1u)), p = (pos - c) / m;
  float r = length(pos - c) / m, theta = atan(p.y, p.x), f = max(P.frequency, 0.25);
  uint pattern = P.stipple_pattern;
  if (pattern == 1u) {
    float o = mix(5.0, 13.0, P.coherence);
    float petals = mix(cos(theta * floor(o) + t), cos(theta * (floor(o) + 1.0) + t), fract(o)) * smoothstep(0.0, 0.025, r);
    return sin(1.45 * TAU * r * f - t) + 0.72 * petals + 0.32 * sin((2.2 * p.x - 1.8 * p.y) * f + 2.0 * t);
  }
  if (pattern == 2u) {
    float bend = sin(3.2 * TAU * uv.y + t) * mix(0.025, 0.11, P.turbulence);
    return sin((uv.x + bend) * f * TAU) + 0.34 * sin(22.0 * uv.x + 4.0 * uv.y - t) + 0.18 * cos(18.0 * uv.y + t);
  }
  if (pattern == 3u) {
    return 0.72 * sin((1.6 * uv.x + 0.42 * uv.y) * f * TAU + 1.2 * sin(9.0 * uv.y + t)) +
           0.64 * cos(5.0 * theta + 9.0 * r * f - t) * smoothstep(0.0, 0.025, r) + 0.24 * sin(24.0 * (uv.x - 0.7 * uv.y) + 2.0 * t);
  }
  if (pattern == 4u) {
    return sin((1.4 * uv.x + 0.2 * uv.y) * f * TAU + t) + sin((0.3 * uv.x - 1.3 * uv.y) * f * TAU - t) +
           0.5 * sin(r * f * TAU * 1.7 + 2.0 * t);
  }
  vec2 q = 0.72 * f * p + 0.35 * vec2(cos(t), sin(t));
  float broad = value_noise(q, 283u), middle = value_noise(2.05 * q + 0.6 * broad, 293u);
  float fine = value_noise(4.1 * q + 0.4 * middle, 307u);
  return (0.62 * broad + 0.27 * middle + 0.11 * fine - 0.5) * 4.2;
}

float stipple_gate_of(float s) {
  float sharp = mix(0.22, 0.075, P.coherence), f = max(P.frequency, 0.25);
  if (P.stipple_pattern == 0u || P.stipple_pattern > 4u)
    return 1.0 - smoothstep(0.02, sharp, abs(sin(s * PI * mix(1.8, 4.8, clamp(f / 12.0, 0.0, 1.0)))));
  if (P.stipple_pattern == 2u) return 1.0 - smoothstep(0.035, mix(0.18, 0.08, P.coherence), abs(sin(0.82 * s * PI)));
  return clamp(max(0.72 * smoothstep(-0.35, 0.85, s), (1.0 - smoothstep(0.03, sharp, abs(sin(1.18 * s * PI)))) *
                                                          mix(0.35, 0.95, P.drive)),
               0.0, 1.0);
}

float luma_at(vec2 pos) { return dot(sample_source(pos).rgb, vec3(0.2126, 0.7152, 0.0722)) / 255.0; }

// (gate, value, gradient) of the stipple field at a position, procedural, from the source or both.
vec4 stipple_components(vec2 pos, float t) {
  const float step_ = max(1.0, 0.0025 * min_side());
  float s = stipple_scalar(pos, t);
  float gate = stipple_gate_of(s);
  vec2 grad = vec2(stipple_scalar(pos + vec2(step_, 0.0), t) - stipple_scalar(pos - vec2(step_, 0.0), t),
                   stipple_scalar(pos + vec2(0.0, step_), t) - stipple_scalar(pos - vec2(0.0, step_), t)) /
              (2.0 * step_);
  vec4 procedural = vec4(gate, clamp(0.42 * abs(s) + 0.58 * gate, 0.0, 1.0), grad);
  if (P.field_source == 0u) return procedural;
  float l = luma_at(pos);
  vec2 lg = vec2(luma_at(pos + vec2(step_, 0.0)) - luma_at(pos - vec2(step_, 0.0)),
                 luma_at(pos + vec2(0.0, step_)) - luma_at(pos - vec2(0.0, step_))) /
            (2.0 * step_);
  float edge = clamp(3.2 * length(lg) * min_side() * 0.01, 0.0, 1.0);
  float contour = 1.0 - smoothstep(0.04, mix(0.18, 0.07, P.coherence), abs(fract(l * max(P.frequency, 0.25) + t / TAU) - 0.5));
  vec4 source = vec4(clamp(max(edge, 0.76 * contour) * smoothstep(0.015, 0.18, l + edge), 0.0, 1.0),
                     clamp(max(edge, l), 0.0, 1.0), lg);
  if (P.field_source == 1u) return source;
  return vec4(clamp(max(0.76 * procedural.x, source.x), 0.0, 1.0), clamp(mix(procedural.y, source.y, 0.45), 0.0, 1.0),
              mix(procedural.zw, source.zw, 0.52));
}

vec2 vortex(vec2 pos, float t, uint k, vec2 centre) {
  const float m = min_side();
  ivec2 id = ivec2(int(k), 0);
  vec2 c = centre + (vec2(h01(id, 241u), h01(id, 251u)) - 0.5) * m * 0.95;
  float scale = m * mix(0.14, 0.42, h01(id, 257u)), hand = h01(id, 263u) > 0.5 ? 1.0 : -1.0;
  vec2 rel = pos - c;
  float a = t * hand;
  vec2 turned = vec2(rel.x * cos(a) - rel.y * sin(a), rel.x * sin(a) + rel.y * cos(a));
  return (turned - rel) * exp(-dot(rel, rel) / (scale * scale));
}

vec2 stipple_position(vec2 base, float t, vec2 axis) {
  const float m = min_side();
  vec4 comp = stipple_components(base, t);
  vec2 g = comp.zw / sqrt(dot(comp.zw, comp.zw) + 0.000025);
  vec2 force = mix(g, perp(g), P.wave_mix);
  vec2 centre = stipple_centre(), q = base / m;
  vec2 eddies = vortex(base, t, 0u, centre) + 0.7 * vortex(base, t, 1u, centre) + 0.28 * vortex(base, 2.0 * t, 2u, centre);
  vec2 stream = axis * sin(t + 1.7 * q.y) + perp(axis) * (cos(t + 1.3 * q.x) - 1.0) * 0.38;
  vec2 offset = eddies * mix(0.04, 0.95, P.speed) * mix(0.4, 1.0, P.coherence) + stream * m * mix(0.002, 0.052, P.speed) +
                force * sin(t) * m * mix(0.002, 0.032, P.drive) * mix(0.3, 1.0, P.turbulence);
  float len = length(offset), cap = 0.27 * m;
  if (len > cap) offset *= cap / len;
  return base + offset * (1.0 - clamp(P.reassembly, 0.0, 1.0));
}

// ---- the instance -------------------------------------------------------------------------

void emit_inactive() {
  gl_Position = vec4(-2.0, -2.0, 0.0, 1.0);
  v_alpha = 0.0;
  v_local = vec2(0.0);
  v_extent = vec2(0.0);
  v_tint = vec3(0.0);
  v_radius = 0.0;
  v_rnd = 0.0;
  v_age = 0.0;
  v_focus = 0.0;
  v_kind = uvec3(0u);
  v_source = vec3(0.0);
}

vec3 unpack_word(uint p) { return vec3(float(p & 0xFFu), float((p >> 8) & 0xFFu), float((p >> 16) & 0xFFu)) / 255.0; }

vec2 capped(vec2 offset, float limit) {
  float len = length(offset);
  return len > limit ? offset * (limit / len) : offset;
}

// Faraday liquid: one quad over the whole layer, its local coordinate the pixel position.
void emit_surface() {
  const vec2 corner = CORNERS[gl_VertexIndex % 6];
  emit_inactive();
  gl_Position = vec4(corner, 0.0, 1.0);
  v_local = (corner * 0.5 + 0.5) * vec2(P.width, P.height);
  v_alpha = 1.0;
  v_kind = uvec3(11u, 0u, 0u);
}

void main() {
  const uint mode = P.mode;
  if (mode == 11u) {
    emit_surface();
    return;
  }
  const bool cymatic = mode == 6u, filings = mode == 10u;
  const bool stipple = !cymatic && !filings;  // stipple fields, and any mode without its own placement
  const uint lanes = cymatic ? 2u : 1u;
  const uint lane = uint(gl_InstanceIndex) % lanes, index = uint(gl_InstanceIndex) / lanes;
  const uint gw = max(P.raster_grid_width, 1u);
  if (index / gw >= P.raster_grid_height) {
    emit_inactive();
    return;
  }
  const ivec2 cell = ivec2(int(index % gw), int(index / gw)) - int(P.raster_grid_padding);
  const float m = min_side(), d = clamp(P.density, 0.0, 1.0), size = P.particle_size;
  const uint q = min(P.quality, 3u);
  float t;
  if (cymatic) {
    float i = 3.0 * fract(P.phase);
    t = (floor(i) + smoothstep(0.0, 1.0, fract(i))) * TAU / 3.0;
  } else {
    t = fract(P.phase) * TAU;
  }
  const vec4 qf6 = vec4(1.38, 1.15, 0.95, 0.82), qf10 = vec4(1.18, 1.0, 0.86, 0.72), qf12 = vec4(1.2, 1.0, 0.9, 0.82);
  float pitch = cymatic ? max(2.0, size * mix(5.7, 2.35, d) * qf6[q])
                : filings ? max(1.8, size * mix(5.2, 1.85, d) * qf10[q])
                          : max(2.0, size * mix(6.4, 2.45, d) * qf12[q]);
  const float r0 = h01(cell, 11u), r1 = h01(cell, 23u), r2 = h01(cell, 37u);
  const vec2 source_pos = (vec2(cell) + 0.5) * pitch;
  const vec2 base = source_pos + (vec2(r0, r1) - 0.5) * pitch * mix(0.35, 1.15, P.spread);
  const float admission = h01(cell, 71u), rnd = h01(cell, 173u);
  float gate = clamp(1.08 * d + 0.08, 0.0, 1.0);
  float radius = max(0.4, size * (0.65 + h01(cell, 83u) * mix(0.25, 1.15, P.spread)));
  const float ang = radians(P.angle);
  const vec2 axis = vec2(cos(ang), sin(ang));
  vec2 dir = axis;
  vec2 centre = base;
  float field_value = 0.0, node_value = 0.0, alpha = 1.0, gs = 1.0;
  // The longest offset a grain may take and still lie inside the cells drawn around it; a
  // filing's reaches past its longest needle.
  float envelope = cymatic ? float(q + 1u) : float(3u + q);
  if (filings) {
    float r_max = max(0.4, size * (0.65 + mix(0.25, 1.15, P.spread)));
    float outer = max(r_max * mix(3.0, 9.0, P.speed) * (1.0 + 0.28 * P.glow),
                      r_max * mix(3.2, 9.8, P.coherence) * (1.0 + 0.36 * P.glow));
    envelope = min(9.0, max(float(4u + q), ceil(outer / pitch) + 4.0));
  }
  const float margin = cymatic ? 0.75 : filings ? 2.25 + 0.35 * P.coherence : 1.4;
  const float cap = pitch * max(0.35, envelope - margin);

  if (stipple) {
    vec4 at = stipple_components(base, t);
    gs = smoothstep(0.02, 0.82, at.x);
    float population = value_noise(base / m * 7.5, 277u);
    gate = clamp(gate * mix(0.62, 1.22, population) * mix(0.18, 1.36, gs), 0.0, 1.0);
  }
  alpha = smoothstep(admission - 0.035, admission + 0.035, gate);
  if (stipple) alpha *= smoothstep(0.0, 0.04, gs);
  if (alpha <= 0.0001 || (lane == 1u && P.loose_grains <= 0.0001)) {
    emit_inactive();
    return;
  }

  if (cymatic) {
    vec4 c = plate_field(base, t);
    float n = c.x, e = c.y;
    vec2 G = c.zw;
    vec2 pull = -G * e / (dot(G, G) + 0.25) * m * P.settling * mix(0.15, 1.0, P.drive);
    float mobility = mix(1.0, 0.15, n * P.settling);
    float a = t + r2 * TAU;
    vec2 tremor = vec2(sin(a + r0 * TAU), cos(2.0 * t + (r1 + r2) * TAU)) * P.turbulence * pitch * mix(0.2, 1.15, P.drive);
    const vec3 gains[9] = vec3[](vec3(0.14, 0.16, 1), vec3(1.18, 0.42, 2), vec3(0.52, 0.38, 1), vec3(0.28, 0.32, 1),
                                 vec3(0.58, 1.65, 3), vec3(0.38, 0.34, 2), vec3(0.92, 0.36, 2), vec3(0.3, 0.28, 1),
                                 vec3(0.72, 0.52, 2));
    vec3 gain = gains[P.cymatic_pattern <= 8u ? P.cymatic_pattern : 0u];
    vec2 rel = base - vec2(P.center_x, P.center_y);
    float rr = length(rel) / m;
    vec2 outward = unit_or(rel, vec2(0.0)) *
                   sin(rr * max(P.frequency, 0.25) * TAU * mix(1.0, 2.4, P.drive) - gain.z * t) * pitch * P.drive * gain.x;
    vec2 buzz_ = vec2(sin(2.0 * t + r0 * TAU + 0.035 * rel.x), cos(3.0 * t + r1 * TAU + 0.041 * rel.y)) * P.turbulence *
                 pitch * mix(0.35, 2.6, P.drive) * gain.y;
    vec2 settled = base + capped(pull + (tremor + outward + buzz_) * mobility, cap);
    centre = settled;
    field_value = e;
    node_value = n;
    if (lane == 1u) {
      float L = clamp(P.loose_grains, 0.0, 1.0);
      float probability = L * mix(0.035, 0.19, d) * mix(0.95, 1.55, P.drive) *
                          mix(0.7, 1.85, 0.5 * sin(2.0 * t + h01(cell, 163u) * TAU) + 0.5);
      float roll = h01(cell, 151u);
      alpha *= smoothstep(roll - 0.025, roll + 0.025, probability);
      vec2 radial_dir = unit_or(rel, vec2(0.0)), tangent = perp(radial_dir);
      float radius_phase = rr * max(P.frequency, 0.25) * TAU;
      float pressure = smoothstep(0.12, 1.0, e), release = mix(1.0, 0.42, clamp(n, 0.0, 1.0));
      float l0 = h01(cell, 101u), l1 = h01(cell, 113u), l2 = h01(cell, 127u), l3 = h01(cell, 139u);
      float skip = sin(2.0 * t + l0 * TAU + radius_phase);
      vec2 airborne = (radial_dir * 0.58 * skip + tangent * 0.34 * cos(2.0 * t + l2 * TAU) +
                       vec2(cos(l3 * TAU), sin(l3 * TAU)) * 0.28 * sin(3.0 * t + l3 * TAU) +
                       unit_or(G, vec2(0.0)) * pressure * mix(0.34, 1.36, P.drive)) *
                      mix(0.42, 1.0, pressure) * release;
      vec2 chatter = vec2(sin(2.0 * t + l1 * TAU + 0.031 * base.y), cos(3.0 * t + l2 * TAU + 0.027 * base.x)) *
                     mix(0.08, 0.52, P.turbulence) * mix(0.65, 1.28, pressure);
      float hop = mix(0.9, 2.65, L) * mix(0.9, 1.7, P.drive);
      vec2 offset = (settled - base) * mix(0.18, 0.04, L) + (airborne * hop + chatter) * pitch;
      centre = base + capped(offset, cap);
      radius *= mix(0.34, 0.64, L);
      alpha *= mix(0.72, 1.18, clamp(e, 0.0, 1.0)) * mix(0.82, 1.42, 0.5 * sin(3.0 * t + rnd * TAU) + 0.5) *
               mix(0.78, 1.45, L);
    } else {
      alpha *= mix(0.06, 1.9, pow(n, mix(0.35, 2.65, P.node_sharpness)));
    }
    alpha *= mix(0.72, 1.18, P.drive);
  } else if (filings) {
    vec4 at_base = magnetic(base, t, axis);
    vec2 side = perp(at_base.xy);
    float line_pull = (at_base.w - 0.5) * pitch * mix(0.3, 3.2, P.coherence);
    vec2 slide = at_base.xy * sin(t + r0 * TAU + at_base.z * PI) * pitch * mix(0.25, 4.8, P.speed);
    vec2 chatter = side * sin(3.0 * t + r1 * TAU + 0.017 * base.x) * pitch * mix(0.04, 1.35, P.turbulence);
    vec2 snap = side * line_pull * mix(0.22, 1.0, P.coherence);
    centre = base + capped(slide + chatter + snap, cap);
    vec4 at = magnetic(centre, t, axis);
    dir = at.xy;
    field_value = clamp(max(at.z, at.w), 0.0, 1.0);
    alpha *= mix(0.78, 1.24, P.coherence) * (0.72 + 0.38 * field_value);
  } else {
    vec4 at = stipple_components(base, t);
    centre = stipple_position(base, t, axis);
    field_value = clamp(max(at.x, at.y), 0.0, 1.0);
    alpha *= mix(0.62, 1.18, gs) * mix(0.72, 1.16, P.drive) * (0.62 + 0.5 * field_value);
  }
  centre = mix(centre, base, clamp(P.reassembly, 0.0, 1.0));

  const vec4 source = sample_source(source_pos);
  const vec3 src = source.rgb / 255.0;
  const float luma = dot(source.rgb, vec3(0.2126, 0.7152, 0.0722)) / 255.0;
  float gt = luma;
  if (P.gradient_source == 1u) gt = rnd;
  if (P.gradient_source == 2u) gt = field_value;
  if (P.gradient_source == 3u) gt = node_value;
  vec3 tint = src;
  switch (P.color_mode) {
    case 5u: tint = unpack_word(palette[uint(round(clamp(gt, 0.0, 1.0) * 255.0))]); break;
    case 1u: tint = vec3(255.0, 132.0 + 70.0 * rnd, 34.0) / 255.0; break;
    case 2u: tint = vec3(80.0, 178.0 + 45.0 * rnd, 255.0) / 255.0; break;
    case 3u: tint = vec3(luma); break;
    case 4u: tint = (145.0 + 110.0 * cos(rnd * TAU + vec3(0.0, 1.0, 2.0) * TAU / 3.0)) / 255.0; break;
    case 6u: tint = vec3(1.0); break;
    default:
      if (filings) {
        float iron = 132.0 + 54.0 * rnd, h = 26.0 + 74.0 * field_value;
        tint = vec3(iron + h, iron + 0.82 * h, iron + 0.58 * h) / 255.0;
      } else if (cymatic) {
        tint = vec3(214.0 + 24.0 * rnd, 194.0 + 20.0 * rnd, 142.0 + 16.0 * rnd) / 255.0;
      }
      break;
  }
  tint = min(mix(tint, src, P.source_influence * (P.color_mode == 0u ? 1.0 : 0.35)), vec3(1.0));

  // Needles are streaks along the field, stipple dots soft discs, sand grains facets.
  uint shape = cymatic ? 1u : filings ? 6u : 2u;
  vec2 extent = vec2(1.65 * radius + 0.75);
  float head_tail = radius;
  if (filings) {
    float half_len = radius * mix(0.8, 2.3, P.coherence) * mix(0.55, 1.25, rnd);
    extent = vec2(2.0 * half_len + 1.0, radius * (1.2 + 2.4 * P.glow) + 1.0);
    head_tail = 2.0 * half_len;
  } else if (stipple) {
    radius *= 0.6;
  }
  const vec2 sides = vec2(max(P.width, 1u), max(P.height, 1u));
  const vec2 local = CORNERS[gl_VertexIndex % 6] * (extent + 0.75);
  const vec2 along = unit_or(dir, vec2(1.0, 0.0));
  const vec2 pixel = centre + along * local.x + perp(along) * local.y;
  gl_Position = vec4(2.0 * pixel.x / sides.x - 1.0, 2.0 * pixel.y / sides.y - 1.0, 0.0, 1.0);
  v_local = local;
  v_extent = vec2(head_tail, 0.0);
  v_tint = tint;
  v_alpha = alpha;
  v_radius = radius;
  v_rnd = rnd;
  v_age = field_value;
  v_focus = 0.0;
  v_kind = uvec3(1u, 0u, shape);
  v_source = src;
}
