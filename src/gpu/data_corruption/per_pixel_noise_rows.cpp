// The noise kernel's CPU twin and its own rows: the hashes of eight pixels at once (sixteen in the
// Gaussian's AVX-512 form), or in cells the lerps of the cells' corners once a cell row. Part of
// the kernel rows unit (gpu/per_pixel_kernel_rows.cpp), after the glitch rows, whose scratch and
// runs it shares.
#include <vector>

#include "gpu/per_pixel_cpu.hpp"
#include "gpu/per_pixel_lanes.hpp"

namespace qv::gpu::cpu {
namespace {

float noise_signed(uint32_t x, uint32_t y, uint32_t channel, uint32_t seed) {
  float r = float(channel_hash(x, y, channel, seed) & 0xFFFFFFu) * (1.0f / 16777216.0f);
  return r * 2.0f - 1.0f;
}

float noise_field(uint32_t x, uint32_t y, uint32_t channel, uint32_t seed, float cell) {
  if (cell <= 1.000001f) return noise_signed(x, y, channel, seed);
  float fx = float(x) / cell, fy = float(y) / cell;
  float x0 = std::floor(fx), y0 = std::floor(fy);
  float tx = fx - x0, ty = fy - y0;
  uint32_t ix = uint32_t(x0), iy = uint32_t(y0);
  float top = lerp(noise_signed(ix, iy, channel, seed), noise_signed(ix + 1, iy, channel, seed), tx);
  float bottom = lerp(noise_signed(ix, iy + 1, channel, seed), noise_signed(ix + 1, iy + 1, channel, seed), tx);
  return lerp(top, bottom, ty);
}

float noise_unit(uint32_t x, uint32_t y, uint32_t channel, uint32_t seed, float cell) {
  return noise_field(x, y, channel, seed, cell) * 0.5f + 0.5f;
}

}  // namespace

Rgba noise_kernel(const NoiseParams& p, const PixelSite& s, Rgba c) {
  const float amount = p.amount;
  if (amount <= 0.0f) return c;
  const uint32_t dist = payload_uint(p.distribution), seed = payload_uint(p.seed);
  const float cell = p.cell;
  const bool mono = p.monochrome >= 0.5f;
  if (dist == 2) {
    if (!(noise_unit(s.x, s.y, 0, seed, cell) < amount * 0.1f)) return c;
    const float v = noise_unit(s.x, s.y, 1, seed, cell) < 0.5f ? 0.0f : 255.0f;
    return {v, v, v, c.a};
  }
  Rgba o = c;
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t ch = mono ? 0 : i;
    float v;
    if (dist == 1) {
      const float u1 = std::max(noise_unit(s.x, s.y, ch, seed, cell), 1e-7f);
      const float u2 = noise_unit(s.x, s.y, ch + 4, seed, cell);
      const float n = std::sqrt(-2.0f * std::log(u1)) * std::cos(6.28318530718f * u2);
      v = chan(c, int(i)) + n * 32.0f * amount;
    } else if (dist == 3) {
      v = chan(c, int(i)) * (1.0f + noise_field(s.x, s.y, ch, seed, cell) * amount);
    } else {
      v = chan(c, int(i)) + noise_field(s.x, s.y, ch, seed, cell) * 128.0f * amount;
    }
    chan(o, int(i)) = std::clamp(v, 0.0f, 255.0f);
  }
  return o;
}

// Noise: the hashes of eight pixels at once, the cells' corners and weights of each column once a
// pass. The Gaussian's logarithm and cosine are short polynomials without a division, which put n
// within 1e-5 of the library's (checked float by float): a byte then lies within 1 of the
// kernel's up to the amounts of kFastReach, and larger or non-finite amounts take the kernel
// pixel by pixel.
template <>
inline constexpr bool has_kernel_rows<NoiseParams> = true;
template <>
struct KernelRows<NoiseParams> {
  NoiseParams p;
  uint32_t width, height;
  uint32_t distribution, seed;
  bool cells, mono;
  float scale;                      // of the fields the distribution reads
  uint32_t channels;                // the fields in use, a bit each
  std::vector<uint32_t> corner;     // per column: the cell's left corner
  std::vector<float> weight;        // per column: the weight of the right corner
  std::vector<uint32_t> cell_ends;  // the ends of the runs of columns in one cell
  // The Gaussian's scale of n (32 is a power of two: n * 32 * amount rounds as n * spread), and
  // whether the polynomials serve it: up to a reach of 2048 their error moves a channel's value
  // by less than 0.1.
  static constexpr float kFastReach = 2048.0f;
  float spread;
  bool fast;

