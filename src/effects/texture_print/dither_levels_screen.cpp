#include "effects/texture_print/dither_levels_screen.hpp"

#include <emmintrin.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <optional>
#include <vector>

#include "effects/row_loops.hpp"

namespace qv::effects {

namespace {

// Every entry's answers are a staircase over the level bytes: out = the sum of the steps k whose
// start b[k] the byte reaches. Laid out per matrix row as byte lanes of one horizontal period of
// the screen (side x cell pixels, repeated up to a multiple of 16 bytes; alpha lanes never step),
// so a row is compares and adds sixteen bytes at a time against tables that stay in cache.
struct Staircase {
  std::uint32_t steps = 0;
  std::size_t period = 0;          // bytes of one period of lanes, a multiple of 16 unless the whole row
  std::vector<std::uint8_t> from;  // [matrix row][step][lane]: the byte where the step starts
  std::vector<std::uint8_t> rise;  // [matrix row][step][lane]: its height (0: never taken)
};

// The level every matrix entry gives every byte: the probe is the adjusted byte plus the entry's
// bias, the same for all three channels, each of which snaps on its own.
struct LevelAnswers {
  const Quantizer& q;
  std::vector<float> bias;  // per entry
  float adjusted[256];
  LevelAnswers(const Quantizer& quantizer, const ThresholdMatrix& m, float amplitude) : q(quantizer) {
    for (float t : m.values) bias.push_back((t - 0.5f) * amplitude);
    for (int v = 0; v < 256; ++v) adjusted[v] = q.adjust(float(v));
  }
  std::size_t level(std::size_t entry, int byte) const { return q.nearest_level(adjusted[byte] + bias[entry]); }
};

// The entries' step starts: the first byte reaching each level, 256 for a level never reached.
// The adjustment (a power of the byte) and the nearest level both rise with the byte, so each
// start is found by bisection.
std::vector<std::uint16_t> step_starts(const LevelAnswers& answers, std::uint32_t steps) {
  const std::size_t entries = answers.bias.size();
  std::vector<std::uint16_t> start(entries * steps);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, entries), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t e = r.begin(); e < r.end(); ++e)
      for (std::uint32_t k = 1; k <= steps; ++k) {
        int lo = 0, hi = 256;  // the start lies in [lo, hi]
        while (lo < hi) {
          const int mid = (lo + hi) / 2;
          if (answers.level(e, mid) >= k)
            hi = mid;
          else
            lo = mid + 1;
        }
        start[e * steps + k - 1] = std::uint16_t(lo);
      }
  });
  return start;
}

// Nothing when the level bytes are no staircase from 0 or the lanes would be too large.
std::optional<Staircase> staircase_of(const LevelAnswers& answers, const Quantizer& q, const ThresholdMatrix& m,
                                      std::uint32_t width, std::uint32_t cell) {
  std::vector<std::uint8_t> level;
  for (float v : q.level_values) level.push_back(dither_byte(v));
  if (level.empty() || level[0] != 0 || !std::is_sorted(level.begin(), level.end())) return std::nullopt;
  Staircase s;
  s.steps = std::uint32_t(level.size() - 1);
  const std::size_t lanes = std::size_t(width) * 4;
  // One period is side x cell pixels; four of them are a multiple of 16 bytes.
  const std::uint64_t period_pixels = std::uint64_t(m.side) * cell;
  const std::uint64_t repeat = 4 / std::gcd<std::uint64_t>(period_pixels, 4);
  s.period = period_pixels * repeat * 4 < lanes ? std::size_t(period_pixels * repeat * 4) : lanes;
  if (std::uint64_t(m.side) * s.steps * s.period * 2 > (std::uint64_t(16) << 20)) return std::nullopt;
  const std::vector<std::uint16_t> start = step_starts(answers, s.steps);
  s.from.assign(std::size_t(m.side) * s.steps * s.period, 0);
  s.rise.assign(s.from.size(), 0);
  for (std::uint32_t row = 0; row < m.side; ++row)
    for (std::uint32_t k = 0; k < s.steps; ++k) {
      std::uint8_t* from = &s.from[(std::size_t(row) * s.steps + k) * s.period];
      std::uint8_t* rise = &s.rise[(std::size_t(row) * s.steps + k) * s.period];
      for (std::size_t x = 0; x < s.period / 4; ++x) {
        const std::size_t column = (x / cell) % m.side;
        const std::uint16_t b = start[(std::size_t(row) * m.side + column) * s.steps + k];
        for (int c = 0; c < 3; ++c) {
          from[x * 4 + c] = std::uint8_t(std::min<std::uint16_t>(b, 255));
          rise[x * 4 + c] = b < 256 ? std::uint8_t(level[k + 1] - level[k]) : 0;
        }
      }
    }
  return s;
}

