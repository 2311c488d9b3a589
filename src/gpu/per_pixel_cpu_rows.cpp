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

// Four look-ups a pixel (and three more with a switch, independent of the four); the tables
// (8 KiB, or 9 with a switch) stay in the first-level cache.
struct TableRows {
  cpu::ChannelTable t;
  uint32_t width;

  // Spelled out: clang 14 does not build aggregates from parentheses, as make_shared does.
  TableRows(const cpu::ChannelTable& table, uint32_t w) : t(table), width(w) {}

  void rows(const uint32_t* in, uint32_t* out, uint32_t y0, uint32_t y1) const {
    const auto& w = t.words;
    const size_t begin = size_t(y0) * width, end = size_t(y1) * width;
    if (!t.switches) {
      for (size_t i = begin; i < end; ++i) {
        const uint32_t p = in[i];
        out[i] = uint32_t(w[0][p & 0xFFu] | w[1][(p >> 8) & 0xFFu] | w[2][(p >> 16) & 0xFFu] | w[3][p >> 24]);
      }
      return;
    }
    for (size_t i = begin; i < end; ++i) {
      const uint32_t p = in[i];
      const uint32_t r = p & 0xFFu, g = (p >> 8) & 0xFFu, b = (p >> 16) & 0xFFu, a = p >> 24;
      const uint64_t both = w[0][r] | w[1][g] | w[2][b] | w[3][a];
      const uint32_t shift = 32u * (t.hit[0][r] | t.hit[1][g] | t.hit[2][b] | t.hit[3][a]);
      out[i] = uint32_t(both >> shift);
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
