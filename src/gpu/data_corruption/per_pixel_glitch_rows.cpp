// Own rows of the glitch kernels: the same bytes as the kernels pixel by pixel, with the hashes
// of a band or region, the divisions of a column and the colour tables worked out once. Part of
// the kernel rows unit (gpu/per_pixel_kernel_rows.cpp), after the sixteen-bit grid's twin.
#include <array>
#include <unordered_map>
#include <vector>

#include "gpu/data_corruption/per_pixel_glitch.hpp"
#include "gpu/per_pixel_cpu.hpp"
#include "gpu/per_pixel_lanes.hpp"
#include "utils/float_lanes.hpp"

namespace qv::gpu::cpu {
namespace {

constexpr uint32_t kAlpha = 0xFF000000u;

inline uint32_t with_own_alpha(uint32_t rgb_of, uint32_t own) { return (rgb_of & ~kAlpha) | (own & kAlpha); }

inline uint32_t clamp_index(int64_t v, uint32_t size) { return uint32_t(std::clamp<int64_t>(v, 0, int64_t(size) - 1)); }

// Row y of `from`, each word with its own pixel's alpha.
void row_with_own_alpha(const uint32_t* from, const uint32_t* own, uint32_t* out, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x) out[x] = with_own_alpha(from[x], own[x]);
}

// Scratch of the calling thread, kept from call to call: the pool's threads run band after band,
// and a fresh buffer a band would cost its allocation and its first touch each time.
template <class T = float>
inline T* scratch(size_t n) {
  thread_local std::vector<T> v;
  if (v.size() < n) v.resize(n);
  return v.data();
}

// Columns [x0, x1) through `f(x, tap)`, the tap the column x + dx clamped into [0, width): the
// columns whose tap lies inside the row in one unclamped run, which vectorises.
template <class F>
void clamped_columns(int64_t x0, int64_t x1, int64_t dx, uint32_t width, F f) {
  const int64_t lo = std::clamp(-dx, x0, x1), hi = std::clamp(int64_t(width) - dx, lo, x1);
  for (int64_t x = x0; x < lo; ++x) f(x, int64_t(0));
  for (int64_t x = lo; x < hi; ++x) f(x, x + dx);
  for (int64_t x = hi; x < x1; ++x) f(x, int64_t(width) - 1);
}

// The ends of the runs of equal values in `v`, once a pass: a row's runs without a look at each
// of its columns.
std::vector<uint32_t> run_ends(const std::vector<uint32_t>& v) {
  std::vector<uint32_t> ends;
  for (uint32_t x = 1; x <= v.size(); ++x)
    if (x == v.size() || v[x] != v[x - 1]) ends.push_back(x);
  return ends;
}

// The column index of every x through `f`, once a pass.
template <class F>
std::vector<uint32_t> columns_of(uint32_t width, F f) {
  std::vector<uint32_t> v(width);
  for (uint32_t x = 0; x < width; ++x) v[x] = f(x);
  return v;
}

}  // namespace

// Broken scan: one decision a band of rows.
template <>
inline constexpr bool has_kernel_rows<BrokenScanParams> = true;
template <>
struct KernelRows<BrokenScanParams> {
  BrokenScanParams p;
  uint32_t width, height;
  uint8_t seam[256];

  KernelRows(const BrokenScanParams& block, uint32_t w, uint32_t h) : p(block), width(w), height(h) {
    for (uint32_t v = 0; v < 256; ++v)
      seam[v] = uint8_t(pack_channel(std::floor(float(v) * (1.0f - p.sync_seams) + 0.5f)));
  }

  void rows(const uint32_t* in, uint32_t* out, uint32_t y0, uint32_t y1) const {
    const float band = std::max(p.band, 1.0f);
    const uint32_t seed = payload_uint(p.seed);
    for (uint32_t y = y0; y < y1; ++y) {
      const uint32_t* own = in + size_t(y) * width;
      uint32_t* row_out = out + size_t(y) * width;
      const float bi = floor_div(float(y), band);
      const int top = to_int(std::floor(bi * band));
      const uint32_t row = uint32_t(int(bi));
      const uint32_t hk = bc_hash(row, 0, seed);
      if (!(hash_unit(hk) < p.intensity)) {
        std::copy(own, own + width, row_out);
        continue;
      }
      uint32_t mode = payload_uint(p.mode);
      if (mode == 0) mode = 1 + hk % 3;
      if (mode == 1) {
        const int shift = to_int(hash_signed(bc_hash(row, 0, seed ^ 0x534845u)) * p.shear);
        // The column (x + shift + width) mod width as unsigned words: one up a pixel, back to 0 at
        // the width and where the word itself wraps; runs of columns between.
        uint32_t word = uint32_t(shift + int(width)), column = word % width;
        for (uint32_t x = 0; x < width;) {
          const uint32_t run = uint32_t(std::min({uint64_t(width - x), uint64_t(width - column), (uint64_t(1) << 32) - word}));
          row_with_own_alpha(own + column, own + x, row_out + x, run);
          x += run, word += run;
          column = word == 0 || column + run == width ? 0 : column + run;
        }
      } else if (mode == 2) {
        const int theft = to_int(hash_signed(bc_hash(row, 0, seed ^ 0x524f57u)) * band * 3.0f);
        const uint32_t from = uint32_t(std::clamp(int(y) + theft, 0, int(height) - 1));
        row_with_own_alpha(in + size_t(from) * width, own, row_out, width);
      } else if (mode == 3) {
        row_with_own_alpha(in + size_t(clamp_index(top, height)) * width, own, row_out, width);
      } else {
        std::copy(own, own + width, row_out);
      }
      if (p.sync_seams > 0.0f && int(y) - top < 2)
        for (uint32_t x = 0; x < width; ++x) {
          const uint32_t v = row_out[x];
          row_out[x] = uint32_t(seam[v & 0xFFu]) | uint32_t(seam[(v >> 8) & 0xFFu]) << 8 |
                       uint32_t(seam[(v >> 16) & 0xFFu]) << 16 | (v & kAlpha);
        }
    }
  }
};

// Channel swap: one decision a region, the regions of a row in runs of columns.
template <>
inline constexpr bool has_kernel_rows<ChannelSwapParams> = true;
template <>
struct KernelRows<ChannelSwapParams> {
  ChannelSwapParams p;
  uint32_t width, height;
  uint32_t orientation, seed;
  std::vector<uint32_t> column_region, region_ends;

  KernelRows(const ChannelSwapParams& block, uint32_t w, uint32_t h)
      : p(block), width(w), height(h), orientation(payload_uint(block.orientation)), seed(payload_uint(block.seed)) {
    if (orientation == 0) return;
    column_region = columns_of(w, [&](uint32_t x) { return uint32_t(int(floor_div(float(x), p.band))); });
    region_ends = run_ends(column_region);
  }

  // Columns [x0, x1) of row y, all in region (ra, rb).
  void region(const uint32_t* in, uint32_t* out, uint32_t y, uint32_t x0, uint32_t x1, uint32_t ra, uint32_t rb) const {
    const uint32_t* own = in + size_t(y) * width;
    uint32_t* row_out = out + size_t(y) * width;
    const uint32_t hk = bc_hash(ra, rb, seed);
    if (!(hash_unit(hk) < p.intensity)) {
      std::copy(own + x0, own + x1, row_out + x0);
      return;
    }
    const int off = to_int(hash_signed(bc_hash(ra, rb, seed ^ 0x55AAu)) * p.offset * p.band);
    const bool vertical = orientation == 1;
    const uint32_t* src = vertical ? in + size_t(clamp_index(int64_t(y) + off, height)) * width : own;
    const int64_t dx = vertical ? 0 : off;
    if (p.color_space >= 0.5f) {
      clamped_columns(x0, x1, dx, width, [&](int64_t x, int64_t tap) {
        const Rgba c = unpack_rgba(src[tap]);
        float t[3] = {c.r, c.g, c.b};
        rgb_to_ycbcr(t);
        std::swap(t[1], t[2]);
        ycbcr_to_rgb(t);
        row_out[x] = pack_rgba({t[0], t[1], t[2], 0.0f}) | (own[x] & kAlpha);
      });
      return;
    }
    uint32_t mode = payload_uint(p.mode);
    if (mode == 0) mode = 1 + hk % 5;
    static constexpr uint32_t order[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    const auto& o = order[mode <= 5 ? mode : 0];
    const uint32_t s0 = 8 * o[0], s1 = 8 * o[1], s2 = 8 * o[2];
    clamped_columns(x0, x1, dx, width, [&](int64_t x, int64_t tap) {
      const uint32_t t = src[tap];
      row_out[x] = ((t >> s0) & 0xFFu) | ((t >> s1) & 0xFFu) << 8 | ((t >> s2) & 0xFFu) << 16 | (own[x] & kAlpha);
    });
  }

  void rows(const uint32_t* in, uint32_t* out, uint32_t y0, uint32_t y1) const {
    for (uint32_t y = y0; y < y1; ++y) {
      const uint32_t row_region = uint32_t(int(floor_div(float(y), p.band)));
      if (orientation == 0) {
        region(in, out, y, 0, width, row_region, 0);
        continue;
      }
      const uint32_t rb = orientation == 2 ? row_region : 0u;
      for (uint32_t x0 = 0; const uint32_t x1 : region_ends) {
        region(in, out, y, x0, x1, column_region[x0], rb);
        x0 = x1;
      }
    }
  }
};

// Byte stride's waterfall (the bit format has its byte tables): every pixel reads the pixel a
// whole number of places further along the rows, its channels turned by the same amount.
template <>
inline constexpr bool has_kernel_rows<ByteStrideParams> = true;
template <>
struct KernelRows<ByteStrideParams> {
  uint32_t width, height;
  int64_t places;
  uint32_t turn;

  KernelRows(const ByteStrideParams& p, uint32_t w, uint32_t h) : width(w), height(h) {
    const int stride = to_int(p.stride_bytes);
    places = floor_div4(stride);
    turn = uint32_t(stride - 4 * floor_div4(stride)) % 3;
  }

