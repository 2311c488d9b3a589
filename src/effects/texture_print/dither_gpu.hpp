// The GPU form of the dither's threshold screen: the kernel's inputs built from the same
// quantiser, matrix and field as the CPU screen, and the attempt the CPU entry makes first.
#pragma once

#include <cstdint>
#include <vector>

#include "effects/effect_entry.hpp"
#include "effects/texture_print/dither.hpp"
#include "effects/texture_print/dither_modulated.hpp"
#include "gpu/texture_print/dither_kernel.hpp"

namespace qv::effects {

struct DitherGpuInputs {
  std::vector<float> matrix;
  std::vector<float> pal_adj, pal_orig;  // four floats an entry
  std::uint32_t cell = 1;
  bool coarsen = false;
  gpu::DitherParams params;  // width and height are the full image's
};

// Only "none", "ordered", "random" and "procedural" have a GPU form.
Result<DitherGpuInputs> build_dither_gpu(std::uint32_t width, std::uint32_t height, const DitherParameters& params);

// The kernel at full size (coarsen), or on the box-averaged image and scaled back; alpha from
// `pixels`. Any failure is an error text for the caller to log before its CPU path.
Result<Bytes> gpu_dither_screen(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                const DitherParameters& params);

// The modulated diffuse march on the GPU, one invocation per line (it has no bleed between lines,
// so the caller keeps a positive bleed on the CPU): on the layer itself, or between the cell
// down-sample and the nearest up-sample that puts the input's alpha back.
Result<gpu::GpuLayerBuffer> encode_modulated_diffuse_resident(const ModulatedDiffuseSettings& settings,
                                                              const ResidentKernelCall& call);

// The same in a round trip of its own, for the CPU entry's first attempt; alpha from `pixels`.
Result<Bytes> gpu_modulated_diffuse(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                    const DitherParameters& params);

// The dither recorded into the resident walk's encoder: the screen (after a grey working copy
// where the CPU screen reads one) at full size or between the cell down-sample and the nearest
// up-sample that puts the input's alpha back, or the modulated diffuse march. None where the
// method has no GPU form (error diffusion, a bleeding modulated diffuse): the CPU entry runs.
Result<ResidentKernelOutput> record_dither_kernel(const DitherParameters& params, const ResidentKernelCall& call);

}  // namespace qv::effects
