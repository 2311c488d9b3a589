#include "effects/select_mask/matte.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "effects/hex_color.hpp"
#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "gpu/matte_feather.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "gpu/per_pixel_cpu.hpp"
#include "gpu/per_pixel_kernel.hpp"
#include "gpu/shared_context.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"
#include "utils/float_lanes.hpp"
#include "utils/offered_buffer.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const MatteParameters*) {
  using R = MatteParameters;
  static const json::RecordDesc d = json::record<R>(
      "MatteParameters",
      {json::field<&R::effectType>("effectType").defaulted(), json::field<&R::source>("source").defaulted(),
       json::field<&R::keyTarget>("keyTarget").defaulted(), json::field<&R::threshold>("threshold").defaulted(),
       json::field<&R::keyColor>("keyColor").defaulted(), json::field<&R::distanceMode>("distanceMode").defaulted(),
       json::field<&R::tolerance>("tolerance").defaulted(), json::field<&R::invert>("invert").defaulted(),
       json::field<&R::softness>("softness").defaulted(), json::field<&R::feather>("feather").defaulted(),
       json::field<&R::featherUnit>("featherUnit").defaulted(), json::field<&R::strength>("strength").defaulted()});
  return d;
}

Result<MatteParameters, json::JsonError> matte_parameters_from_value(const json::Value& parameters) {
  return json::from_value<MatteParameters>(parameters);
}

