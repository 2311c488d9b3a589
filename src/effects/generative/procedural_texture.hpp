// The procedural texture (a "generative" effect whose `mode` is "procedural"): a native pattern
// picked by `preset`, or one expression text per colour channel, evaluated on the GPU only.
#pragma once

#include <cstdint>
#include <string>

#include "effects/effect_entry.hpp"
#include "gpu/generative/texture_kernels.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// The expressions are kept as written, unchecked and unevaluated; "0.5" is a text here too.
struct ProceduralTextureParameters {
  std::string exprR = "0.5";
  std::string exprG = "0.5";
  std::string exprB = "0.5";
  std::string exprA = "1";
  std::string preset = "custom";
  std::string proceduralColorMode = "monochrome";
  float scale = 1;
  float phase = 0;
  float amount = 0.5f;
  std::uint32_t seed = 0;
};
const json::RecordDesc& record_desc(const ProceduralTextureParameters*);

Result<ProceduralTextureParameters, json::JsonError> procedural_texture_parameters_from_value(
    const json::Value& parameters);

// The kernel's block before its ops are placed: size, seed, native kernel id, the wrapped phase
// and the output mode.
gpu::ProceduralTextureParams procedural_texture_params(const ProceduralTextureParameters& parameters,
                                                       std::uint32_t width, std::uint32_t height);

// Compiles the four channels (or takes them from the ops cache) and records the kernel over
// `input`; a compile failure answers before any GPU object exists.
Result<gpu::GpuLayerBuffer> dispatch_procedural_texture_gpu(const gpu::GpuContext& ctx,
                                                            const gpu::GpuPipelineRegistry& registry,
                                                            gpu::CommandEncoder& encoder,
                                                            const ProceduralTextureParameters& parameters,
                                                            const gpu::BufferHandle& input, std::uint32_t width,
                                                            std::uint32_t height);

// The CPU dispatcher's entry (upload, dispatch, read back) and the resident one. Without a GPU
// the effect fails with the device's reason: there is no CPU evaluator.
Result<Bytes> run_procedural_texture_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                            const ProceduralTextureParameters& parameters);
Result<gpu::GpuLayerBuffer> record_procedural_texture_kernel(const ProceduralTextureParameters& parameters,
                                                             const ResidentKernelCall& call);

}  // namespace qv::effects
