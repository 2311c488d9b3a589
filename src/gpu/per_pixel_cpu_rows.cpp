// The CPU twin's row loops. The kernels' sources are compiled as part of this one unit, so that
// each kernel and its helpers are inlined into the loop that runs it: a call per pixel, with the
// pixel passed through memory, cost more than most kernels themselves. Each loop is built twice,
// for the base instruction set and for AVX2 (rounding instructions for floor and trunc, blends
// and gathers for the vectorised loops), and the form is chosen once per process from the CPU.
// Both forms give the same bytes: the same IEEE operations in the same order, no contraction and
// no fused multiply-add (the tree is built with -ffp-contract=off and the AVX2 form omits FMA).
#include "gpu/per_pixel_bit_grid.cpp"
#include "gpu/per_pixel_frame.cpp"
// After the frame: it shares the frame's noise.
#include "gpu/per_pixel_displacement.cpp"
#include "gpu/per_pixel_glitch.cpp"
#include "gpu/per_pixel_glitch_rows.cpp"
#include "gpu/per_pixel_ice.cpp"
#include "gpu/per_pixel_wrap.cpp"
#include "gpu/per_pixel_kernel.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qv::gpu {
namespace {

using RowsFn = void (*)(const PerPixelParams&, const uint32_t*, uint32_t*, uint32_t, uint32_t);

template <class Block, cpu::Rgba (*Kernel)(const Block&, const cpu::PixelSite&, cpu::Rgba)>
[[gnu::always_inline]] inline void rows_body(const PerPixelParams& params, const uint32_t* in, uint32_t* out,
                                             uint32_t y0, uint32_t y1) {
  const Block block = per_pixel_block<Block>(params);
  const uint32_t w = params.width, h = params.height;
  for (uint32_t y = y0; y < y1; ++y) {
    const uint32_t* row_in = in + size_t(y) * w;
    uint32_t* row_out = out + size_t(y) * w;
    for (uint32_t x = 0; x < w; ++x)
      row_out[x] = cpu::pack_rgba(Kernel(block, cpu::PixelSite{in, x, y, w, h}, cpu::unpack_rgba(row_in[x])));
  }
}

template <class Block, cpu::Rgba (*Kernel)(const Block&, const cpu::PixelSite&, cpu::Rgba)>
[[gnu::flatten]] void rows_base(const PerPixelParams& params, const uint32_t* in, uint32_t* out, uint32_t y0,
                                uint32_t y1) {
  rows_body<Block, Kernel>(params, in, out, y0, y1);
}

// An id without a kernel passes the pixels through.
void pass_through_rows(const PerPixelParams& params, const uint32_t* in, uint32_t* out, uint32_t y0, uint32_t y1) {
  const size_t begin = size_t(y0) * params.width, end = size_t(y1) * params.width;
  std::copy(in + begin, in + end, out + begin);
}

RowsFn base_rows(uint32_t kernel_id) {
  switch (KernelId(kernel_id)) {
#define QV_PER_PIXEL_KERNEL(Name, id, function, Block, reads, table)                      \
  case KernelId::Name:                                                                    \
    static_assert(Block::kernel == KernelId::Name, #Block " is not the block of " #Name); \
    return &rows_base<Block, &cpu::function>;
#define QV_PER_PIXEL_ID(Name, id)
#include "gpu/shaders/per_pixel_kernels.def"
#undef QV_PER_PIXEL_KERNEL
#undef QV_PER_PIXEL_ID
    default:
      return &pass_through_rows;
  }
}

#if defined(__x86_64__)
template <class Block, cpu::Rgba (*Kernel)(const Block&, const cpu::PixelSite&, cpu::Rgba)>
[[gnu::flatten, gnu::target("avx2,bmi,bmi2,popcnt")]] void rows_avx2(const PerPixelParams& params, const uint32_t* in,
                                                                     uint32_t* out, uint32_t y0, uint32_t y1) {
  rows_body<Block, Kernel>(params, in, out, y0, y1);
}

RowsFn avx2_rows(uint32_t kernel_id) {
  switch (KernelId(kernel_id)) {
#define QV_PER_PIXEL_KERNEL(Name, id, function, Block, reads, table) \
  case KernelId::Name:                                               \
    return &rows_avx2<Block, &cpu::function>;
#define QV_PER_PIXEL_ID(Name, id)
#include "gpu/shaders/per_pixel_kernels.def"
#undef QV_PER_PIXEL_KERNEL
#undef QV_PER_PIXEL_ID
    default:
      return &pass_through_rows;
  }
}

bool cpu_has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                          __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
  return has;
}
#endif

#if defined(__x86_64__)
bool cpu_has_avx512_vbmi() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vbmi");
  return has;
}