namespace {

// max(feather, 0) with no number as 0; "%" and "percent" of the shorter side, else pixels
// (no render scale here).
float feather_pixels(const MatteParameters& p, std::uint32_t width, std::uint32_t height) {
  const float f = p.feather > 0 ? p.feather : 0.0f;
  return is_percent_unit(p.featherUnit) ? float(std::min(width, height)) * f / 100.0f : f;
}

std::uint32_t luma_channel(const std::string& source) {
  if (source == "min") return 1;
  if (source == "max") return 2;
  if (source == "red" || source == "r") return 3;
  if (source == "green" || source == "g") return 4;
  if (source == "blue" || source == "b") return 5;
  return 0;
}

// sum / taps rounded as the division rounds it. With FMA it is the product with the reciprocal
// corrected once (the remainder sum - q taps is exact, q + remainder / taps rounds once): for
// a reciprocal rounded to nearest that is the quotient's own rounding (Markstein's theorem),
// without the division's long wait. A sum that is not finite leaves no remainder: its product
// is its quotient.
template <bool Fma>
[[gnu::always_inline]] inline double mean_of(double sum, double taps, double inv) {
  if constexpr (Fma) {
    const double q = sum * inv, rem = std::fma(-q, taps, sum);
    return rem == rem ? std::fma(rem, inv, q) : q;
  } else {
    return sum / taps;
  }
}

template <std::size_t L>
struct LineSums {
  typedef double type __attribute__((vector_size(L * sizeof(double))));
};
template <std::size_t L>
struct LineSteps {
  typedef float type __attribute__((vector_size(L * sizeof(float))));
};

// A 4 x 4 or 8 x 8 block turned over in registers: element t of x[l] becomes element l of y[t].
template <class V>
[[gnu::always_inline]] inline void transpose(const V (&x)[4], V (&y)[4]) {
  const V e0 = __builtin_shufflevector(x[0], x[1], 0, 4, 2, 6), e1 = __builtin_shufflevector(x[0], x[1], 1, 5, 3, 7),
          e2 = __builtin_shufflevector(x[2], x[3], 0, 4, 2, 6), e3 = __builtin_shufflevector(x[2], x[3], 1, 5, 3, 7);
  y[0] = __builtin_shufflevector(e0, e2, 0, 1, 4, 5), y[1] = __builtin_shufflevector(e1, e3, 0, 1, 4, 5);
  y[2] = __builtin_shufflevector(e0, e2, 2, 3, 6, 7), y[3] = __builtin_shufflevector(e1, e3, 2, 3, 6, 7);
}
template <class V>
[[gnu::always_inline]] inline void transpose(const V (&x)[8], V (&y)[8]) {
  // Pairs of lines interleaved, then pairs of pairs, then the halves: a[2p + e] holds x[2p + f][2k + e]
  // at 2k + f, b[4q + s] holds x[4q + g][4k + s] at 4k + g.
  V a[8], b[8];
  for (std::size_t p = 0; p < 8; p += 2) {
    a[p] = __builtin_shufflevector(x[p], x[p + 1], 0, 8, 2, 10, 4, 12, 6, 14);
    a[p + 1] = __builtin_shufflevector(x[p], x[p + 1], 1, 9, 3, 11, 5, 13, 7, 15);
  }
  for (std::size_t q = 0; q < 8; q += 4)
    for (std::size_t e = 0; e < 2; ++e) {
      b[q + e] = __builtin_shufflevector(a[q + e], a[q + 2 + e], 0, 1, 8, 9, 4, 5, 12, 13);
      b[q + 2 + e] = __builtin_shufflevector(a[q + e], a[q + 2 + e], 2, 3, 10, 11, 6, 7, 14, 15);
    }
  for (std::size_t t = 0; t < 4; ++t) {
    y[t] = __builtin_shufflevector(b[t], b[4 + t], 0, 1, 2, 3, 8, 9, 10, 11);
    y[4 + t] = __builtin_shufflevector(b[t], b[4 + t], 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

// N steps of N lines between the ends, read and written along the lines, N samples a load and a
// store, and turned to lanes of lines and back in registers: the sums and means are those of N
// steps taken one by one.
template <bool Fma, std::size_t N>
[[gnu::always_inline]] inline void box_steps(const float* const* in, float* const* out, std::size_t i, std::int64_t r,
                                             typename LineSums<N>::type& sum, double taps, double inv) {
  using Sums = typename LineSums<N>::type;
  using Steps = typename LineSteps<N>::type;
  Sums d[N];
  for (std::size_t l = 0; l < N; ++l) {
    Steps enter, leave;
    std::memcpy(&enter, in[l] + i + std::size_t(r) + 1, sizeof enter);
    std::memcpy(&leave, in[l] + i - std::size_t(r), sizeof leave);
    // Lane by lane: GCC 12 widens eight floats at once through halves and inserts, twice the work.
    for (std::size_t k = 0; k < N; ++k) d[l][k] = double(enter[k]) - double(leave[k]);
  }
  Sums step[N];
  transpose(d, step);
  Steps mean[N];
  for (std::size_t t = 0; t < N; ++t) {
    Sums m;
    for (std::size_t l = 0; l < N; ++l) m[l] = mean_of<Fma>(sum[l], taps, inv);
    mean[t] = __builtin_convertvector(m, Steps);
    sum += step[t];
  }
  Steps line[N];
  transpose(mean, line);
  for (std::size_t l = 0; l < N; ++l) std::memcpy(out[l] + i, &line[l], sizeof line[l]);
}

// One box pass of 2r + 1 taps along `count` lines of `n` samples, line in[l] into out[l], the
// edge samples repeating: a running sum, so the cost does not grow with r. Up to eight lines go
// through the loop together, their sums independent chains the core overlaps, lanes of vectors
// of N between the ends, so that one vector mean serves N; each line's sums are made in the
// order one line alone makes them.
template <bool Fma, std::size_t L, std::size_t N>
void box_line_group(const float* const* in, float* const* out, std::size_t n, std::int64_t r) {
  const double taps = double(2 * r + 1), inv = 1 / taps;
  const std::int64_t last = std::int64_t(n) - 1;
  auto at = [&](std::size_t l, std::int64_t j) {
    return double(in[l][std::size_t(std::clamp<std::int64_t>(j, 0, last))]);
  };
  // The window at 0: r copies of the first sample, the samples up to r, and copies of the last
  // for the taps beyond it.
  typename LineSums<L>::type sum;
  for (std::size_t l = 0; l < L; ++l) {
    const float* line = in[l];
    sum[l] = double(r) * line[0];
    for (std::int64_t j = 0; j <= std::min(r, last); ++j) sum[l] += line[j];
    if (r > last) sum[l] += double(r - last) * line[last];
  }
  // Clamped taps only near the ends: between them both taps are in the line.
  const std::int64_t lo = std::min(r, last + 1), hi = std::max(lo, last - r);
  std::int64_t i = 0;
  for (; i < lo; ++i)
    for (std::size_t l = 0; l < L; ++l) {
      out[l][std::size_t(i)] = float(mean_of<Fma>(sum[l], taps, inv));
      sum[l] += at(l, i + r + 1) - at(l, i - r);
    }
  if constexpr (L % N == 0) {
    // Lines in groups of N, whose chains of sums the core runs side by side.
    typename LineSums<N>::type part[L / N];
    std::memcpy(part, &sum, sizeof sum);
    for (; i + std::int64_t(N) <= hi; i += std::int64_t(N))
      for (std::size_t g = 0; g < L / N; ++g)
        box_steps<Fma, N>(in + N * g, out + N * g, std::size_t(i), r, part[g], taps, inv);
    std::memcpy(&sum, part, sizeof sum);
  }
  for (; i < hi; ++i) {
    typename LineSums<L>::type enter, leave;
    for (std::size_t l = 0; l < L; ++l) {
      enter[l] = in[l][std::size_t(i + r + 1)];
      leave[l] = in[l][std::size_t(i - r)];
    }
    typename LineSums<L>::type mean;
    for (std::size_t l = 0; l < L; ++l) mean[l] = mean_of<Fma>(sum[l], taps, inv);
    for (std::size_t l = 0; l < L; ++l) out[l][std::size_t(i)] = float(mean[l]);
    sum += enter - leave;
  }
  for (; i <= last; ++i)
    for (std::size_t l = 0; l < L; ++l) {
      out[l][std::size_t(i)] = float(mean_of<Fma>(sum[l], taps, inv));
      sum[l] += at(l, i + r + 1) - at(l, i - r);
    }
}

// The lines a row pass boxes together: two groups of four lanes, each sum's chain waiting on the
// last addition, or one of eight where a vector holds eight doubles.
constexpr std::size_t kRows = 8;

template <bool Fma, std::size_t N>
void box_lines(const float* const* in, float* const* out, std::size_t n, std::size_t count, std::int64_t r) {
  std::size_t l = 0;
  for (; l + kRows <= count; l += kRows) box_line_group<Fma, kRows, N>(in + l, out + l, n, r);
  for (; l + 4 <= count; l += 4) box_line_group<Fma, 4, 4>(in + l, out + l, n, r);
  for (; l < count; ++l) box_line_group<Fma, 1, 4>(in + l, out + l, n, r);
}

// The row pass compiled for AVX2 and FMA, and for AVX-512 (chosen at run time: the build targets
// plain x86-64); the same values.
[[gnu::target("avx2,fma"), gnu::flatten]] void box_lines_avx2(const float* const* in, float* const* out, std::size_t n,
                                                              std::size_t count, std::int64_t r) {
  box_lines<true, 4>(in, out, n, count, r);
}
[[gnu::target("avx512f,avx512vl,avx2,fma"), gnu::flatten]] void box_lines_avx512(const float* const* in,
                                                                                 float* const* out, std::size_t n,
                                                                                 std::size_t count, std::int64_t r) {
  box_lines<true, 8>(in, out, n, count, r);
}

// The same pass down the columns `first` .. `first + count`, output rows `from` .. `to`, with
// the running sums `sum` (one a column) kept between calls: each column's sums are those of
// `box_line_group`, made afresh at row 0. `row(j)` is input row j, which the caller holds for
// every j from max(from - r, 0) to min(to + r, last); output row i is written to the w columns
// at dst + (i - from) w, and each row of a band then goes to `emit(row, first column, values,
// count)`. A band of adjacent columns is taken at a time so that every row is read in order;
// 256 columns (a kilobyte of each row) fetch more at each wait on memory than 64 and measured
// about a tenth faster at 4K.
constexpr std::size_t kColumnBand = 256;

template <bool Fma, class Row, class Emit>
void box_columns(const Row& row, double* sum, std::int64_t last, std::size_t first, std::size_t count, std::size_t from,
                 std::size_t to, std::int64_t r, float* dst, std::size_t w, const Emit& emit) {
  const double taps = double(2 * r + 1), inv = 1 / taps;
  for (std::size_t c0 = first; c0 < first + count; c0 += kColumnBand) {
    const std::size_t m = std::min(kColumnBand, first + count - c0);
    double* const s = sum + c0;
    if (from == 0) {
      for (std::size_t k = 0; k < m; ++k) s[k] = double(r) * row(0)[c0 + k];
      for (std::int64_t j = 0; j <= std::min(r, last); ++j)
        for (std::size_t k = 0; k < m; ++k) s[k] += row(j)[c0 + k];
      if (r > last)
        for (std::size_t k = 0; k < m; ++k) s[k] += double(r - last) * row(last)[c0 + k];
    }
    for (std::size_t i = from; i < to; ++i) {
      const std::int64_t y = std::int64_t(i);
      const float *add = row(std::min(y + r + 1, last)) + c0, *sub = row(std::max<std::int64_t>(y - r, 0)) + c0;
      float* const values = dst + (i - from) * w + c0;
      for (std::size_t k = 0; k < m; ++k) {
        values[k] = float(mean_of<Fma>(s[k], taps, inv));
        s[k] += double(add[k]) - double(sub[k]);
      }
      emit(i, c0, values, m);
    }
  }
}

// The column pass compiled for AVX2 and FMA, and for AVX-512 (chosen at run time), with `emit`
// inlined into it; the values are those of the plain form.
template <class Row, class Emit>
[[gnu::target("avx2,fma"), gnu::flatten]] void box_columns_avx2(const Row& row, double* sum, std::int64_t last,
                                                                std::size_t first, std::size_t count, std::size_t from,
                                                                std::size_t to, std::int64_t r, float* dst,
                                                                std::size_t w, const Emit& emit) {
  box_columns<true>(row, sum, last, first, count, from, to, r, dst, w, emit);
}
template <class Row, class Emit>
[[gnu::target("avx512f,avx512vl,avx2,fma"), gnu::flatten]] void box_columns_avx512(
    const Row& row, double* sum, std::int64_t last, std::size_t first, std::size_t count, std::size_t from,
    std::size_t to, std::int64_t r, float* dst, std::size_t w, const Emit& emit) {
  box_columns<true>(row, sum, last, first, count, from, to, r, dst, w, emit);
}

// A (1 - strength (1 - keep)) rounded and held to 0..255, for alpha A and keep as floats or as
// lanes of them (the same operations either way); the byte as a whole number.
template <class T>
T keyed_alpha(T alpha, T keep, float strength) {
  using lanes::clamp_of;
  return clamp_of(alpha * (T(1.0f) - T(strength) * (T(1.0f) - clamp_of(keep, T(0.0f), T(1.0f)))) + T(0.5f), T(0.0f),
                  T(255.0f));
}

// `count` pixels copied from `in` to `out` with their alpha keyed by keep[k], N a vector, the
// rest one by one. The conversion truncates as the scalar one does.
template <int N>
[[gnu::always_inline]] inline void key_alphas(const std::uint8_t* in, std::uint8_t* out, const float* keep,
                                              std::size_t count, float strength) {
  using L = lanes::Lanes<N>;
  std::size_t k = 0;
  for (; k + N <= count; k += N) {
    typename L::I w;
    std::memcpy(&w, in + k * 4, sizeof w);
    typename L::F values;
    std::memcpy(&values, keep + k, sizeof values);
    const L a = keyed_alpha(L(__builtin_convertvector(w >> 24 & 0xff, typename L::F)), L(values), strength);
    w = (w & 0xffffff) | __builtin_convertvector(a.v, typename L::I) << 24;
    std::memcpy(out + k * 4, &w, sizeof w);
  }
  for (; k < count; ++k) {
    std::uint32_t p;
    std::memcpy(&p, in + k * 4, 4);
    p = (p & 0xffffffu) | std::uint32_t(std::int32_t(keyed_alpha(float(p >> 24), keep[k], strength))) << 24;
    std::memcpy(out + k * 4, &p, 4);
  }
}

[[gnu::target("avx2"), gnu::flatten]] void key_alphas_avx2(const std::uint8_t* in, std::uint8_t* out, const float* keep,
                                                           std::size_t count, float strength) {
  key_alphas<8>(in, out, keep, count, strength);
}

[[gnu::target("avx512f"), gnu::flatten]] void key_alphas_avx512(const std::uint8_t* in, std::uint8_t* out,
                                                                const float* keep, std::size_t count,
                                                                float strength) {
  key_alphas<16>(in, out, keep, count, strength);
}

// The fewest pixels a band of the keying passes takes.
constexpr std::size_t kBand = 16384;

// The pixels with alpha keyed, copied and keyed in one pass into a buffer the caller may have
// offered (every byte is written). `band_keep()` makes the keep of one band of pixels: keep(i,
// m, dst) writes those of pixels i .. i + m to dst, a run at a time into a small buffer that the
// keying then reads.
template <class BandKeep>
Bytes keyed_copy(const Bytes& pixels, const BandKeep& band_keep, float strength) {
  Bytes out = buffer_to_overwrite(pixels.size());
  const bool widest = lanes::has_avx512(), wide = lanes::has_avx2();
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pixels.size() / 4, kBand),
                    [&](const tbb::blocked_range<std::size_t>& px) {
                      auto keep = band_keep();
                      constexpr std::size_t kRun = 256;
                      float keeps[kRun];
                      for (std::size_t i = px.begin(); i < px.end(); i += kRun) {
                        const std::size_t m = std::min(kRun, px.end() - i);
                        keep(i, m, keeps);
                        const std::uint8_t* in = pixels.data() + i * 4;
                        std::uint8_t* o = out.data() + i * 4;
                        if (widest)
                          key_alphas_avx512(in, o, keeps, m, strength);
                        else if (wide)
                          key_alphas_avx2(in, o, keeps, m, strength);
                        else
                          key_alphas<4>(in, o, keeps, m, strength);
                      }
                    });
  return out;
}

// The keep values of the colours a band met last, by packed pixel: a key's keep depends on the
// pixel alone, so flat areas and repeated colours are keyed once, with the same value.
class KeepMemo {
 public:
  template <class Keep>
  float operator()(const std::uint8_t* px, const Keep& keep) {
    std::uint32_t word;
    std::memcpy(&word, px, 4);
    const std::size_t slot = (word * 2654435761u) >> (32 - kBits);
    const std::uint64_t tag = (std::uint64_t(1) << 32) | word;
    if (tags_[slot] != tag) tags_[slot] = tag, keeps_[slot] = keep(px);
    return keeps_[slot];
  }

 private:
  static constexpr int kBits = 8;
  std::uint64_t tags_[1 << kBits] = {};  // 0: empty
  float keeps_[1 << kBits];
};

// The luma keeps of `count` pixels (gpu::cpu::luma_keep held to 0..1), N a vector, its
// divisions by 255 worked with FMA where `Fma`.
template <int N, bool Fma = false>
void luma_keeps(const gpu::LumaKeyParams& p, const std::uint8_t* px, std::size_t count, float* keep) {
  using L = lanes::Lanes<N>;
  const std::uint32_t channel = gpu::cpu::payload_uint(p.source), target = gpu::cpu::payload_uint(p.target);
  std::size_t k = 0;
  for (; k + N <= count; k += N) {
    L c[4];
    lanes::load_rgba(px + k * 4, c);
    const L v =
        lanes::clamp_of(gpu::cpu::luma_keep_of<Fma>(p, channel, target, c[0], c[1], c[2]), L(0.0f), L(1.0f));
    std::memcpy(keep + k, &v.v, sizeof v.v);
  }
  for (; k < count; ++k) {
    const std::uint8_t* q = px + k * 4;
    keep[k] = std::clamp(gpu::cpu::luma_keep_of(p, channel, target, float(q[0]), float(q[1]), float(q[2])), 0.0f, 1.0f);
  }
}

[[gnu::target("avx2"), gnu::flatten]] void luma_keeps_avx2(const gpu::LumaKeyParams& p, const std::uint8_t* px,
                                                           std::size_t count, float* keep) {
  luma_keeps<8>(p, px, count, keep);
}

[[gnu::target("avx512f,fma"), gnu::flatten]] void luma_keeps_avx512(const gpu::LumaKeyParams& p,
                                                                   const std::uint8_t* px, std::size_t count,
                                                                   float* keep) {
  luma_keeps<16, true>(p, px, count, keep);
}

// The rows of the last feather, kept for the next one (a render meets the same size again): new
// memory is first touched page by page, a pass of its own. One store is kept for the process, not
// a thread (renders run on any thread of the task pool), none past kKeptFieldBytes (a 4K
// field fits, for radii that need its every row).
constexpr std::size_t kKeptFieldBytes = std::size_t(64) << 20;
std::mutex g_field_mutex;
std::unique_ptr<float[]> g_field;
std::size_t g_field_size = 0;

class FeatherField {
 public:
  explicit FeatherField(std::size_t n) : size_(n) {
    {
      const std::lock_guard lock(g_field_mutex);
      if (g_field_size >= n && g_field_size <= 2 * n)
        data_ = std::move(g_field), size_ = std::exchange(g_field_size, 0);
    }
    if (!data_) data_.reset(new float[n]);
  }
  ~FeatherField() {
    if (size_ * sizeof(float) > kKeptFieldBytes) return;
    const std::lock_guard lock(g_field_mutex);
    // The smaller of the two is freed with this object, outside the lock.
    if (size_ > g_field_size) std::swap(data_, g_field), std::swap(size_, g_field_size);
  }
  FeatherField(const FeatherField&) = delete;
  FeatherField& operator=(const FeatherField&) = delete;
  float* data() const { return data_.get(); }

 private:
  std::unique_ptr<float[]> data_;
  std::size_t size_;
};

// The pixels with alpha keyed by the keep field blurred by three rounds of a row and a column box
// pass of 2r + 1 taps (radius at least 0.5, a non-empty image). The rounds stream down the image
// together a step of rows at a time: each round's row pass writes a ring of rows that its column
// pass reads, the column pass's rows of the step go to the next round's row pass, and the last
// one's to the keyed pixels, so the field is never whole in memory and stays in the cache.
// The six passes run as a wavefront, each a step behind the one it reads, so that one wait for
// the pool serves all six (a wait a pass cost more than the passes' own work on two cores).
// The keep is made where the first row pass reads it (`band_keep()` as for `keyed_copy`).
template <class BandKeep>
Bytes feathered_copy(const Bytes& pixels, std::uint32_t width, std::uint32_t height, const BandKeep& band_keep,
                     float radius, float strength, FeatherLevel level) {
  const std::size_t w = width, h = height;
  const std::int64_t last = std::int64_t(h) - 1;
  // Beyond 2^40 taps the window's weights are past float resolution anyway; held there before
  // rounding, since a radius past 2^63 has no whole number to round to.
  const std::int64_t r = std::llround(std::fmin(radius, 0x1p40f));
  // A column pass at row i reads rows i - r to i + r + 1 while its row pass writes the next step:
  // the column pass lags its row pass by at most a step and r + 1 rows, so a ring of two steps
  // and 2r + 2 rows holds every row read and written at once.
  constexpr std::size_t kStep = 32;
  const std::size_t ring = std::size_t(std::min(std::int64_t(h), std::int64_t(2 * kStep) + 2 * r + 2));
  // Three rings and steps of rows: the keep rows of the first row pass, two between each column
  // pass and the next row pass (one written while the other is read), and the last column pass's
  // means; each row written before it is read.
  const FeatherField storage(3 * ring * w + 6 * kStep * w);
  float* const keep_rows = storage.data() + 3 * ring * w;
  const auto ring_row = [&](std::size_t round, std::size_t y) {
    return storage.data() + (round * ring + y % ring) * w;
  };
  const auto link_rows = [&](std::size_t round, std::size_t parity) {
    return keep_rows + (1 + 2 * round + parity) * kStep * w;
  };
  const std::unique_ptr<double[]> sums(new double[3 * w]);
  Bytes out = buffer_to_overwrite(pixels.size());

  // Round k's row pass over the lines at in[l], into the round's ring from row y.
  const auto row_group = [&](std::size_t round, std::size_t y, std::size_t count, const float* rows) {
    const float* in[kRows];
    float* o[kRows];
    for (std::size_t l = 0; l < count; ++l) in[l] = rows + l * w, o[l] = ring_row(round, y + l);
    if (level == FeatherLevel::Avx512)
      box_lines_avx512(in, o, w, count, r);
    else if (level == FeatherLevel::Avx2)
      box_lines_avx2(in, o, w, count, r);
    else
      box_lines<false, 4>(in, o, w, count, r);
  };
  const auto column_band = [&](std::size_t round, std::size_t first, std::size_t from, std::size_t to, float* dst,
                               const auto& emit) {
    const auto row = [&](std::int64_t j) -> const float* { return ring_row(round, std::size_t(j)); };
    double* const sum = sums.get() + round * w;
    const std::size_t count = std::min(kColumnBand, w - first);
    if (level == FeatherLevel::Avx512)
      box_columns_avx512(row, sum, last, first, count, from, to, r, dst, w, emit);
    else if (level == FeatherLevel::Avx2)
      box_columns_avx2(row, sum, last, first, count, from, to, r, dst, w, emit);
    else
      box_columns<false>(row, sum, last, first, count, from, to, r, dst, w, emit);
  };
  const auto no_emit = [](std::size_t, std::size_t, const float*, std::size_t) {};
  const auto key_emit = [&](std::size_t y, std::size_t x, const float* values, std::size_t m) {
    key_alphas<8>(pixels.data() + (y * w + x) * 4, out.data() + (y * w + x) * 4, values, m, strength);
  };

  // Rows held in each ring and finished by each column pass; the rows each column pass wrote to
  // its link in the last step, for the next row pass now.
  std::size_t rows_done[3] = {}, columns_done[3] = {};
  std::size_t linked[2][2] = {};
  const std::size_t bands = (w + kColumnBand - 1) / kColumnBand, groups = (kStep + kRows - 1) / kRows;
  for (std::size_t parity = 0; columns_done[2] < h; parity ^= 1) {
    // This step's rows of each pass: the first row pass's next rows, each later row pass's the
    // rows its column pass linked last step, and each column pass's from what its ring held.
    std::size_t row_from[3], row_to[3], col_from[3], col_to[3];
    row_from[0] = rows_done[0], row_to[0] = std::min(h, rows_done[0] + kStep);
    for (std::size_t k = 1; k < 3; ++k) row_from[k] = linked[k - 1][0], row_to[k] = linked[k - 1][1];
    for (std::size_t k = 0; k < 3; ++k) {
      // Row i needs ring row min(i + r + 1, last).
      const std::int64_t held = std::int64_t(rows_done[k]);
      const std::size_t ready = held == std::int64_t(h) ? h : std::size_t(std::max<std::int64_t>(held - r - 1, 0));
      col_from[k] = columns_done[k], col_to[k] = std::max(col_from[k], std::min(ready, col_from[k] + kStep));
    }
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, 3 * (groups + bands)),
                      [&](const tbb::blocked_range<std::size_t>& items) {
                        auto keep = band_keep();
                        for (std::size_t item = items.begin(); item < items.end(); ++item) {
                          const std::size_t k = item / (groups + bands), j = item % (groups + bands);
                          if (j < groups) {
                            const std::size_t y = row_from[k] + j * kRows;
                            if (y >= row_to[k]) continue;
                            const std::size_t count = std::min(kRows, row_to[k] - y);
                            const float* rows;
                            if (k == 0) {
                              float* const dst = keep_rows + j * kRows * w;
                              keep(y * w, count * w, dst);
                              rows = dst;
                            } else {
                              rows = link_rows(k - 1, parity ^ 1) + (y - row_from[k]) * w;
                            }
                            row_group(k, y, count, rows);
                          } else if (col_to[k] > col_from[k]) {
                            const std::size_t first = (j - groups) * kColumnBand;
                            if (k < 2)
                              column_band(k, first, col_from[k], col_to[k], link_rows(k, parity), no_emit);
                            else
                              column_band(k, first, col_from[k], col_to[k], keep_rows + 5 * kStep * w, key_emit);
                          }
                        }
                      });
    for (std::size_t k = 0; k < 3; ++k) rows_done[k] = std::max(rows_done[k], row_to[k]);
    for (std::size_t k = 0; k < 2; ++k) linked[k][0] = col_from[k], linked[k][1] = col_to[k];
    for (std::size_t k = 0; k < 3; ++k) columns_done[k] = col_to[k];
  }
  return out;
}

}  // namespace