void climb_row(const Staircase& s, std::uint32_t matrix_row, const std::uint8_t* in, std::uint8_t* o,
               std::size_t lanes) {
  const std::uint8_t* from = &s.from[std::size_t(matrix_row) * s.steps * s.period];
  const std::uint8_t* rise = &s.rise[std::size_t(matrix_row) * s.steps * s.period];
  std::size_t i = 0, j = 0;  // j: the lane within the period
  const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
  for (; i + 16 <= lanes; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    __m128i acc = _mm_and_si128(v, alpha);
    for (std::uint32_t k = 0; k < s.steps; ++k) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k * s.period + j));
      const __m128i reached = _mm_cmpeq_epi8(_mm_max_epu8(v, b), v);  // v >= b, unsigned
      const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rise + k * s.period + j));
      acc = _mm_add_epi8(acc, _mm_and_si128(reached, r));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), acc);
    if ((j += 16) == s.period) j = 0;
  }
  for (; i < lanes; ++i, ++j) {
    if (j == s.period) j = 0;
    std::uint8_t acc = i % 4 == 3 ? in[i] : 0;
    for (std::uint32_t k = 0; k < s.steps; ++k)
      if (in[i] >= from[k * s.period + j]) acc = std::uint8_t(acc + rise[k * s.period + j]);
    o[i] = acc;
  }
}

}  // namespace

Bytes screen_levels_by_table(const Bytes& pixels, std::uint32_t width, std::uint32_t height, const Quantizer& q,
                             const ThresholdMatrix& m, std::uint32_t cell, float amplitude) {
  const LevelAnswers answers(q, m, amplitude);
  Bytes out(pixels.size());
  const bool gate = q.gate_threshold > 0;
  if (!gate)
    if (const auto stairs = staircase_of(answers, q, m, width, cell)) {
      for_each_row(height, [&](std::uint32_t y) {
        const std::size_t row = std::size_t(y) * width * 4;
        climb_row(*stairs, (y / cell) % m.side, &pixels[row], &out[row], std::size_t(width) * 4);
      });
      return out;
    }
  std::vector<std::uint8_t> level_byte;
  for (float v : q.level_values) level_byte.push_back(dither_byte(v));
  const std::size_t entries = m.values.size();
  std::vector<std::uint8_t> table(entries * 256);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, entries), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t e = r.begin(); e < r.end(); ++e)
      for (int v = 0; v < 256; ++v) table[e * 256 + std::size_t(v)] = level_byte[answers.level(e, v)];
  });
  std::vector<std::uint32_t> column(width);
  for (std::uint32_t x = 0; x < width; ++x) column[x] = (x / cell) % m.side;
  const std::uint8_t background[3] = {dither_byte(q.background.r), dither_byte(q.background.g),
                                      dither_byte(q.background.b)};
  for_each_row(height, [&](std::uint32_t y) {
    const std::uint8_t* row_table = table.data() + std::size_t((y / cell) % m.side) * m.side * 256;
    const std::uint8_t* in = pixels.data() + std::size_t(y) * width * 4;
    std::uint8_t* o = out.data() + std::size_t(y) * width * 4;
    for (std::uint32_t x = 0; x < width; ++x, in += 4, o += 4) {
      const bool dark = gate && q.gated({float(in[0]), float(in[1]), float(in[2])});
      const std::uint8_t* t = row_table + std::size_t(column[x]) * 256;
      o[0] = dark ? background[0] : t[in[0]], o[1] = dark ? background[1] : t[in[1]];
      o[2] = dark ? background[2] : t[in[2]], o[3] = in[3];
    }
  });
  return out;
}

}  // namespace qv::effects