// A channel table as bytes: per colour channel, the plain byte, the switched byte and the hit
// flag of each input byte.
struct ByteTables {
  alignas(64) uint8_t plain[3][256];
  alignas(64) uint8_t switched[3][256];
  alignas(64) uint8_t hit[3][256];
};

// Byte indices of the permutes between sixteen-pixel vectors and planes of one channel of 64
// pixels.
struct PlaneIndices {
  alignas(64) uint8_t pair_planes[2][64];  // [rA rB gA gB] and [bA bB ..] of vectors A and B
  alignas(64) uint8_t halves[2][64];       // the low and the high halves of two pairs' planes
  alignas(64) uint8_t pairs[2][64];        // r, g pairs of pixels 0..31 and 32..63
  alignas(64) uint8_t pixels[4][64];       // vector k's pixels from its pairs and the blue plane

  constexpr PlaneIndices() : pair_planes{}, halves{}, pairs{}, pixels{} {
    for (int j = 0; j < 64; ++j) {
      const int from = (j / 16 % 2) * 64 + 4 * (j % 16) + j / 32;
      pair_planes[0][j] = uint8_t(from), pair_planes[1][j] = uint8_t(from + 2);
      halves[0][j] = uint8_t(j < 32 ? j : j + 32), halves[1][j] = uint8_t(j < 32 ? j + 32 : j + 64);
      pairs[0][j] = uint8_t(j % 2 == 0 ? j / 2 : 64 + j / 2);
      pairs[1][j] = uint8_t(j % 2 == 0 ? 32 + j / 2 : 96 + j / 2);
      for (int k = 0; k < 4; ++k) {
        const int q = j / 4, c = j % 4, m = k % 2 * 16 + q;
        pixels[k][j] = uint8_t(c == 0 ? 2 * m : c == 1 ? 2 * m + 1 : c == 2 ? 64 + 16 * k + q : 0);
      }
    }
  }
};
constexpr PlaneIndices kPlanes;

#define QV_VBMI gnu::target("avx512f,avx512bw,avx512vbmi")

[[QV_VBMI]] inline __m512i indices(const uint8_t (&i)[64]) { return _mm512_load_si512(i); }

// The byte of `table` at each byte of `v`: two permutes over the two halves of the table, the
// half picked by the byte's top bit.
[[QV_VBMI]] inline __m512i look_up(const uint8_t* table, __m512i v) {
  const __m512i* q = reinterpret_cast<const __m512i*>(table);
  const __m512i lo = _mm512_permutex2var_epi8(_mm512_load_si512(q), v, _mm512_load_si512(q + 1));
  const __m512i hi = _mm512_permutex2var_epi8(_mm512_load_si512(q + 2), v, _mm512_load_si512(q + 3));
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), lo, hi);
}

// 64 pixels: into planes of the colour channels, each plane through its table, and back, each
// pixel keeping its alpha; a table look-up per 64 bytes instead of per 16 pixels' 64.
[[QV_VBMI]] inline void table_block(const ByteTables& t, bool switches, const uint32_t* in, uint32_t* out) {
  __m512i v[4];
  for (int k = 0; k < 4; ++k) v[k] = _mm512_loadu_si512(in + 16 * k);
  const __m512i rg_ab = _mm512_permutex2var_epi8(v[0], indices(kPlanes.pair_planes[0]), v[1]);
  const __m512i rg_cd = _mm512_permutex2var_epi8(v[2], indices(kPlanes.pair_planes[0]), v[3]);
  const __m512i ba_ab = _mm512_permutex2var_epi8(v[0], indices(kPlanes.pair_planes[1]), v[1]);
  const __m512i ba_cd = _mm512_permutex2var_epi8(v[2], indices(kPlanes.pair_planes[1]), v[3]);
  const __m512i planes[3] = {_mm512_permutex2var_epi8(rg_ab, indices(kPlanes.halves[0]), rg_cd),
                             _mm512_permutex2var_epi8(rg_ab, indices(kPlanes.halves[1]), rg_cd),
                             _mm512_permutex2var_epi8(ba_ab, indices(kPlanes.halves[0]), ba_cd)};
  __m512i o[3];
  for (int ch = 0; ch < 3; ++ch) o[ch] = look_up(t.plain[ch], planes[ch]);
  if (switches) {
    __m512i hit = _mm512_setzero_si512();
    for (int ch = 0; ch < 3; ++ch) hit = _mm512_or_si512(hit, look_up(t.hit[ch], planes[ch]));
    const __mmask64 switched = _mm512_test_epi8_mask(hit, hit);
    for (int ch = 0; ch < 3; ++ch) o[ch] = _mm512_mask_blend_epi8(switched, o[ch], look_up(t.switched[ch], planes[ch]));
  }
  const __m512i pairs[2] = {_mm512_permutex2var_epi8(o[0], indices(kPlanes.pairs[0]), o[1]),
                            _mm512_permutex2var_epi8(o[0], indices(kPlanes.pairs[1]), o[1])};
  constexpr __mmask64 kAlphaBytes = 0x8888888888888888ull;
  for (int k = 0; k < 4; ++k)
    _mm512_storeu_si512(out + 16 * k,
                        _mm512_mask_blend_epi8(kAlphaBytes,
                                               _mm512_permutex2var_epi8(pairs[k / 2], indices(kPlanes.pixels[k]), o[2]),
                                               v[k]));
}

