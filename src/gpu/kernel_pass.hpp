// One pass of a table kernel: its parameter block, an output checked against the binding limit
// before anything is allocated, a bind group and one dispatch of 16x16 workgroups.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

struct PassLabels {
  std::string params, output, group, pass, encoder;
};

// `<prefix>.params`, `.out`, `.bg`, `.pass` and `.enc`.
PassLabels pass_labels(std::string_view prefix);

struct KernelPass {
  const KernelPipelines& kernel;
  std::string_view entry;
  PassLabels labels;
  uint64_t output_bytes = 0;  // at least 4 are allocated
  uint32_t width = 0;         // the dispatch covers width x height
  uint32_t height = 0;
};

// `bindings` follow the parameter block in binding order; the output takes the place of the one
// null handle. Records into `encoder` and returns the output.
Result<BufferHandle> record_kernel_pass(const GpuContext& ctx, CommandEncoder& encoder, const KernelPass& pass,
                                        std::span<const uint8_t> params, std::vector<BufferHandle> bindings,
                                        const PassTimestampWrites* timestamps = nullptr);

// The same in an encoder of its own, submitted.
Result<BufferHandle> run_kernel_pass(const GpuContext& ctx, const KernelPass& pass, std::span<const uint8_t> params,
                                     std::vector<BufferHandle> bindings);

template <class Params>
std::span<const uint8_t> params_bytes(const Params& params) {
  return {reinterpret_cast<const uint8_t*>(&params), sizeof params};
}

// The kernel's "main" entry once over the picture its block sizes, giving a picture of that size.
template <class Params>
Result<GpuLayerBuffer> record_picture_pass(const KernelPipelines& pipelines, const GpuContext& ctx,
                                           CommandEncoder& encoder, std::string_view prefix, const Params& params,
                                           std::vector<BufferHandle> bindings) {
  const KernelPass pass{pipelines,    "main",       pass_labels(prefix), uint64_t(params.width) * params.height * 4,
                        params.width, params.height};
  auto out = record_kernel_pass(ctx, encoder, pass, params_bytes(params), std::move(bindings));
  if (!out.ok()) return Err{out.error()};
  return GpuLayerBuffer{*out, params.width, params.height};
}

}  // namespace qv::gpu