  KernelRows(const NoiseParams& b, uint32_t w, uint32_t h)
      : p(b),
        width(w),
        height(h),
        distribution(payload_uint(b.distribution)),
        seed(payload_uint(b.seed)),
        cells(!(b.cell <= 1.000001f)),
        mono(b.monochrome >= 0.5f),
        scale(distribution == 1 || distribution == 2 ? 0.5f : 1.0f) {
    channels = distribution == 2 ? 0b11u : distribution == 1 ? (mono ? 0b10001u : 0b1110111u) : (mono ? 1u : 0b111u);
    spread = 32.0f * b.amount;
    fast = distribution != 1 || std::abs(spread) <= kFastReach;
    if (!cells) return;
    corner.resize(size_t(w) + lanes::kWidest);
    weight.resize(corner.size());
    for (uint32_t x = 0; x < corner.size(); ++x) {
      const float fx = float(x) / p.cell, x0 = std::floor(fx);
      corner[x] = uint32_t(x0), weight[x] = fx - x0;
    }
    cell_ends = run_ends(corner);
  }

  // The Gaussian's rows run in vectors of N lanes: 8, or 16 where AVX-512 serves them. The
  // lerps' columns are padded for the widest.
  template <uint32_t N>
  using Lanes = lanes::Width<N>;

  template <uint32_t N>
  static typename Lanes<N>::F signed_noise(typename Lanes<N>::U x, uint32_t y_term) {
    typename Lanes<N>::U h = x * 0x27d4eb2du + y_term;
    h ^= h >> 15;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return __builtin_convertvector(h & 0xFFFFFFu, typename Lanes<N>::F) * (1.0f / 16777216.0f) * 2.0f - 1.0f;
  }

  // The hash's terms of row y, channel and seed.
  uint32_t row_term(uint32_t y, uint32_t channel) const {
    return y * 0x165667b1u + channel * 0x9e3779b9u + seed * 0x85ebca6bu;
  }

  // A row's fields, in the pass's scale: in cells, from the lerps along the row of the cell
  // corners above and below, which all the rows of a cell share: the top one and the rise to the
  // bottom one.
  static constexpr uint32_t kChannels = 7;
  struct Row {
    uint32_t y;
    float ty;
    const float* top;
    const float* rise;
  };

  // The field times `scale`: 1 where the distribution reads the field, 1/2 where it reads the
  // unit form (the field / 2 + 1/2). Halving is exact and commutes with the rounding of the
  // lerp's product and sum (no value here comes near the subnormals), so the scaled lerp is the
  // kernel's lerp halved.
  template <bool Cells, uint32_t N = lanes::kLanes>
  typename Lanes<N>::F scaled(const Row& r, uint32_t x, uint32_t channel) const {
    typedef typename Lanes<N>::F F;
    if constexpr (!Cells) return signed_noise<N>(Lanes<N>::iota() + x, row_term(r.y, channel)) * scale;
    const size_t at = channel * corner.size() + x;
    return Lanes<N>::template at<F>(r.top + at) + Lanes<N>::template at<F>(r.rise + at) * r.ty;
  }

  // The lerps along corner row iy of the channels in use.
  void lerps(uint32_t iy, float* along, float* corners) const {
    for (uint32_t ch = 0; ch < kChannels; ++ch) {
      if (!(channels & (1u << ch))) continue;
      for (uint32_t k = 0; k <= corner.back() + 1; ++k) corners[k] = noise_signed(k, iy, ch, seed);
      float* a = along + ch * corner.size();
      // A cell's columns at once, which vectorises.
      uint32_t x = 0;
      for (const uint32_t end : cell_ends) {
        const float left = corners[corner[x]], rise = corners[corner[x] + 1] - left;
        for (; x < end; ++x) a[x] = left + rise * weight[x];
      }
    }
  }

  template <bool Cells>
  lanes::F8 field(const Row& r, uint32_t x, uint32_t channel) const {
    return scaled<Cells>(r, x, channel);
  }
  template <bool Cells, uint32_t N = lanes::kLanes>
  typename Lanes<N>::F unit(const Row& r, uint32_t x, uint32_t channel) const {
    return scaled<Cells, N>(r, x, channel) + 0.5f;
  }