LumaKeySpec resolve_luma_key_parameters(const MatteParameters& p, std::uint32_t width, std::uint32_t height) {
  return {luma_channel(p.source),  p.keyTarget == "highlights" ? 1u : 0u,
          clamp_unit(p.threshold), clamp_unit(p.softness),
          clamp_unit(p.strength),  feather_pixels(p, width, height)};
}

ColorKeySpec resolve_matte_parameters(const MatteParameters& p, std::uint32_t width, std::uint32_t height) {
  const auto rgb = parse_style_hex_color(p.keyColor);
  ColorKeySpec s;
  s.key = {rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f};
  s.distance_mode = p.distanceMode == "weighted" ? 1 : p.distanceMode == "chroma" ? 2 : 0;
  s.tolerance = clamp_unit(p.tolerance);
  s.softness = clamp_unit(p.softness);
  s.strength = clamp_unit(p.strength);
  s.feather = feather_pixels(p, width, height);
  s.invert = p.invert;
  return s;
}

MatteKernel matte_kernel(const MatteParameters& p, std::uint32_t width, std::uint32_t height) {
  if (p.effectType == "color_key") {
    const ColorKeySpec s = resolve_matte_parameters(p, width, height);
    const gpu::ColorKeyParams block{.key_red = s.key[0],
                                    .key_green = s.key[1],
                                    .key_blue = s.key[2],
                                    .metric = float(s.distance_mode),
                                    .tolerance = s.tolerance,
                                    .softness = s.softness,
                                    .strength = s.strength,
                                    .invert = s.invert ? 1.0f : 0.0f};
    return {gpu::per_pixel_params(block, width, height), s.feather, s.strength};
  }
  const LumaKeySpec s = resolve_luma_key_parameters(p, width, height);
  const gpu::LumaKeyParams block{.source = float(s.channel),
                                 .target = float(s.target),
                                 .threshold = s.threshold,
                                 .softness = s.softness,
                                 .strength = s.strength};
  return {gpu::per_pixel_params(block, width, height), s.feather, s.strength};
}

