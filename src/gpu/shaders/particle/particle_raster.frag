#version 450
// The footprint of one standard particle: coverage, material and energy by mode, pattern and
// shape; written straight (colour, alpha) for the premultiplying blend.
#extension GL_GOOGLE_include_directive : require
#include "particle_raster.glsl"

layout(location = 0) in vec2 v_local;
layout(location = 1) in vec2 v_extent;
layout(location = 2) in vec3 v_tint;
layout(location = 3) in float v_alpha;
layout(location = 4) in float v_radius;
layout(location = 5) in float v_rnd;
layout(location = 6) in float v_age;
layout(location = 7) in float v_focus;
layout(location = 8) flat in uvec3 v_kind;
layout(location = 9) in vec3 v_source;
layout(location = 0) out vec4 frag;

float soft_disc(float dist, float radius, float softness) {
  float inner = radius * clamp(1.0 - softness, 0.02, 0.96);
  return 1.0 - smoothstep(inner, max(inner + 0.75, radius), dist);
}

float streak(vec2 l, float head, float tail, float width) {
  float w = width * mix(0.18, 1.0, clamp((l.x + tail) / max(tail, 0.001), 0.0, 1.0));
  return smoothstep(-tail, -tail + max(1.0, 0.18 * tail), l.x) *
         (1.0 - smoothstep(0.55 * head, max(head, 0.55 * head + 1.0), l.x)) *
         (1.0 - smoothstep(max(0.0, w - 0.8), w + 0.8, abs(l.y)));
}

float ring(float dist, float radius, float width) { return 1.0 - smoothstep(0.0, max(width, 0.5), abs(dist - radius)); }

// A hexagonal facet turned and squeezed by the seed, lit as a sphere: (coverage, shading).
vec2 grain_surface(vec2 l, float radius, float seed) {
  float r = max(0.25, radius * mix(0.72, 1.04, seed));
  float a = seed * TAU;
  vec2 q = vec2(l.x * cos(a) + l.y * sin(a), -l.x * sin(a) + l.y * cos(a));
  q.y /= mix(0.65, 0.94, fract(7.13 * seed));
  vec2 h = abs(q);
  float shape = max(h.x * 0.866025 + h.y * 0.5, h.y);
  float coverage = (1.0 - smoothstep(max(0.0, r - 0.6), r + 0.6, shape)) * min(1.0, 2.0 * r * r);
  vec2 n2 = clamp(q / max(r, 0.001), -1.0, 1.0);
  vec3 normal = vec3(n2, sqrt(max(0.0, 1.0 - dot(n2, n2))));
  float light = clamp(dot(normal, normalize(vec3(-0.4, -0.45, 0.8))), 0.0, 1.0);
  return vec2(coverage, mix(0.9, 0.58 + 0.52 * light, smoothstep(0.7, 2.0, radius)));
}

// Faraday liquid: a standing wave on a liquid layer over the image, its height from the wave and
// a ripple, lit from above and refracting the source below.
float faraday_height(vec2 pos, float t) {
  const float m = max(float(min(P.width, P.height)), 1.0);
  const float ang = radians(P.angle);
  const vec2 axis = vec2(cos(ang), sin(ang)), side = vec2(-axis.y, axis.x);
  vec2 rel = (pos - vec2(P.center_x, P.center_y)) / m;
  vec2 oriented = vec2(dot(rel, axis), dot(rel, side));
  vec2 shift = vec2(hash01(0u, 317u), hash01(1u, 317u)) - 0.5;
  float tt = t + sin(t) * (1.0 - P.speed) * 0.65;
  vec2 disturbance = vec2(sin(11.0 * oriented.y + tt), cos(9.0 * oriented.x - tt)) * P.turbulence *
                     mix(0.035, 0.004, P.coherence);
  vec2 uv = oriented + 0.18 * P.spread * shift + disturbance;
  float f = max(0.25, P.frequency) * mix(0.72, 1.42, P.coherence);
  float wx = sin((uv.x * f + 0.11 * sin(tt)) * TAU + tt);
  float wy = sin((uv.y * f * mix(0.82, 1.28, P.depth) - 0.09 * cos(tt)) * TAU - tt);
  float da = sin(0.72 * f * (uv.x + uv.y) * TAU + tt), db = sin(0.88 * f * (uv.x - uv.y) * TAU - tt);
  float wave = mix(mix(wx, wy, 0.5 + 0.24 * sin(tt)), (wx + wy + da + db) / 4.0, clamp(P.depth, 0.0, 1.0));
  vec2 q = pos / max(4.0, P.particle_size * mix(3.2, 6.0, P.spread));
  float ripple = sin(1.7 * q.x + 0.8 * q.y + sin(t)) * cos(1.4 * q.y - 0.35 * q.x + cos(t));
  return (m * mix(0.008, 0.032, P.density) * cos(wave * PI) + ripple * P.particle_size * P.spread * 0.075) *
         (1.0 - clamp(P.reassembly, 0.0, 1.0));
}

