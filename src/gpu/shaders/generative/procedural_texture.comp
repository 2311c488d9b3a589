#version 450
// The procedural texture: the seven native patterns, or four channel programs of stack bytecode
// interpreted per pixel over the pixel's variables.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) readonly buffer ProceduralTextureParams {
  uint width;
  uint height;
  uint seed;
  uint kernel_id;
  uint r_offset;
  uint r_count;
  uint g_offset;
  uint g_count;
  uint b_offset;
  uint b_count;
  uint a_offset;
  uint a_count;
  float scale;
  float phase;
  float amount;
  uint output_mode;
} P;
layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_pixels[]; };
struct Op {
  uint opcode;
  uint arg;
  float value;
  uint pad;
};
layout(std430, set = 0, binding = 2) readonly buffer Ops { Op ops[]; };
layout(std430, set = 0, binding = 3) buffer OutPixels { uint out_pixels[]; };

const uint KERNEL_CUSTOM = 0u;
const uint KERNEL_INTERFERENCE = 1u;
const uint KERNEL_MOIRE = 2u;
const uint KERNEL_RADIAL_RINGS = 3u;
const uint KERNEL_LUMA_THRESHOLD = 4u;
const uint KERNEL_NOISE_WARP = 5u;
const uint KERNEL_SCANLINES = 6u;
const uint KERNEL_POLAR_SWIRL = 7u;
const uint OUTPUT_MODE_MONO_LUMA = 0u;
const uint OUTPUT_MODE_COLOR = 1u;
const uint OUTPUT_MODE_MONO_SINGLE = 2u;
const float TAU = 6.283185307179586;
const float SQRT_HALF = 0.7071067811865476;

