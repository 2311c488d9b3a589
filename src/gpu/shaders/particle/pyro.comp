#version 450
// The pyro renderer: smoke plume, flame, spark shower, fireworks or dust blast drawn over the
// layer, every pixel on its own. The volumes are looping fractal value noise, the sparks and the
// shells analytic streaks; only the fractional phase counts, so one phase unit is one loop.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) readonly buffer PyroParams {
  uint width;
  uint height;
  uint pattern;  // 0 smoke, 1 flame, 2 sparks, 3 fireworks, 4 dust
  uint color_mode;
  uint seed;
  uint quality;
  uint blend_style;
  uint gradient_source;
  float phase;
  float density;
  float particle_size;
  float opacity;
  float source_influence;
  float center_x;
  float center_y;
  float angle;
  float gravity;
  float turbulence;
  float coherence;
  float glow;
  float speed;
  float spread;
  float trail_length;
  float emission;
  float life;
  float _pad1;
  float _pad2;
  float _pad3;
} P;
layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 2) readonly buffer PaletteLut { uint palette_lut[]; };
layout(std430, set = 0, binding = 3) buffer OutPixels { uint out_pixels[]; };

const float PI = 3.14159265;
const float TAU = 6.28318531;

uint hash3(uint x, uint y, uint s) {
  uint h = x * 0x27d4eb2du + y * 0x9e3779b9u + s * 0x85ebca6bu;
  h ^= h >> 15;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}
float hash01(uint x, uint y, uint salt) { return float(hash3(x, y, P.seed + salt) & 0xffffffu) / 16777215.0; }
float hash01i(ivec2 c, uint salt) { return hash01(uint(c.x), uint(c.y), salt); }

float value_noise(vec2 p, uint salt) {
  ivec2 i = ivec2(floor(p));
  vec2 f = p - floor(p);
  vec2 w = f * f * (3.0 - 2.0 * f);
  float a = hash01i(i, salt), b = hash01i(i + ivec2(1, 0), salt);
  float c = hash01i(i + ivec2(0, 1), salt), d = hash01i(i + ivec2(1, 1), salt);
  return mix(mix(a, b, w.x), mix(c, d, w.x), w.y);
}

float fbm(vec2 p, uint salt) {
  float v = 0.5 * value_noise(p, salt);
  v += 0.26 * value_noise(p * 2.03 + vec2(13.7, 7.9), salt + 17u);
  v += 0.1248 * value_noise(p * (2.03 * 2.07) + vec2(5.1, 21.3), salt + 31u);
  if (P.quality >= 2u) v += 0.1248 * 0.45 * value_noise(p * (2.03 * 2.07 * 2.11) + vec2(41.2, 11.6), salt + 47u);
  return clamp(v, 0.0, 1.0);
}

float phase01() { return fract(P.phase); }
float phase_cycle() { return phase01() * TAU; }

float loop_fbm(vec2 p, uint salt, float radius, float turns, float offset) {
  float a = phase_cycle() * turns + offset;
  return fbm(p + radius * vec2(cos(a), sin(a)), salt);
}

float cycle_peak(float t, float k) { return pow(max(0.0, sin(fract(t) * PI)), max(0.001, k)); }

vec2 axis_dir(float deg) {
  float r = deg * PI / 180.0;
  return vec2(cos(r), sin(r));
}

float directional_streak_alpha(vec2 pos, vec2 c, vec2 dir, float head, float tail, float w) {
  vec2 rel = pos - c;
  float along = dot(rel, dir), across = dot(rel, vec2(-dir.y, dir.x));
  float tail_f = smoothstep(-tail, -0.74 * tail, along);
  float head_f = 1.0 - smoothstep(0.6 * head, max(head, 0.61 * head + 0.001), along);
  float lw = mix(w, 0.16 * w, clamp(-along / max(tail, 0.001), 0.0, 1.0));
  float cross_f = 1.0 - smoothstep(0.25 * lw, max(lw, 0.26 * lw + 0.001), abs(across));
  return tail_f * head_f * cross_f;
}

vec3 blackbody(float heat) {
  vec3 c = vec3(80, 10, 2);
  c = mix(c, vec3(190, 36, 8), smoothstep(0.02, 0.22, heat));
  c = mix(c, vec3(255, 112, 18), smoothstep(0.2, 0.52, heat));
  c = mix(c, vec3(255, 210, 92), smoothstep(0.48, 0.78, heat));
  return mix(c, vec3(255, 246, 218), smoothstep(0.78, 1.0, heat));
}

