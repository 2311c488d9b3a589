#include "gpu/buffer.hpp"

#include <chrono>
#include <cstring>
#include <deque>
#include <optional>

#include "gpu/encoder.hpp"
#include "gpu/env_switch.hpp"
#include "gpu/test_seam.hpp"
#include "utils/guarded.hpp"

namespace qv::gpu {
namespace {

using Allocation = GpuBuffer::Allocation;
using Clock = std::chrono::steady_clock;

// What the pool may hold: a few 4K layers of a render, or the outputs and blocks of the
// submissions in flight of a walk of small layers. A buffer unused this long is freed at the
// pool's next use, so an idle editor gives its memory back after its next GPU call.
constexpr uint64_t kPoolBytes = uint64_t(256) << 20;
constexpr size_t kPoolEntries = 1024;
constexpr auto kPoolIdle = std::chrono::seconds(5);

struct Pooled {
  const GpuContext* ctx;
  Allocation a;
  Clock::time_point since;
};

struct Pool {
  std::deque<Pooled> free;  // oldest release first
  uint64_t bytes = 0;
};

// Lives as long as the device, which is never torn down (no driver calls from static destructors).
Guarded<Pool>& pool() {
  static auto* p = new Guarded<Pool>("GPU buffer pool poisoned");
  return *p;
}

void destroy(const GpuContext& ctx, const Allocation& a) {
  vkDestroyBuffer(ctx.device, a.buffer, nullptr);
  vkFreeMemory(ctx.device, a.memory, nullptr);  // unmaps a mapped allocation
}

// Moves the entries past the caps or idle too long out of the pool, for freeing outside its lock.
void evict(Pool& p, std::vector<Pooled>& out) {
  const auto now = Clock::now();
  while (!p.free.empty() &&
         (p.bytes > kPoolBytes || p.free.size() > kPoolEntries || now - p.free.front().since > kPoolIdle)) {
    p.bytes -= p.free.front().a.size;
    out.push_back(p.free.front());
    p.free.pop_front();
  }
}

void destroy_all(std::vector<Pooled>& evicted) {
  for (const auto& e : evicted) destroy(*e.ctx, e.a);
}

std::optional<Allocation> take_pooled(const GpuContext& ctx, uint64_t size, VkBufferUsageFlags usage, Memory kind) {
  std::vector<Pooled> evicted;
  std::optional<Allocation> found;
  {
    auto p = pool().lock_ignoring_poison();
    evict(*p, evicted);
    // The most recently released first: its pages are the warmest.
    for (auto it = p->free.rbegin(); it != p->free.rend(); ++it)
      if (it->ctx == &ctx && it->a.size == size && it->a.usage == usage && it->a.kind == kind) {
        found = it->a;
        p->bytes -= size;
        p->free.erase(std::next(it).base());
        break;
      }
  }
  destroy_all(evicted);
  return found;
}

void give_back(const GpuContext& ctx, const Allocation& a) {
  std::vector<Pooled> evicted;
  if (a.size > kPoolBytes || gpu_device_lost()) {
    destroy(ctx, a);
    return;
  }
  {
    auto p = pool().lock_ignoring_poison();
    p->free.push_back({&ctx, a, Clock::now()});
    p->bytes += a.size;
    evict(*p, evicted);
  }
  destroy_all(evicted);
}

std::optional<uint32_t> memory_type(const GpuContext& ctx, uint32_t allowed, VkMemoryPropertyFlags want) {
  for (uint32_t i = 0; i < ctx.memory.memoryTypeCount; ++i)
    if ((allowed & (1u << i)) && (ctx.memory.memoryTypes[i].propertyFlags & want) == want) return i;
  return std::nullopt;
}

Result<Allocation> allocate(const GpuContext& ctx, uint64_t size, VkBufferUsageFlags usage, const std::string& label,
                            Memory memory) {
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
  Allocation a{buffer, mem, size, usage, memory, nullptr};
  if ((ctx.memory.memoryTypes[*type].propertyFlags & host) == host) {
    if (VkResult r = vkMapMemory(ctx.device, mem, 0, VK_WHOLE_SIZE, 0, &a.mapped); r != VK_SUCCESS) {
      destroy(ctx, a);
      return Err{vk_failure("vkMapMemory", r) + " for buffer " + label};
    }
  }
  return a;
}

}  // namespace

GpuBuffer::~GpuBuffer() { give_back(ctx_, a_); }

Result<std::vector<uint8_t>> GpuBuffer::read_mapped(uint64_t n) const {
  auto& failing = test_seam::faults().failing_maps;
  if (int left = failing.load(); left > 0 && failing.compare_exchange_strong(left, left - 1))
    return Err{"Validation: buffer mapping was refused (injected)"};
  if (!host_visible()) return Err{"buffer " + label_ + " is not mappable"};
  if (n > a_.size) return Err{"mapping range exceeds buffer " + label_};
  VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE, nullptr, a_.memory, 0, VK_WHOLE_SIZE};
  vkInvalidateMappedMemoryRanges(ctx_.device, 1, &range);
  // Built from the range in one pass (a sized vector would be zeroed first, a second pass).
  const auto* bytes = static_cast<const uint8_t*>(a_.mapped);
  return std::vector<uint8_t>(bytes, bytes + n);
}