// 64 pixels a step, the same bytes as the words' loop; the last few through a padded block.
[[gnu::noinline, QV_VBMI]] void table_rows_vbmi(const ByteTables& t, bool switches, const uint32_t* in, uint32_t* out,
                                                size_t n) {
  size_t i = 0;
  for (; i + 64 <= n; i += 64) table_block(t, switches, in + i, out + i);
  if (i == n) return;
  uint32_t last_in[64] = {}, last_out[64];
  std::copy(in + i, in + n, last_in);
  table_block(t, switches, last_in, last_out);
  std::copy(last_out, last_out + (n - i), out + i);
}
#undef QV_VBMI
#endif

constexpr uint32_t kAlpha = 0xFF000000u;

// A switching table's pixel from its channels' words: the high halves where the hit bit (31) is
// set, with the pixel's own alpha.
inline uint32_t switched(uint64_t both, uint32_t p) {
  const uint32_t shift = uint32_t(both >> 26) & 32u;
  return (uint32_t(both >> shift) & ~kAlpha) | (p & kAlpha);
}

#if defined(__x86_64__)
// A switching table with AVX2: a run of pixels' words through byte loads (no shifts and masks for
// the indices), then each pixel's half eight at once; AVX2 shifts each 64-bit lane by its own
// count, which the base set cannot.
[[gnu::noinline, gnu::target("avx2")]] void switch_rows_avx2(const cpu::ChannelTable& t, const uint32_t* in,
                                                              uint32_t* out, size_t n) {
  typedef uint64_t Q4 __attribute__((vector_size(32)));
  typedef uint32_t U8 __attribute__((vector_size(32)));
  constexpr size_t kRun = 256;
  alignas(32) uint64_t both[kRun];
  const auto& w = t.words;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(in);
  for (size_t i0 = 0; i0 < n; i0 += kRun) {
    const size_t m = std::min(kRun, n - i0);
    for (size_t k = 0; k < m; ++k) {
      const uint8_t* b = bytes + 4 * (i0 + k);
      both[k] = w[0][b[0]] | w[1][b[1]] | w[2][b[2]];
    }
    size_t k = 0;
    for (; k + 8 <= m; k += 8) {
      Q4 lo, hi;
      U8 p;
      std::memcpy(&lo, both + k, sizeof lo), std::memcpy(&hi, both + k + 4, sizeof hi);
      std::memcpy(&p, in + i0 + k, sizeof p);
      lo >>= (lo >> 26) & 32u, hi >>= (hi >> 26) & 32u;
      const U8 o = (__builtin_shufflevector(U8(lo), U8(hi), 0, 2, 4, 6, 8, 10, 12, 14) & ~kAlpha) | (p & kAlpha);
      std::memcpy(out + i0 + k, &o, sizeof o);
    }
    for (; k < m; ++k) out[i0 + k] = switched(both[k], in[i0 + k]);
  }
}
#endif

// Three look-ups a pixel, alpha passing through; the tables (6 KiB) stay in the first-level
// cache. With byte permutes, sixteen pixels a step instead.
struct TableRows {
  cpu::ChannelTable t;
  uint32_t width;
#if defined(__x86_64__)
  std::unique_ptr<ByteTables> bytes;
#endif

  // Spelled out: clang 14 does not build aggregates from parentheses, as make_shared does.
  TableRows(const cpu::ChannelTable& table, uint32_t w) : t(table), width(w) {
#if defined(__x86_64__)
    if (!cpu_has_avx512_vbmi()) return;
    bytes = std::make_unique<ByteTables>();
    for (uint32_t ch = 0; ch < 3; ++ch)
      for (uint32_t v = 0; v < 256; ++v) {
        const uint64_t word = t.words[ch][v];
        bytes->plain[ch][v] = uint8_t(word >> 8 * ch);
        bytes->switched[ch][v] = uint8_t(word >> (32 + 8 * ch));
        bytes->hit[ch][v] = (word & cpu::ChannelTable::kHit) != 0;
      }
#endif
  }