  // A cell row's scaled top lerps and rises, from the lerps at its top and bottom corners.
  void cell_row(const float* upper, const float* lower, float* top, float* rise) const {
    for (uint32_t ch = 0; ch < kChannels; ++ch) {
      if (!(channels & (1u << ch))) continue;
      for (size_t i = ch * corner.size(), e = i + corner.size(); i < e; ++i)
        top[i] = upper[i] * scale, rise[i] = (lower[i] - upper[i]) * scale;
    }
  }

  // -2 log(u) for u in [1e-7, 1]: u = 2^e m with m in [0.7, 1.4) (the exponent split at an
  // offset), and log m = t P(t) with t = m - 1 and P a minimax quintic, folded with the -2.
  // Checked float by float over [0.7, 1.4): within 8e-6 of log m relatively, and of its sign, so
  // that the root is NaN where the kernel's is.
  template <class F>
  static F minus_two_log(F u) {
    typedef Lanes<sizeof(F) / 4> L;
    typedef typename L::I I;
    I bits = L::template at<I>(&u);
    const I offset = bits - 0x3f330000;
    const I e = offset >> 23;
    bits -= offset & int32_t(0xff800000u);
    const F m = L::template at<F>(&bits);
    // In pairs of terms (Estrin's form), which halves the chain of latency.
    const F t = m - 1.0f, t2 = t * t;
    const F q = (-2.00001114f + t * 0.999839196f) +
                 t2 * ((-0.6648771f + t * 0.506375956f) + t2 * (-0.44531622f + t * 0.302831072f));
    return __builtin_convertvector(e, F) * -1.38629436f + t * q;
  }

  // cos(2 pi u) for u in [0, 1]: sin(2 pi a) with a = |u - 1/2| - 1/4 in [-1/4, 1/4], as a times a
  // minimax cubic in a^2. Checked float by float over [-2^-10, 1 + 2^-10]: within 1e-6 of the
  // library's cosine of the kernel's angle.
  template <class F>
  static F cos_turn(F u) {
    typedef Lanes<sizeof(F) / 4> L;
    const F centred = u - 0.5f;
    const typename L::I magnitude = L::template at<typename L::I>(&centred) & 0x7FFFFFFF;
    const F a = L::template at<F>(&magnitude) - 0.25f, z = a * a;
    return a * ((6.28316391f + z * -41.3371208f) + (z * z) * (81.3399415f + z * -70.9846069f));
  }

  // A row's Gaussian noise from `Fields` pairs of fields (1 monochrome, else 3), a run of columns
  // at a time: the roots of the run's logarithms first, then the cosines and the bytes. Each loop's
  // chain of latency is then short enough for the processor to overlap many groups.
  static constexpr uint32_t kRun = 256;
  template <bool Cells, uint32_t Fields, uint32_t N>
  void gaussian_row(const uint32_t* in, uint32_t* out, const Row& r) const {
    typedef Lanes<N> L;
    typedef typename L::F F;
    typedef typename L::I I;
    typedef typename L::U U;
    float roots[Fields][kRun];
    for (uint32_t x0 = 0; x0 < width; x0 += kRun) {
      const uint32_t n = std::min(kRun, width - x0);
      for (uint32_t i = 0; i < n; i += N)
        for (uint32_t f = 0; f < Fields; ++f) {
          const F u = unit<Cells, N>(r, x0 + i, f), least = F{} + 1e-7f;
          const F root = lanes::sqrt(minus_two_log(u < least ? least : u));
          std::memcpy(roots[f] + i, &root, sizeof root);
        }
      lanes::row_groups<U>(in + x0, out + x0, n, [&](U c, uint32_t i) {
        F noise[Fields];
        for (uint32_t f = 0; f < Fields; ++f)
          noise[f] = L::template at<F>(roots[f] + i) * cos_turn(unit<Cells, N>(r, x0 + i, f + 4));
        // The truncations of the sums with a half, clamped in the packs as pack_channel clamps
        // them (|v| stays far below 2^31 here, and a NaN packs as 0).
        I whole[4];
        for (uint32_t k = 0; k < 3; ++k)
          whole[k] = __builtin_convertvector(__builtin_convertvector(I((c >> 8 * k) & 0xFFu), F) +
                                                 noise[Fields == 1 ? 0 : k] * spread + 0.5f,
                                             I);
        whole[3] = I(c >> 24);
#if defined(__x86_64__)
        if constexpr (N == 16) {
          U packed;
          lanes::saturated_bytes_avx512(whole[0], whole[1], whole[2], whole[3], packed);
          return packed;
        } else
#endif
          return lanes::saturated_bytes(whole[0], whole[1], whole[2], whole[3]);
      });
    }
  }