vec3 srgb_to_linear(vec3 c) { return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), step(0.04045, c)); }
vec3 linear_to_srgb(vec3 c) {
  c = max(c, vec3(0.0));
  return mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(0.0031308, c));
}

vec4 faraday_surface(vec2 pos) {
  const float m = max(float(min(P.width, P.height)), 1.0), t = fract(P.phase) * TAU;
  const float e = max(0.75, m / 1500.0);
  float h = faraday_height(pos, t);
  float dx = (faraday_height(pos + vec2(e, 0.0), t) - h) / e, dy = (faraday_height(pos + vec2(0.0, e), t) - h) / e;
  vec3 n = normalize(vec3(-dx, -dy, 1.0));
  vec3 light = normalize(vec3(-0.42, -0.6, 0.72)), halfway = normalize(light + vec3(0.0, 0.0, 1.0));
  float fresnel = 0.025 + 0.975 * pow(1.0 - n.z, 5.0);
  float specular = pow(max(dot(n, halfway), 0.0), mix(24.0, 120.0, P.coherence));
  vec4 src = sample_source(pos + n.xy * m * 0.025 * P.depth);
  vec3 below = srgb_to_linear(src.rgb / 255.0);
  float field = clamp(h / max(0.04 * m, 0.001) + 0.5, 0.0, 1.0);
  float luma = dot(src.rgb, vec3(0.2126, 0.7152, 0.0722)) / 255.0;
  float gt = P.gradient_source == 2u ? field : luma;
  vec3 tint = mix(vec3(26.0 + 16.0, 88.0 + 21.0, 146.0 + 23.0), vec3(154.0 + 17.0, 236.0 + 8.0, 255.0),
                  smoothstep(0.28, 1.0, gt)) / 255.0;
  tint = srgb_to_linear(tint);  // the Faraday tint at rnd 0.5
  vec3 absorption = exp(-vec3(0.22, 0.095, 0.06) * P.depth * mix(0.4, 1.5, field));
  vec3 transmitted = below * (src.a / 255.0) * absorption;
  vec3 body = mix(transmitted, transmitted * mix(vec3(0.65), 0.6 * tint + 0.4, 0.45), 0.45 * (1.0 - P.source_influence));
  vec3 colour = body + vec3(0.035, 0.06, 0.075) * fresnel + specular * mix(0.12, 0.85, P.glow) + 0.025 * tint * P.depth;
  float alpha = mix(0.12, 0.88, P.density) * mix(0.82, 1.0, field) * smoothstep(0.0, 0.08, P.density);
  return vec4(linear_to_srgb(colour), alpha);
}

