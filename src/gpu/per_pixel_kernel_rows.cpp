// The kernels' own rows (cpu::KernelRows): their sources are compiled as part of this unit, each
// pass's loops inlined into the one call a band that runs them (gpu/per_pixel_rows.hpp). The
// same forms and the same bytes as per_pixel_cpu_rows.cpp, which holds the pixel loops.
#include "gpu/texture/per_pixel_bit_grid.cpp"

// After the sixteen-bit grid: its own rows are among the glitch rows.
#include "gpu/data_corruption/per_pixel_glitch_rows.cpp"
#include "gpu/data_corruption/per_pixel_noise_rows.cpp"
#include "gpu/distortion/per_pixel_distortion_rows.cpp"

#include "gpu/per_pixel_rows.hpp"

namespace qv::gpu::per_pixel_rows {

// A kernel whose own rows serve some of its blocks says which with `applies`.
template <class Block>
constexpr bool rows_always = cpu::has_kernel_rows<Block> && !requires(const Block& block) {
  cpu::KernelRows<Block>::applies(block);
};

template <class Block>
bool rows_apply(const Block& block) {
  if constexpr (rows_always<Block>)
    return true;
  else
    return cpu::KernelRows<Block>::applies(block);
}

Preparation prepare_kernel_rows(const PerPixelParams& params) {
  switch (KernelId(params.kernel_id)) {
#define QV_PER_PIXEL_KERNEL(Name, id, function, Block, reads, table)                                    \
  case KernelId::Name:                                                                                   \
    static_assert(own_rows_always(KernelId::Name) == rows_always<Block>,                                  \
                  #Name "'s own rows serve every block or not, unlike own_rows_always");                 \
    if constexpr (cpu::has_kernel_rows<Block>) {                                                         \
      /* Rows of its own for some blocks only: the others take the kernel's pixel loop. */               \
      if (!rows_apply<Block>(per_pixel_block<Block>(params))) return {};                                  \
      return prepare<cpu::KernelRows<Block>>(per_pixel_block<Block>(params), params.width, params.height); \
    }                                                                                                    \
    return {};
#define QV_PER_PIXEL_ID(Name, id)
#include "gpu/shaders/per_pixel_kernels.def"
#undef QV_PER_PIXEL_KERNEL
#undef QV_PER_PIXEL_ID
    default:
      return {};
  }
}

}  // namespace qv::gpu::per_pixel_rows
