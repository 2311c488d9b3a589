#version 450
// One particle of the standard fields (sand, quantum, flow, embers, dust) or the visible
// emitters (weather, trails) per instance, placed purely from its index, the phase, the block
// and the source: nothing survives between frames.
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

vec2 unit_or(vec2 v, vec2 fallback) {
  float l = length(v);
  return l > 1e-6 ? v / l : fallback;
}

vec2 rotate(vec2 v, float degrees) {
  float a = radians(degrees);
  return vec2(v.x * cos(a) - v.y * sin(a), v.x * sin(a) + v.y * cos(a));
}

float life_envelope(float a) { return pow(max(0.0, sin(a * PI)), mix(4.2, 0.62, clamp(P.life, 0.0, 1.0))); }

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

vec3 unpack_word(uint p) {
  return vec3(float(p & 0xFFu), float((p >> 8) & 0xFFu), float((p >> 16) & 0xFFu)) / 255.0;
}

void main() {
  const uint mode = P.mode;
  const bool weather = mode == 7u, trails = mode == 9u;
  const uint lanes = (weather || trails) ? 2u : 1u;
  const uint lane = uint(gl_InstanceIndex) % lanes, cell = uint(gl_InstanceIndex) / lanes;
  const uint cell_x = cell % max(P.raster_grid_width, 1u), cell_y = cell / max(P.raster_grid_width, 1u);
  const bool ribbons = trails && P.trail_pattern == 1u, orbits = trails && P.trail_pattern == 3u;
  const bool structured = ribbons || orbits;
  if (!structured && cell_y >= P.raster_grid_height) {
    emit_inactive();
    return;
  }

  const uint id = cell * 2u + lane;
  const float rnd = hash01(id, 71u), r1 = hash01(id, 83u), r2 = hash01(id, 101u), r3 = hash01(id, 127u);
  const float age_rnd = hash01(id, 149u), color_rnd = hash01(id, 173u);
  const float density = clamp(P.density, 0.0, 1.0);
  float gate = clamp(density * 0.38 + 0.02, 0.0, 1.0);
  if (weather) gate = clamp(density * P.emission, 0.0, 1.0) * mix(0.28, 0.62, density);
  if (trails) gate = clamp(density * P.emission, 0.0, 1.0) * 0.16;
  if (!structured && rnd > gate) {
    emit_inactive();
    return;
  }

  const uint q = min(P.quality, 3u);
  float pitch;
  if (weather || trails) {
    const float scale = float[4](1.22, 1.0, 0.88, 0.74)[q];
    pitch = max(2.0, P.particle_size * (weather ? mix(6.6, 1.85, density) : mix(8.4, 2.55, density)) * scale);
  } else {
    pitch = max(1.5, P.particle_size * mix(8.0, 3.0, density) * float[4](1.22, 1.0, 0.84, 0.68)[q]);
  }
  const vec2 size = vec2(float(P.width), float(P.height));
  const float m = min(size.x, size.y), m1 = max(m, 1.0), max_side = max(size.x, size.y);
  const vec2 centre0 = vec2(P.center_x, P.center_y);
  const vec2 base = (vec2(float(cell_x), float(cell_y)) - float(P.raster_grid_padding) + 0.5) * pitch +
                    (vec2(r1, r2) - 0.5) * pitch * mix(0.28, 1.05, P.spread);
  const float t = P.phase * TAU;

  float age = fract(P.phase + age_rnd + float(lane) * 0.5);
  float alpha = 1.0;
  float radius = max(0.45, P.particle_size * (0.68 + r1 * mix(0.24, 1.05, P.spread)));
  vec2 extent = vec2(1.25 * radius);
  vec2 dir = unit_or(vec2(cos(radians(P.angle)), sin(radians(P.angle))), vec2(0.0, 1.0));
  const vec2 axis = dir;
  const vec2 axis_side = vec2(-axis.y, axis.x);
  const float depth_scale = mix(1.0, mix(0.38, 1.9, pow(r3, 2.5)), P.depth);
  const float focus = P.depth * pow(max(0.0, r3 - 0.52) / 0.48, 2.0) * radius * 1.4;
  vec2 centre = base, velocity = axis;
  uint pattern = 0u;
  bool wraps = true;
  float trail_extra = 0.0;  // a ring's radius, or a streak's tail bend

  if (mode >= 1u && mode <= 5u) {
    radius *= depth_scale;
    alpha *= mix(0.5, 1.0, clamp(depth_scale / 1.4, 0.0, 1.0));
    if (mode == 2u) {
      const vec2 rel = base - centre0;
      const float g = length(rel) / m1;
      const float a = t + r3 * TAU + 9.0 * g, b = 2.0 * t + r2 * TAU + 13.0 * g;
      const vec2 shell = mix(vec2(cos(a), sin(a)), vec2(cos(b), sin(b)), P.speed);
      const vec2 shell_d = mix(vec2(-sin(a), cos(a)), 2.0 * vec2(-sin(b), cos(b)), P.speed);
      const float rp = t + r1 * TAU + 18.0 * g;
      const vec2 ur = unit_or(rel, vec2(0.0));
      const float gain = pitch * mix(0.45, 4.0, P.coherence) * depth_scale;
      centre = base + rotate(shell + 3.0 * ur * sin(rp) * P.turbulence, P.angle) * gain;
      velocity = rotate(shell_d + 3.0 * ur * cos(rp) * P.turbulence, P.angle) * gain;
    } else {
      // The shared field motion of sand, flow, embers and dust.
      const float spatial = dot((base - centre0) / m1, vec2(4.1, 3.3));
      const float wave = age * TAU + mix(r2 * TAU, spatial, P.coherence);
      const float bend = m * P.turbulence * mix(0.012, 0.085, P.speed);
      const float distance = (mode == 5u ? m * mix(0.035, 0.28, P.speed) : m * mix(0.08, 0.85, P.speed)) *
                             mix(0.45, 1.2, depth_scale / 1.6);
      const float lift = mode == 1u ? m * P.gravity * 0.35 : mode == 4u ? m * P.gravity * 0.28 : 0.0;
      vec2 d = axis;
      if (mode == 3u) {
        const float curl = sin(1.3 * spatial) * cos(0.71 * spatial);
        d = rotate(axis, degrees(curl * P.turbulence * 1.8 + (r1 - 0.5) * (1.0 - P.coherence) * 0.9));
      }
      const vec2 s = vec2(-d.y, d.x);
      centre = base + d * (age - 0.5) * distance + s * sin(wave) * bend + vec2(0.0, age * age * lift);
      velocity = d * distance + s * cos(wave) * TAU * bend + vec2(0.0, 2.0 * age * lift);
      alpha *= smoothstep(0.0, 0.12, age) * (1.0 - smoothstep(0.78, 1.0, age));
      if (mode == 4u) alpha *= mix(1.12, 0.25, age * age);
      if (mode == 5u) alpha *= 0.62;
    }
    centre = mix(centre, base, P.reassembly);
    velocity *= 1.0 - P.reassembly;
    dir = unit_or(velocity, axis);
    const float r = radius;
    switch (P.particle_shape) {
      case 2u: extent = vec2(1.45 * r + 2.0 * focus); break;
      case 3u: extent = vec2(r * (1.6 + 2.4 * P.glow) + 2.0 * focus); break;
      case 4u: extent = vec2(r * (1.5 + 4.0 * P.glow) + 2.0 * focus); break;
      case 5u: extent = vec2(1.6 * r + 2.2 * focus); break;
      case 6u:
        extent = vec2(max(max(1.4 * r, 0.016 * length(velocity)), max(1.5 * r, 0.825 * r + 1.0) - 0.75),
                      max(r * (0.5 + P.glow), max(max(0.45, 0.25 * r), max(0.7, r * (0.3 + P.glow))) + 0.05) + focus);
        break;
      default: extent = vec2(1.25 * r + 2.0 * focus); break;
    }
  } else if (weather) {
    pattern = P.weather_pattern;
    alpha = life_envelope(age) * mix(0.62, 1.15, P.emission) * mix(0.42, 1.0, clamp(depth_scale / 1.4, 0.0, 1.0));
    radius *= depth_scale;
    const float travel = max_side * mix(0.48, 1.3, P.speed) * mix(0.4, 1.2, depth_scale / 1.6);
    const float wave = age * TAU + mix(r1 * TAU, dot(base / m1, vec2(3.1, 2.7)), P.coherence);
    const float gain = pattern == 0u ? 0.08 : (pattern == 1u || pattern == 2u) ? 1.5 : 1.0;
    const float sway = m * P.turbulence * 0.045 * gain;
    const float accel = m * P.gravity * 0.35 * mix(0.45, 1.2, depth_scale / 1.6);
    centre = base + axis * (age - 0.5) * travel + axis_side * sin(wave) * sway + vec2(0.0, age * age * accel);
    velocity = axis * travel + axis_side * cos(wave) * TAU * sway + vec2(0.0, 2.0 * age * accel);
    dir = unit_or(velocity, axis);
    float r = radius;
    if (pattern == 0u) {
      r *= mix(0.48, 0.9, r2);
      extent = vec2(max(1.4 * r, length(velocity) * mix(0.004, 0.046, P.trail_length)), max(0.55, 0.26 * r) + focus);
    } else if (pattern == 1u || pattern == 2u) {
      dir = rotate(dir, degrees(t + r2 * TAU));
      extent = vec2((pattern == 1u ? 1.6 : 1.4) * r + 2.0 * focus);
    } else if (pattern == 4u) {
      dir = rotate(dir, degrees((rnd - 0.5) * PI + 0.72 * sin(t + r2 * TAU)));
      const float facing = abs(cos(2.0 * t + r3 * TAU));
      extent = vec2(r * mix(1.05, 2.4, P.trail_length) + focus, max(0.12, 0.78 * r * facing) + focus);
    } else {
      extent = vec2((pattern == 3u ? 1.5 : 1.55) * r + 2.0 * focus);
    }
    radius = r;
  } else if (trails) {
    pattern = P.trail_pattern;
    wraps = false;
    alpha = life_envelope(age) * mix(0.68, 1.22, P.emission);
    if (ribbons) {
      const uint count = P.quality >= 2u ? 5u : 3u;
      if (gl_InstanceIndex >= int(count)) {
    emit_inactive();
    return;
  }
      const float k = float(gl_InstanceIndex) - float(count - 1u) / 2.0;
      const float amplitude = m * mix(0.035, 0.14, P.spread) * (0.88 + 0.06 * abs(k));
      const float band = k * m * mix(0.018, 0.055, P.spread);
      centre = centre0;
      dir = axis;
      extent = vec2(max_side * mix(1.12, 1.58, P.trail_length) * 0.52,
                    amplitude + abs(band) + radius * (3.6 + 5.0 * P.glow) + 1.0);
      age = k;
      trail_extra = amplitude;
      alpha = P.emission * density * 0.95;
    } else if (orbits) {
      if (gl_InstanceIndex >= 3) {
    emit_inactive();
    return;
  }
      const float k = float(gl_InstanceIndex);
      const float ring = m * (mix(0.11, 0.3, P.spread) + k * mix(0.035, 0.085, P.trail_length));
      centre = centre0;
      dir = vec2(1.0, 0.0);
      extent = vec2(ring * (1.0 + 0.075 * P.turbulence) + radius * (4.0 + 4.2 * P.glow) + 1.0);
      age = k;
      trail_extra = ring;
      alpha = P.emission * density * 0.9;
    } else {
      const bool sparks = pattern == 2u;
      const vec2 launch = unit_or(axis + axis_side * (r1 - 0.5) * mix(0.08, 1.05, P.spread), axis);
      const vec2 launch_side = vec2(-launch.y, launch.x);
      const vec2 origin = centre0 + axis_side * (r2 - 0.5) * m * mix(0.025, 0.22, P.spread);
      const float distance = max_side * mix(0.25, 1.2, P.speed);
      const float drag = sparks ? 0.38 : 0.12;
      const float w = mix(r1 * TAU, 0.0, P.coherence);
      const float bend = m * P.turbulence * 0.085;
      const float fall = sparks ? m * P.gravity * 0.32 : 0.0;
      const float exposure = mix(0.006, 0.1, P.trail_length);
      const float back = max(age - exposure, 0.0);
      const float curl_now = sin(age * PI + w) - sin(w), curl_back = sin(back * PI + w) - sin(w);
      centre = origin + launch * (age - drag * age * age) * distance + launch_side * curl_now * bend +
               vec2(0.0, age * age * fall);
      velocity = launch * (1.0 - 2.0 * drag * age) * distance + launch_side * cos(age * PI + w) * PI * bend +
                 vec2(0.0, 2.0 * age * fall);
      dir = unit_or(velocity, launch);
      const float tail = max(2.0 * radius, length(velocity) * exposure);
      const float tail_bend = (curl_now - curl_back) * bend;
      trail_extra = tail_bend;
      extent = sparks ? vec2(tail, max(0.85, 1.05 * radius) + abs(tail_bend))
                      : vec2(tail, max(radius * (1.0 + 1.4 * P.glow), max(0.8, radius * (0.8 + P.glow)) + 0.05) +
                                       abs(tail_bend));
      alpha *= 1.0 - smoothstep(0.82, 1.0, age);
    }
  }

  const vec2 side = vec2(-dir.y, dir.x);
  if (wraps) {
    const vec2 margin = abs(dir) * extent.x + abs(side) * extent.y + 2.0;
    centre = mod(centre + margin, size + 2.0 * margin) - margin;
  }

  // Colour: the source at the base (at the emitter for trails), then the colour mode's tint.
  const vec4 source = sample_source(trails ? centre0 : base);
  const vec3 src = source.rgb / 255.0;
  const float luma = dot(source.rgb, vec3(0.2126, 0.7152, 0.0722)) / 255.0;
  float gt = luma;
  if (P.gradient_source == 1u) gt = color_rnd;
  if (P.gradient_source == 2u) gt = clamp(alpha, 0.0, 1.0);
  if (P.gradient_source == 4u) gt = clamp(length(velocity) / m1, 0.0, 1.0);
  const float c = color_rnd;
  vec3 tint = src;
  switch (P.color_mode) {
    case 5u: tint = unpack_word(palette[uint(round(clamp(gt, 0.0, 1.0) * 255.0))]); break;
    case 1u: tint = vec3(1.0, 0.42 + 0.34 * c, 0.09); break;
    case 2u: tint = vec3(0.27 + 0.13 * c, 0.66 + 0.18 * c, 1.0); break;
    case 3u: tint = vec3(luma); break;
    case 4u: tint = 0.58 + 0.42 * cos(c * TAU + vec3(0.0, 1.0, 2.0) * TAU / 3.0); break;
    case 6u: tint = vec3(1.0); break;
    default:
      if (mode == 4u) {
        tint = mix(vec3(128.0, 28.0, 3.0), vec3(255.0, 210.0 + 35.0 * c, 112.0), pow(1.0 - age, 0.65)) / 255.0;
      } else if (mode == 5u) {
        tint = vec3(188.0 + 34.0 * c, 176.0 + 32.0 * c, 150.0 + 26.0 * c) / 255.0;
      } else if (weather) {
        if (pattern == 1u) tint = vec3(230.0 + 25.0 * c, 242.0 + 13.0 * c, 255.0) / 255.0;
        else if (pattern == 2u) tint = vec3(132.0 + 46.0 * c, 130.0 + 42.0 * c, 122.0 + 34.0 * c) / 255.0;
        else if (pattern == 3u) tint = vec3(235.0 + 20.0 * c, 192.0 + 54.0 * c, 58.0 + 42.0 * c) / 255.0;
        else if (pattern == 4u) tint = 0.62 + 0.38 * cos(c * TAU + vec3(0.0, 1.0, 2.0) * TAU / 3.0);
        else if (pattern == 5u) tint = vec3(115.0 + 62.0 * c, 210.0 + 38.0 * c, 255.0) / 255.0;
        else tint = vec3(78.0 + 48.0 * c, 164.0 + 48.0 * c, 255.0) / 255.0;
      } else if (trails) {
        if (pattern == 1u)
          tint = vec3(0.62, 0.64, 0.72) +
                 vec3(0.38, 0.36, 0.28) * cos(c * TAU + t + vec3(0.0, 1.0, 2.0) * TAU / 3.0);
        else if (pattern == 2u) tint = vec3(255.0, 158.0 + 72.0 * c, 52.0 + 58.0 * c) / 255.0;
        else if (pattern == 3u) tint = vec3(105.0 + 82.0 * c, 214.0 + 34.0 * c, 255.0) / 255.0;
        else tint = vec3(166.0 + 66.0 * c, 226.0 + 28.0 * c, 255.0) / 255.0;
      }
      break;
  }
  tint = mix(tint, src, P.color_mode == 0u ? P.source_influence : 0.35 * P.source_influence);

  const vec2 local = CORNERS[gl_VertexIndex % 6] * (extent + 0.75);
  const vec2 pixel = centre + dir * local.x + side * local.y;
  // Pixel y grows downward, as Vulkan's clip space does.
  gl_Position = vec4(2.0 * pixel.x / size.x - 1.0, 2.0 * pixel.y / size.y - 1.0, 0.0, 1.0);
  v_local = local;
  v_extent = extent;
  v_tint = tint;
  v_alpha = alpha;
  v_radius = radius;
  v_rnd = hash01(id, 197u);
  v_age = age;
  v_focus = trails ? trail_extra : focus;
  v_kind = uvec3(mode, pattern, P.particle_shape);
  v_source = src;
}
