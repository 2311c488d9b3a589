/*
 * Records GPU commands, submits them and keeps what they use alive until their fence signals. An
 * encoder collects commands, held objects and hooks; submit moves all of these into an InFlight
 * entry on one process-wide list. Finished entries are taken off that list by later submits, by
 * waits and by polling, and destroying an entry runs its hooks and frees its pool. No thread of
 * its own does this, so without such calls finished work stays held.
 */
#include "gpu/encoder.hpp"

#include <algorithm>

#include "gpu/test_seam.hpp"
#include "utils/guarded.hpp"

namespace qv::gpu {
namespace {

// A device that has not finished in this long is treated as lost work, not waited for forever.
constexpr uint64_t kWaitTimeoutNs = 120ull * 1000 * 1000 * 1000;

// Clearing the list afterwards means that no hook runs twice.
void run_hooks(std::vector<std::function<void(bool)>>& hooks, bool completed) {
  for (auto& hook : hooks) hook(completed);
  hooks.clear();
}

// Owns one submission's fence, pool, resources and hooks. Entries are shared so that a waiter can
// keep a fence alive outside the list's lock while another thread retires the entry. Hooks run
// first in the destructor, while the held objects still exist, since members are destroyed after
// its body.
struct InFlight {
  const GpuContext* ctx;
  VkFence fence;
  VkCommandPool pool;
  std::vector<std::shared_ptr<const void>> held;
  std::vector<std::function<void(bool)>> hooks;
  bool completed = false;  // set once the fence has signalled
  InFlight(const GpuContext* c, VkFence f, VkCommandPool p, std::vector<std::shared_ptr<const void>> h,
           std::vector<std::function<void(bool)>> k)
      : ctx(c), fence(f), pool(p), held(std::move(h)), hooks(std::move(k)) {}
  InFlight(const InFlight&) = delete;
  ~InFlight() {
    run_hooks(hooks, completed);
    vkDestroyFence(ctx->device, fence, nullptr);
    vkDestroyCommandPool(ctx->device, pool, nullptr);
  }
};

// Never destroyed: at exit the driver may still run submitted work, and freeing its command
// pools then would pull them from under it.
Guarded<std::vector<std::shared_ptr<InFlight>>>& in_flight() {
  static auto* list = new Guarded<std::vector<std::shared_ptr<InFlight>>>("GPU submission list poisoned");
  return *list;
}

void retire_finished() {
  std::vector<std::shared_ptr<InFlight>> done;
  {
    auto list = in_flight().lock_ignoring_poison();
    // Stable, so the unfinished entries keep their order and wait_for_room still finds the oldest
    // at the front. Any status but VK_SUCCESS, errors included, leaves an entry on the list.
    auto split = std::stable_partition(list->begin(), list->end(), [](const auto& f) {
      return vkGetFenceStatus(f->ctx->device, f->fence) != VK_SUCCESS;
    });
    // These copies keep the entries alive through the erase, so no destructor or hook runs under
    // the lock.
    done.assign(split, list->end());
    list->erase(split, list->end());
  }
  for (auto& f : done) f->completed = true;
  // Released outside the lock: buffer destruction calls into the driver.
}

// Unfinished work holds every buffer it reads and writes. A walk of thousands of small layers
// records faster than lavapipe runs them, and then all of a render's intermediate images were
// alive at once; past this many submissions in flight the oldest of the context is waited for.
constexpr size_t kMaxInFlightSubmissions = 8;

Status<> wait_for_room(const GpuContext& ctx) {
  VkFence oldest = VK_NULL_HANDLE;
  std::shared_ptr<InFlight> held;  // keeps the fence alive while waiting outside the lock
  {
    auto list = in_flight().lock_ignoring_poison();
    size_t mine = 0;
    // Counts this context's entries and keeps the first of them, as new ones are added at the
    // back. With 7 in flight the caller goes on at once; with 8 it waits for that first one.
    for (const auto& f : *list)
      if (f->ctx == &ctx && mine++ == 0) held = f;
    if (mine < kMaxInFlightSubmissions) return ok_unit;
    oldest = held->fence;
  }
  VkResult r = vkWaitForFences(ctx.device, 1, &oldest, VK_TRUE, kWaitTimeoutNs);
  if (r == VK_TIMEOUT) return Err{"device poll timed out after 120 s"};
  if (r != VK_SUCCESS) return Err{vk_failure("vkWaitForFences", r)};
  // Given up before retiring, so that this reference does not delay the entry's release.
  held.reset();
  retire_finished();
  return ok_unit;
}

}  // namespace

Result<CommandEncoder> CommandEncoder::create(const GpuContext& ctx, const std::string& label) {
  // Each encoder has a pool of its own, so destroying the pool frees the command buffer too, and
  // encoders on different threads share no pool that would need a lock.
  VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pci.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  pci.queueFamilyIndex = ctx.queue_family;
  VkCommandPool pool;
  if (VkResult r = vkCreateCommandPool(ctx.device, &pci, nullptr, &pool); r != VK_SUCCESS)
    return Err{vk_failure("vkCreateCommandPool", r)};
  VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ai.commandPool = pool;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 1;
  VkCommandBuffer cb;
  if (VkResult r = vkAllocateCommandBuffers(ctx.device, &ai, &cb); r != VK_SUCCESS) {
    // No encoder owns the pool yet, so it has to be freed here.
    vkDestroyCommandPool(ctx.device, pool, nullptr);
    return Err{vk_failure("vkAllocateCommandBuffers", r)};
  }
  ctx.name_object(VK_OBJECT_TYPE_COMMAND_BUFFER, reinterpret_cast<uint64_t>(cb), label);
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(cb, &bi);
  return CommandEncoder(ctx, pool, cb);
}

// Leaves the source with a null pool and no hooks, so its destructor frees and reports nothing.
CommandEncoder::CommandEncoder(CommandEncoder&& o) noexcept
    : ctx_(o.ctx_),
      pool_(std::exchange(o.pool_, VK_NULL_HANDLE)),
      cb_(o.cb_),
      held_(std::move(o.held_)),
      retired_hooks_(std::move(o.retired_hooks_)),
      commands_(o.commands_) {}

// Reports false to the hooks still here: those of an encoder that was dropped, or whose submit
// failed before its InFlight entry took them.
CommandEncoder::~CommandEncoder() {
  run_hooks(retired_hooks_, false);
  if (pool_ != VK_NULL_HANDLE) vkDestroyCommandPool(ctx_->device, pool_, nullptr);
}

// Every command waits for all earlier transfer and compute writes: WebGPU's implicit
// synchronisation, without tracking which buffer depends on which.
void CommandEncoder::barrier(VkPipelineStageFlags dst_stage, VkAccessFlags dst_access) {
  if (commands_ == 0) return;
  VkMemoryBarrier b{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  b.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
  b.dstAccessMask = dst_access;
  vkCmdPipelineBarrier(cb_, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT, dst_stage, 0, 1, &b,
                       0, nullptr, 0, nullptr);
}

void CommandEncoder::copy_buffer(const BufferHandle& src, uint64_t src_offset, const BufferHandle& dst,
                                 uint64_t dst_offset, uint64_t size) {
  // Includes write access as well as read, so a copy into a buffer that an earlier command wrote
  // is ordered too.
  barrier(VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT);
  VkBufferCopy region{src_offset, dst_offset, size};
  vkCmdCopyBuffer(cb_, src->handle(), dst->handle(), 1, &region);
  held_.push_back(src);
  held_.push_back(dst);
  ++commands_;
}

void CommandEncoder::fill_zero(const BufferHandle& dst) {
  barrier(VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
  vkCmdFillBuffer(cb_, dst->handle(), 0, VK_WHOLE_SIZE, 0);
  held_.push_back(dst);
  ++commands_;
}

void CommandEncoder::dispatch(const std::shared_ptr<const ComputePipeline>& pipeline,
                              const std::shared_ptr<const BindGroup>& group, uint32_t x, uint32_t y, uint32_t z,
                              const std::string& pass_label, const PassTimestampWrites* timestamps) {
  barrier(VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
  // Both queries must have been reset before this pass writes them. The second is written once the
  // dispatch has completed, so the difference covers its run.
  if (timestamps)
    vkCmdWriteTimestamp(cb_, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, timestamps->pool, timestamps->begin_index);
  vkCmdBindPipeline(cb_, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline->pipeline);
  vkCmdBindDescriptorSets(cb_, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline->layout->pipeline_layout, 0, 1, &group->set, 0,
                          nullptr);
  vkCmdDispatch(cb_, x, y, z);
  if (timestamps)
    vkCmdWriteTimestamp(cb_, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, timestamps->pool, timestamps->end_index);
  held_.push_back(pipeline);
  held_.push_back(group);
  ++commands_;
}

// Adds nothing to held_, so the caller must hold() whatever the callback's commands use.
void CommandEncoder::record(VkPipelineStageFlags dst_stage, VkAccessFlags dst_access,
                            const std::function<void(VkCommandBuffer)>& commands) {
  barrier(dst_stage, dst_access);
  commands(cb_);
  ++commands_;
}

// Has to come before the passes that write these queries. It does not count as a command, so it
// causes no barrier after it.
void CommandEncoder::reset_queries(VkQueryPool pool, uint32_t count) { vkCmdResetQueryPool(cb_, pool, 0, count); }

void CommandEncoder::resolve_queries(VkQueryPool pool, uint32_t count, const BufferHandle& dst) {
  barrier(VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
  // Results are packed 8 bytes apart, so query 3 lands at byte 24 and `dst` needs 8 * count bytes.
  // The device waits for each result, so all `count` queries must have been written.
  vkCmdCopyQueryPoolResults(cb_, pool, 0, count, dst->handle(), 0, sizeof(uint64_t),
                            VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
  held_.push_back(dst);
  ++commands_;
}

Status<> submit(const GpuContext& ctx, CommandEncoder&& encoder) {
  // Takes the encoder over, so a return before the InFlight entry exists destroys it here, which
  // frees its pool and tells its hooks false.
  CommandEncoder enc(std::move(encoder));
  // Results become visible to mapped reads once the fence has signalled.
  VkMemoryBarrier b{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  b.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
  b.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  vkCmdPipelineBarrier(enc.cb_, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
                       VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &b, 0, nullptr, 0, nullptr);
  if (VkResult r = vkEndCommandBuffer(enc.cb_); r != VK_SUCCESS) return Err{vk_failure("vkEndCommandBuffer", r)};
  // Retired before counting, so finished work does not use up room under the limit.
  retire_finished();
  if (auto s = wait_for_room(ctx); !s.ok()) return s;
  VkFenceCreateInfo fci{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  VkFence fence;
  if (VkResult r = vkCreateFence(ctx.device, &fci, nullptr, &fence); r != VK_SUCCESS)
    return Err{vk_failure("vkCreateFence", r)};
  // The entry now owns the pool, and enc.cb_ stays usable only while it lives. If the submission
  // fails, the entry is dropped with `completed` still false.
  auto flight = std::make_shared<InFlight>(&ctx, fence, std::exchange(enc.pool_, VK_NULL_HANDLE), std::move(enc.held_),
                                           std::move(enc.retired_hooks_));
  // The exchange makes the fault fire once; the queue is not touched.
  if (test_seam::faults().lose_device_on_submit.exchange(false))
    return Err{vk_failure("vkQueueSubmit", VK_ERROR_DEVICE_LOST)};
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.commandBufferCount = 1;
  si.pCommandBuffers = &enc.cb_;
  VkResult r;
  {
    // Vulkan requires calls on one queue to be serialised by the caller.
    std::lock_guard lock(ctx.submit_lock);
    r = vkQueueSubmit(ctx.queue, 1, &si, fence);
  }
  if (r != VK_SUCCESS) return Err{vk_failure("vkQueueSubmit", r)};
  // Listed only after a successful submit: a fence that was never submitted would not signal, and
  // its entry would never retire.
  in_flight().lock_ignoring_poison()->push_back(std::move(flight));
  return ok_unit;
}

Status<> wait_idle(const GpuContext& ctx) {
  // A copy of the list keeps the fences alive while waiting without the lock. Work listed after
  // this point is not waited for.
  std::vector<std::shared_ptr<InFlight>> waiting = *in_flight().lock_ignoring_poison();
  std::vector<VkFence> fences;
  for (const auto& f : waiting)
    if (f->ctx == &ctx) fences.push_back(f->fence);
  if (!fences.empty()) {
    VkResult r = vkWaitForFences(ctx.device, uint32_t(fences.size()), fences.data(), VK_TRUE, kWaitTimeoutNs);
    if (r == VK_TIMEOUT) return Err{"device poll timed out after 120 s"};
    if (r != VK_SUCCESS) return Err{vk_failure("vkWaitForFences", r)};
  }
  // Dropped first, so that these copies do not keep finished entries alive past retire_finished.
  waiting.clear();
  retire_finished();
  return ok_unit;
}

void poll_gpu_device() { retire_finished(); }

size_t in_flight_submissions() { return in_flight().lock_ignoring_poison()->size(); }

}  // namespace qv::gpu
