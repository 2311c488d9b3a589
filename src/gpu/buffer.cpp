#include "gpu/buffer.hpp"

#include <cstring>
#include <optional>

#include "gpu/encoder.hpp"
#include "gpu/test_seam.hpp"

namespace qv::gpu {
namespace {

std::optional<uint32_t> memory_type(const GpuContext& ctx, uint32_t allowed, VkMemoryPropertyFlags want) {
  for (uint32_t i = 0; i < ctx.memory.memoryTypeCount; ++i)
    if ((allowed & (1u << i)) && (ctx.memory.memoryTypes[i].propertyFlags & want) == want) return i;
  return std::nullopt;
}

}  // namespace

GpuBuffer::~GpuBuffer() {
  vkDestroyBuffer(ctx_.device, buffer_, nullptr);
  vkFreeMemory(ctx_.device, memory_, nullptr);
}

Result<std::vector<uint8_t>> GpuBuffer::read_mapped(uint64_t n) const {
  auto& failing = test_seam::faults().failing_maps;
  if (int left = failing.load(); left > 0 && failing.compare_exchange_strong(left, left - 1))
    return Err{"Validation: buffer mapping was refused (injected)"};
  if (!host_visible_) return Err{"buffer " + label_ + " is not mappable"};
  if (n > size_) return Err{"mapping range exceeds buffer " + label_};
  void* p = nullptr;
  if (VkResult r = vkMapMemory(ctx_.device, memory_, 0, VK_WHOLE_SIZE, 0, &p); r != VK_SUCCESS)
    return Err{vk_failure("vkMapMemory", r)};
  VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE, nullptr, memory_, 0, VK_WHOLE_SIZE};
  vkInvalidateMappedMemoryRanges(ctx_.device, 1, &range);
  // Built from the range in one pass (a sized vector would be zeroed first, a second pass).
  const auto* bytes = static_cast<const uint8_t*>(p);
  std::vector<uint8_t> out(bytes, bytes + n);
  vkUnmapMemory(ctx_.device, memory_);
  return out;
}

Status<> GpuBuffer::write_mapped(std::span<const uint8_t> bytes) const {
  if (!host_visible_ || bytes.size() > size_)
    return Err{"buffer " + label_ + " cannot take " + std::to_string(bytes.size()) + " bytes"};
  void* p = nullptr;
  if (VkResult r = vkMapMemory(ctx_.device, memory_, 0, VK_WHOLE_SIZE, 0, &p); r != VK_SUCCESS)
    return Err{vk_failure("vkMapMemory", r)};
  if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
  VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE, nullptr, memory_, 0, VK_WHOLE_SIZE};
  vkFlushMappedMemoryRanges(ctx_.device, 1, &range);
  vkUnmapMemory(ctx_.device, memory_);
  return ok_unit;
}

Result<BufferHandle> create_buffer(const GpuContext& ctx, uint64_t size, VkBufferUsageFlags usage,
                                   const std::string& label, Memory memory) {
  size = std::max<uint64_t>(size, 4);
  if (ctx.max_allocation_size && size > ctx.max_allocation_size)
    return Err{"buffer " + label + " of " + std::to_string(size) + " bytes exceeds the device's allocation limit of " +
               std::to_string(ctx.max_allocation_size) + " bytes"};
  VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bci.size = size;
  bci.usage = usage;
  bci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VkBuffer buffer;
  if (VkResult r = vkCreateBuffer(ctx.device, &bci, nullptr, &buffer); r != VK_SUCCESS)
    return Err{vk_failure("vkCreateBuffer", r)};
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(ctx.device, buffer, &req);
  const VkMemoryPropertyFlags host = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  std::optional<uint32_t> type;
  if (memory == Memory::Readback) {
    type = memory_type(ctx, req.memoryTypeBits, host | VK_MEMORY_PROPERTY_HOST_CACHED_BIT);
    if (!type) type = memory_type(ctx, req.memoryTypeBits, host);
  } else {
    type = memory_type(ctx, req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | host);
    if (!type) type = memory_type(ctx, req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (!type) type = memory_type(ctx, req.memoryTypeBits, 0);
  }
  if (!type) {
    vkDestroyBuffer(ctx.device, buffer, nullptr);
    return Err{"no memory type for buffer " + label};
  }
  VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  mai.allocationSize = req.size;
  mai.memoryTypeIndex = *type;
  VkDeviceMemory mem;
  if (VkResult r = vkAllocateMemory(ctx.device, &mai, nullptr, &mem); r != VK_SUCCESS) {
    vkDestroyBuffer(ctx.device, buffer, nullptr);
    return Err{vk_failure("vkAllocateMemory", r) + " for buffer " + label};
  }
  vkBindBufferMemory(ctx.device, buffer, mem, 0);
  ctx.name_object(VK_OBJECT_TYPE_BUFFER, reinterpret_cast<uint64_t>(buffer), label);
  const bool visible = (ctx.memory.memoryTypes[*type].propertyFlags & host) == host;
  return BufferHandle(std::make_shared<GpuBuffer>(ctx, buffer, mem, size, visible, label));
}

Result<BufferHandle> create_buffer_init(const GpuContext& ctx, std::span<const uint8_t> bytes, VkBufferUsageFlags usage,
                                        const std::string& label) {
  auto buffer = create_buffer(ctx, bytes.size(), usage | COPY_DST, label);
  if (!buffer.ok()) return buffer;
  std::vector<uint8_t> zeros;
  if (bytes.empty()) {
    zeros.assign(4, 0);
    bytes = zeros;
  }
  if ((*buffer)->host_visible()) {
    if (auto w = (*buffer)->write_mapped(bytes); !w.ok()) return Err{w.error()};
    return buffer;
  }
  // Device memory the host cannot see: go through a staging buffer and wait for the copy.
  auto staging = create_buffer(ctx, bytes.size(), COPY_SRC, label + ".upload", Memory::Readback);
  if (!staging.ok()) return staging;
  if (auto w = (*staging)->write_mapped(bytes); !w.ok()) return Err{w.error()};
  auto enc = CommandEncoder::create(ctx, label + ".upload.enc");
  if (!enc.ok()) return Err{enc.error()};
  enc->copy_buffer(*staging, 0, *buffer, 0, bytes.size());
  auto sub = submit(ctx, std::move(*enc));
  if (!sub.ok()) return Err{sub.error()};
  if (auto w = wait_idle(ctx); !w.ok()) return Err{w.error()};
  return buffer;
}

}  // namespace qv::gpu