  void rows(const uint32_t* in, uint32_t* out, uint32_t y0, uint32_t y1) const {
    const int64_t last = int64_t(width) * height - 1;
    const uint32_t s0 = 8 * turn, s1 = 8 * ((turn + 1) % 3), s2 = 8 * ((turn + 2) % 3);
    const auto turned = [&](uint32_t t, int64_t i) {
      return ((t >> s0) & 0xFFu) | ((t >> s1) & 0xFFu) << 8 | ((t >> s2) & 0xFFu) << 16 | (in[i] & kAlpha);
    };
    const int64_t begin = int64_t(y0) * width, end = int64_t(y1) * width;
    // Pixels [lo, hi) read inside the image, in one run; the others clamp to its ends.
    const int64_t lo = std::clamp(-places, begin, end), hi = std::clamp(last + 1 - places, lo, end);
    for (int64_t i = begin; i < lo; ++i) out[i] = turned(in[std::clamp<int64_t>(i + places, 0, last)], i);
    for (int64_t i = lo; i < hi; ++i) out[i] = turned(in[i + places], i);
    for (int64_t i = hi; i < end; ++i) out[i] = turned(in[std::clamp<int64_t>(i + places, 0, last)], i);
  }
};

// RGB shift: three clamped reads a pixel, the rows and the clamps worked out once a row.
template <>
inline constexpr bool has_kernel_rows<RgbShiftParams> = true;
template <>
struct KernelRows<RgbShiftParams> {
  uint32_t width, height;
  int64_t dx[3], dy[3];

  KernelRows(const RgbShiftParams& p, uint32_t w, uint32_t h)
      : width(w),
        height(h),
        dx{-int64_t(to_int(p.red_x)), -int64_t(to_int(p.green_x)), -int64_t(to_int(p.blue_x))},
        dy{-int64_t(to_int(p.red_y)), -int64_t(to_int(p.green_y)), -int64_t(to_int(p.blue_y))} {}

  void rows(const uint32_t* in, uint32_t* out, uint32_t y0, uint32_t y1) const {
    const int64_t w = width;
    // Columns [lo, hi) read every channel inside the row; the others clamp.
    const int64_t lo = std::clamp(-std::min({dx[0], dx[1], dx[2]}), int64_t(0), w);
    const int64_t hi = std::clamp(w - std::max({dx[0], dx[1], dx[2]}), lo, w);
    for (uint32_t y = y0; y < y1; ++y) {
      const uint32_t* own = in + size_t(y) * width;
      uint32_t* row_out = out + size_t(y) * width;
      const uint32_t* r = in + size_t(clamp_index(int64_t(y) + dy[0], height)) * width;
      const uint32_t* g = in + size_t(clamp_index(int64_t(y) + dy[1], height)) * width;
      const uint32_t* b = in + size_t(clamp_index(int64_t(y) + dy[2], height)) * width;
      auto edge = [&](int64_t x) {
        return (r[clamp_index(x + dx[0], width)] & 0xFFu) | (g[clamp_index(x + dx[1], width)] & 0xFF00u) |
               (b[clamp_index(x + dx[2], width)] & 0xFF0000u) | (own[x] & kAlpha);
      };
      for (int64_t x = 0; x < lo; ++x) row_out[x] = edge(x);
      for (int64_t x = lo; x < hi; ++x)
        row_out[x] = (r[x + dx[0]] & 0xFFu) | (g[x + dx[1]] & 0xFF00u) | (b[x + dx[2]] & 0xFF0000u) | (own[x] & kAlpha);
      for (int64_t x = std::max(hi, lo); x < w; ++x) row_out[x] = edge(x);
    }
  }
};

// Glitch blocks: one decision a run of blocks, the blocks' columns worked out once a pass.
template <>
inline constexpr bool has_kernel_rows<GlitchBlocksParams> = true;
template <>
struct KernelRows<GlitchBlocksParams> {
  GlitchBlocksParams p;
  uint32_t width, height;
  float block, run, amp;
  uint32_t seed;
  std::vector<float> column_block;
  // Per column, its block's run key, its block's centre column and the end of the columns that
  // share that centre.
  std::vector<uint32_t> column_key, key_ends, column_centre, centre_end;

  KernelRows(const GlitchBlocksParams& b, uint32_t w, uint32_t h)
      : p(b),
        width(w),
        height(h),
        block(std::max(b.block, 1.0f)),
        run(std::max(std::floor(1.0f + 8.0f * b.coherence), 1.0f)),
        amp(b.displacement * block * 4.0f),
        seed(payload_uint(b.seed)),
        column_block(w) {
    for (uint32_t x = 0; x < w; ++x) column_block[x] = floor_div(float(x), block);
    column_key = columns_of(w, [&](uint32_t x) { return uint32_t(int(floor_div(column_block[x], run))); });
    key_ends = run_ends(column_key);
    column_centre = columns_of(w, [&](uint32_t x) { return clamp_index(to_int((column_block[x] + 0.5f) * block), w); });
    centre_end.resize(w);
    for (uint32_t x0 = 0; const uint32_t x1 : run_ends(column_centre)) {
      std::fill(centre_end.begin() + x0, centre_end.begin() + x1, x1);
      x0 = x1;
    }
  }

  // Columns [x0, x1) of row y, one run of blocks with the key `key`.
  void blocks(const uint32_t* in, uint32_t* out, uint32_t y, float by, uint32_t x0, uint32_t x1) const {
    const uint32_t* own = in + size_t(y) * width;
    uint32_t* row_out = out + size_t(y) * width;
    const uint32_t key = column_key[x0], row = uint32_t(int(by));
    const uint32_t hk = bc_hash(key, row, seed);
    if (!(hash_unit(hk) < p.intensity)) {
      std::copy(own + x0, own + x1, row_out + x0);
      return;
    }
    uint32_t mode = payload_uint(p.mode);
    if (mode == 0) mode = 1 + hk % 5;
    const int dx = to_int(hash_signed(bc_hash(key, row, seed ^ 0x1111u)) * amp);
    const int dy = to_int(hash_signed(bc_hash(key, row, seed ^ 0x2222u)) * amp * 0.3f);
    const auto row_of = [&](int64_t v) { return in + size_t(clamp_index(v, height)) * width; };
    switch (mode) {
      case 1: {
        const uint32_t* src = row_of(int64_t(y) + dy);
        clamped_columns(x0, x1, dx, width,
                        [&](int64_t x, int64_t tap) { row_out[x] = with_own_alpha(src[tap], own[x]); });
        return;
      }
      case 2: {
        const uint32_t* src = row_of(to_int((by + 0.5f) * block));
        for (uint32_t x = x0; x < x1;) {
          const uint32_t fill = src[column_centre[x]], end = std::min(x1, centre_end[x]);
          for (; x < end; ++x) row_out[x] = with_own_alpha(fill, own[x]);
        }
        return;
      }
      case 3: {
        const uint32_t keep = ~(0xFFu << 8 * ((hk >> 5) % 3));
        clamped_columns(x0, x1, dx, width,
                        [&](int64_t x, int64_t tap) { row_out[x] = (own[x] & keep) | (own[tap] & ~keep); });
        return;
      }
      case 4: {
        const int64_t step = to_int(block);
        const bool left = (hk & 1u) == 0;
        const uint32_t* src = left ? own : row_of(int64_t(y) - step);
        const int64_t sx = left ? -step : 0;
        clamped_columns(x0, x1, sx, width,
                        [&](int64_t x, int64_t tap) { row_out[x] = with_own_alpha(src[tap], own[x]); });
        return;
      }
      case 5:
        for (uint32_t x = x0, noise = seed ^ 0x9999u; x < x1; ++x) row_out[x] = with_own_alpha(bc_hash(x, y, noise), own[x]);
        return;
      default:
        std::copy(own + x0, own + x1, row_out + x0);
    }
  }

  void rows(const uint32_t* in, uint32_t* out, uint32_t y0, uint32_t y1) const {
    for (uint32_t y = y0; y < y1; ++y) {
      const float by = floor_div(float(y), block);
      for (uint32_t x0 = 0; const uint32_t x1 : key_ends) {
        blocks(in, out, y, by, x0, x1);
        x0 = x1;
      }
    }
  }
};

// Chroma crush: the chroma tap of each column once a pass, and once a tap row each column's
// rounded Cb and Cr of its tap; a pixel then adds its own rounded luma to their terms in the
// conversion back (red, green from Cb and from Cr, blue).
template <>
inline constexpr bool has_kernel_rows<ChromaCrushParams> = true;
template <>
struct KernelRows<ChromaCrushParams> {
  uint32_t width, height;
  float block;
  std::vector<uint32_t> column_tap;

  KernelRows(const ChromaCrushParams& p, uint32_t w, uint32_t h) : width(w), height(h), block(std::max(p.block, 1.0f)) {
    const int shift = to_int(p.shift);
    column_tap = columns_of(w, [&](uint32_t x) {
      const float sx = (floor_div(float(x), block) + 0.5f) * block;
      return clamp_index(int64_t(to_int(std::floor(sx))) + shift, w);
    });
    column_tap.resize(size_t(w) + lanes::kLanes, w ? column_tap.back() : 0);
  }

  // Whole values whose sum with a half may be below 0 or above 255: the clamp after the floor
  // gives what the truncation and an integer clamp give.
  static lanes::U8 round_byte(lanes::F8 f) {
    // In the forms the compiler makes a min and a max of.
    lanes::I8 t = __builtin_convertvector(f + 0.5f, lanes::I8);
    t = t > 255 ? 255 : t;
    return lanes::U8(t > 0 ? t : 0);
  }

  // Each column's chroma of its tap, as one word: Cb - 128 in the low half and Cr - 128 in the
  // high one. A pixel works out its terms from them: four multiplications cost less than the
  // four terms' loads, which had the row wait on the second-level cache.
  void chroma_of(const uint32_t* taps, int32_t* chroma) const {
    using namespace lanes;
    for (uint32_t x = 0; x < width; x += kLanes) {
      U8 t;
      for (uint32_t i = 0; i < kLanes; ++i) t[i] = taps[column_tap[x + i]];
      const F8 r = bytes_of(t, 0), g = bytes_of(t, 8), b = bytes_of(t, 16);
      const I8 cb = I8(round_byte(128.0f - 0.168736f * r - 0.331264f * g + 0.5f * b)) - 128;
      const I8 cr = I8(round_byte(128.0f + 0.5f * r - 0.418688f * g - 0.081312f * b)) - 128;
      const I8 both = (cb & 0xFFFF) | cr << 16;
      std::memcpy(chroma + x, &both, sizeof both);
    }
  }