  template <bool Cells>
  void gaussian_rows(const uint32_t* in, uint32_t* out, const Row& r) const {
#if defined(__x86_64__)
    if (lanes::widest_set()) return gaussian_rows_avx512<Cells>(in, out, r);
#endif
    mono ? gaussian_row<Cells, 1, 8>(in, out, r) : gaussian_row<Cells, 3, 8>(in, out, r);
  }

#if defined(__x86_64__)
  // All of it built for AVX-512, so its vectors never cross a call between two sets.
  template <bool Cells>
  [[gnu::flatten, gnu::target("avx512f,avx512bw")]] void gaussian_rows_avx512(const uint32_t* in, uint32_t* out,
                                                                             const Row& r) const {
    mono ? gaussian_row<Cells, 1, 16>(in, out, r) : gaussian_row<Cells, 3, 16>(in, out, r);
  }
#endif

  template <bool Cells>
  lanes::U8 group(lanes::U8 c, const Row& r, uint32_t x) const {
    using namespace lanes;
    const float amount = p.amount;
    if (distribution == 2) {
      const I8 hit = unit<Cells>(r, x, 0) < amount * 0.1f;
      const U8 v = unit<Cells>(r, x, 1) < 0.5f ? U8{} : U8{} + 0xFFFFFFu;
      return hit ? v | (c & kAlpha) : c;
    }
    U8 o = c & kAlpha;
    for (uint32_t i = 0; i < 3; ++i) {
      const uint32_t ch = mono ? 0 : i;
      const F8 v0 = bytes_of(c, 8 * i);
      const F8 v = distribution == 3 ? v0 * (1.0f + field<Cells>(r, x, ch) * amount)
                                     : v0 + field<Cells>(r, x, ch) * 128.0f * amount;
      o |= pack_channel(clamp(v, splat(0.0f), splat(255.0f))) << 8 * i;
    }
    return o;
  }

  void rows(const uint32_t* in, uint32_t* out, uint32_t y0, uint32_t y1) const {
    if (p.amount <= 0.0f) {
      std::copy(in + size_t(y0) * width, in + size_t(y1) * width, out + size_t(y0) * width);
      return;
    }
    if (!fast) {
      for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = 0; x < width; ++x) {
          const size_t i = size_t(y) * width + x;
          out[i] = pack_rgba(noise_kernel(p, PixelSite{in, x, y, width, height}, unpack_rgba(in[i])));
        }
      return;
    }
    float *upper = nullptr, *lower = nullptr, *top = nullptr, *rise = nullptr, *corners = nullptr;
    if (cells) {
      const size_t n = kChannels * corner.size();
      upper = scratch(4 * n + corner.back() + 2);
      lower = upper + n, top = lower + n, rise = top + n, corners = rise + n;
    }
    int64_t lerped = -1;
    for (uint32_t y = y0; y < y1; ++y) {
      float ty = 0.0f;
      if (cells) {
        const float fy = float(y) / p.cell, y0f = std::floor(fy);
        const uint32_t iy = uint32_t(y0f);
        ty = fy - y0f;
        if (iy != lerped) {
          // The next cell row's top corners are the last one's bottom.
          if (lerped >= 0 && iy == lerped + 1)
            std::swap(upper, lower);
          else
            lerps(iy, upper, corners);
          lerps(iy + 1, lower, corners);
          cell_row(upper, lower, top, rise);
          lerped = iy;
        }
      }
      const Row r{y, ty, top, rise};
      const uint32_t* row_in = in + size_t(y) * width;
      uint32_t* row_out = out + size_t(y) * width;
      if (distribution == 1)
        cells ? gaussian_rows<true>(row_in, row_out, r) : gaussian_rows<false>(row_in, row_out, r);
      else if (cells)
        lanes::row_groups(row_in, row_out, width, [&](lanes::U8 c, uint32_t x) { return group<true>(c, r, x); });
      else
        lanes::row_groups(row_in, row_out, width, [&](lanes::U8 c, uint32_t x) { return group<false>(c, r, x); });
    }
  }
};

}  // namespace qv::gpu::cpu
