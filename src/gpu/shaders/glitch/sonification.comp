#version 450
// Sonification's filter rack: every byte of the stream a sample at 44.1 kHz (byte / 127.5 - 1),
// the chosen audio process as a formula per output sample, one invocation per output word.
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) readonly buffer SonificationParams {
  uint sample_count;
  uint mode;
  float sample_rate;
  uint x_stride;
  vec4 params_a;
  vec4 params_b;
  vec4 params_c;  // phase offset in samples, stream layout, scan angle, 0
} p;
layout(std430, set = 0, binding = 1) readonly buffer InWords { uint in_words[]; };
layout(std430, set = 0, binding = 2) buffer OutWords { uint out_words[]; };

const float TAU = 6.28318530718;
uint layout_id;

// Sample `i` of the stream channel `ch` (per-channel layout), 0 outside the stream.
float dry(int i, uint ch) {
  if (i < 0 || uint(i) >= p.sample_count) return 0.0;
  uint word, lane;
  if (layout_id == 0u) {
    word = uint(i) >> 2u;
    lane = uint(i) & 3u;
  } else if (layout_id == 1u) {
    word = uint(i) / 3u;
    lane = uint(i) % 3u;
  } else {
    word = uint(i);
    lane = ch;
  }
  return float((in_words[word] >> (8u * lane)) & 0xFFu) / 127.5 - 1.0;
}

// The artefact sample at position q + phase offset, interpolated.
float art(float q, uint ch) {
  float at = q + p.params_c.x;
  if (at < 0.0 || at >= float(p.sample_count)) return 0.0;
  float f = floor(at);
  float t = at - f;
  return mix(dry(int(f), ch), dry(int(f) + 1, ch), t);
}

float delay_samples(float ms) { return max(0.0, ms) * p.sample_rate / 1000.0; }
float sine(float f, float n) { return sin(TAU * max(f, 0.0) * n / p.sample_rate); }
float triangle(float f, float n) {
  float t = fract(max(f, 0.0) * n / p.sample_rate);
  if (t < 0.25) return 4.0 * t;
  if (t < 0.75) return 2.0 - 4.0 * t;
  return 4.0 * t - 4.0;
}
float step_of(float f) { return max(1.0, roundEven(p.sample_rate / clamp(f, 20.0, 20000.0) * 0.25)); }
float smooth7(float i, float k, uint ch) {
  float sum = 0.0, weights = 0.0;
  for (int j = -3; j <= 3; ++j) {
    float w = 1.0 / (1.0 + float(abs(j)));
    sum += art(i + float(j) * k, ch) * w;
    weights += w;
  }
  return sum / weights;
}
float to_db(float g) { return 20.0 * log(max(g, 0.000001)) / log(10.0); }