  void rows(const uint32_t* in, uint32_t* out, uint32_t y0, uint32_t y1) const {
#if defined(__x86_64__)
    if (lanes::wide_set()) return rows_avx2(in, out, y0, y1);
#endif
    rows_packed<false>(in, out, y0, y1);
  }

#if defined(__x86_64__)
  // All of it built for AVX2, so the helper's vectors never cross a call between the two sets.
  [[gnu::flatten, gnu::target("avx2")]] void rows_avx2(const uint32_t* in, uint32_t* out, uint32_t y0,
                                                        uint32_t y1) const {
    rows_packed<true>(in, out, y0, y1);
  }
#endif

  // Wide: the bytes packed by the AVX2 helper.
  template <bool Wide>
  void rows_packed(const uint32_t* in, uint32_t* out, uint32_t y0, uint32_t y1) const {
    int32_t* chroma = scratch<int32_t>(column_tap.size());
    int64_t chroma_row = -1;
    for (uint32_t y = y0; y < y1; ++y) {
      const float sy = (floor_div(float(y), block) + 0.5f) * block;
      const uint32_t tap_row = clamp_index(to_int(std::floor(sy)), height);
      if (tap_row != chroma_row) chroma_of(in + size_t(tap_row) * width, chroma), chroma_row = tap_row;
      lanes::row_groups(in + size_t(y) * width, out + size_t(y) * width, width, [&](lanes::U8 v, uint32_t x) {
        using namespace lanes;
        // The luma and a half are positive: the floor is the truncation, and at most 255 after the clamp.
        const F8 luma = 0.299f * bytes_of(v, 0) + 0.587f * bytes_of(v, 8) + 0.114f * bytes_of(v, 16) + 0.5f;
        const I8 whole = __builtin_convertvector(luma, I8);
        const F8 own = to_float(whole > 255 ? I8{} + 255 : whole);
        I8 w;
        std::memcpy(&w, chroma + x, sizeof w);
        const F8 cb = to_float(w << 16 >> 16), cr = to_float(w >> 16);
        // The truncations of the sums with a half, clamped in the packs as round_byte clamps them.
        auto whole_of = [](F8 f) { return __builtin_convertvector(f + 0.5f, I8); };
        const I8 r = whole_of(own + 1.402f * cr), g = whole_of(own - 0.344136f * cb - 0.714136f * cr),
                 b = whole_of(own + 1.772f * cb), a = I8(v >> 24);
#if defined(__x86_64__)
        if constexpr (Wide) {
          U8 packed;
          saturated_bytes_avx2(r, g, b, a, packed);
          return packed;
        }
#endif
        return saturated_bytes(r, g, b, a);
      });
    }
  }
};

// Teletext: the two taps of each column once a pass and of each row once a row; a run of
// columns with the same taps takes one colour.
template <>
inline constexpr bool has_kernel_rows<TeletextParams> = true;
template <>
struct KernelRows<TeletextParams> {
  TeletextParams p;
  uint32_t width, height;
  float cell, sub_rows;
  std::vector<uint32_t> column_tap, column_ink;

  KernelRows(const TeletextParams& b, uint32_t w, uint32_t h)
      : p(b), width(w), height(h), cell(std::max(b.cell, 1.0f)), sub_rows(b.double_height >= 0.5f ? 2.0f : 3.0f) {
    column_tap = columns_of(w, [&](uint32_t x) {
      const float cx = floor_div(float(x), cell), ox = float(x) - cx * cell;
      const float column = std::clamp(floor_div(ox * 2.0f, cell), 0.0f, 1.0f);
      return clamp_index(to_int(floor_div((4.0f * cx + 2.0f * column + 1.0f) * cell, 4.0f)), w);
    });
    column_ink = columns_of(w, [&](uint32_t x) {
      const float cx = floor_div(float(x), cell);
      return clamp_index(to_int(floor_div((2.0f * cx + 1.0f) * cell, 2.0f)), w);
    });
  }

  uint32_t colour(uint32_t tap, uint32_t ink) const {
    if (!(bt601_luma(unpack_rgba(tap)) > p.threshold * 255.0f)) return 0;
    if (p.mono >= 0.5f) return 0xFFFFFFu;
    const Rgba i = unpack_rgba(ink);
    auto on = [](float v, uint32_t shift) { return v > 127.5f ? 0xFFu << shift : 0u; };
    return on(i.r, 0) | on(i.g, 8) | on(i.b, 16);
  }

  void rows(const uint32_t* in, uint32_t* out, uint32_t y0, uint32_t y1) const {
    // The rows of a sub-block row read the same taps: their colours once for all of them.
    uint32_t* colours = scratch<uint32_t>(width);
    const uint32_t *done_taps = nullptr, *done_inks = nullptr;
    for (uint32_t y = y0; y < y1; ++y) {
      const uint32_t* own = in + size_t(y) * width;
      uint32_t* row_out = out + size_t(y) * width;
      const float cy = floor_div(float(y), cell), oy = float(y) - cy * cell;
      const float row = std::clamp(floor_div(oy * sub_rows, cell), 0.0f, sub_rows - 1.0f);
      const uint32_t* taps =
          in + size_t(clamp_index(to_int(floor_div((2.0f * sub_rows * cy + 2.0f * row + 1.0f) * cell, 2.0f * sub_rows)),
                                  height)) *
                   width;
      const uint32_t* inks =
          in + size_t(clamp_index(to_int(floor_div((2.0f * cy + 1.0f) * cell, 2.0f)), height)) * width;
      if (taps != done_taps || inks != done_inks) {
        for (uint32_t x0 = 0; x0 < width;) {
          uint32_t x1 = x0 + 1;
          while (x1 < width && column_tap[x1] == column_tap[x0] && column_ink[x1] == column_ink[x0]) ++x1;
          std::fill(colours + x0, colours + x1, colour(taps[column_tap[x0]], inks[column_ink[x0]]));
          x0 = x1;
        }
        done_taps = taps, done_inks = inks;
      }
      // The width held locally: the stores could otherwise alias it, and the loop would not vectorise.
      for (uint32_t x = 0, w = width; x < w; ++x) row_out[x] = colours[x] | (own[x] & kAlpha);
    }
  }
};

// Bit crush: each channel's level is a function of its byte and of the dither threshold, which
// repeats every 8 pixels both ways: tables for the 64 thresholds (one without dither), then the
// bit errors from each pixel's hash, eight at once. Truncation in RGB moves a byte by a whole
// offset a phase and channel, saturating, then keeps its high bits: where every table is that,
// eight pixels (one run of the phases) take byte-wise additions instead of 24 look-ups.
template <>
inline constexpr bool has_kernel_rows<BitCrushParams> = true;
template <>
struct KernelRows<BitCrushParams> {
  typedef uint8_t Bytes __attribute__((vector_size(32)));

  uint32_t width, height;
  bool ycbcr, dithered, errors;
  // The hashes below it flip a bit: float(h) < the rate's limit, as a bound on h itself (the
  // conversion is monotonic), 2^32 when every hash flips.
  uint64_t flips_below;
  uint32_t seed;
  // [phase][channel][byte], phase (y & 7) * 8 + (x & 7); the channels as quantised: R, G, B or
  // Y, Cb, Cr.
  std::vector<uint8_t> levels;
  // Where the tables are offsets and masks: per row phase, the eight pixels' bytes added and
  // taken away (alpha's 0) and the bits kept (alpha's all).
  bool offsets;
  Bytes up[8], down[8], keep;

  KernelRows(const BitCrushParams& p, uint32_t w, uint32_t h)
      : width(w),
        height(h),
        ycbcr(!(p.color_space < 0.5f)),
        dithered(p.dither != 0.0f),
        errors(p.error_rate > 0.0f),
        flips_below(0),
        seed(payload_uint(p.seed)),
        levels((dithered ? 64 : 1) * 768),
        offsets(!ycbcr && !(p.rounding >= 0.5f)),
        up{},
        down{},
        keep{} {
    const bool round_mode = p.rounding >= 0.5f;
    const uint32_t rb = payload_uint(p.red_bits), gb = payload_uint(p.green_bits), bb = payload_uint(p.blue_bits);
    const uint32_t bits[3] = {ycbcr ? gb : rb, ycbcr ? bb : gb, ycbcr ? rb : bb};
    const uint32_t phases = uint32_t(levels.size() / 768);
    for (uint32_t phase = 0; phase < phases; ++phase) {
      const float t = bc_bayer8(phase & 7u, phase >> 3);
      for (uint32_t ch = 0; ch < 3; ++ch)
        for (uint32_t v = 0; v < 256; ++v)
          levels[phase * 768 + ch * 256 + v] = uint8_t(bc_quantise(float(v), bits[ch], round_mode, p.dither, t));
    }
    if (offsets) offsets = offsets_of(p, bits, phases);
    if (errors) {
      const float limit = p.error_rate * 4294967295.0f;
      uint64_t lo = 0, hi = uint64_t(1) << 32;  // the least h with float(h) >= limit is in [lo, hi]
      while (lo < hi) {
        const uint64_t mid = (lo + hi) / 2;
        if (float(uint32_t(mid)) < limit)
          lo = mid + 1;
        else
          hi = mid;
      }
      flips_below = lo;
    }
  }

  // Each phase's table as the byte plus the whole part of its dither offset, held to 0..255, its
  // high bits kept; the tables themselves decide, byte by byte (a sum that rounds up to the next
  // whole value leaves them to the look-ups).
  bool offsets_of(const BitCrushParams& p, const uint32_t (&bits)[3], uint32_t phases) {
    for (uint32_t ch = 0; ch < 3; ++ch) {
      const uint32_t n = std::clamp(bits[ch], 1u, 8u);
      const uint32_t kept = (0xFFu << (8 - n)) & 0xFFu;
      const float step = 256.0f / float(1u << n);
      for (uint32_t phase = 0; phase < phases; ++phase) {
        const float whole = std::floor(p.dither * (bc_bayer8(phase & 7u, phase >> 3) - 0.5f) * step);
        if (!(std::abs(whole) <= 255.0f)) return false;
        const int offset = int(whole);
        for (uint32_t v = 0; v < 256; ++v)
          if (levels[phase * 768 + ch * 256 + v] != (uint32_t(std::clamp(int(v) + offset, 0, 255)) & kept))
            return false;
        const uint32_t row = phase >> 3, byte = (phase & 7u) * 4 + ch;
        up[row][byte] = uint8_t(std::max(offset, 0)), down[row][byte] = uint8_t(std::max(-offset, 0));
      }
      for (uint32_t k = 0; k < 8; ++k) keep[4 * k + ch] = uint8_t(kept);
    }
    for (uint32_t k = 0; k < 8; ++k) keep[4 * k + 3] = 0xFF;
    return true;
  }

