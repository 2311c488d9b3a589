// The particle effect's modes: "scatter", the pixel scatter (every source pixel moved by its own
// seeded offset, each destination the mean of what lands on it), on its kernel or its CPU twin;
// the simulated modes are GPU-only, drawn by the particle raster over the image, "pyro" by the
// pyro kernel.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "effects/effect_entry.hpp"
#include "effects/particle/particle.hpp"
#include "gpu/particle/pixel_scatter_kernel.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// The scatter settings of the record at the render size.
gpu::ScatterParams build_pixel_scatter_gpu_params(const ParticleParameters& parameters, std::uint32_t width,
                                                  std::uint32_t height);

// The modes the particle raster (or, for "pyro", the pyro generator) draws; texts are exact.
bool is_simulated_scatter_mode(std::string_view mode);

// The CPU twin of the kernel: the same integers summed serially.
Bytes pixel_scatter_cpu(const Bytes& pixels, const gpu::ScatterParams& params);

// The resident form of "scatter" and of the simulated modes; the input itself where nothing
// moves or nothing is emitted; none for unknown modes (the CPU entry answers them).
Result<std::optional<gpu::GpuLayerBuffer>> record_pixel_scatter_kernel(const ParticleParameters& parameters,
                                                                       const ResidentKernelCall& call);

Result<Bytes> run_pixel_scatter_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                       const ParticleParameters& parameters);

}  // namespace qv::effects
