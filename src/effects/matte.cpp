#include "effects/matte.hpp"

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

// One box pass of 2r + 1 taps along `count` lines of `n` samples, line l at in + l * step and
// out + l * step, the edge samples repeating: a running sum, so the cost does not grow with r.
// Up to four lines go through the loop together, their sums independent chains the core
// overlaps, lanes of one vector between the ends, so that one vector division serves them all;
// each line's sums are made in the order one line alone makes them.
template <std::size_t L>
struct LineSums {
  typedef double type __attribute__((vector_size(L * sizeof(double))));
};

template <std::size_t L>
void box_line_group(const float* in, float* out, std::size_t n, std::size_t step, std::int64_t r) {
  const double taps = double(2 * r + 1);
  const std::int64_t last = std::int64_t(n) - 1;
  auto at = [&](std::size_t l, std::int64_t j) {
    return double(in[l * step + std::size_t(std::clamp<std::int64_t>(j, 0, last))]);
  };
  // The window at 0: r copies of the first sample, the samples up to r, and copies of the last
  // for the taps beyond it.
  typename LineSums<L>::type sum;
  for (std::size_t l = 0; l < L; ++l) {
    const float* line = in + l * step;
    sum[l] = double(r) * line[0];
    for (std::int64_t j = 0; j <= std::min(r, last); ++j) sum[l] += line[j];
    if (r > last) sum[l] += double(r - last) * line[last];
  }
  // Clamped taps only near the ends: between them both taps are in the line.
  const std::int64_t lo = std::min(r, last + 1), hi = std::max(lo, last - r);
  std::int64_t i = 0;
  for (; i < lo; ++i)
    for (std::size_t l = 0; l < L; ++l) {
      out[l * step + std::size_t(i)] = float(sum[l] / taps);
      sum[l] += at(l, i + r + 1) - at(l, i - r);
    }
  for (; i < hi; ++i) {
    typename LineSums<L>::type enter, leave;
    for (std::size_t l = 0; l < L; ++l) {
      enter[l] = in[l * step + std::size_t(i + r + 1)];
      leave[l] = in[l * step + std::size_t(i - r)];
    }
    const auto mean = sum / taps;
    for (std::size_t l = 0; l < L; ++l) out[l * step + std::size_t(i)] = float(mean[l]);
    sum += enter - leave;
  }
  for (; i <= last; ++i)
    for (std::size_t l = 0; l < L; ++l) {
      out[l * step + std::size_t(i)] = float(sum[l] / taps);
      sum[l] += at(l, i + r + 1) - at(l, i - r);
    }
}

void box_lines(const float* in, float* out, std::size_t n, std::size_t count, std::size_t step, std::int64_t r) {
  std::size_t l = 0;
  for (; l + 4 <= count; l += 4) box_line_group<4>(in + l * step, out + l * step, n, step, r);
  for (; l < count; ++l) box_line_group<1>(in + l * step, out + l * step, n, step, r);
}

// The row pass compiled for AVX2 (chosen at run time), four lines a vector; the same values.
[[gnu::target("avx2"), gnu::flatten]] void box_lines_avx2(const float* in, float* out, std::size_t n,
                                                          std::size_t count, std::size_t step, std::int64_t r) {
  box_lines(in, out, n, count, step, r);
}

// The same pass down the columns `first` .. `first + count` of a w x h field, a band of adjacent
// columns at a time so that every row is read in order (a column at a time misses the cache on
// every sample); each column's sums are those of `box_line_group`. Each output row of a band
// goes to `emit(row, first column, values, count)`, which may write it over the field's row:
// the rows the window still needs above it are kept in a ring of min(r + 1, h) band rows. The
// pass waits on memory row by row; a band of 256 columns (a kilobyte of each row) fetches more
// at each wait than 64 and measured about a tenth faster at 4K.
constexpr std::size_t kColumnBand = 256;