  static Bytes max(Bytes a, Bytes b) { return a < b ? b : a; }

  // v + up - down, each held to 0..255, then the kept bits: through max, as AVX2 has it for bytes.
  static lanes::U8 offset_bytes(lanes::U8 v, Bytes up, Bytes down, Bytes keep) {
    Bytes b = ~(max(~Bytes(v), up) - up);
    b = max(b, down) - down;
    return lanes::U8(b & keep);
  }

  static uint32_t crushed(const uint8_t* l, uint32_t v) {
    return uint32_t(l[v & 0xFFu]) | uint32_t(l[256 + ((v >> 8) & 0xFFu)]) << 8 |
           uint32_t(l[512 + ((v >> 16) & 0xFFu)]) << 16 | (v & kAlpha);
  }

  static uint32_t crushed_ycbcr(const uint8_t* l, uint32_t v) {
    const Rgba c = unpack_rgba(v);
    float q[3] = {c.r, c.g, c.b};
    rgb_to_ycbcr(q);
    for (uint32_t ch = 0; ch < 3; ++ch) q[ch] = float(l[ch * 256 + uint32_t(q[ch])]);
    ycbcr_to_rgb(q);
    return uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | (v & kAlpha);
  }

  // The bits that the errors flip in the eight pixels from column x of the row: the hash's
  // channel, (h >> 8) % 3, through 256 = 1 mod 3 as the sum of its bytes' remainders.
  lanes::U8 flips(uint32_t x, uint32_t row_term) const {
    using namespace lanes;
    U8 h = (U8{0, 1, 2, 3, 4, 5, 6, 7} + x) * 0x27d4eb2du + row_term;
    h ^= h >> 15;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    const U8 hit = flips_below >> 32 ? ~U8{} : U8(h < uint32_t(flips_below));
    const U8 sum = ((h >> 8) & 0xFFu) + ((h >> 16) & 0xFFu) + (h >> 24);
    const U8 channel = sum - (sum * 0xAAABu >> 17) * 3u;  // sum / 3 exactly below 2^16
    return ((U8{} + 1u) << (((h >> 16) & 7u) | channel << 3)) & hit;
  }

  void rows(const uint32_t* in, uint32_t* out, uint32_t y0, uint32_t y1) const {
    const uint32_t w = width;
    for (uint32_t y = y0; y < y1; ++y) {
      const uint32_t* own = in + size_t(y) * w;
      uint32_t* row_out = out + size_t(y) * w;
      const uint32_t row_term = y * 0x9e3779b9u + seed * 0x85ebca6bu;
      if (offsets) {
        const Bytes u = up[y & 7u], d = down[y & 7u];
        if (errors)
          lanes::row_groups(own, row_out, w,
                            [&](lanes::U8 v, uint32_t x) { return offset_bytes(v, u, d, keep) ^ flips(x, row_term); });
        else
          lanes::row_groups(own, row_out, w, [&](lanes::U8 v, uint32_t) { return offset_bytes(v, u, d, keep); });
        continue;
      }
      const uint8_t* row_levels = levels.data() + (dithered ? (y & 7u) * 8 * 768 : 0);
      const uint32_t phase_mask = dithered ? 7u : 0u;
      uint32_t x = 0;
      if (!ycbcr) {
        // Whole runs of the eight phases, each at its own table.
        for (; dithered && x + 8 <= w; x += 8)
          for (uint32_t k = 0; k < 8; ++k) row_out[x + k] = crushed(row_levels + k * 768, own[x + k]);
        for (; x < w; ++x) row_out[x] = crushed(row_levels + (x & phase_mask) * 768, own[x]);
      } else {
        for (; x < w; ++x) row_out[x] = crushed_ycbcr(row_levels + (x & phase_mask) * 768, own[x]);
      }
      if (errors)
        lanes::row_groups(row_out, row_out, w, [&](lanes::U8 v, uint32_t x) { return v ^ flips(x, row_term); });
    }
  }
};

// HSV desync: the kernel's branches as selects, eight pixels at once. Per column, once a pass:
// the sweep's hue and the multiples of 360 that a hue there can reach. The three output
// channels are the bytes of (c + m), (x + m) and m, shifted into the places of the sextant.
// Where the hues stay within four turns, the hue is worked out in sextants from the bytes'
// whole differences instead: two divisions a group and one pass, off the kernel's hue by a few
// of its roundings, which moves a byte by at most one where it lies on a rounding edge.
template <>
inline constexpr bool has_kernel_rows<HsvDesyncParams> = true;
template <>
struct KernelRows<HsvDesyncParams> {
  HsvDesyncParams p;
  uint32_t width;
  uint32_t levels;
  bool near;         // every hue within four turns of 0, and a finite saturation scale of at least 0
  bool small_turns;  // every hue within 2^20 degrees of 0
  bool two_turns;    // and below each column's third multiple of 360
  float band_step;   // 1 / (levels - 1) where its products give the bands' quotients, else 0
  // Per column: the sweep's hue; with small turns, the lowest multiple of 360 at or below any hue
  // of the column and the next two.
  std::vector<float> sweep, turn0, turn1, turn2;
  // Near turns, per column: the shift and the sweep in sextants, taken into [1, 7), so that a
  // hue's sum with them lies in [0, 12) and one step takes it into [0, 6).
  std::vector<float> sextant;

  KernelRows(const HsvDesyncParams& b, uint32_t w, uint32_t)
      : p(b),
        width(w),
        levels(payload_uint(b.value_levels)),
        near(std::abs(b.hue_shift) + std::abs(b.hue_sweep) * 360.0f <= 1440.0f && b.saturation_scale >= 0.0f &&
             b.saturation_scale < INFINITY),
        small_turns(361.0f + std::abs(b.hue_shift) + std::abs(b.hue_sweep) * 360.0f < 1048576.0f),
        two_turns(small_turns),
        band_step(exact_band_step(levels)) {
    const size_t n = size_t(w) + lanes::kWidest;
    sweep.resize(n);
    for (uint32_t x = 0; x < n; ++x) sweep[x] = p.hue_sweep * 360.0f * float(x) / float(w);
    if (near)
      columns_sextants();
    else if (small_turns)
      columns_turns();
  }

  void columns_sextants() {
    sextant.resize(sweep.size());
    for (size_t x = 0; x < sweep.size(); ++x) {
      const double s = (double(p.hue_shift) + double(sweep[x])) / 60.0;
      const float f = float(s - 6.0 * std::floor((s - 1.0) / 6.0));
      sextant[x] = f < 7.0f ? f : 1.0f;  // 7 where the sum rounded up to it: the same hue as 1
    }
  }

  // A hue of a column lies between those of hues 0 and 360 (the sums round monotonically), at
  // most three multiples of 360 apart (two but where a rounding reaches the third); the whole
  // turns of a hue are then counted by comparing it with the column's multiples, which are exact.
  void columns_turns() {
    const size_t n = sweep.size();
    turn0.resize(n), turn1.resize(n), turn2.resize(n);
    for (size_t x = 0; x < n; ++x) {
      const float lowest = 0.0f + p.hue_shift + sweep[x], highest = 360.0f + p.hue_shift + sweep[x];
      float t = std::floor(lowest / 360.0f);
      while (360.0f * (t + 1.0f) <= lowest) t += 1.0f;
      while (360.0f * t > lowest) t -= 1.0f;
      turn0[x] = 360.0f * t, turn1[x] = 360.0f * (t + 1.0f), turn2[x] = 360.0f * (t + 2.0f);
      if (!(highest < 360.0f * (t + 3.0f))) {
        small_turns = two_turns = false;
        return;
      }
      two_turns = two_turns && highest < turn2[x];
    }
  }

  // The value bands' quotients i / (levels - 1), i = 0..levels - 1, as products with the
  // reciprocal where each one is the quotient: checked one by one, for the band counts a check
  // costs little against a frame. A division fewer a group.
  static float exact_band_step(uint32_t levels) {
    if (levels < 2 || levels > 4097) return 0.0f;
    const float l = float(levels - 1), step = 1.0f / l;
    for (uint32_t i = 0; i < levels; ++i)
      if (float(i) * step != float(i) / l) return 0.0f;
    return step;
  }

  template <class F = lanes::F8>
  static F at(const float* v, uint32_t x) {
    return lanes::Width<sizeof(F) / 4>::template at<F>(v + x);
  }

  template <class F>
  static F unit(F byte) {
    return qv::lanes::unit_of(qv::lanes::Lanes<sizeof(F) / 4>(byte)).v;
  }

  // The value bands: none, a floor that is the truncation (below 2^31) with the quotient as a
  // product or a division, or the kernel's floor.
  enum class Bands { off, stepped, truncated, floored };
  // The whole turns: in sextants near 0, against two or three of the column's multiples of 360,
  // or through a floor.
  enum class Turns { near, two, three, floored };

  // What a group reads, copied out of the block for the loop: the stores to the rows could alias
  // the block, and the loop would load it again for every group.
  struct Form {
    float hue_shift, saturation_scale, l, step;
    const float *sweep, *turn0, *turn1, *turn2, *sextant;
  };

  // The value of the brightest channel, in bands where they are on.
  template <Bands kBands, class F>
  static F value(const Form& f, F v) {
    using namespace lanes;
    if constexpr (kBands != Bands::off) {
      // At least 0.5: below 2^31 its floor is the truncation, and the floor is never below 0,
      // so of the clamp only its top is left.
      const F q = v * f.l + 0.5f;
      const F whole = kBands == Bands::floored ? floor(q) : to_float(__builtin_convertvector(q, typename WidthOf<F>::I));
      v = kBands == Bands::stepped ? min(whole, F{} + f.l) * f.step : min(whole, F{} + f.l) / f.l;
    }
    return v;
  }

