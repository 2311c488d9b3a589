// The CPU twin's pixel loops and byte tables. The kernels' sources are compiled as part of this
// unit, so that each kernel and its helpers are inlined into the loop that runs it: a call per
// pixel, with the pixel passed through memory, cost more than most kernels themselves. The
// kernels' own rows are the other unit of gpu/per_pixel_rows.hpp. Each loop is built twice,
// for the base instruction set and for AVX2 (rounding instructions for floor and trunc, blends
// and gathers for the vectorised loops), and the form is chosen once per process from the CPU.
// Both forms give the same bytes: the same IEEE operations in the same order, no contraction and
// no fused multiply-add (the tree is built with -ffp-contract=off and the AVX2 form omits FMA).
#include "gpu/per_pixel_frame.cpp"

// After the frame: it shares the frame's noise.
#include "gpu/displacement/per_pixel_displacement.cpp"

#include "gpu/data_corruption/per_pixel_glitch.cpp"
#include "gpu/distortion/per_pixel_distortion.cpp"
#include "gpu/distortion/per_pixel_reeds.cpp"
#include "gpu/surface/per_pixel_ice.cpp"
// After cracked ice: it shares the alpha-weighted bilinear tap.
#include "gpu/distortion/per_pixel_cells.cpp"
// After the cells: it shares their nearest query.
#include "gpu/surface/per_pixel_shards.cpp"
#include "gpu/surface/per_pixel_wrap.cpp"
// After the cells and cracked ice: their nearest query and alpha-weighted tap.
#include "gpu/surface/per_pixel_broken_glass.cpp"
#include "gpu/surface/per_pixel_scratches.cpp"
#include "gpu/surface/per_pixel_finishes.cpp"

#include "gpu/per_pixel_kernel.hpp"
#include "gpu/per_pixel_rows.hpp"