template <class Emit>
void box_columns(const float* in, std::size_t w, std::size_t h, std::size_t first, std::size_t count, std::int64_t r,
                 const Emit& emit) {
  const double taps = double(2 * r + 1);
  const std::int64_t last = std::int64_t(h) - 1;
  const auto row = [&](std::int64_t j) { return in + std::size_t(std::clamp<std::int64_t>(j, 0, last)) * w; };
  const std::size_t ring_rows = std::size_t(std::min<std::int64_t>(r + 1, std::int64_t(h)));
  const std::unique_ptr<float[]> ring(new float[ring_rows * kColumnBand]);
  const auto kept = [&](std::int64_t j) { return ring.get() + std::size_t(j) % ring_rows * kColumnBand; };
  double sum[kColumnBand];
  float values[kColumnBand];
  for (std::size_t c0 = first; c0 < first + count; c0 += kColumnBand) {
    const std::size_t m = std::min(kColumnBand, first + count - c0);
    for (std::size_t k = 0; k < m; ++k) sum[k] = double(r) * in[c0 + k];
    for (std::int64_t j = 0; j <= std::min(r, last); ++j)
      for (std::size_t k = 0; k < m; ++k) sum[k] += row(j)[c0 + k];
    if (r > last)
      for (std::size_t k = 0; k < m; ++k) sum[k] += double(r - last) * row(last)[c0 + k];
    for (std::int64_t i = 0; i <= last; ++i) {
      std::memcpy(kept(i), row(i) + c0, m * sizeof(float));
      // The tap leaving is at or above row i, so kept; the one entering is below it but at the
      // last row, which is row i itself at the end.
      const std::int64_t enter = std::min(i + r + 1, last), leave = std::max<std::int64_t>(i - r, 0);
      const float *add = enter > i ? row(enter) + c0 : kept(enter), *sub = kept(leave);
      for (std::size_t k = 0; k < m; ++k) {
        values[k] = float(sum[k] / taps);
        sum[k] += double(add[k]) - double(sub[k]);
      }
      emit(std::size_t(i), c0, values, m);
    }
  }
}