  // The bytes of c + m, x + m and m, each in 0..255, in the places of the sextant.
  template <class I, class U>
  static U placed(I sector, U c_byte, U x_byte, U m_byte) {
    using namespace lanes;
    // Where c and x go in each sextant: (c, x, 0), (x, c, 0), (0, c, x), (0, x, c), (x, 0, c),
    // (c, 0, x), as the bytes they land in, four bits a sextant (a shift every compiler
    // vectorises, where a variable shuffle is not portable); 0 takes the byte left.
    constexpr auto places = [] {
      constexpr uint32_t c[6] = {0, 1, 1, 2, 2, 0}, x[6] = {1, 0, 2, 1, 0, 2};
      uint32_t packed = 0;
      for (uint32_t s = 0; s < 6; ++s) packed |= (c[s] | x[s] << 2) << (4 * s);
      return packed;
    }();
    const U at = (U{} + places) >> (U(sector) << 2u);
    const U place_c = (at & 3u) << 3u, place_x = (at & 12u) << 1u, place_0 = 24u - place_c - place_x;
    return c_byte << place_c | x_byte << place_x | m_byte << place_0;
  }

#if defined(__x86_64__)
  // As placed, with the pixel's own alpha, for sixteen pixels: the three bytes in one word, then
  // each sextant's order of them as one byte shuffle, where the shifts cost twice the operations.
  // Its vectors go by reference, as the lanes' AVX-512 helpers'.
  [[gnu::target("avx512f,avx512bw")]] static void placed_avx512(const lanes::I16& sector, const lanes::U16& c_byte,
                                                                const lanes::U16& x_byte, const lanes::U16& m_byte,
                                                                const lanes::U16& own, lanes::U16& out) {
    __m512i v[5];
    std::memcpy(&v[0], &sector, 64), std::memcpy(&v[1], &c_byte, 64), std::memcpy(&v[2], &x_byte, 64);
    std::memcpy(&v[3], &m_byte, 64), std::memcpy(&v[4], &own, 64);
    const __m512i bytes = _mm512_or_si512(v[1], _mm512_or_si512(_mm512_slli_epi32(v[2], 8), _mm512_slli_epi32(v[3], 16)));
    // Per sextant, the bytes of c (0), x (1) and m (2) that red, green and blue take, as placed
    // puts them; the alpha's index has its top bit set, which gives 0.
    const __m512i orders = _mm512_setr_epi32(0x80020100, 0x80020001, 0x80010002, 0x80000102, 0x80000201, 0x80010200, 0,
                                             0, 0, 0, 0, 0, 0, 0, 0, 0);
    // The shuffle indexes each 128-bit lane's own sixteen bytes: a word's bytes lie 4 i further.
    const __m512i within = _mm512_broadcast_i32x4(_mm_setr_epi32(0, 0x040404, 0x080808, 0x0C0C0C));
    const __m512i order = _mm512_add_epi32(_mm512_permutexvar_epi32(v[0], orders), within);
    const __m512i alpha = _mm512_set1_epi32(int32_t(kAlpha));
    const __m512i o = _mm512_or_si512(_mm512_shuffle_epi8(bytes, order), _mm512_and_si512(v[4], alpha));
    std::memcpy(&out, &o, 64);
  }
#endif

  // Near turns, one pass: the spread, the hue's numerator and the brightest channel as whole
  // bytes, the hue k / spread + offset in sextants, then the sextant and x. The channels are
  // taken in bytes, times 255 once: v + 1/2, c and m + 1/2, all within 0.5..256, so that each
  // truncates to its byte.
  template <Bands kBands, class U>
  static U near_colours(const Form& f, U c, uint32_t x) {
    using namespace lanes;
    typedef typename WidthOf<U>::F F;
    typedef typename WidthOf<U>::I I;
    const I r = I(c & 0xFFu), g = I((c >> 8) & 0xFFu), b = I((c >> 16) & 0xFFu);
    const I mx = max(r, max(g, b)), spread = mx - min(r, min(g, b));
    const F top = to_float(mx);
    const F v = kBands == Bands::off ? top : value<kBands>(f, unit(top)) * 255.0f;
    // A spread of 0 takes the kernel's saturation 0 and hue offset 0 over a divisor of 1; the
    // scale is not negative, so of the clamp only its top is left.
    const F width = to_float(max(spread, I{} + 1));
    const F sat = min(to_float(spread) / to_float(max(mx, I{} + 1)) * f.saturation_scale, F{} + 1.0f);
    const I red = mx == r, green = mx == g, twice = spread + spread;
    const I k = red ? g - b : (green ? b - r + twice : r - g + twice + twice);
    // In [-1, 5] plus [1, 7), one turn at most above [0, 6).
    F hh = to_float(k) / width + at<F>(f.sextant, x);
    hh = hh >= 6.0f ? hh - 6.0f : hh;
    const I whole = __builtin_convertvector(hh, I);
    const F cc = v * sat, half = v + 0.5f, m = half - cc;
    const F xx = cc * (1.0f - abs(hh - to_float(whole | 1)));
    const auto byte = [](F v) { return U(__builtin_convertvector(v, I)); };
#if defined(__x86_64__)
    if constexpr (sizeof(U) == 64) {
      U o;
      placed_avx512(min(whole, I{} + 5), byte(half), byte(xx + m), byte(m), c, o);
      return o;
    }
#endif
    return placed(min(whole, I{} + 5), byte(half), byte(xx + m), byte(m)) | (c & kAlpha);
  }

  // The first of two passes over a run of pixels: the hue with the shift and the sweep, and the
  // chroma c and the floor m. Two short chains instead of one long one, whose divisions in a row
  // kept too few groups in flight.
  template <Bands kBands>
  static void hues(const Form& f, lanes::U8 c, uint32_t x, float* hue, float* chroma, float* floor_of) {
    // x the column of the first pixel, the values to the slots at the pointers
    using namespace lanes;
    const F8 r = unit(bytes_of(c, 0)), g = unit(bytes_of(c, 8)), b = unit(bytes_of(c, 16));
    const F8 mx = max(r, max(g, b)), mn = min(r, min(g, b));
    const F8 delta = mx - mn;
    F8 v = mx;
    // Any value above 0 is at least 1/255: a divisor held above 0 gives the kernel's 0 where the
    // value is 0 (then so is the dividend), without a select.
    const F8 tiny = splat(1e-30f);
    F8 sat = delta / max(mx, tiny);
    // One division for the three sextants' numerators. The red one's quotient lies in -1..1,
    // where the kernel's k - 6 floor(k / 6) is k + 6 below 0 and else k; no hue is negative.
    // Without a spread (+0 over the divisor) the hue comes out 0, as the kernel's.
    const I8 red = mx == r, green = mx == g;
    const F8 k = (red ? g - b : (green ? b - r : r - g)) / max(delta, tiny);
    const F8 offset = red ? (k < 0.0f ? splat(6.0f) : splat(0.0f)) : (green ? splat(2.0f) : splat(4.0f));
    store(hue, 60.0f * (k + offset) + f.hue_shift + at(f.sweep, x));
    sat = clamp(sat * f.saturation_scale, splat(0.0f), splat(1.0f));
    v = value<kBands>(f, v);
    const F8 cc = v * sat;
    store(chroma, cc);
    store(floor_of, v - cc);
  }

  // The second pass: the sextant, x, and the channels' bytes in their places.
  template <Turns kTurns>
  static lanes::U8 colours(const Form& f, lanes::U8 c, uint32_t x, const float* hue, const float* chroma,
                           const float* floor_of) {
    using namespace lanes;
    const F8 h = load(hue), cc = load(chroma), m = load(floor_of);
    I8 sector;
    F8 hh, even;  // h / 60 and 2 floor(h / 120)
    if constexpr (kTurns != Turns::floored) {
      F8 turns = at(f.turn0, x) + (h >= at(f.turn1, x) ? splat(360.0f) : splat(0.0f));
      if constexpr (kTurns == Turns::three) turns = turns + (h >= at(f.turn2, x) ? splat(360.0f) : splat(0.0f));
      // In 0..6, so the truncation is the floor, and its even part is 2 floor(hh / 2).
      hh = (h - turns) / 60.0f;
      const I8 whole = __builtin_convertvector(hh, I8);
      sector = whole > 5 ? I8{} + 5 : whole;
      even = to_float(whole & ~1);
    } else {
      hh = (h - 360.0f * floor(h / 360.0f)) / 60.0f;
      // The sector as the kernel's to_int: truncated, NaN to 0, then clamped to 0..5.
      const I8 sector_raw = __builtin_convertvector(clamp(hh, splat(-2147483648.0f), splat(2147483520.0f)), I8);
      const I8 sector0 = hh == hh ? sector_raw : I8{};
      sector = sector0 < 0 ? I8{} : (sector0 > 5 ? I8{} + 5 : sector0);
      even = 2.0f * floor(hh / 2.0f);
    }
    const F8 xx = cc * (1.0f - abs((hh - even) - 1.0f));
    // Each channel lies in 0..1 (x and m within c + m, a rounding above 1 at most) or is NaN, so
    // the sums with one half lie in 0.5..256 and truncate as the clamped ones do; a NaN's word
    // has only its top bit set, which the alpha replaces.
    const auto byte = [](F8 v) { return U8(__builtin_convertvector(v * 255.0f + 0.5f, I8)); };
    return (placed(sector, byte(cc + m), byte(xx + m), byte(m)) & ~kAlpha) | (c & kAlpha);
  }