Status<> GpuBuffer::write_mapped(std::span<const uint8_t> bytes) const {
  if (!host_visible() || bytes.size() > a_.size)
    return Err{"buffer " + label_ + " cannot take " + std::to_string(bytes.size()) + " bytes"};
  if (!bytes.empty()) std::memcpy(a_.mapped, bytes.data(), bytes.size());
  VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE, nullptr, a_.memory, 0, VK_WHOLE_SIZE};
  vkFlushMappedMemoryRanges(ctx_.device, 1, &range);
  return ok_unit;
}

Result<BufferHandle> create_buffer(const GpuContext& ctx, uint64_t size, VkBufferUsageFlags usage,
                                   const std::string& label, Memory memory) {
  size = std::max<uint64_t>(size, 4);
  if (ctx.max_allocation_size && size > ctx.max_allocation_size)
    return Err{"buffer " + label + " of " + std::to_string(size) + " bytes exceeds the device's allocation limit of " +
               std::to_string(ctx.max_allocation_size) + " bytes"};
  std::optional<Allocation> a = take_pooled(ctx, size, usage, memory);
  if (!a) {
    auto fresh = allocate(ctx, size, usage, label, memory);
    if (!fresh.ok()) return Err{fresh.error()};
    a = *fresh;
  }
  // The test command fills every buffer it hands out with a pattern, so a kernel that leaves
  // part of its output unwritten shows in the tests instead of passing on a fresh allocation's
  // zeros and failing only when a pooled buffer comes back.
  static const bool poison = env_switch_on("QV_GPU_POISON_BUFFERS");
  if (poison && a->mapped) std::memset(a->mapped, 0xA5, size);
  ctx.name_object(VK_OBJECT_TYPE_BUFFER, reinterpret_cast<uint64_t>(a->buffer), label);
  return BufferHandle(std::make_shared<GpuBuffer>(ctx, *a, label));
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

size_t pooled_buffers(uint64_t size, VkBufferUsageFlags usage, Memory memory) {
  auto p = pool().lock_ignoring_poison();
  size_t n = 0;
  for (const auto& e : p->free) n += e.a.size == size && e.a.usage == usage && e.a.kind == memory;
  return n;
}

void release_pooled_buffers() {
  std::vector<Pooled> evicted;
  {
    auto p = pool().lock_ignoring_poison();
    evicted.assign(p->free.begin(), p->free.end());
    p->free.clear();
    p->bytes = 0;
  }
  destroy_all(evicted);
}

void release_pooled_buffers(const GpuContext& ctx) {
  std::vector<Pooled> evicted;
  {
    auto p = pool().lock_ignoring_poison();
    for (auto it = p->free.begin(); it != p->free.end();)
      if (it->ctx == &ctx) {
        p->bytes -= it->a.size;
        evicted.push_back(*it);
        it = p->free.erase(it);
      } else {
        ++it;
      }
  }
  destroy_all(evicted);
}

}  // namespace qv::gpu