uint mix32(uint h) {
  h ^= h >> 15;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

uint hash4(uint a, uint b, uint c, uint d) {
  return mix32(a * 0x27d4eb2du + b * 0x165667b1u + c * 0x9e3779b9u + d * 0x85ebca6bu);
}

// Float to integer as WGSL converts: saturating, NaN to 0.
int to_int(float v) {
  if (isnan(v)) return 0;
  return int(clamp(v, -2147483648.0, 2147483520.0));
}

float noise_at(float x, float y, uint seed) {
  uint xi = uint(to_int(floor(x * 65536.0))), yi = uint(to_int(floor(y * 65536.0)));
  return float(hash4(xi, yi, seed, 0u)) / 4294967296.0;
}

float corner(int ix, int iy, uint seed, float dx, float dy) {
  uint k = hash4(uint(ix), uint(iy), seed, 1u) & 7u;
  vec2 g = k == 0u ? vec2(1, 0) : k == 1u ? vec2(-1, 0) : k == 2u ? vec2(0, 1) : k == 3u ? vec2(0, -1)
         : k == 4u ? vec2(SQRT_HALF, SQRT_HALF) : k == 5u ? vec2(-SQRT_HALF, SQRT_HALF)
         : k == 6u ? vec2(SQRT_HALF, -SQRT_HALF) : vec2(-SQRT_HALF, -SQRT_HALF);
  return g.x * dx + g.y * dy;
}

float fade(float t) { return t * t * t * (t * (t * 6.0 - 15.0) + 10.0); }

float perlin_at(float x, float y, uint seed) {
  float fx = floor(x), fy = floor(y);
  int ix = to_int(fx), iy = to_int(fy);
  float dx = x - fx, dy = y - fy;
  float n00 = corner(ix, iy, seed, dx, dy), n10 = corner(ix + 1, iy, seed, dx - 1.0, dy);
  float n01 = corner(ix, iy + 1, seed, dx, dy - 1.0), n11 = corner(ix + 1, iy + 1, seed, dx - 1.0, dy - 1.0);
  float u = fade(dx), v = fade(dy);
  float n = mix(mix(n00, n10, u), mix(n01, n11, u), v);
  return (n / SQRT_HALF + 1.0) * 0.5;
}

float safe_div(float a, float b) { return abs(b) < 1e-12 ? 0.0 : a / b; }

float unary(uint id, float x) {
  switch (id) {
    case 0u: return sin(x);
    case 1u: return cos(x);
    case 2u: return tan(x);
    case 3u: return asin(x);
    case 4u: return acos(x);
    case 5u: return atan(x);
    case 6u: return (exp(x) - exp(-x)) / 2.0;
    case 7u: return (exp(x) + exp(-x)) / 2.0;
    case 8u: return safe_div((exp(x) - exp(-x)) / 2.0, (exp(x) + exp(-x)) / 2.0);
    case 9u: return log(x + sqrt(x * x + 1.0));
    case 10u: {
      float c = max(x, 1.0);
      return log(c + sqrt(max(c * c - 1.0, 0.0)));
    }
    case 11u: {
      float c = clamp(x, -0.999999, 0.999999);
      return 0.5 * log((1.0 + c) / (1.0 - c));
    }
    case 12u: return sqrt(x);
    case 13u: return exp(x);
    case 14u: return log(x);
    case 15u: return log(x) / log(10.0);
    case 16u: return log2(x);
    case 17u: return abs(x);
    case 18u: return floor(x);
    case 19u: return ceil(x);
    case 20u: return roundEven(x);
    default: return sign(x);
  }
}

float binary(uint id, float a, float b) {
  switch (id) {
    case 0u: return pow(a, b);
    case 1u: return atan(a, b);
    case 2u: return abs(b) < 1e-12 ? 0.0 : a - b * floor(a / b);
    case 3u: return min(a, b);
    case 4u: return max(a, b);
    case 5u: return b < a ? 0.0 : 1.0;
    case 6u: return perlin_at(a, b, P.seed);
    default: return noise_at(a, b, P.seed);
  }
}

float ternary(uint id, float a, float b, float c) {
  if (id == 0u) return clamp(a, b, c);
  if (id == 1u) return a + (b - a) * c;
  if (abs(b - a) < 1e-12) return c < a ? 0.0 : 1.0;
  float t = clamp((c - a) / (b - a), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

float stack[64];
uint depth;

float pop() {
  if (depth == 0u) return 0.0;
  depth -= 1u;
  return stack[depth];
}

void push(float v) {
  if (depth < 64u) {
    stack[depth] = v;
    depth += 1u;
  }
}

float eval_channel(uint offset, uint count, float vars[15]) {
  depth = 0u;
  for (uint i = offset; i < offset + count; ++i) {
    Op op = ops[i];
    uint code = op.opcode;
    if (code == 0u) {
      push(op.value);
    } else if (code == 1u) {
      push(vars[min(op.arg, 14u)]);
    } else if (code == 8u) {
      push(-pop());
    } else if (code >= 2u && code <= 7u) {
      float b = pop(), a = pop();
      if (code == 2u) push(a + b);
      else if (code == 3u) push(a - b);
      else if (code == 4u) push(a * b);
      else if (code == 5u) push(safe_div(a, b));
      else if (code == 6u) push(abs(b) < 1e-12 ? 0.0 : a - b * trunc(a / b));
      else push(pow(a, b));
    } else if (code >= 80u) {
      float c = pop(), b = pop(), a = pop();
      push(ternary(code - 80u, a, b, c));
    } else if (code >= 48u) {
      float b = pop(), a = pop();
      push(binary(code - 48u, a, b));
    } else if (code >= 16u) {
      push(unary(code - 16u, pop()));
    }
  }
  return depth == 0u ? 0.0 : stack[depth - 1u];
}

float luma(vec3 c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }

float fade_amount(float v) { return 0.5 + (v - 0.5) * P.amount; }

vec3 native(uint id, float x, float y, uint index) {
  float ph = P.phase * TAU, s = P.scale;
  const vec3 o = vec3(0.0, 2.094395, 4.18879);
  vec3 c;
  if (id == KERNEL_INTERFERENCE) {
    float r1 = distance(vec2(x, y), vec2(0.32, 0.48)), r2 = distance(vec2(x, y), vec2(0.68, 0.52));
    float g1 = distance(vec2(x, y), vec2(0.35, 0.36)), g2 = distance(vec2(x, y), vec2(0.62, 0.64));
    float b1 = distance(vec2(x, y), vec2(0.28, 0.62)), b2 = distance(vec2(x, y), vec2(0.72, 0.38));
    c = vec3(fade_amount((sin(r1 * s * 72.0 + ph + o.x) + sin(r2 * s * 72.0 - ph - o.x)) * 0.25 + 0.5),
             fade_amount((sin(g1 * s * 68.0 + ph + o.y) + sin(g2 * s * 68.0 - ph - o.y)) * 0.25 + 0.5),
             fade_amount((sin(b1 * s * 76.0 + ph + o.z) + sin(b2 * s * 76.0 - ph - o.z)) * 0.25 + 0.5));
  } else if (id == KERNEL_MOIRE) {
    c = vec3(fade_amount(sin(x * s * 48.0 + ph) * sin(y * s * 50.0 - ph) * 0.5 + 0.5),
             fade_amount(sin(x * s * 44.0 - ph) * sin(y * s * 46.0 + ph) * 0.5 + 0.5),
             fade_amount(sin((x + y) * s * 34.0 + ph) * sin((x - y) * s * 36.0 - ph) * 0.5 + 0.5));
  } else if (id == KERNEL_RADIAL_RINGS || id == KERNEL_POLAR_SWIRL) {
    float dx = x - 0.5, dy = y - 0.5;
    float base = id == KERNEL_RADIAL_RINGS ? distance(vec2(x, y), vec2(0.5)) * s * 52.0 - ph
                                           : atan(dy, dx) * 6.0 + sqrt(dx * dx + dy * dy) * s * 42.0 - ph;
    c = vec3(fade_amount(sin(base + o.x) * 0.5 + 0.5), fade_amount(sin(base + o.y) * 0.5 + 0.5),
             fade_amount(sin(base + o.z) * 0.5 + 0.5));
  } else if (id == KERNEL_LUMA_THRESHOLD) {
    uint p = in_pixels[index];
    float l = (float(p & 0xFFu) + float((p >> 8) & 0xFFu) + float((p >> 16) & 0xFFu)) / 255.0 / 3.0;
    float t = clamp(P.amount + sin(ph) * 0.25, 0.05, 0.95);
    return vec3(l < t ? 0.0 : 1.0);
  } else if (id == KERNEL_NOISE_WARP) {
    for (int k = 0; k < 3; ++k)
      c[k] = fade_amount(perlin_at(x * s * 5.0 + cos(ph + o[k]) * P.amount, y * s * 5.0 + sin(ph + o[k]) * P.amount,
                                   P.seed));
  } else {
    float base = y * s * 96.0 + P.phase;
    for (int k = 0; k < 3; ++k) {
      float b = base + 0.015 * float(k);
      c[k] = b - floor(b) < P.amount ? 0.0 : 1.0;
    }
  }
  return P.output_mode == OUTPUT_MODE_COLOR ? c : vec3(luma(c));
}

uint pack_unit(float v) {
  if (isnan(v) || isinf(v)) v = 0.0;
  return uint(clamp(v, 0.0, 1.0) * 255.0 + 0.5);
}

void main() {
  uint px = gl_GlobalInvocationID.x, py = gl_GlobalInvocationID.y;
  if (px >= P.width || py >= P.height) return;
  uint index = py * P.width + px;
  float x = (float(px) + 0.5) / float(max(P.width, 1u)), y = (float(py) + 0.5) / float(max(P.height, 1u));
  vec4 c;
  if (P.kernel_id != KERNEL_CUSTOM) {
    c = vec4(native(P.kernel_id, x, y, index), 1.0);
  } else {
    uint p = in_pixels[index];
    float vars[15] = float[15](x, y, float(P.width), float(P.height), float(p & 0xFFu) / 255.0,
                               float((p >> 8) & 0xFFu) / 255.0, float((p >> 16) & 0xFFu) / 255.0,
                               float(p >> 24) / 255.0, P.scale, P.phase, P.amount, float(P.seed), 3.141592653589793,
                               6.283185307179586, 2.718281828459045);
    c.r = eval_channel(P.r_offset, P.r_count, vars);
    if (P.output_mode != OUTPUT_MODE_MONO_SINGLE) {
      c.g = eval_channel(P.g_offset, P.g_count, vars);
      c.b = eval_channel(P.b_offset, P.b_count, vars);
    } else {
      c.g = c.r;
      c.b = c.r;
    }
    c.a = eval_channel(P.a_offset, P.a_count, vars);
    if (P.output_mode == OUTPUT_MODE_MONO_LUMA) c.rgb = vec3(luma(c.rgb));
  }
  out_pixels[index] = pack_unit(c.r) | (pack_unit(c.g) << 8) | (pack_unit(c.b) << 16) | (pack_unit(c.a) << 24);
}
