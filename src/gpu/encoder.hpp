// Command encoders with conservative barriers, and submissions that keep every resource they
// use alive until their fence signals (Vulkan does not, unlike WebGPU).
#pragma once

#include <vulkan/vulkan.h>

#include <memory>
#include <string>
#include <vector>

#include "gpu/buffer.hpp"
#include "gpu/pipeline.hpp"

namespace qv::gpu {

class CommandEncoder {
 public:
  static Result<CommandEncoder> create(const GpuContext& ctx, const std::string& label);
  CommandEncoder(CommandEncoder&& o) noexcept;
  CommandEncoder& operator=(CommandEncoder&&) = delete;
  ~CommandEncoder();

  void copy_buffer(const BufferHandle& src, uint64_t src_offset, const BufferHandle& dst, uint64_t dst_offset, uint64_t size);
  // One compute pass with one dispatch; the pass label names it for debuggers.
  void dispatch(const std::shared_ptr<const ComputePipeline>& pipeline, const std::shared_ptr<const BindGroup>& group,
                uint32_t x, uint32_t y, uint32_t z, const std::string& pass_label);

 private:
  friend Status<> submit(const GpuContext& ctx, CommandEncoder&& encoder);
  CommandEncoder(const GpuContext& ctx, VkCommandPool pool, VkCommandBuffer cb) : ctx_(&ctx), pool_(pool), cb_(cb) {}
  void barrier(VkPipelineStageFlags dst_stage, VkAccessFlags dst_access);

  const GpuContext* ctx_;
  VkCommandPool pool_;
  VkCommandBuffer cb_;
  std::vector<std::shared_ptr<const void>> held_;
  uint32_t commands_ = 0;
};

// Finishes and submits under the queue lock; the encoder's resources are released only when
// the GPU is done with them.
Status<> submit(const GpuContext& ctx, CommandEncoder&& encoder);

// Waits for everything submitted so far (bounded: a stuck device becomes an error) and frees
// what finished work held.
Status<> wait_idle(const GpuContext& ctx);

// How many submissions are still held; tests read it to see deferred destruction work.
size_t in_flight_submissions();

}  // namespace qv::gpu