#include <cstdlib>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qv::gpu {
namespace {

using per_pixel_rows::cpu_has_avx2;
using per_pixel_rows::Preparation;
using per_pixel_rows::prepare;

using RowsFn = void (*)(const PerPixelParams&, const uint32_t*, uint32_t*, uint32_t, uint32_t);

// A kernel whose own rows serve every block has its pass prepared every time and never runs a
// pixel loop, so none is built for it (each form's holds the whole kernel inlined).
[[noreturn]] void never_dispatched_rows(const PerPixelParams&, const uint32_t*, uint32_t*, uint32_t, uint32_t) {
  std::abort();
}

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

template <KernelId Id, class Block, cpu::Rgba (*Kernel)(const Block&, const cpu::PixelSite&, cpu::Rgba)>
RowsFn base_loop() {
  if constexpr (per_pixel_rows::own_rows_always(Id))
    return &never_dispatched_rows;
  else
    return &rows_base<Block, Kernel>;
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
    return base_loop<KernelId::Name, Block, &cpu::function>();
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

template <KernelId Id, class Block, cpu::Rgba (*Kernel)(const Block&, const cpu::PixelSite&, cpu::Rgba)>
RowsFn avx2_loop() {
  if constexpr (per_pixel_rows::own_rows_always(Id))
    return &never_dispatched_rows;
  else
    return &rows_avx2<Block, Kernel>;
}

RowsFn avx2_rows(uint32_t kernel_id) {
  switch (KernelId(kernel_id)) {
#define QV_PER_PIXEL_KERNEL(Name, id, function, Block, reads, table) \
  case KernelId::Name:                                               \
    return avx2_loop<KernelId::Name, Block, &cpu::function>();
#define QV_PER_PIXEL_ID(Name, id)
#include "gpu/shaders/per_pixel_kernels.def"
#undef QV_PER_PIXEL_KERNEL
#undef QV_PER_PIXEL_ID
    default:
      return &pass_through_rows;
  }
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

#if defined(__x86_64__)
// A channel table as runs of equal bytes, for AVX2's 16-byte shuffles where there are no byte
// permutes: per colour channel, a byte's run from its high nibble (the run at the nibble's first
// byte, plus two, and the low nibbles where the next two runs start, 16 for none), the runs'
// plain and switched bytes (runs 0-15 and 16-31), and the hit bits of each high nibble's low
// nibbles 0-7 and 8-15. It serves where each channel has at most 32 runs and at most two start
// inside any 16 bytes, as the posterizing tables have; each table twice, once per 128-bit lane.
struct RunTables {
  alignas(32) uint8_t base[3][32], first[3][32], second[3][32];
  alignas(32) uint8_t plain[3][2][32], switched[3][2][32], hit[3][2][32];
};

std::unique_ptr<RunTables> run_tables(const cpu::ChannelTable& t) {
  auto r = std::make_unique<RunTables>();
  for (uint32_t ch = 0; ch < 3; ++ch) {
    uint32_t run = 0;
    uint64_t last = t.words[ch][0] & ~cpu::ChannelTable::kHit;
    for (uint32_t v = 0; v < 256; ++v) {
      const uint64_t word = t.words[ch][v];
      const uint32_t hi = v >> 4, lo = v & 15u;
      if ((word & ~cpu::ChannelTable::kHit) != last) {
        if (++run == 32) return nullptr;
        last = word & ~cpu::ChannelTable::kHit;
        if (lo != 0) {
          uint8_t& start = r->first[ch][hi] == 16 ? r->first[ch][hi] : r->second[ch][hi];
          if (start != 16) return nullptr;
          start = uint8_t(lo);
        }
      }
      if (lo == 0) r->base[ch][hi] = uint8_t(run + 2), r->first[ch][hi] = r->second[ch][hi] = 16;
      r->plain[ch][run / 16][run % 16] = uint8_t(word >> 8 * ch);
      r->switched[ch][run / 16][run % 16] = uint8_t(word >> (32 + 8 * ch));
      if (word & cpu::ChannelTable::kHit) r->hit[ch][lo / 8][hi] |= uint8_t(1u << lo % 8);
    }
  }
  for (auto* table : {&r->base, &r->first, &r->second})
    for (auto& lanes : *table) std::copy(lanes, lanes + 16, lanes + 16);
  for (auto* table : {&r->plain, &r->switched, &r->hit})
    for (auto& halves : *table)
      for (auto& lanes : halves) std::copy(lanes, lanes + 16, lanes + 16);
  return r;
}

#define QV_AVX2 gnu::target("avx2")

[[QV_AVX2]] inline __m256i lanes_of(const uint8_t (&t)[32]) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(t));
}

// The bytes of a 32-entry table at indices 0..31, `upper` marking 16 and above.
[[QV_AVX2]] inline __m256i look_up32(const uint8_t (&t)[2][32], __m256i j, __m256i upper) {
  return _mm256_blendv_epi8(_mm256_shuffle_epi8(lanes_of(t[0]), j), _mm256_shuffle_epi8(lanes_of(t[1]), j), upper);
}

// 32 pixels: into planes of the colour channels (in a shuffled order of pixels, undone on the way
// back), each plane through its channel's runs, and back with the pixels' own alpha.
[[QV_AVX2]] inline void run_block(const RunTables& r, bool switches, const uint32_t* in, uint32_t* out) {
  // A 4 x 4 transpose of bytes in each lane, its own inverse.
  const __m256i by_channel = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5,
                                              9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  const __m256i nibble = _mm256_set1_epi8(15), seven = _mm256_set1_epi8(7), zero = _mm256_setzero_si256();
  const __m256i bit = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32,
                                       64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  __m256i s[4];
  for (int k = 0; k < 4; ++k)
    s[k] = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 8 * k)), by_channel);
  const __m256i t0 = _mm256_unpacklo_epi32(s[0], s[1]), t1 = _mm256_unpackhi_epi32(s[0], s[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(s[2], s[3]), t3 = _mm256_unpackhi_epi32(s[2], s[3]);
  __m256i planes[4] = {_mm256_unpacklo_epi64(t0, t2), _mm256_unpackhi_epi64(t0, t2), _mm256_unpacklo_epi64(t1, t3),
                       _mm256_unpackhi_epi64(t1, t3)};
  __m256i plain[3], contoured[3], missed = _mm256_set1_epi8(-1);
  for (int ch = 0; ch < 3; ++ch) {
    const __m256i lo = _mm256_and_si256(planes[ch], nibble);
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(planes[ch], 4), nibble);
    const __m256i j =
        _mm256_add_epi8(_mm256_add_epi8(_mm256_shuffle_epi8(lanes_of(r.base[ch]), hi),
                                        _mm256_cmpgt_epi8(_mm256_shuffle_epi8(lanes_of(r.first[ch]), hi), lo)),
                        _mm256_cmpgt_epi8(_mm256_shuffle_epi8(lanes_of(r.second[ch]), hi), lo));
    const __m256i upper = _mm256_cmpgt_epi8(j, nibble);
    plain[ch] = look_up32(r.plain[ch], j, upper);
    if (!switches) continue;
    contoured[ch] = look_up32(r.switched[ch], j, upper);
    const __m256i bits =
        _mm256_blendv_epi8(_mm256_shuffle_epi8(lanes_of(r.hit[ch][0]), hi),
                           _mm256_shuffle_epi8(lanes_of(r.hit[ch][1]), hi), _mm256_cmpgt_epi8(lo, seven));
    missed = _mm256_and_si256(missed, _mm256_cmpeq_epi8(_mm256_and_si256(bits, _mm256_shuffle_epi8(bit, lo)), zero));
  }
  for (int ch = 0; ch < 3; ++ch)
    planes[ch] = switches ? _mm256_blendv_epi8(contoured[ch], plain[ch], missed) : plain[ch];
  const __m256i u0 = _mm256_unpacklo_epi32(planes[0], planes[1]), u1 = _mm256_unpackhi_epi32(planes[0], planes[1]);
  const __m256i u2 = _mm256_unpacklo_epi32(planes[2], planes[3]), u3 = _mm256_unpackhi_epi32(planes[2], planes[3]);
  const __m256i back[4] = {_mm256_unpacklo_epi64(u0, u2), _mm256_unpackhi_epi64(u0, u2), _mm256_unpacklo_epi64(u1, u3),
                           _mm256_unpackhi_epi64(u1, u3)};
  for (int k = 0; k < 4; ++k)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * k), _mm256_shuffle_epi8(back[k], by_channel));
}