vec3 smoke_color(float age, float density, float rnd) {
  vec3 light = vec3(174.0 + 20.0 * rnd, 168.0 + 16.0 * rnd, 156.0 + 12.0 * rnd);
  vec3 soot = vec3(46.0 + 18.0 * rnd, 45.0 + 16.0 * rnd, 42.0 + 14.0 * rnd);
  return mix(light, soot, smoothstep(0.28, 1.0, age) * mix(0.35, 0.92, density));
}

struct Sample {
  vec3 rgb;
  float alpha, heat, field, id;
};

float min_dim() { return float(max(min(P.width, P.height), 1u)); }
vec2 center() { return vec2(P.center_x, P.center_y); }

// The emission direction, straight up when the angle gives none.
vec2 rise_dir() {
  vec2 d = axis_dir(P.angle);
  return dot(d, d) > 1e-8 ? d : vec2(0.0, -1.0);
}

Sample smoke(vec2 pos) {
  float m = min_dim();
  vec2 dir = rise_dir(), side = vec2(-dir.y, dir.x), rel = pos - center();
  float height = mix(0.22, 0.78, P.life) * m;
  float along = dot(rel, dir), age = clamp(along / max(height, 1.0), 0.0, 1.0);
  float wave = sin(2.0 * phase_cycle() + 8.0 * along / m + float(P.seed) * 0.017) * P.turbulence * 0.04 * m * age;
  float across = dot(rel, side) - wave;
  float width = m * mix(0.025, 0.18, P.spread) * (0.65 + age * mix(1.2, 3.2, P.turbulence));
  vec2 q = pos / m * 5.0 - dir * phase01() * 2.0;
  float billow = smoothstep(0.18, 0.78, loop_fbm(q, 101u, 0.6, 1.0, 0.0));
  float breakup = loop_fbm(q * 1.7, 137u, 0.9, 1.0, 1.3);
  float band = exp(-(across * across) / max(width * width, 1e-4));
  float rise = smoothstep(-0.04, 0.06, along / m) * (1.0 - smoothstep(0.75, 1.0, along / max(height, 1.0)));
  float puffs = 0.0, id = 0.0;
  for (uint i = 0u; i < 6u; ++i) {
    float lane = hash01(i, 0u, 701u), drift = hash01(i, 0u, 719u) - 0.5;
    float a = fract(phase01() * mix(0.45, 1.25, P.speed) + float(i) / 6.0 + 0.09 * lane);
    vec2 c = center() + dir * a * height + side * drift * width * 1.5;
    float r = width * (0.55 + a);
    vec2 local = (pos - c) / max(r, 1.0);
    float puff = exp(-dot(local, local) * mix(0.9, 1.75, P.coherence)) * cycle_peak(a, mix(0.36, 0.82, P.coherence));
    if (puff > puffs) {
      puffs = puff;
      id = lane;
    }
  }
  float field = max(band * rise * mix(0.28, 0.82, breakup) * billow, puffs * billow * mix(0.7, 1.25, P.density));
  field = clamp(field, 0.0, 1.0);
  Sample s;
  s.field = field;
  s.alpha = field * mix(0.18, 0.88, P.density) * mix(0.55, 1.3, P.emission);
  s.heat = 0.08 * field;
  s.id = id;
  s.rgb = smoke_color(age, P.density, breakup);
  return s;
}