  // V the vectors of the near turns' groups; the other forms take eight lanes.
  template <Turns kTurns, Bands kBands, class V>
  void rows_in(const uint32_t* in, uint32_t* out, uint32_t y0, uint32_t y1) const {
    using namespace lanes;
    const Form f{p.hue_shift,  p.saturation_scale, float(levels - 1), band_step,     sweep.data(),
                 turn0.data(), turn1.data(),       turn2.data(),      sextant.data()};
    if constexpr (kTurns == Turns::near) {
      for (uint32_t y = y0; y < y1; ++y)
        streamed_row_groups<V>(in + size_t(y) * width, out + size_t(y) * width, width,
                               [&](V c, uint32_t x) { return near_colours<kBands>(f, c, x); });
      return;
    }
    // Runs short enough for the passes' values to stay in the first-level cache.
    constexpr uint32_t kRun = 256;
    alignas(32) float hue[kRun], chroma[kRun], floor_of[kRun];
    for (uint32_t y = y0; y < y1; ++y)
      for (uint32_t x0 = 0; x0 < width; x0 += kRun) {
        const uint32_t n = std::min(kRun, width - x0);
        const uint32_t* run = in + size_t(y) * width + x0;
        uint32_t i = 0;
        for (; i + kLanes <= n; i += kLanes) hues<kBands>(f, load(run + i), x0 + i, hue + i, chroma + i, floor_of + i);
        if (i < n) {
          uint32_t pad[kLanes] = {};
          std::memcpy(pad, run + i, (n - i) * 4);
          hues<kBands>(f, load(pad), x0 + i, hue + i, chroma + i, floor_of + i);
        }
        row_groups(run, out + size_t(y) * width + x0, n, [&](U8 c, uint32_t i) {
          return colours<kTurns>(f, c, x0 + i, hue + i, chroma + i, floor_of + i);
        });
      }
  }

  template <Turns kTurns, class V = lanes::U8>
  void rows_in(const uint32_t* in, uint32_t* out, uint32_t y0, uint32_t y1) const {
    if (levels < 2) return rows_in<kTurns, Bands::off, V>(in, out, y0, y1);
    if (band_step != 0.0f) return rows_in<kTurns, Bands::stepped, V>(in, out, y0, y1);
    if (float(levels - 1) < 2147483520.0f) return rows_in<kTurns, Bands::truncated, V>(in, out, y0, y1);
    rows_in<kTurns, Bands::floored, V>(in, out, y0, y1);
  }

#if defined(__x86_64__)
  // The near turns built for AVX2 and for AVX-512, each whole, so no vector crosses a call
  // between two sets.
  [[gnu::flatten, gnu::target("avx2")]] void near_rows_avx2(const uint32_t* in, uint32_t* out, uint32_t y0,
                                                             uint32_t y1) const {
    rows_in<Turns::near>(in, out, y0, y1);
  }
  [[gnu::flatten, gnu::target("avx512f,avx512bw")]] void near_rows_avx512(const uint32_t* in, uint32_t* out,
                                                                           uint32_t y0, uint32_t y1) const {
    rows_in<Turns::near, lanes::U16>(in, out, y0, y1);
  }
#endif

  void rows(const uint32_t* in, uint32_t* out, uint32_t y0, uint32_t y1) const {
#if defined(__x86_64__)
    if (near && lanes::widest_set()) return near_rows_avx512(in, out, y0, y1);
    if (near && lanes::wide_set()) return near_rows_avx2(in, out, y0, y1);
#endif
    if (near) return rows_in<Turns::near>(in, out, y0, y1);
    if (two_turns) return rows_in<Turns::two>(in, out, y0, y1);
    if (small_turns) return rows_in<Turns::three>(in, out, y0, y1);
    rows_in<Turns::floored>(in, out, y0, y1);
  }
};

// Spectral barcode: eight pixels at once, in two passes over a run of pixels: first each
// channel's phase and the duty, then the footprints' ends, the coverages and the bytes. A group's
// chain of dependent operations is then short enough for more groups to be in flight. The ink integral is
// the kernel's at every pixel (f duty + min(u - f, duty) at each end), without a branch on whether
// a footprint of the group crosses a period's end: that went either way from group to group.
// The effect's blocks are bounded: the bars' cosine and sine within ±1, the footprint below 2,
// the chromatic shifts below a period, colours within 0..255 and the depth within 0..1. Then
// every phase lies in [0, 1] and each end of a footprint less than a period from it, so the
// floors of the ink integral are tests, the ink never falls below the footprint's start (no lower
// clamp), and each channel lies in 0..255 (no clamp before the truncation). Other blocks take the
// kernel's own floors and clamps.
template <>
inline constexpr bool has_kernel_rows<SpectralBarcodeParams> = true;
template <>
struct KernelRows<SpectralBarcodeParams> {
  // Runs short enough for the first pass's values to stay in the first-level cache.
  static constexpr uint32_t kRun = 256;

  // A run's values between the passes: per channel, the phase of its bars, from which the second
  // pass takes the footprints' ends and their floors: four stores a group, where the stores held
  // the first pass back.
  struct Ends {
    alignas(32) float at[3][kRun];
    alignas(32) float duty[kRun];
  };

  // The loop's constants, copied to the stack a call: the rows' stores could otherwise alias them,
  // and each group would read them again.
  struct Bars {
    float spacing, half_footprint, footprint, depth;
    float shift[3];  // of each channel's bars, in periods
    const float* along;
    // Per channel, lines mode: paper plus (ink less paper) times the coverage.
    float paper[3], ink_over_paper[3];
    // Narrow footprints, per channel: the end of the footprint past the phase, plus one period;
    // the byte before its truncation as a half plus paper and (ink less paper) over the footprint
    // or, image mode, as the channel times (1 - depth) and depth over the footprint.
    float end_past[3], half_paper[3], ink_per_footprint[3], keep, depth_per_footprint;

    // 1 where a value in [0, 2) reaches 1, else 0; -1 where a value in (-1, 1) is negative, else 0.
    static lanes::F8 floor_from_below_2(lanes::F8 u) {
      return lanes::F8(lanes::I8(u >= 1.0f) & lanes::I8(lanes::splat(1.0f)));
    }
    static lanes::F8 floor_from_above_minus_1(lanes::F8 u) {
      return lanes::F8(lanes::I8(u < 0.0f) & lanes::I8(lanes::splat(-1.0f)));
    }
    // The floor of a value whose truncation is exact; +0 for -0, which leaves the phase's value.
    static lanes::F8 floor_of_whole_range(lanes::F8 v) {
      const lanes::F8 t = lanes::to_float(__builtin_convertvector(v, lanes::I8));
      return t - lanes::F8(lanes::I8(t > v) & lanes::I8(lanes::splat(1.0f)));
    }

    // The first pass for the group at i of a run whose first column is x0.
    template <bool Bounded, uint32_t kChannels>
    void ends(lanes::U8 c, uint32_t x0, uint32_t i, float down, Ends& e) const {
      using namespace lanes;
      const F8 coord = (load(along + x0 + i) + down) / spacing;
      const F8 phase = coord - (Bounded ? floor_of_whole_range(coord) : floor(coord));
#pragma GCC unroll 3
      for (uint32_t k = 0; k < kChannels; ++k) {
        F8 at = phase;
        if (k > 0) {
          const F8 v = phase + shift[k];
          at = v - (Bounded ? floor_from_below_2(v) : floor(v));
        }
        store(e.at[k] + i, at);
      }
      // The luma is never negative: the clamp's lower end changes nothing.
      const F8 luma = 0.299f * bytes_of(c, 0) + 0.587f * bytes_of(c, 8) + 0.114f * bytes_of(c, 16);
      store(e.duty + i, min(luma / 255.0f, splat(1.0f)));
    }

    // A footprint of at most a period, far wider than its ends' roundings, in one pass: its end's
    // place in a period f and the ink n duty + min(f, duty) - min(f - footprint + n, duty), n 1
    // where the footprint starts in the period before. Off the kernel's ink by a few roundings,
    // small against the footprint, and no clamps: the ink lies within the footprint. At an end of
    // a period the ink is the same from either side, so the phase need only be taken below 1.
    template <uint32_t kChannels, bool kImage, class U>
    U narrow(U c, uint32_t x, float down) const {
      using namespace lanes;
      typedef typename WidthOf<U>::F F;
      typedef typename WidthOf<U>::I I;
      const auto below_1 = [](F v) { return v - to_float(__builtin_convertvector(v, I)); };
      const F phase = below_1((WidthOf<U>::template at<F>(along + x) + down) / spacing);  // in (-1, 1)
      const F r = bytes_of(c, 0), g = bytes_of(c, 8), b = bytes_of(c, 16);
      const F duty = min((0.299f * r + 0.587f * g + 0.114f * b) * (1.0f / 255.0f), F{} + 1.0f);
      F ink[3];
#pragma GCC unroll 3
      for (uint32_t k = 0; k < kChannels; ++k) {
        const F end = below_1(phase + end_past[k]), start = end - footprint;  // end above 0
        const I before = start < 0.0f;
        // As selects of sums, which AVX-512 makes masked sums of; a sum with 0 would be the same.
        const F to_end = min(end, duty);
        ink[k] = (before ? duty + to_end : to_end) - min(before ? start + 1.0f : start, duty);
      }
      if (kChannels == 1) ink[1] = ink[2] = ink[0];
      U o = c & kAlpha;
      const F channel[3] = {r, g, b};
#pragma GCC unroll 3
      for (uint32_t k = 0; k < 3; ++k) {
        const F v = kImage ? channel[k] * (keep + ink[k] * depth_per_footprint) + 0.5f
                           : half_paper[k] + ink[k] * ink_per_footprint[k];
        o |= U(__builtin_convertvector(v, I)) << 8 * k;
      }
      return o;
    }

    // The second pass: the coverage of each channel and the bytes.
    template <bool Bounded, uint32_t kChannels, bool kImage>
    lanes::U8 colours(lanes::U8 c, uint32_t i, const Ends& e) const {
      using namespace lanes;
      const F8 duty = load(e.duty + i);
      F8 cov[3];
#pragma GCC unroll 3
      for (uint32_t k = 0; k < kChannels; ++k) {
        const F8 at = load(e.at[k] + i), hi = at + half_footprint, lo = at - half_footprint;
        const F8 hi_floor = Bounded ? floor_from_below_2(hi) : floor(hi);
        const F8 lo_floor = Bounded ? floor_from_above_minus_1(lo) : floor(lo);
        const F8 ink_hi = hi_floor * duty + min(hi - hi_floor, duty);
        const F8 ink_lo = lo_floor * duty + min(lo - lo_floor, duty);
        const F8 share = (ink_hi - ink_lo) / footprint;
        cov[k] = min(Bounded ? share : max(share, splat(0.0f)), splat(1.0f));
      }
      if (kChannels == 1) cov[1] = cov[2] = cov[0];
      U8 o = c & kAlpha;
#pragma GCC unroll 3
      for (uint32_t k = 0; k < 3; ++k) {
        const F8 v = kImage ? bytes_of(c, 8 * k) * (1.0f - depth * (1.0f - cov[k])) : paper[k] + ink_over_paper[k] * cov[k];
        o |= (Bounded ? U8(__builtin_convertvector(v + 0.5f, I8)) : pack_channel(v)) << 8 * k;
      }
      return o;
    }
  };

