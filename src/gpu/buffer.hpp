// GPU buffers: one allocation each, host-visible where the device allows it so uploads and
// readbacks need no extra copy (lavapipe's memory is all host-visible).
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
  GpuBuffer(const GpuContext& ctx, VkBuffer buffer, VkDeviceMemory memory, uint64_t size, bool host_visible,
            std::string label)
      : ctx_(ctx),
        buffer_(buffer),
        memory_(memory),
        size_(size),
        host_visible_(host_visible),
        label_(std::move(label)) {}
  GpuBuffer(const GpuBuffer&) = delete;
  GpuBuffer& operator=(const GpuBuffer&) = delete;
  ~GpuBuffer();

  VkBuffer handle() const { return buffer_; }
  uint64_t size() const { return size_; }
  bool host_visible() const { return host_visible_; }
  const std::string& label() const { return label_; }

  // Maps bytes [0, n) for reading; the caller has waited for the work that wrote them.
  Result<std::vector<uint8_t>> read_mapped(uint64_t n) const;
  // Writes bytes at offset 0 through a mapping; only for host-visible buffers.
  Status<> write_mapped(std::span<const uint8_t> bytes) const;

 private:
  const GpuContext& ctx_;
  VkBuffer buffer_;
  VkDeviceMemory memory_;
  uint64_t size_;
  bool host_visible_;
  std::string label_;
};

using BufferHandle = std::shared_ptr<const GpuBuffer>;

// A buffer of `size` bytes (at least 4), labelled for debuggers.
Result<BufferHandle> create_buffer(const GpuContext& ctx, uint64_t size, VkBufferUsageFlags usage,
                                   const std::string& label, Memory memory = Memory::Device);

// A buffer holding `bytes` from the start (zeros when empty), copied in before it is returned.
Result<BufferHandle> create_buffer_init(const GpuContext& ctx, std::span<const uint8_t> bytes, VkBufferUsageFlags usage,
                                        const std::string& label);

}  // namespace qv::gpu