Sample flame(vec2 pos) {
  float m = min_dim();
  vec2 dir = rise_dir(), side = vec2(-dir.y, dir.x), rel = pos - center();
  float height = mix(0.16, 0.58, P.life) * m;
  float h = dot(rel, dir) / max(height, 1.0);
  float hc = clamp(h, 0.0, 1.0);
  float base_width = m * mix(0.018, 0.11, P.spread) * pow(max(sin(max(hc, 0.02) * PI), 0.0), 0.56) * (1.0 - 0.42 * hc);
  float lick = sin(5.0 * phase_cycle() + 16.0 * hc + 0.018 * dot(rel, side)) * P.turbulence * 0.024 * m * (1.0 - hc);
  float across = dot(rel, side) - lick;
  vec2 q = pos / m * 7.0 - dir * phase01() * 3.0;
  float n = loop_fbm(q, 211u, 0.8, 1.0, 0.0);
  float width = max(base_width * mix(0.7, 1.3, n), 0.5);
  float inside = step(0.0, h) * (1.0 - step(1.0, h));
  float edge = (1.0 - smoothstep(0.45 * width, width, abs(across))) * inside;
  float vertical = 1.0 - smoothstep(0.55, 1.0, hc);
  float tongues = 0.0, id = 0.0;
  for (uint i = 0u; i < 3u; ++i) {
    float lane = hash01(i, 0u, 811u), offset = hash01(i, 0u, 827u) - 0.5;
    float a = fract(phase01() * 2.0 + float(i) / 3.0 + lane);
    vec2 c = center() + dir * (0.3 + 0.7 * a) * height + side * offset * base_width;
    vec2 local = vec2(dot(pos - c, side) / max(0.5 * base_width + 1.0, 1.0), dot(pos - c, dir) / max(0.18 * height, 1.0));
    float t = exp(-dot(local, local) * 1.6) * cycle_peak(a, 0.6);
    if (t > tongues) {
      tongues = t;
      id = lane;
    }
  }
  float core = exp(-(across * across) / max(0.2 * width * width, 1e-4)) * (1.0 - smoothstep(0.0, 0.3, abs(h - 0.08)));
  float heat = clamp(max(edge * vertical * (1.18 - 0.64 * hc), 0.8 * tongues) * mix(0.72, 1.25, P.emission) + 0.36 * core,
                     0.0, 1.0);
  float smoke_cap = smoothstep(0.62, 1.0, h) * (1.0 - smoothstep(1.0, 1.35, h)) *
                    (1.0 - smoothstep(0.5 * width, 1.5 * width, abs(across))) * n;
  Sample s;
  s.heat = heat;
  s.field = clamp(max(edge, tongues), 0.0, 1.0);
  s.id = id;
  s.alpha = clamp(max(heat, max(edge * 0.6, 0.42 * smoke_cap)) * mix(0.72, 1.18, P.glow), 0.0, 1.0);
  s.rgb = mix(blackbody(heat), smoke_color(0.6, P.density, n), 0.42 * smoke_cap);
  return s;
}

Sample sparks(vec2 pos) {
  float m = min_dim();
  float pitch = max(5.0, P.particle_size * mix(11.0, 2.8, P.density));
  ivec2 home = ivec2(floor(pos / pitch));
  vec2 base_axis = dot(axis_dir(P.angle), axis_dir(P.angle)) > 1e-8 ? axis_dir(P.angle) : vec2(0.35, 0.94);
  vec3 rgb_sum = vec3(0.0);
  float a = 0.0, heat_sum = 0.0, id = 0.0;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) {
      ivec2 cell = home + ivec2(dx, dy);
      if (hash01i(cell, 301u) > P.density * mix(0.15, 0.92, P.emission)) continue;
      for (uint lane = 0u; lane < 2u; ++lane) {
        float r0 = hash01i(cell, 311u + 19u * lane), r1 = hash01i(cell, 331u + 23u * lane);
        float age = fract(P.phase + r0 + float(lane) / 2.0);
        float alive = pow(max(sin(age * PI), 0.0), mix(5.0, 0.72, P.life));
        float jitter = (r1 - 0.5) * 0.9;
        vec2 axis = normalize(base_axis + vec2(-base_axis.y, base_axis.x) * jitter);
        vec2 launch = (vec2(cell) + 0.5) * pitch + vec2(-axis.y, axis.x) * (r1 - 0.5) * mix(0.04, 0.22, P.spread) * m;
        float travel = age * m * mix(0.12, 0.72, P.speed);
        float fall = age * age * m * mix(0.02, 0.32, P.gravity);
        vec2 c = launch + axis * (travel - 0.5 * m * mix(0.12, 0.72, P.speed)) + vec2(0.0, fall);
        vec2 vel = axis * m * mix(0.12, 0.72, P.speed) + vec2(0.0, 2.0 * age * m * mix(0.02, 0.32, P.gravity));
        vec2 dir = dot(vel, vel) > 1e-8 ? normalize(vel) : axis;
        float w = directional_streak_alpha(pos, c, dir, 0.9 * P.particle_size,
                                           P.particle_size * mix(3.5, 18.0, P.trail_length),
                                           P.particle_size * mix(0.18, 0.45, P.glow)) *
                  alive;
        if (w <= 0.0) continue;
        float heat = clamp(1.08 - 0.86 * age + 0.18 * P.glow, 0.0, 1.0);
        rgb_sum += mix(vec3(210, 62, 18), vec3(255, 232, 170), heat) * w;
        heat_sum += heat * w;
        a = a + w * (1.0 - a);
        id = max(id, r0 * step(0.5, w));
      }
    }
  Sample s;
  float total = max(a, 1e-4);
  s.alpha = clamp(a, 0.0, 1.0);
  s.rgb = clamp(rgb_sum / total, 0.0, 255.0);
  s.heat = clamp(heat_sum / total, 0.0, 1.0);
  s.field = s.alpha;
  s.id = id;
  return s;
}

