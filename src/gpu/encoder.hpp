// Command encoders with conservative barriers, and submissions that keep every resource they
// use alive until their fence signals (Vulkan does not, unlike WebGPU).
#pragma once

#include <vulkan/vulkan.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gpu/buffer.hpp"
#include "gpu/pipeline.hpp"

namespace qv::gpu {

// Timestamp writes of one compute pass: query `begin_index` before it, `end_index` after it.
struct PassTimestampWrites {
  VkQueryPool pool = VK_NULL_HANDLE;
  uint32_t begin_index = 0;
  uint32_t end_index = 0;
};

class CommandEncoder {
 public:
  static Result<CommandEncoder> create(const GpuContext& ctx, const std::string& label);
  CommandEncoder(CommandEncoder&& o) noexcept;
  CommandEncoder& operator=(CommandEncoder&&) = delete;
  ~CommandEncoder();

  void copy_buffer(const BufferHandle& src, uint64_t src_offset, const BufferHandle& dst, uint64_t dst_offset,
                   uint64_t size);
  // Zeroes the whole of `dst` (its size a multiple of 4).
  void fill_zero(const BufferHandle& dst);
  // One compute pass with one dispatch; the pass label names it for debuggers.
  void dispatch(const std::shared_ptr<const ComputePipeline>& pipeline, const std::shared_ptr<const BindGroup>& group,
                uint32_t x, uint32_t y, uint32_t z, const std::string& pass_label,
                const PassTimestampWrites* timestamps = nullptr);
  // Commands this encoder has no method for (a render pass), after the barrier every command
  // gets; they must leave their results written by transfer or compute, as later barriers expect.
  void record(VkPipelineStageFlags dst_stage, VkAccessFlags dst_access,
              const std::function<void(VkCommandBuffer)>& commands);
  void reset_queries(VkQueryPool pool, uint32_t count);
  // Writes `count` 64-bit query results (waiting for them on the device) into `dst` at offset 0.
  void resolve_queries(VkQueryPool pool, uint32_t count, const BufferHandle& dst);
  // Keeps an object alive until the submission's fence signals.
  void hold(std::shared_ptr<const void> object) { held_.push_back(std::move(object)); }
  // Runs once the submission is retired: true after its fence signalled, false when it was
  // never submitted or its submission failed.
  void on_retired(std::function<void(bool completed)> hook) { retired_hooks_.push_back(std::move(hook)); }

 private:
  friend Status<> submit(const GpuContext& ctx, CommandEncoder&& encoder);
  CommandEncoder(const GpuContext& ctx, VkCommandPool pool, VkCommandBuffer cb) : ctx_(&ctx), pool_(pool), cb_(cb) {}
  void barrier(VkPipelineStageFlags dst_stage, VkAccessFlags dst_access);

  const GpuContext* ctx_;
  VkCommandPool pool_;
  VkCommandBuffer cb_;
  std::vector<std::shared_ptr<const void>> held_;
  std::vector<std::function<void(bool)>> retired_hooks_;
  uint32_t commands_ = 0;
};

// Finishes and submits under the queue lock; the encoder's resources are released only when
// the GPU is done with them.
Status<> submit(const GpuContext& ctx, CommandEncoder&& encoder);

// Waits for everything submitted so far (bounded: a stuck device becomes an error) and frees
// what finished work held.
Status<> wait_idle(const GpuContext& ctx);

// Retires finished submissions without waiting (their retire hooks run here).
void poll_gpu_device();

// How many submissions are still held; tests read it to see deferred destruction work.
size_t in_flight_submissions();

}  // namespace qv::gpu
