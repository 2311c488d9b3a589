// The shared per-pixel kernel on layer buffers, its round trip on bytes, and its CPU twin.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "gpu/encoder.hpp"
#include "gpu/kernel_params.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

// Bytes in, bytes out; an unavailable GPU returns its reason, a failed readback its error.
Result<std::vector<uint8_t>> run_per_pixel_kernel(const PerPixelParams& params, std::span<const uint8_t> pixels);

// Records one pass into the caller's encoder; the output is a new layer buffer.
Result<GpuLayerBuffer> dispatch_per_pixel_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                 CommandEncoder& encoder, const PerPixelParams& params,
                                                 const BufferHandle& input);

// The same pass in its own encoder, submitted at once (not read back).
Result<GpuLayerBuffer> encode_per_pixel_resident(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                 const PerPixelParams& params, const BufferHandle& input);

// A run of per-pixel passes as one dispatch of the fused shader (per_pixel_fused.comp): the first
// step may be any kernel of the main entry point, each later one a kernel that reads its own pixel
// only; the bytes are those of the passes one after another.
inline constexpr size_t kMaxPerPixelSteps = 32;

// The header of the fused shader's binding 0; the steps' blocks follow it.
struct PerPixelStepsHeader {
  uint32_t kernel_id = 0;  // unused
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t step_count = 0;
  uint32_t steps[kMaxPerPixelSteps][4] = {};  // kernel id, slot of its block, two unused
};

// Kernels whose pixel depends on that pixel of the input only (and on its place): they may follow
// another step of a run.
bool per_pixel_kernel_reads_own_pixel_only(uint32_t kernel_id);

// Kernels that may lead a run: all but the material entry point's.
bool per_pixel_kernel_can_lead_run(uint32_t kernel_id);

// Records the run (1 to kMaxPerPixelSteps steps of one size) from `input` into `output`.
Status<> dispatch_per_pixel_run(const KernelPipelines& pipelines, const GpuContext& ctx, CommandEncoder& encoder,
                                std::span<const PerPixelParams> steps, const BufferHandle& input,
                                const BufferHandle& output);

// CPU twin of one pass, prepared once for a render and then run over row bands from any thread:
// a kernel whose channels are byte tables for this block builds them here, from its own formula,
// and a kernel with rows of its own prepares them here.
class PerPixelCpuPass {
 public:
  explicit PerPixelCpuPass(const PerPixelParams& params);
  ~PerPixelCpuPass();
  PerPixelCpuPass(const PerPixelCpuPass&) = delete;
  PerPixelCpuPass& operator=(const PerPixelCpuPass&) = delete;

  // Rows [y0, y1) of `in` into `out`, both width x height packed words.
  void rows(const uint32_t* in, uint32_t* out, uint32_t y0, uint32_t y1) const;

 private:
  using PreparedRows = void (*)(const void* prepared, const uint32_t* in, uint32_t* out, uint32_t y0, uint32_t y1);

  PerPixelParams params_;
  std::shared_ptr<const void> prepared_;
  PreparedRows prepared_rows_ = nullptr;
};

// The pass prepared for these rows alone.
void per_pixel_cpu_rows(const PerPixelParams& params, const uint32_t* in, uint32_t* out, uint32_t y0, uint32_t y1);

}  // namespace qv::gpu