Sample fireworks(vec2 pos) {
  float m = min_dim();
  float age = phase01();
  vec2 rel = pos - center();
  rel.y -= age * age * m * mix(0.0, 0.18, P.gravity);  // the shell droops as it ages
  float r = length(rel), theta = atan(rel.y, rel.x);
  float radius = m * mix(0.035, mix(0.22, 0.54, P.spread), smoothstep(0.0, 0.92, age));
  float shell_w = max(P.particle_size * mix(1.5, 5.0, P.trail_length), 0.008 * m);
  float rays = floor(mix(18.0, 70.0, P.density));
  float cell_f = (theta / TAU + 0.5) * rays;
  uint cell = uint(floor(cell_f)) % uint(max(rays, 1.0));
  float ray = pow(max(cos((fract(cell_f) - 0.5) * PI), 0.0), mix(16.0, 4.0, P.turbulence));
  float ray_life = hash01(cell, 0u, 409u);
  float fade = pow(max(1.0 - age, 0.0), mix(0.6, 1.8, ray_life));
  float twinkle = mix(0.6, 1.0, loop_fbm(vec2(cell_f, r / m * 9.0), 401u, 0.7, 2.0, 0.0));
  float shell = 1.0 - smoothstep(0.0, shell_w, abs(r - radius));
  float tail = smoothstep(radius - shell_w * 6.0 * (0.4 + P.trail_length), radius, r) * step(r, radius) * 0.55;
  float flash = (1.0 - smoothstep(0.0, 0.06 * m, r)) * pow(max(1.0 - age, 0.0), 2.8);
  float field = clamp(max(shell, tail) * ray * fade * twinkle * mix(0.55, 1.3, P.emission) + flash, 0.0, 1.0);
  float heat = clamp(flash + shell * (1.0 - age) * 0.8, 0.0, 1.0);
  vec3 native = vec3(162, 162, 180) + vec3(93, 93, 75) * cos(theta + vec3(0.0, TAU / 3.0, 2.0 * TAU / 3.0));
  Sample s;
  s.field = field;
  s.alpha = field;
  s.heat = heat;
  s.id = float(cell) / max(rays, 1.0);
  s.rgb = mix(native, vec3(255, 244, 210), heat);
  return s;
}

Sample dust(vec2 pos) {
  float m = min_dim();
  float age = phase01();
  vec2 rel = pos - center();
  float settle = max(age - 0.2, 0.0);
  rel.y -= settle * settle * m * mix(0.0, 0.2, P.gravity);
  float r = length(rel), theta = atan(rel.y, rel.x);
  float front = mix(0.025, mix(0.18, 0.5, P.spread), smoothstep(0.0, 0.94, age)) * m;
  float width = mix(0.026, 0.12, P.life) * m;
  float broken = mix(0.55, 1.0, value_noise(vec2(theta / TAU * 24.0 + 0.5, age * 3.0), 503u));
  float ring = (1.0 - smoothstep(0.0, width, abs(r - front))) * broken;
  float wake = smoothstep(0.0, front, r) * step(r, front) * 0.45 * (1.0 - age);
  float swirl = theta + r / m * 2.0 * P.turbulence;
  vec2 advected = vec2(cos(swirl), sin(swirl)) * r / m * 6.0;
  float grit = loop_fbm(advected, 501u, 0.7, 1.0, 0.0);
  float lobes = 0.5 + 0.5 * cos(theta * mix(5.0, 15.0, P.turbulence) + 2.0 * phase_cycle());
  float field = clamp(max(ring, wake) * mix(0.6, 1.2, grit) * mix(0.7, 1.0, lobes), 0.0, 1.0);
  Sample s;
  s.field = field;
  s.alpha = field * mix(0.3, 0.95, P.density) * mix(0.55, 1.3, P.emission) * (1.0 - 0.6 * age);
  s.heat = 0.1 * ring * (1.0 - age);
  s.id = grit;
  s.rgb = mix(vec3(208, 168, 108), vec3(112, 105, 92), smoothstep(0.2, 1.0, age)) * mix(0.85, 1.15, grit);
  return s;
}

