// The particle effect's GPU blocks for the simulated modes: the raster's `ParticleParams`, the
// pyro kernel's `PyroParams` and the 256-entry colour table, from the record and the render size.
// Builders never fail: unknown texts take the "other" value of their table, numbers are clamped.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "effects/particle/particle.hpp"
#include "gpu/particle/particle_raster.hpp"
#include "gpu/particle/pyro_kernel.hpp"

namespace qv::effects {

// "warm" 1, "cool" 2, "mono" 3, "spectrum" 4, "gradient" 5, "white" 6, anything else 0.
std::uint32_t parse_pixel_scatter_color_mode(std::string_view text);

gpu::ParticleParams scatter_simulation_gpu_params(const ParticleParameters& parameters, std::uint32_t width,
                                                  std::uint32_t height);

// The pyro kernel's block: the raster's conversions without its grid.
gpu::PyroParams pyro_gpu_params(const ParticleParameters& parameters, std::uint32_t width, std::uint32_t height);

// The gradient table of the record's palette (or its own stops), from the shared cache.
std::array<std::uint8_t, 1024> pixel_scatter_gradient_options(const ParticleParameters& parameters);

// The gradient table in colour mode "gradient", else all zero.
std::array<std::uint8_t, 1024> build_scatter_gradient_lut(const ParticleParameters& parameters);

}  // namespace qv::effects
