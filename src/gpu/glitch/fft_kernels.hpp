// The GPU two-dimensional FFT over three planes of complex f32: each axis at its exact length,
// as mixed-radix Stockham stages (radices 8, 4, 2, 3, 5, 7) or Bluestein's chirp-z on radix-2
// stages, ending in a transpose so the next axis is contiguous. Stage lists are built once per
// size and replayed into any encoder.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "gpu/encoder.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

struct FftAxisParams {
  uint32_t n = 0, rows = 0, channel = 0, inverse = 0;
  uint32_t fft_len = 0;
  uint32_t stage = 0;  // the span of a radix-2 or mixed-radix stage
  uint32_t stage_inverse = 0, stages = 0;
};
static_assert(sizeof(FftAxisParams) == 32);

struct FftAxisPlan {
  std::vector<uint32_t> factors;  // empty for Bluestein and for n = 1
  std::vector<float> plan;        // vec4 entries, only x and y used
  uint32_t n = 0;
  uint32_t fft_len = 0;  // n, or the Bluestein inner length
  bool bluestein() const { return fft_len != n; }
};

FftAxisPlan plan_fft_axis(uint32_t n);

struct FftStage {
  std::shared_ptr<const ComputePipeline> pipeline;
  std::shared_ptr<const BindGroup> group;
  uint32_t x = 1, y = 1, z = 1;
};

// The stage pipelines of each radix, specialised once per process.
struct FftRadixPipelines {
  std::mutex lock;
  std::map<uint32_t, std::shared_ptr<const ComputePipeline>> by_radix;
};

struct FftAxisStages {
  std::vector<FftStage> stages;
  bool result_in_destination = false;
};

// One axis pass from `source` (rows of n values per plane) into `destination`, transposed;
// `workspace` (two buffers of bluestein_workspace_bytes) is needed on a Bluestein axis.
Result<FftAxisStages> encode_fft_axis(const KernelPipelines& axis, FftRadixPipelines& radix, const GpuContext& ctx,
                                      const FftAxisPlan& plan, uint32_t rows, bool inverse, const BufferHandle& source,
                                      const BufferHandle& destination,
                                      const std::optional<std::pair<BufferHandle, BufferHandle>>& workspace);

uint64_t bluestein_workspace_bytes(const std::vector<std::pair<const FftAxisPlan*, uint32_t>>& axes, uint64_t start);

// The x pass then the y pass over width x height planes starting in `a`; the flag says whether
// the result ends in `b`.
struct Fft2dStages {
  std::vector<FftStage> stages;
  bool result_in_b = false;
};
Result<Fft2dStages> encode_fft_2d(const KernelPipelines& axis, FftRadixPipelines& radix, const GpuContext& ctx,
                                  const FftAxisPlan& x_plan, const FftAxisPlan& y_plan, bool inverse,
                                  const BufferHandle& a, const BufferHandle& b,
                                  const std::optional<std::pair<BufferHandle, BufferHandle>>& workspace);

void replay_fft_stages(CommandEncoder& encoder, const std::vector<FftStage>& stages);

}  // namespace qv::gpu
