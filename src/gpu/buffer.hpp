// GPU buffers: one allocation each, host-visible where the device allows it so uploads and
// readbacks need no extra copy (lavapipe's memory is all host-visible), mapped once for their
// whole life. A released buffer goes back to a bounded pool keyed by size, usage and memory kind,
// and the next request of that kind takes it: a 4K layer's fresh allocation costs the driver's
// zeroing and a page fault per page, every render.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "gpu/context.hpp"
#include "utils/result.hpp"

namespace qv::gpu {

// WebGPU-style usage bits, spelled as the Vulkan usage they stand for.
inline constexpr VkBufferUsageFlags STORAGE = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
inline constexpr VkBufferUsageFlags COPY_SRC = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
inline constexpr VkBufferUsageFlags COPY_DST = VK_BUFFER_USAGE_TRANSFER_DST_BIT;

enum class Memory { Device, Readback };

class GpuBuffer {
 public:
  // The allocation as the pool keeps it: `mapped` is null unless the memory is host-visible.
  struct Allocation {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    uint64_t size = 0;
    VkBufferUsageFlags usage = 0;
    Memory kind = Memory::Device;
    void* mapped = nullptr;
  };

  GpuBuffer(const GpuContext& ctx, Allocation allocation, std::string label)
      : ctx_(ctx), a_(allocation), label_(std::move(label)) {}
  GpuBuffer(const GpuBuffer&) = delete;
  GpuBuffer& operator=(const GpuBuffer&) = delete;
  ~GpuBuffer();

  VkBuffer handle() const { return a_.buffer; }
  uint64_t size() const { return a_.size; }
  bool host_visible() const { return a_.mapped != nullptr; }
  const std::string& label() const { return label_; }

  // Maps bytes [0, n) for reading; the caller has waited for the work that wrote them.
  Result<std::vector<uint8_t>> read_mapped(uint64_t n) const;
  // Writes bytes at offset 0 through a mapping; only for host-visible buffers.
  Status<> write_mapped(std::span<const uint8_t> bytes) const;

 private:
  const GpuContext& ctx_;
  Allocation a_;
  std::string label_;
};

using BufferHandle = std::shared_ptr<const GpuBuffer>;

// A buffer of `size` bytes (at least 4), labelled for debuggers. Its bytes are undefined: a pooled
// buffer holds what its last user left.
Result<BufferHandle> create_buffer(const GpuContext& ctx, uint64_t size, VkBufferUsageFlags usage,
                                   const std::string& label, Memory memory = Memory::Device);

// A buffer holding `bytes` from the start (zeros when empty), copied in before it is returned.
Result<BufferHandle> create_buffer_init(const GpuContext& ctx, std::span<const uint8_t> bytes, VkBufferUsageFlags usage,
                                        const std::string& label);

// Free buffers the pool holds of this size, usage and memory kind (for tests).
size_t pooled_buffers(uint64_t size, VkBufferUsageFlags usage, Memory memory = Memory::Device);

// Frees every pooled buffer of the context (its users' buffers are not touched).
void release_pooled_buffers(const GpuContext& ctx);
// The same for every context: what a cleared canvas and cleared caches leave in the pool.
void release_pooled_buffers();

}  // namespace qv::gpu
