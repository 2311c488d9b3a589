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
#include "gpu/per_pixel_ice.cpp"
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
#define QV_PER_PIXEL_KERNEL(Name, id, function, Block)                                    \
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
#define QV_PER_PIXEL_KERNEL(Name, id, function, Block) \
  case KernelId::Name:                                 \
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

}  // namespace

void per_pixel_cpu_rows(const PerPixelParams& params, const uint32_t* in, uint32_t* out, uint32_t y0, uint32_t y1) {
#if defined(__x86_64__)
  if (cpu_has_avx2()) return avx2_rows(params.kernel_id)(params, in, out, y0, y1);
#endif
  base_rows(params.kernel_id)(params, in, out, y0, y1);
}

}  // namespace qv::gpu