// The column pass compiled for AVX2 (chosen at run time: the build targets plain x86-64), with
// `emit` inlined into it; the operations, and so the values, are those of the plain form.
template <class Emit>
[[gnu::target("avx2"), gnu::flatten]] void box_columns_avx2(const float* in, std::size_t w, std::size_t h,
                                                            std::size_t first, std::size_t count, std::int64_t r,
                                                            const Emit& emit) {
  box_columns(in, w, h, first, count, r, emit);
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

// The fewest pixels a band of the keying passes takes.
constexpr std::size_t kBand = 16384;

// The pixels with alpha keyed, copied and keyed in one pass into a buffer the caller may have
// offered (every byte is written). `band_keep()` makes the keep(i) of one band of pixels, a
// run of them at a time into a small buffer that the keying then reads.
template <class BandKeep>
Bytes keyed_copy(const Bytes& pixels, const BandKeep& band_keep, float strength) {
  Bytes out = buffer_to_overwrite(pixels.size());
  const bool wide = lanes::has_avx2();
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pixels.size() / 4, kBand),
                    [&](const tbb::blocked_range<std::size_t>& px) {
                      auto keep = band_keep();
                      constexpr std::size_t kRun = 256;
                      float keeps[kRun];
                      for (std::size_t i = px.begin(); i < px.end(); i += kRun) {
                        const std::size_t m = std::min(kRun, px.end() - i);
                        for (std::size_t k = 0; k < m; ++k) keeps[k] = keep(i + k);
                        const std::uint8_t* in = pixels.data() + i * 4;
                        std::uint8_t* o = out.data() + i * 4;
                        if (wide)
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

// The keep field of the last feather, kept for the next one (a render meets the same size
// again): a new field is first touched page by page, a pass over memory of its own. One is kept
// for the process, not a thread (renders run on any thread of the task pool), none past
// kKeptFieldBytes (a 4K field fits).
constexpr std::size_t kKeptFieldBytes = std::size_t(64) << 20;
std::mutex g_field_mutex;
std::unique_ptr<float[]> g_field;
std::size_t g_field_size = 0;

class FeatherField {
 public:
  explicit FeatherField(std::size_t n) : size_(n) {
    {
      const std::lock_guard lock(g_field_mutex);
      if (g_field_size >= n && g_field_size <= 2 * n) data_ = std::move(g_field), size_ = std::exchange(g_field_size, 0);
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
// pass of 2r + 1 taps (radius at least 0.5, a non-empty image), all in one field. The keep is
// made where the first row pass reads it (`band_keep()` as for `keyed_copy`) and the last column
// pass writes the keyed pixels, so no pass of its own fills the field or applies it.
template <class BandKeep>
Bytes feathered_copy(const Bytes& pixels, std::uint32_t width, std::uint32_t height, const BandKeep& band_keep,
                     float radius, float strength) {
  const std::size_t w = width, h = height, n = w * h;
  // Beyond 2^40 taps the window's weights are past float resolution anyway.
  const std::int64_t r = std::isfinite(radius) ? std::min<std::int64_t>(std::llround(radius), 1ll << 40) : 1ll << 40;
  // Every value is written by the first row pass before anything reads it.
  const FeatherField storage(n);
  float* const field = storage.data();
  const bool wide = lanes::has_avx2();
  // A row pass boxes a few rows at a time from a copy that `rows()` fills, into the field.
  constexpr std::size_t kRows = 4;
  const auto row_pass = [&](const auto& rows_of) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, h), [&](const tbb::blocked_range<std::size_t>& rows) {
      auto fill = rows_of();
      const std::unique_ptr<float[]> lines(new float[kRows * w]);
      for (std::size_t y = rows.begin(); y < rows.end(); y += kRows) {
        const std::size_t count = std::min(kRows, rows.end() - y);
        fill(y, count, lines.get());
        if (wide)
          box_lines_avx2(lines.get(), field + y * w, w, count, w, r);
        else
          box_lines(lines.get(), field + y * w, w, count, w, r);
      }
    });
  };
  const auto keep_rows = [&] {
    return [&, keep_at = band_keep()](std::size_t y, std::size_t count, float* dst) mutable {
      for (std::size_t i = 0; i < count * w; ++i) dst[i] = keep_at(y * w + i);
    };
  };
  const auto field_rows = [&] {
    return [&](std::size_t y, std::size_t count, float* dst) { std::memcpy(dst, field + y * w, count * w * 4); };
  };
  const auto column_pass = [&](const auto& emit) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, w, kColumnBand),
                      [&](const tbb::blocked_range<std::size_t>& cols) {
                        if (wide)
                          box_columns_avx2(field, w, h, cols.begin(), cols.size(), r, emit);
                        else
                          box_columns(field, w, h, cols.begin(), cols.size(), r, emit);
                      });
  };
  const auto to_field = [&](std::size_t y, std::size_t x, const float* values, std::size_t m) {
    std::memcpy(field + y * w + x, values, m * sizeof(float));
  };
  row_pass(keep_rows);
  column_pass(to_field);
  row_pass(field_rows);
  column_pass(to_field);
  row_pass(field_rows);
  // The third round's column pass writes the keyed pixels.
  Bytes out = buffer_to_overwrite(pixels.size());
  column_pass([&](std::size_t y, std::size_t x, const float* values, std::size_t m) {
    key_alphas<8>(pixels.data() + (y * w + x) * 4, out.data() + (y * w + x) * 4, values, m, strength);
  });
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

Bytes feather_matte_cpu(const Bytes& pixels, std::uint32_t width, std::uint32_t height, std::vector<float> keep,
                        float radius, float strength) {
  const auto band_keep = [&] { return [&](std::size_t i) { return keep[i]; }; };
  if (radius >= 0.5f && std::size_t(width) * height > 0)
    return feathered_copy(pixels, width, height, band_keep, radius, strength);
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
  auto gpu_bytes = k.feather < 0.5f ? gpu::run_per_pixel_kernel(k.params, pixels)
                                    : gpu::feather_matte_gpu(k.params, pixels, k.feather);
  if (gpu_bytes.ok()) return std::move(*gpu_bytes);
  // The GPU's reason is dropped: the CPU computes the same alpha.
  const bool color = p.effectType == "color_key";
  const gpu::LumaKeyParams luma = gpu::per_pixel_block<gpu::LumaKeyParams>(k.params);
  const gpu::ColorKeyParams key = gpu::per_pixel_block<gpu::ColorKeyParams>(k.params);
  const auto keep_of = [&](const std::uint8_t* px) {
    const gpu::cpu::Rgba c{float(px[0]), float(px[1]), float(px[2]), float(px[3])};
    return std::clamp(color ? gpu::cpu::color_keep(key, c) : gpu::cpu::luma_keep(luma, c), 0.0f, 1.0f);
  };
  const auto band_keep = [&] {
    return [&, memo = KeepMemo()](std::size_t i) mutable { return memo(pixels.data() + i * 4, keep_of); };
  };
  // Unfeathered, each pixel's keep is used where it is made.
  if (k.feather < 0.5f) return keyed_copy(pixels, band_keep, k.strength);
  return feathered_copy(pixels, width, height, band_keep, k.feather, k.strength);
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