FeatherLevel widest_feather_level() {
  static const FeatherLevel level = [] {
    if (!lanes::has_avx2() || !lanes::has_fma()) return FeatherLevel::Plain;
    return lanes::has_avx512() && __builtin_cpu_supports("avx512vl") ? FeatherLevel::Avx512 : FeatherLevel::Avx2;
  }();
  return level;
}

Bytes feather_matte_cpu(const Bytes& pixels, std::uint32_t width, std::uint32_t height, std::vector<float> keep,
                        float radius, float strength, FeatherLevel level) {
  const auto band_keep = [&] {
    return [&](std::size_t i, std::size_t m, float* dst) { std::copy_n(keep.begin() + std::ptrdiff_t(i), m, dst); };
  };
  if (radius >= 0.5f && std::size_t(width) * height > 0)
    return feathered_copy(pixels, width, height, band_keep, radius, strength, std::min(level, widest_feather_level()));
  return keyed_copy(pixels, band_keep, strength);
}

Result<Bytes> run_matte_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                               const MatteParameters& p) {
  const std::size_t len = pixels.size();
  if (len % 4 != 0) return Err{"Matte: buffer length " + std::to_string(len) + " is not a multiple of 4"};
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (len != expected)
    return Err{"Matte: buffer length " + std::to_string(len) + " does not match " + std::to_string(width) + "x" +
               std::to_string(height) + " RGBA (" + std::to_string(expected) + " bytes)"};
  if (width == 0 || height == 0) return pixels;
  const MatteKernel k = matte_kernel(p, width, height);
  // The GPU's reason is dropped: the CPU computes the same alpha, and answers at once while the
  // set-up step builds the pipelines, where the GPU would wait for their compiles.
  if (!gpu::shared_pipelines_building()) {
    auto gpu_bytes = k.feather < 0.5f ? gpu::run_per_pixel_kernel(k.params, pixels)
                                      : gpu::feather_matte_gpu(k.params, pixels, k.feather);
    if (gpu_bytes.ok()) return std::move(*gpu_bytes);
  }
  const auto keyed = [&](const auto& band_keep) {
    // Unfeathered, each pixel's keep is used where it is made.
    if (k.feather < 0.5f) return keyed_copy(pixels, band_keep, k.strength);
    return feathered_copy(pixels, width, height, band_keep, k.feather, k.strength, widest_feather_level());
  };
  if (p.effectType != "color_key") {
    const gpu::LumaKeyParams luma = gpu::per_pixel_block<gpu::LumaKeyParams>(k.params);
    static const bool widest = lanes::has_avx512() && lanes::has_fma(), wide = lanes::has_avx2();
    return keyed([&] {
      return [&](std::size_t i, std::size_t m, float* dst) {
        if (widest)
          luma_keeps_avx512(luma, pixels.data() + i * 4, m, dst);
        else if (wide)
          luma_keeps_avx2(luma, pixels.data() + i * 4, m, dst);
        else
          luma_keeps<4>(luma, pixels.data() + i * 4, m, dst);
      };
    });
  }
  const gpu::ColorKeyParams key = gpu::per_pixel_block<gpu::ColorKeyParams>(k.params);
  const auto keep_of = [&](const std::uint8_t* px) {
    const gpu::cpu::Rgba c{float(px[0]), float(px[1]), float(px[2]), float(px[3])};
    return std::clamp(gpu::cpu::color_keep(key, c), 0.0f, 1.0f);
  };
  return keyed([&] {
    return [&, memo = KeepMemo()](std::size_t i, std::size_t m, float* dst) mutable {
      for (std::size_t j = 0; j < m; ++j) dst[j] = memo(pixels.data() + (i + j) * 4, keep_of);
    };
  });
}

Result<ResidentKernelOutput> record_matte_kernel(const MatteParameters& p, const ResidentKernelCall& call) {
  const MatteKernel k = matte_kernel(p, call.width, call.height);
  if (k.feather < 0.5f) {
    const gpu::KernelPipelines* per_pixel = call.registry.find("per_pixel");
    if (!per_pixel) return ResidentKernelOutput{};
    auto out = gpu::dispatch_per_pixel_kernel(*per_pixel, call.ctx, call.encoder, k.params, call.input);
    if (!out.ok()) return Err{out.error()};
    return ResidentKernelOutput(std::move(*out));
  }
  const gpu::KernelPipelines* matte = call.registry.find("matte_feather");
  const gpu::KernelPipelines* box = call.registry.find("box_blur");
  if (!matte || !box || !gpu::matte_feather_radius(k.feather).ok()) return ResidentKernelOutput{};
  auto out = gpu::encode_matte_feather(*matte, *box, call.ctx, call.encoder, k.params, call.input, k.feather);
  if (!out.ok()) return Err{out.error()};
  return ResidentKernelOutput(std::move(*out));
}

}  // namespace qv::effects