  void rows(const uint32_t* in, uint32_t* out, uint32_t y0, uint32_t y1) const {
    const auto& w = t.words;
    const size_t begin = size_t(y0) * width, end = size_t(y1) * width;
#if defined(__x86_64__)
    if (bytes) return table_rows_vbmi(*bytes, t.switches, in + begin, out + begin, end - begin);
    if (t.switches && cpu_has_avx2()) return switch_rows_avx2(t, in + begin, out + begin, end - begin);
#endif
    if (!t.switches) {
      for (size_t i = begin; i < end; ++i) {
        const uint32_t p = in[i];
        out[i] = uint32_t(w[0][p & 0xFFu] | w[1][(p >> 8) & 0xFFu] | w[2][(p >> 16) & 0xFFu]) | (p & kAlpha);
      }
      return;
    }
    for (size_t i = begin; i < end; ++i) {
      const uint32_t p = in[i];
      out[i] = switched(w[0][p & 0xFFu] | w[1][(p >> 8) & 0xFFu] | w[2][(p >> 16) & 0xFFu], p);
    }
  }
};

// The prepared rows run through one call a band, in the form chosen for the CPU, with the rows'
// own loops inlined into it.
template <class Prepared>
[[gnu::flatten]] void prepared_rows_base(const void* prepared, const uint32_t* in, uint32_t* out, uint32_t y0,
                                         uint32_t y1) {
  static_cast<const Prepared*>(prepared)->rows(in, out, y0, y1);
}

#if defined(__x86_64__)
template <class Prepared>
[[gnu::flatten, gnu::target("avx2,bmi,bmi2,popcnt")]] void prepared_rows_avx2(const void* prepared, const uint32_t* in,
                                                                              uint32_t* out, uint32_t y0, uint32_t y1) {
  static_cast<const Prepared*>(prepared)->rows(in, out, y0, y1);
}
#endif

struct Preparation {
  std::shared_ptr<const void> prepared;
  void (*rows)(const void*, const uint32_t*, uint32_t*, uint32_t, uint32_t) = nullptr;
};

template <class Prepared, class... Args>
Preparation prepare(const Args&... args) {
  Preparation p{std::make_shared<const Prepared>(args...), &prepared_rows_base<Prepared>};
#if defined(__x86_64__)
  if (cpu_has_avx2()) p.rows = &prepared_rows_avx2<Prepared>;
#endif
  return p;
}

// A byte table where the block allows one, else the kernel's own rows where it has them; none
// leaves the pass to the row loops above.
template <class Block, std::optional<cpu::ChannelTable> (*Table)(const Block&)>
Preparation prepare_kernel(const PerPixelParams& params) {
  const Block block = per_pixel_block<Block>(params);
  if constexpr (Table != nullptr)
    if (auto table = Table(block)) return prepare<TableRows>(*table, params.width);
  if constexpr (cpu::has_kernel_rows<Block>) return prepare<cpu::KernelRows<Block>>(block, params.width, params.height);
  return {};
}

Preparation prepare_pass(const PerPixelParams& params) {
  switch (KernelId(params.kernel_id)) {
#define QV_CHANNEL_TABLE_byte_table(function, Block) &cpu::function##_table
#define QV_CHANNEL_TABLE_no_table(function, Block) nullptr
#define QV_PER_PIXEL_KERNEL(Name, id, function, Block, reads, table) \
  case KernelId::Name:                                               \
    return prepare_kernel<Block, QV_CHANNEL_TABLE_##table(function, Block)>(params);
#define QV_PER_PIXEL_ID(Name, id)
#include "gpu/shaders/per_pixel_kernels.def"
#undef QV_PER_PIXEL_KERNEL
#undef QV_PER_PIXEL_ID
#undef QV_CHANNEL_TABLE_byte_table
#undef QV_CHANNEL_TABLE_no_table
    default:
      return {};
  }
}

}  // namespace

PerPixelCpuPass::PerPixelCpuPass(const PerPixelParams& params) : params_(params) {
  Preparation p = prepare_pass(params);
  prepared_ = std::move(p.prepared);
  prepared_rows_ = p.rows;
}

PerPixelCpuPass::~PerPixelCpuPass() = default;

void PerPixelCpuPass::rows(const uint32_t* in, uint32_t* out, uint32_t y0, uint32_t y1) const {
  if (prepared_rows_) return prepared_rows_(prepared_.get(), in, out, y0, y1);
#if defined(__x86_64__)
  if (cpu_has_avx2()) return avx2_rows(params_.kernel_id)(params_, in, out, y0, y1);
#endif
  base_rows(params_.kernel_id)(params_, in, out, y0, y1);
}

void per_pixel_cpu_rows(const PerPixelParams& params, const uint32_t* in, uint32_t* out, uint32_t y0, uint32_t y1) {
  PerPixelCpuPass(params).rows(in, out, y0, y1);
}

}  // namespace qv::gpu