void main() {
  const uint mode = v_kind.x, pattern = v_kind.y, shape = v_kind.z;
  const float r = v_radius, d = length(v_local), focus = v_focus;
  float coverage = 0.0, energy = 1.0;
  vec3 material = v_tint;
  if (mode >= 1u && mode <= 5u) {
    if (shape == 6u) {
      coverage = max(streak(v_local, 1.25 * r, v_extent.x, max(0.45, 0.25 * r) + focus),
                     soft_disc(d, r * (1.0 + P.glow), 0.9) * 0.25 * P.glow);
    } else if (shape == 5u) {
      float blurred = 0.9 * r + 1.8 * focus;
      coverage = soft_disc(d, blurred, 0.8) * min(1.0, (r * r) / max(blurred * blurred, 0.0001));
      energy = mix(0.55, 0.95, v_rnd);
    } else if (shape == 4u) {
      coverage = max(soft_disc(d, 0.65 * r + focus, 0.5),
                     soft_disc(d, r * (1.2 + 2.5 * P.glow) + 1.8 * focus, 0.9) * 0.24 * P.glow);
      if (mode == 4u) material = mix(material, vec3(1.0, 0.94, 0.76), pow(1.0 - v_age, 0.6));
    } else if (shape == 3u) {
      coverage = max(soft_disc(d, r, 0.6) * (0.72 + 0.28 * cos(TAU * d / max(r, 0.001))),
                     0.52 * ring(d, r * (1.15 + 1.4 * P.glow), 0.6));
    } else if (shape == 2u) {
      float blurred = r + 1.8 * focus;
      coverage = soft_disc(d, blurred, 0.76);
      energy = min(1.0, (r * r) / max(blurred * blurred, 0.0001));
    } else {
      vec2 g = grain_surface(v_local, r, v_rnd);
      float defocus = soft_disc(d, r + focus, 0.8);
      coverage = mix(g.x, defocus, clamp(focus / max(r, 0.5), 0.0, 1.0));
      energy = g.y;
    }
  } else if (mode == 7u) {
    if (pattern == 0u) {
      coverage = streak(v_local, max(1.0, 0.6 * v_extent.x), v_extent.x, v_extent.y);
      // The source seen through the drop, a little of the tint and a glint.
      material = v_source * 0.86 + 0.28 * v_tint * (0.24 + 0.18 * v_rnd) +
                 vec3(0.25) * (1.0 - smoothstep(0.0, 1.2, abs(v_local.y + 0.3 * v_extent.y)));
    } else if (pattern == 4u) {
      vec2 card = abs(v_local) - v_extent + 0.75;
      coverage = 1.0 - smoothstep(-0.5, 0.5, max(card.x, card.y));
      energy = 0.24 + 0.76 * clamp(v_extent.y / max(v_extent.x, 0.001), 0.0, 1.0);
    } else if (pattern == 5u) {
      vec2 n2 = v_local / max(r * 1.4, 0.5);
      float nz = sqrt(max(0.0, 1.0 - dot(n2, n2)));
      float fresnel = 0.02 + 0.98 * pow(1.0 - nz, 5.0);
      coverage = soft_disc(d, 1.4 * r, 0.35) * clamp(fresnel + 0.15, 0.0, 1.0);
      material = mix(v_source, v_tint, 0.5) + vec3(0.6) * soft_disc(length(v_local + 0.45 * r), 0.3 * r, 0.8);
    } else {
      coverage = soft_disc(d, r * (pattern == 1u ? 1.2 : 1.0), 0.8);
    }
  } else if (mode == 9u) {
    if (pattern == 1u) {
      // A sine ribbon along the emitter axis, faded over the first and last 4.5 % of its length.
      float u = v_local.x / max(v_extent.x, 0.001);
      float freq = mix(0.85, 2.45, P.turbulence);
      float band = v_age * min(float(P.width), float(P.height)) * mix(0.018, 0.055, P.spread);
      float y = sin(u * PI * freq + P.phase * TAU + v_age) * focus + band;
      float dist = abs(v_local.y - y);
      coverage = max(1.0 - smoothstep(0.0, max(r, 0.75), dist), 0.35 * P.glow * (1.0 - smoothstep(0.0, r * 5.0, dist)));
      coverage *= smoothstep(-1.0, -0.91, u) * (1.0 - smoothstep(0.91, 1.0, u));
      energy = 1.0 + 0.72 * P.glow;
    } else if (pattern == 3u) {
      float a = atan(v_local.y, v_local.x);
      float breathing = focus * (1.0 + 0.075 * P.turbulence * sin(3.0 * a + P.phase * TAU));
      coverage = max(ring(d, breathing, max(0.75, r)), 0.3 * P.glow * ring(d, breathing, 3.0 * r));
      float dirn = v_age == 1.0 ? -1.0 : 1.0;
      float head = fract((a / TAU) - dirn * P.phase);
      coverage *= mix(0.35, 1.0, pow(head, 4.0));
    } else if (pattern == 2u) {
      vec2 l = vec2(v_local.x, v_local.y + focus * clamp(-v_local.x / max(v_extent.x, 0.001), 0.0, 1.0));
      coverage = streak(l, max(1.0, r), v_extent.x, max(0.85, 1.05 * r) * 0.5);
      material = mix(vec3(0.5, 0.12, 0.015), vec3(1.0, 0.95, 0.72), clamp(1.0 - v_age, 0.0, 1.0));
    } else {
      vec2 l = vec2(v_local.x, v_local.y + focus * clamp(-v_local.x / max(v_extent.x, 0.001), 0.0, 1.0));
      coverage = max(streak(l, max(1.0, 1.2 * r), v_extent.x, max(0.8, r * (0.8 + P.glow)) * 0.5),
                     soft_disc(length(l), r * (1.0 + 1.4 * P.glow), 0.7));
    }
  } else if (mode == 11u) {
    // The surface covers the layer as it is: no particle alpha, nothing discarded.
    frag = faraday_surface(v_local - 0.5);
    return;
  }
  const float alpha = clamp(coverage * v_alpha, 0.0, 1.0);
  if (alpha <= 0.0001) discard;
  frag = vec4(material * energy, alpha);
}
