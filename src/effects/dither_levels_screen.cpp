/*
 * Dithers RGBA8 rows against a threshold matrix without snapping every pixel: the answers for all
 * 256 byte values are worked out once per matrix entry and then reused. With no gate set, those
 * answers are turned into steps spread over a whole image row, so a row takes only SSE2 compares
 * and adds. If the steps cannot reproduce the table, or the gate is on, a lookup per pixel does
 * the work. Rows run in parallel over shared tables that are no longer written, and alpha is
 * copied through.
 */
#include "effects/dither_levels_screen.hpp"

#include <emmintrin.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace qv::effects {

namespace {

// Rows may run at the same time and in any order, so `row` must write only to its own row. The
// call returns when all are done, so callers can capture locals by reference.
template <class Row>
void for_rows(std::uint32_t height, Row row) {
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, height), [&](const tbb::blocked_range<std::uint32_t>& r) {
    for (std::uint32_t y = r.begin(); y < r.end(); ++y) row(y);
  });
}

// Every entry's answers are a staircase over the level bytes: out = the sum of the steps k whose
// start b[k] the byte reaches. Laid out per matrix row as byte lanes of a whole image row
// (alpha lanes never step), so a row is compares and adds sixteen bytes at a time.
struct Staircase {
  std::uint32_t steps = 0;
  std::size_t lanes = 0;           // width x 4
  std::vector<std::uint8_t> from;  // [matrix row][step][lane]: the byte where the step starts
  std::vector<std::uint8_t> rise;  // [matrix row][step][lane]: its height (0: never taken)
};

// Nothing when an entry's answers are not such a staircase or the lanes would be too large.
std::optional<Staircase> staircase_of(const std::vector<std::uint8_t>& table, const Quantizer& q,
                                      const ThresholdMatrix& m, const std::vector<std::uint32_t>& column) {
  std::vector<std::uint8_t> level;
  for (float v : q.level_values) level.push_back(dither_byte(v));
  // The steps are differences between neighbouring levels, added up from 0, so the levels must
  // start at 0 and not fall.
  if (level.empty() || level[0] != 0 || !std::is_sorted(level.begin(), level.end())) return std::nullopt;
  Staircase s;
  s.steps = std::uint32_t(level.size() - 1);
  s.lanes = column.size() * 4;
  if (std::uint64_t(m.side) * s.steps * s.lanes * 2 > (std::uint64_t(16) << 20)) return std::nullopt;
  const std::size_t entries = m.values.size();
  std::vector<std::uint16_t> start(entries * s.steps);  // 256: never
  for (std::size_t e = 0; e < entries; ++e) {
    const std::uint8_t* t = &table[e * 256];
    for (std::uint32_t k = 1; k <= s.steps; ++k) {
      // Finds the first byte whose answer reaches level k. With levels 0, 128, 255 and answers
      // that turn to 128 at byte 64 and to 255 at byte 192, the starts are 64 and 192.
      std::uint16_t b = 0;
      while (b < 256 && t[b] < level[k]) ++b;
      start[e * s.steps + k - 1] = b;
    }
    // Rebuilds every answer from the steps; one mismatch rejects the whole form. In the example,
    // byte 200 reaches both starts and gives 128 + 127 = 255.
    for (int v = 0; v < 256; ++v) {
      int sum = 0;
      for (std::uint32_t k = 1; k <= s.steps; ++k)
        if (v >= start[e * s.steps + k - 1]) sum += level[k] - level[k - 1];
      if (sum != t[v]) return std::nullopt;
    }
  }
  s.from.assign(std::size_t(m.side) * s.steps * s.lanes, 0);
  s.rise.assign(s.from.size(), 0);
  for (std::uint32_t row = 0; row < m.side; ++row)
    for (std::uint32_t k = 0; k < s.steps; ++k) {
      std::uint8_t* from = &s.from[(std::size_t(row) * s.steps + k) * s.lanes];
      std::uint8_t* rise = &s.rise[(std::size_t(row) * s.steps + k) * s.lanes];
      for (std::size_t x = 0; x < column.size(); ++x) {
        const std::uint16_t b = start[(std::size_t(row) * m.side + column[x]) * s.steps + k];
        for (int c = 0; c < 3; ++c) {
          // A start of 256 does not fit a byte and is kept as 255, which byte 255 would reach; the
          // zero rise stops that step from adding anything.
          from[x * 4 + c] = std::uint8_t(std::min<std::uint16_t>(b, 255));
          rise[x * 4 + c] = b < 256 ? std::uint8_t(level[k + 1] - level[k]) : 0;
        }
      }
    }
  return s;
}