// 32 pixels a step, the same bytes as the words' loop; the last few through a padded block.
[[gnu::noinline, QV_AVX2]] void run_rows_avx2(const RunTables& r, bool switches, const uint32_t* in, uint32_t* out,
                                              size_t n) {
  size_t i = 0;
  for (; i + 32 <= n; i += 32) run_block(r, switches, in + i, out + i);
  if (i == n) return;
  uint32_t last_in[32] = {}, last_out[32];
  std::copy(in + i, in + n, last_in);
  run_block(r, switches, last_in, last_out);
  std::copy(last_out, last_out + (n - i), out + i);
}
#undef QV_AVX2
#endif

// Three look-ups a pixel, alpha passing through; the tables (6 KiB) stay in the first-level
// cache. With byte permutes, 64 pixels a step instead; with AVX2 alone, 32 through the runs.
struct TableRows {
  cpu::ChannelTable t;
  uint32_t width;
#if defined(__x86_64__)
  std::unique_ptr<ByteTables> bytes;
  std::unique_ptr<RunTables> runs;
#endif

  // Spelled out: clang 14 does not build aggregates from parentheses, as make_shared does.
  TableRows(const cpu::ChannelTable& table, uint32_t w) : t(table), width(w) {
#if defined(__x86_64__)
    if (!cpu_has_avx512_vbmi()) {
      if (cpu_has_avx2()) runs = run_tables(t);
      return;
    }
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
    if (runs) return run_rows_avx2(*runs, t.switches, in + begin, out + begin, end - begin);
#endif
    constexpr uint32_t kAlpha = 0xFF000000u;
    if (!t.switches) {
      for (size_t i = begin; i < end; ++i) {
        const uint32_t p = in[i];
        out[i] = uint32_t(w[0][p & 0xFFu] | w[1][(p >> 8) & 0xFFu] | w[2][(p >> 16) & 0xFFu]) | (p & kAlpha);
      }
      return;
    }
    for (size_t i = begin; i < end; ++i) {
      const uint32_t p = in[i];
      const uint64_t both = w[0][p & 0xFFu] | w[1][(p >> 8) & 0xFFu] | w[2][(p >> 16) & 0xFFu];
      const uint32_t shift = uint32_t(both >> 26) & 32u;  // the hit bit, 31, as 32 or 0
      out[i] = (uint32_t(both >> shift) & ~kAlpha) | (p & kAlpha);
    }
  }
};

// A byte table where the block allows one, else the kernel's own rows where it has them; none
// leaves the pass to the row loops above.
template <class Block, std::optional<cpu::ChannelTable> (*Table)(const Block&)>
Preparation prepare_kernel(const PerPixelParams& params) {
  if constexpr (Table != nullptr)
    if (auto table = Table(per_pixel_block<Block>(params))) return prepare<TableRows>(*table, params.width);
  if constexpr (cpu::has_field_rows<Block>)
    if (const Block block = per_pixel_block<Block>(params); cpu::FieldRows<Block>::applies(block))
      return prepare<cpu::FieldRows<Block>>(block, params.width, params.height);
  return per_pixel_rows::prepare_kernel_rows(params);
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