Sample pattern_sample(vec2 pos) {
  if (P.pattern == 1u) return flame(pos);
  if (P.pattern == 2u) return sparks(pos);
  if (P.pattern == 3u) return fireworks(pos);
  if (P.pattern == 4u) return dust(pos);
  return smoke(pos);
}

vec4 word_rgba(uint w) { return vec4(w & 0xffu, (w >> 8) & 0xffu, (w >> 16) & 0xffu, w >> 24); }

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= P.width || y >= P.height) return;
  uint i = y * P.width + x;
  vec2 pos = vec2(x, y);
  Sample s = pattern_sample(pos);
  if (s.alpha <= 0.0001 || P.opacity <= 0.0001) {
    out_pixels[i] = in_pixels[i];
    return;
  }
  float m = min_dim();
  float heat_scale = (P.pattern == 0u || P.pattern == 4u || P.pattern > 4u) ? 0.25 : 1.0;
  float wx = loop_fbm(pos / m * 28.0, 601u, 0.5, 1.0, 0.0), wy = loop_fbm(pos / m * 31.0, 631u, 0.5, 1.0, 1.7);
  vec2 shimmer = (vec2(wx, wy) - 0.5) * s.heat * heat_scale * s.field * 6.0 * P.glow;
  ivec2 at = clamp(ivec2(floor(pos + shimmer + 0.5)), ivec2(0), ivec2(P.width - 1u, P.height - 1u));
  vec4 src = word_rgba(in_pixels[uint(at.y) * P.width + uint(at.x)]);
  vec4 own = word_rgba(in_pixels[i]);
  float luma = dot(src.rgb, vec3(0.2126, 0.7152, 0.0722)) / 255.0;
  float t = P.gradient_source == 1u ? s.id : P.gradient_source == 2u ? s.field : P.gradient_source == 3u ? s.heat : luma;
  vec3 colour;
  if (P.color_mode == 5u) {
    colour = word_rgba(palette_lut[uint(round(clamp(t, 0.0, 1.0) * 255.0))]).rgb;
  } else if (P.color_mode == 1u) {
    colour = blackbody(max(s.heat, 0.65 * s.id));
  } else if (P.color_mode == 2u) {
    colour = vec3(82.0, 174.0 + 45.0 * s.id, 255.0);
  } else if (P.color_mode == 3u) {
    colour = vec3(luma * 255.0);
  } else if (P.color_mode == 4u) {
    colour = 145.0 + 110.0 * cos(s.id * TAU + vec3(0.0, TAU / 3.0, 2.0 * TAU / 3.0));
  } else if (P.color_mode == 6u) {
    colour = vec3(255.0);
  } else {
    colour = mix(s.rgb, src.rgb, P.source_influence);
  }
  float a = clamp(s.alpha * P.opacity, 0.0, 1.0);
  vec3 rgb;
  if (P.blend_style == 1u) {
    rgb = clamp(src.rgb + colour * a * mix(0.8, 1.45, s.heat), 0.0, 255.0);
  } else if (P.blend_style == 2u) {
    rgb = mix(src.rgb, 255.0 - (255.0 - src.rgb) * (255.0 - colour * a) / 255.0, a);
  } else {
    rgb = mix(src.rgb, colour, a);
  }
  rgb = clamp(rgb + blackbody(s.heat) * s.heat * P.glow * a * 0.18, 0.0, 255.0);
  float alpha = max(own.a, a * 255.0);
  uvec4 o = uvec4(clamp(vec4(rgb, alpha) + 0.5, 0.0, 255.0));
  out_pixels[i] = o.r | (o.g << 8) | (o.b << 16) | (o.a << 24);
}