void climb_row(const Staircase& s, std::uint32_t matrix_row, const std::uint8_t* in, std::uint8_t* o) {
  const std::uint8_t* from = &s.from[std::size_t(matrix_row) * s.steps * s.lanes];
  const std::uint8_t* rise = &s.rise[std::size_t(matrix_row) * s.steps * s.lanes];
  std::size_t i = 0;
  const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
  for (; i + 16 <= s.lanes; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    __m128i acc = _mm_and_si128(v, alpha);
    for (std::uint32_t k = 0; k < s.steps; ++k) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k * s.lanes + i));
      // SSE2 orders bytes only as signed, so the larger of the two is tested for equality with v
      // instead: 200 against 100 gives 200, so the step is reached.
      const __m128i reached = _mm_cmpeq_epi8(_mm_max_epu8(v, b), v);  // v >= b, unsigned
      const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rise + k * s.lanes + i));
      // Cannot wrap: a colour lane starts at 0 and its rises add up to at most the top level,
      // itself a byte.
      acc = _mm_add_epi8(acc, _mm_and_si128(reached, r));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), acc);
  }
  for (; i < s.lanes; ++i) {
    std::uint8_t acc = i % 4 == 3 ? in[i] : 0;
    for (std::uint32_t k = 0; k < s.steps; ++k)
      if (in[i] >= from[k * s.lanes + i]) acc = std::uint8_t(acc + rise[k * s.lanes + i]);
    o[i] = acc;
  }
}

}  // namespace

Bytes screen_levels_by_table(const Bytes& pixels, std::uint32_t width, std::uint32_t height, const Quantizer& q,
                             const ThresholdMatrix& m, std::uint32_t cell, float amplitude) {
  const std::size_t entries = m.values.size();
  std::vector<std::uint8_t> table(entries * 256);
  for (std::size_t e = 0; e < entries; ++e) {
    // A threshold of 0.5 leaves the value alone; 0.75 with an amplitude of 64 adds 16.
    const float bias = (m.values[e] - 0.5f) * amplitude;
    for (int v = 0; v < 256; ++v) {
      const float a = q.adjust(float(v));
      table[e * 256 + std::size_t(v)] = dither_byte(q.snap({a + bias, a + bias, a + bias}).output.r);
    }
  }
  std::vector<std::uint32_t> column(width);
  // Each matrix entry covers `cell` pixels, which must not be 0: with cell 2 and side 4, x 6 and 7
  // give column 3 and x 8 starts again at 0.
  for (std::uint32_t x = 0; x < width; ++x) column[x] = (x / cell) % m.side;
  Bytes out(pixels.size());
  // The gate judges a pixel by its three channels together, which lanes handled byte by byte
  // cannot express.
  const bool gate = q.gate_threshold > 0;
  if (!gate)
    if (const auto stairs = staircase_of(table, q, m, column)) {
      for_rows(height, [&](std::uint32_t y) {
        const std::size_t row = std::size_t(y) * width * 4;
        climb_row(*stairs, (y / cell) % m.side, &pixels[row], &out[row]);
      });
      return out;
    }
  const std::uint8_t background[3] = {dither_byte(q.background.r), dither_byte(q.background.g),
                                      dither_byte(q.background.b)};
  for_rows(height, [&](std::uint32_t y) {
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