  uint32_t width;
  float sin_t;
  bool bounded, narrow, image, chromatic;
  std::vector<float> along;
  Bars bars;

  static bool within(float v, float lo, float hi) { return v >= lo && v <= hi; }

  KernelRows(const SpectralBarcodeParams& b, uint32_t w, uint32_t h)
      : width(w), sin_t(b.sin_t), image(payload_uint(b.mode) == 1), chromatic(b.chromatic > 0.0f) {
    const float spacing = std::max(b.spacing, 1.0f);
    const float footprint = std::max((std::abs(b.cos_t) + std::abs(b.sin_t)) / spacing, 1e-6f);
    bool colours = within(b.depth, 0, 1);
    for (const float c : {b.ink_red, b.ink_green, b.ink_blue, b.paper_red, b.paper_green, b.paper_blue})
      colours = colours && within(c, 0, 255);
    // The coordinate then stays far inside the integers, where the truncation is exact.
    bounded = within(b.cos_t, -1, 1) && within(b.sin_t, -1, 1) && spacing >= 1.0f && footprint < 2.0f &&
              !(b.chromatic > 1.0f) && colours && double(w) + double(h) < 1e9;
    // Wide enough for the coverage's roundings to stay far below a byte's.
    narrow = bounded && footprint <= 1.0f && footprint >= 1.0f / 256.0f;
    along.resize(size_t(w) + lanes::kWidest);
    for (uint32_t x = 0; x < along.size(); ++x) along[x] = float(x) * b.cos_t;
    bars = Bars{};
    bars.spacing = spacing, bars.half_footprint = footprint * 0.5f, bars.footprint = footprint, bars.depth = b.depth;
    bars.along = along.data();
    const float shift[3] = {0.0f, 0.33f * b.chromatic, 0.66f * b.chromatic};
    const float paper[3] = {b.paper_red, b.paper_green, b.paper_blue}, ink[3] = {b.ink_red, b.ink_green, b.ink_blue};
    for (uint32_t k = 0; k < 3; ++k) {
      bars.shift[k] = shift[k], bars.paper[k] = paper[k], bars.ink_over_paper[k] = ink[k] - paper[k];
      bars.end_past[k] = shift[k] + bars.half_footprint + 1.0f;
      bars.half_paper[k] = paper[k] + 0.5f;
      bars.ink_per_footprint[k] = bars.ink_over_paper[k] / footprint;
    }
    bars.keep = 1.0f - b.depth, bars.depth_per_footprint = b.depth / footprint;
  }

  template <bool Bounded, uint32_t kChannels, bool kImage>
  void rows_of(const uint32_t* in, uint32_t* out, uint32_t y0, uint32_t y1) const {
    using namespace lanes;
    const Bars b = bars;
    Ends e;
    for (uint32_t y = y0; y < y1; ++y) {
      const float down = float(y) * sin_t;
      for (uint32_t x0 = 0; x0 < width; x0 += kRun) {
        const uint32_t n = std::min(kRun, width - x0);
        const uint32_t* run = in + size_t(y) * width + x0;
        uint32_t i = 0;
        for (; i + kLanes <= n; i += kLanes) b.ends<Bounded, kChannels>(load(run + i), x0, i, down, e);
        if (i < n) {
          uint32_t pad[kLanes] = {};
          std::memcpy(pad, run + i, (n - i) * 4);
          b.ends<Bounded, kChannels>(load(pad), x0, i, down, e);
        }
        row_groups(run, out + size_t(y) * width + x0, n, [&](U8 c, uint32_t i) { return b.colours<Bounded, kChannels, kImage>(c, i, e); });
      }
    }
  }

  template <uint32_t kChannels, bool kImage, class V>
  void narrow_rows(const uint32_t* in, uint32_t* out, uint32_t y0, uint32_t y1) const {
    const Bars b = bars;
    for (uint32_t y = y0; y < y1; ++y) {
      const float down = float(y) * sin_t;
      lanes::streamed_row_groups<V>(in + size_t(y) * width, out + size_t(y) * width, width,
                                    [&](V c, uint32_t x) { return b.narrow<kChannels, kImage>(c, x, down); });
    }
  }

  template <class V = lanes::U8>
  void narrow_rows(const uint32_t* in, uint32_t* out, uint32_t y0, uint32_t y1) const {
    if (image) return chromatic ? narrow_rows<3, true, V>(in, out, y0, y1) : narrow_rows<1, true, V>(in, out, y0, y1);
    chromatic ? narrow_rows<3, false, V>(in, out, y0, y1) : narrow_rows<1, false, V>(in, out, y0, y1);
  }

#if defined(__x86_64__)
  // The narrow footprints built for AVX2 and for AVX-512, each whole, so no vector crosses a call
  // between two sets.
  [[gnu::flatten, gnu::target("avx2")]] void narrow_rows_avx2(const uint32_t* in, uint32_t* out, uint32_t y0,
                                                               uint32_t y1) const {
    narrow_rows(in, out, y0, y1);
  }
  [[gnu::flatten, gnu::target("avx512f,avx512bw")]] void narrow_rows_avx512(const uint32_t* in, uint32_t* out,
                                                                             uint32_t y0, uint32_t y1) const {
    narrow_rows<lanes::U16>(in, out, y0, y1);
  }
#endif

  template <bool Bounded>
  void rows_in(const uint32_t* in, uint32_t* out, uint32_t y0, uint32_t y1) const {
    if (image)
      return chromatic ? rows_of<Bounded, 3, true>(in, out, y0, y1) : rows_of<Bounded, 1, true>(in, out, y0, y1);
    chromatic ? rows_of<Bounded, 3, false>(in, out, y0, y1) : rows_of<Bounded, 1, false>(in, out, y0, y1);
  }

  void rows(const uint32_t* in, uint32_t* out, uint32_t y0, uint32_t y1) const {
    if (narrow) {
#if defined(__x86_64__)
      if (lanes::widest_set()) return narrow_rows_avx512(in, out, y0, y1);
      if (lanes::wide_set()) return narrow_rows_avx2(in, out, y0, y1);
#endif
      return narrow_rows(in, out, y0, y1);
    }
    bounded ? rows_in<true>(in, out, y0, y1) : rows_in<false>(in, out, y0, y1);
  }
};

// Sixteen-bit grid: each column's place in its cell and its line mask once a pass; a row's grid
// colour (everything but the mix with the pixel itself) eight pixels at once, and only when the
// row differs from the last: the rows inside a cell, clear of its lines and its relief, share one;
// a row inside the line across the frame is one word. With the whole mix, the output bypasses the
// caches.
template <>
inline constexpr bool has_kernel_rows<SixteenBitGridParams> = true;
template <>
struct KernelRows<SixteenBitGridParams> {
  SixteenBitGridParams p;
  uint32_t width, height;
  float size_x, size_y, thickness, levels, amount, relief, aa;
  uint32_t mode;
  float light[3], halfway[3];
  std::vector<float> column_edge;       // the column's distance to its cell's sides, in cells
  std::vector<float> column_mask;       // the line mask of that distance
  std::vector<uint32_t> column_centre;  // the column of its cell's centre
  std::vector<uint32_t> centre_ends;    // the ends of the runs of columns with one centre
  float quantised[3][256];              // each channel's byte as the cells quantise it
  std::vector<int32_t> column_slope;    // index of the column's slope in `slopes`
  std::vector<float> slopes;
  std::unordered_map<uint32_t, int32_t> slope_index;  // by the slope's bits
  // The least distance of a column whose mask is not 1 (NaN where such a column's distance is not
  // a number): a row of mask 1 nearer its sides than that has mask 1 in every column.
  float line_reach = INFINITY;
  bool finite_light;

  KernelRows(const SixteenBitGridParams& b, uint32_t w, uint32_t h)
      : p(b),
        width(w),
        height(h),
        size_x(std::max(b.cell_w, 1.0f)),
        size_y(std::max(b.cell_h, 1.0f)),
        thickness(std::clamp(b.thickness, 0.0f, 0.45f)),
        levels(std::clamp(b.levels, 2.0f, 64.0f)),
        amount(clamp01(b.mix_amount)),
        relief(clamp01(b.relief)),
        aa(std::max(std::max(1.0f / size_x, 1.0f / size_y), 0.0001f)),
        mode(payload_uint(b.quant_mode)) {
    const Vec3 l = bg_normalise({p.light_x, p.light_y, 0.72f});
    const Vec3 hw = bg_normalise({l.x, l.y, l.z + 1.0f});
    light[0] = l.x, light[1] = l.y, light[2] = l.z, halfway[0] = hw.x, halfway[1] = hw.y, halfway[2] = hw.z;
    const size_t n = size_t(w) + lanes::kLanes;
    column_edge.resize(n), column_mask.resize(n), column_centre.resize(n), column_slope.resize(n);
    for (uint32_t x = 0; x < n; ++x) {
      const Place c = place(std::min(x, w - 1), size_x, w);
      column_edge[x] = c.edge, column_mask[x] = mask_of(c.edge), column_centre[x] = uint32_t(c.centre);
      const float slope = relief > 0.0f ? c.slope : 0.0f;
      uint32_t bits;
      std::memcpy(&bits, &slope, sizeof bits);
      const auto [it, added] = slope_index.try_emplace(bits, int32_t(slopes.size()));
      if (added) slopes.push_back(slope);
      column_slope[x] = it->second;
      if (column_mask[x] != 1.0f && line_reach == line_reach && !(c.edge >= line_reach)) line_reach = c.edge;
    }
    finite_light = std::isfinite(l.x) && std::isfinite(l.y) && std::isfinite(l.z) && std::isfinite(hw.x) &&
                   std::isfinite(hw.y) && std::isfinite(hw.z);
    centre_ends = run_ends(column_centre);
    const float rgb565[3] = {32.0f, 64.0f, 32.0f};
    for (uint32_t i = 0; i < 3; ++i)
      for (uint32_t v = 0; v < 256; ++v)
        quantised[i][v] = mode == 1   ? bg_quantise(float(v), levels)
                          : mode >= 2 ? bg_quantise(float(v), rgb565[i])
                                      : float(v);
  }