float filtered(uint index, uint ch) {
  vec4 a = p.params_a;
  vec4 b = p.params_b;
  float i = float(index);
  float n = i + p.params_c.x;
  float x = dry(int(index), ch);
  switch (p.mode) {
    case 0u:
      return (x * a.x + art(i - roundEven(delay_samples(a.z)), ch) * a.w) * a.y;
    case 1u:
      return x + smooth7(i, step_of(a.y), ch) * (pow(10.0, a.x / 20.0) - 1.0);
    case 2u:
      return x + (x - smooth7(i, step_of(a.y), ch)) * (pow(10.0, a.x / 20.0) - 1.0);
    case 3u: {
      float k = clamp(a.w, 0.0, 0.99);
      float d = max(delay_samples(a.z), 1.0) * (1.0 + 0.5 * sine(0.5, n));
      return x * a.x + (art(i - d, ch) - x * k) * a.y * k;
    }
    case 4u: {
      float r = (clamp(a.z, 0.0, 1.0) - 0.5) * 1.9;
      float wd = clamp(a.w / 100.0, 0.0, 1.0);
      float l = 0.5 + 0.5 * (b.y >= 0.5 ? triangle(b.x, n) : sine(b.x, n));
      float d = delay_samples(a.x + a.y * l);
      return x + (art(i - d, ch) + art(i - 2.0 * d, ch) * r - x) * wd;
    }
    case 5u: {
      float l = 0.5 + 0.5 * sine(b.x, n);
      return (x * a.x + art(i - delay_samples(a.z + b.y * l), ch) * a.w) * a.y;
    }
    case 6u:
      return art(i - clamp(a.y, 0.0, 1.0) * p.sample_rate * 0.02 * (0.5 + 0.5 * sine(a.x, n)), ch);
    case 7u:
      return x * (1.0 - clamp(a.y, 0.0, 1.0) * (0.5 + 0.5 * sine(clamp(a.x, 0.1, 20000.0), n)));
    case 8u: {
      float g = 1.0 + 8.0 * clamp(a.z, 0.0, 64.0);
      return tanh(x * a.x * g) / max(tanh(g), 0.000001) * a.y;
    }
    case 9u: {
      float li = clamp(a.x, 1.0 / 64.0, 64.0), lo = clamp(a.y, 1.0 / 64.0, 64.0);
      float v = max(exp2(clamp(a.z, 1.0, 16.0)) - 1.0, 1.0);
      float q = roundEven((clamp(x * li, -1.0, 1.0) * 0.5 + 0.5) * v) / v;
      return x + ((2.0 * q - 1.0) * lo - x) * clamp(a.w, 0.0, 1.0);
    }
    case 10u:
      return art(i * clamp(a.x, 0.5, 2.0), ch);
    case 11u: {
      float ratio = max(a.w, 1.0), knee = max(b.x, 0.0), t = a.z;
      int na = int(roundEven(max(a.x, 0.0) * p.sample_rate)), nr = int(roundEven(max(a.y, 0.0) * p.sample_rate));
      float e = abs(art(i, ch));
      e = max(e, abs(art(i - float(na / 2), ch)));
      e = max(e, abs(art(i - float(na), ch)));
      e = max(e, abs(art(i + float(nr / 2), ch)));
      e = max(e, abs(art(i + float(nr), ch)));
      float level = to_db(e);
      float over = level - t;
      float squeezed;
      if (knee > 0.0001) {
        if (over <= -knee / 2.0) {
          squeezed = over;
        } else if (over >= knee / 2.0) {
          squeezed = over / ratio;
        } else {
          float u = (over + knee / 2.0) / knee;
          squeezed = mix(over, over / ratio, u * u * (3.0 - 2.0 * u));
        }
      } else {
        squeezed = over > 0.0 ? over / ratio : over;
      }
      return x * pow(10.0, ((t + squeezed) - level + b.y) / 20.0);
    }
    case 12u:
      return x - smooth7(i, step_of(a.x), ch);
    case 13u:
      return smooth7(i, step_of(a.x), ch);
  }
  return x;
}

uint to_byte(float y) { return uint(floor(clamp((y + 1.0) * 127.5 + 0.5, 0.0, 255.0))); }

void main() {
  uint word = gl_GlobalInvocationID.y * p.x_stride + gl_GlobalInvocationID.x;
  layout_id = uint(roundEven(p.params_c.y));
  uint n = p.sample_count;
  uint words = layout_id == 0u ? (n + 3u) / 4u : (layout_id == 1u ? (n + 2u) / 3u : n);
  if (word >= words) return;
  uint out_word = 0u;
  if (layout_id == 0u) {
    for (uint lane = 0u; lane < 4u; ++lane)
      if (word * 4u + lane < n) out_word |= to_byte(filtered(word * 4u + lane, 0u)) << (8u * lane);
  } else if (layout_id == 1u) {
    out_word = in_words[word] & 0xFF000000u;
    for (uint lane = 0u; lane < 3u; ++lane)
      if (word * 3u + lane < n) out_word |= to_byte(filtered(word * 3u + lane, 0u)) << (8u * lane);
  } else {
    out_word = in_words[word] & 0xFF000000u;
    for (uint ch = 0u; ch < 3u; ++ch) out_word |= to_byte(filtered(word, ch)) << (8u * ch);
  }
  out_words[word] = out_word;
}
