// Sonification's GPU form: the rack's block built from the record with the same settings the
// FFmpeg path resolves (the scan angle, the stream layout, the picture lengths as times).
#pragma once

#include <cstdint>
#include <string>

#include "effects/effect_entry.hpp"
#include "effects/glitch/sonification.hpp"
#include "effects/glitch/sonification_filter.hpp"
#include "gpu/glitch/sonification_kernel.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// The mode and the three value rows of one process for `sample_count` samples.
Result<gpu::SonificationParams> sonification_shader_params(const SonificationFilterSettings& settings,
                                                           std::uint64_t sample_count);

// The whole block, with the layout and the angle; "Unknown sonification effect type: <type>".
Result<gpu::SonificationParams> build_sonification_gpu_params(const SonificationParameters& parameters,
                                                              std::uint32_t width, std::uint32_t height);

// Whether the resident walk takes the effect: the parameters read and name a known process.
bool sonification_resident(const json::Value& parameters);

// The rack recorded on the resident buffer; none (the CPU entry runs) for an unknown process or
// one the block builder has no GPU form for.
Result<ResidentKernelOutput> record_sonification_kernel(const SonificationParameters& parameters,
                                                        const ResidentKernelCall& call);

}  // namespace qv::effects