  struct Place {
    float frac, edge;
    int32_t centre;
    float slope;
  };

  Place place(uint32_t v, float size, uint32_t side) const {
    const float origin = floor_div(float(v), size) * size;
    const float frac = std::clamp((float(v) - origin) / size, 0.0f, 1.0f);
    const float centre = origin + size * 0.5f;
    const float u = frac * 2.0f - 1.0f;
    const float r = std::max(thickness * 2.0f, 0.08f);
    return {frac, std::min(frac, 1.0f - frac), to_int(std::clamp(centre, 0.0f, float(side - 1))),
            bg_sign(u) * smooth01(1.0f - r, 1.0f, std::abs(u))};
  }

  // The ramp of the antialiased line before its smoothstep: at 1 the line is gone, and any greater
  // distance is at 1 too.
  float ramp_of(float dist) const { return std::clamp((dist - thickness) / ((thickness + aa) - thickness), 0.0f, 1.0f); }

  float mask_of(float dist) const {
    if (!(thickness > 0.0f)) return 0.0f;
    if (!(p.antialias > 0.5f)) return dist <= thickness ? 1.0f : 0.0f;
    const float t = ramp_of(dist);
    return 1.0f - t * t * (3.0f - 2.0f * t);
  }

  // Whether the row's distance leaves every column to its own mask: no line at the row's distance
  // nor at any greater one, so the lesser of the two distances masks as the column's does.
  bool clear_of_line(float row_edge) const {
    if (!(thickness > 0.0f)) return true;
    if (!(p.antialias > 0.5f)) return !(row_edge <= thickness);
    return ramp_of(row_edge) == 1.0f;
  }

  static lanes::F8 load(const float* p) {
    lanes::F8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }

  // The cells' colours along centre row `centre`, quantised, per channel into `cells`.
  void cell_colours(const uint32_t* in, uint32_t centre, float* cells[3]) const {
    const uint32_t* centres = in + size_t(centre) * width;
    for (uint32_t x0 = 0; const uint32_t x1 : centre_ends) {
      const uint32_t c = centres[column_centre[x0]];
      for (uint32_t i = 0; i < 3; ++i) std::fill(cells[i] + x0, cells[i] + x1, quantised[i][(c >> 8 * i) & 0xFFu]);
      x0 = x1;
    }
  }

  // The grid colour of row `row` before the mix, per channel into `inner`, from the cells'
  // colours of its centre row (columns padded to whole groups of lanes).
  void grid_row(const Place& row, float* const cells[3], float* inner[3], float* shade, float* spec) const {
    using namespace lanes;
    for (size_t k = 0; k < slopes.size(); ++k) {
      shade[k] = 1.0f, spec[k] = 0.0f;
      if (!(relief > 0.0f)) continue;
      const Vec3 normal = bg_normalise({-slopes[k] * relief, -row.slope * relief, 1.0f});
      shade[k] = 0.58f + 0.42f * std::max(dot(normal, {light[0], light[1], light[2]}), 0.0f);
      spec[k] = std::pow(std::max(dot(normal, {halfway[0], halfway[1], halfway[2]}), 0.0f), 36.0f) * relief * 0.45f *
                255.0f;
    }
    const F8 zero = splat(0.0f), top = splat(255.0f);
    const float row_mask = mask_of(row.edge);
    const float edge_rgb[3] = {p.edge_r, p.edge_g, p.edge_b};
    for (uint32_t x = 0; x < width; x += kLanes) {
      F8 col[3] = {load(cells[0] + x), load(cells[1] + x), load(cells[2] + x)};
      // The mask of the lesser distance, as the kernel's min picks it.
      const F8 mask = row.edge < load(&column_edge[x]) ? splat(row_mask) : load(&column_mask[x]);
      if (relief > 0.0f) {
        F8 sh, sp;
        for (uint32_t i = 0; i < kLanes; ++i) sh[i] = shade[column_slope[x + i]], sp[i] = spec[column_slope[x + i]];
        for (F8& v : col) v = clamp(v * sh + sp, zero, top);
      }
      const F8 edge_scale = 0.72f + (1.05f - 0.72f) * (1.0f - mask * relief);
      for (uint32_t i = 0; i < 3; ++i) {
        const F8 e = edge_rgb[i] * edge_scale;
        const F8 v = col[i] + (e - col[i]) * mask;
        std::memcpy(inner[i] + x, &v, sizeof v);
      }
    }
  }

  // With the whole mix (the effect's), a pixel is own + (inner - own): within 2^-13 of inner for
  // |inner| < 400 (two roundings below 512), so wherever inner packs alike 2^-10 either side (the
  // packing is monotonic), the pixel packs as inner does whatever its own bytes. Those words per
  // column, and per group of lanes whether any of its columns needs the mix worked out.
  void packed_row(float* const inner[3], uint32_t* words, uint32_t* mixed) const {
    using namespace lanes;
    constexpr float kMargin = 1.0f / 1024.0f;
    for (uint32_t x = 0; x < width; x += kLanes) {
      U8 o{}, near{};
      for (uint32_t i = 0; i < 3; ++i) {
        const F8 v = load(inner[i] + x);
        const U8 below = pack_channel(v - kMargin);  // inner packs to it wherever the two agree
        o |= below << 8 * i;
        near |= U8(below != pack_channel(v + kMargin)) | ~U8(abs(v) < 400.0f);
      }
      store(words + x, o);
      near |= __builtin_shufflevector(near, near, 4, 5, 6, 7, 0, 1, 2, 3);
      near |= __builtin_shufflevector(near, near, 2, 3, 0, 1, 6, 7, 4, 5);
      mixed[x / kLanes] = near[0] | near[1];
    }
  }

  // With the whole mix, the one word of a row that is line in every column, if it has one: there
  // each channel's grid colour is col + (e - col) for a col in [0, 255] (finite where the light
  // is) and the line's |e| < 256, within 2^-15 of e. Where packed_row's two packings (both
  // monotonic) are each alike over e -+ 2^-13 and agree, every column packs to that word and none
  // needs the mix.
  std::optional<uint32_t> line_word(const Place& row) const {
    using namespace lanes;
    if (!(thickness > 0.0f) || mask_of(row.edge) != 1.0f || !(row.edge < line_reach)) return std::nullopt;
    if (relief > 0.0f && !finite_light) return std::nullopt;
    constexpr float kMargin = 1.0f / 1024.0f, kSpread = 1.0f / 8192.0f;
    const float edge_scale = 0.72f + (1.05f - 0.72f) * (1.0f - 1.0f * relief);
    const float edge_rgb[3] = {p.edge_r, p.edge_g, p.edge_b};
    uint32_t word = 0;
    for (uint32_t i = 0; i < 3; ++i) {
      const float e = edge_rgb[i] * edge_scale;
      if (!(std::abs(e) < 256.0f)) return std::nullopt;
      const F8 lo = splat(e - kSpread), hi = splat(e + kSpread);
      const uint32_t below = pack_channel(lo - kMargin)[0];
      if (pack_channel(hi - kMargin)[0] != below || pack_channel(lo + kMargin)[0] != below ||
          pack_channel(hi + kMargin)[0] != below)
        return std::nullopt;
      word |= below << 8 * i;
    }
    return word;
  }

  void rows(const uint32_t* in, uint32_t* out, uint32_t y0, uint32_t y1) const {
    using namespace lanes;
    const size_t stride = size_t(width) + kLanes;
    float* inner[3] = {scratch(6 * stride), nullptr, nullptr};
    inner[1] = inner[0] + stride, inner[2] = inner[1] + stride;
    float* cells[3] = {inner[2] + stride, inner[2] + 2 * stride, inner[2] + 3 * stride};
    const bool whole_mix = amount == 1.0f;
    uint32_t* words = scratch<uint32_t>(stride + stride / kLanes);
    uint32_t* mixed = words + stride;
    // The row whose grid colour `inner` holds: its centre row, its slope's bits and its distance's
    // bits, or ~0 for a row clear of the line; and the centre row of `cells`.
    struct Key {
      int64_t centre;
      uint32_t slope, edge;
    } held{-1, 0, 0};
    int64_t held_cells = -1;
    std::vector<float> shade(slopes.size()), spec(slopes.size());
    for (uint32_t y = y0; y < y1; ++y) {
      const Place row = place(y, size_y, height);
      const uint32_t* own = in + size_t(y) * width;
      uint32_t* row_out = out + size_t(y) * width;
      // `inner` is left as it is, still the held row's.
      if (const auto line = whole_mix ? line_word(row) : std::nullopt) {
        lanes::streamed_row_groups(own, row_out, width, [&](U8 c, uint32_t) { return (c & kAlpha) | *line; });
        continue;
      }
      Key key{row.centre, 0, ~0u};
      const float slope = relief > 0.0f ? row.slope : 0.0f;
      std::memcpy(&key.slope, &slope, sizeof slope);
      if (!clear_of_line(row.edge)) std::memcpy(&key.edge, &row.edge, sizeof row.edge);
      if (key.centre != held.centre || key.slope != held.slope || key.edge != held.edge) {
        if (row.centre != held_cells) cell_colours(in, row.centre, cells);
        held_cells = row.centre;
        grid_row(row, cells, inner, shade.data(), spec.data());
        if (whole_mix) packed_row(inner, words, mixed);
        held = key;
      }
      auto mix = [&](U8 c, uint32_t x) {
        U8 o = c & kAlpha;
        for (uint32_t i = 0; i < 3; ++i) {
          const F8 own = bytes_of(c, 8 * i);
          o |= pack_channel(own + (load(inner[i] + x) - own) * amount) << 8 * i;
        }
        return o;
      };
      if (!whole_mix) {
        lanes::row_groups(own, row_out, width, mix);
        continue;
      }
      lanes::streamed_row_groups(own, row_out, width, [&](U8 c, uint32_t x) {
        return mixed[x / kLanes] ? mix(c, x) : lanes::load(words + x) | (c & kAlpha);
      });
    }
  }
};

}  // namespace qv::gpu::cpu
