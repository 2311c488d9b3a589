/*
 * Times named GPU passes with timestamp queries and logs the durations later. A kernel begins a
 * measurement, takes a query pair for each pass, records the resolve, submits, then finishes.
 * Logging needs both that finish and the submission's retirement, which may come in either order:
 * each locks the same shared record, and the later one delivers. An atomic count bounds the armed
 * readbacks.
 */
#include "gpu/pass_timing.hpp"

#include <atomic>
#include <cstring>
#include <mutex>

#include "logging/logging.hpp"

namespace qv::gpu {
namespace {

std::atomic<uint32_t> timing_in_flight{0};

}  // namespace

// What the mapping callback owns. The submission may retire before or after the kernel calls
// finish: whichever comes second delivers.
struct GpuTimingReadback {
  std::mutex lock;
  bool armed = false;
  bool retired = false;
  bool completed = false;
  bool delivered = false;
  std::vector<const char*> pass_names;
  const char* pipeline = "";
  double period_ns = 1.0;
  BufferHandle readback;
  std::shared_ptr<const GpuQuerySet> query_set;
};

namespace {

// Called with the record locked and armed, so the slot released at the end is one that
// finish_gpu_pass_timing reserved. A submission that did not complete logs nothing but still gives
// its slot back.
void deliver(GpuTimingReadback& p) {
  p.delivered = true;
  if (p.completed) {
    if (auto bytes = p.readback->read_mapped(p.readback->size()); bytes.ok()) {
      std::vector<uint64_t> ticks(bytes->size() / 8);
      std::memcpy(ticks.data(), bytes->data(), ticks.size() * 8);
      for (const auto& d : gpu_pass_durations(ticks, p.period_ns, p.pass_names))
        log::info(kGpuTimingLog, "gpu pass timing",
                  {{"pipeline", p.pipeline}, {"pass", d.pass}, {"duration_ms", d.duration_ms}});
    }
  }
  p.readback.reset();
  p.query_set.reset();
  release_gpu_timing_slot();
}

}  // namespace

GpuQuerySet::~GpuQuerySet() { vkDestroyQueryPool(ctx->device, pool, nullptr); }

std::optional<GpuPassTiming> begin_gpu_pass_timing(const GpuContext& ctx, bool timing_enabled, const char* pipeline,
                                                   std::vector<const char*> pass_names) {
  if (!timing_enabled || pass_names.empty()) return std::nullopt;
  // Two 8-byte ticks a pass: three names make 6 queries and 48-byte buffers.
  const uint32_t count = uint32_t(pass_names.size()) * 2;
  VkQueryPoolCreateInfo qci{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
  qci.queryType = VK_QUERY_TYPE_TIMESTAMP;
  qci.queryCount = count;
  auto set = std::make_shared<GpuQuerySet>();
  set->ctx = &ctx;
  set->count = count;
  if (vkCreateQueryPool(ctx.device, &qci, nullptr, &set->pool) != VK_SUCCESS) return std::nullopt;
  ctx.name_object(VK_OBJECT_TYPE_QUERY_POOL, reinterpret_cast<uint64_t>(set->pool), "quorvane.gpu.timing.query_set");
  const uint64_t bytes = uint64_t(count) * 8;
  auto resolve = create_buffer(ctx, bytes, COPY_SRC | COPY_DST, "quorvane.gpu.timing.resolve");
  auto readback = create_buffer(ctx, bytes, COPY_DST, "quorvane.gpu.timing.readback", Memory::Readback);
  // Timing is silent: a measurement that cannot be set up is simply not made.
  if (!resolve.ok() || !readback.ok()) return std::nullopt;
  return GpuPassTiming{std::move(pass_names), pipeline, std::move(set), *resolve, *readback, 0, nullptr};
}

std::optional<PassTimestampWrites> next_pass_timestamps(std::optional<GpuPassTiming>& timing, CommandEncoder& encoder) {
  if (!timing || timing->timed_passes >= timing->pass_names.size()) return std::nullopt;
  const uint32_t i = timing->timed_passes++;
  // Vulkan needs queries reset before they are written, so the first timed pass resets the whole
  // set. The hold keeps the pool alive once the kernel call drops its own reference.
  if (i == 0) {
    encoder.reset_queries(timing->query_set->pool, timing->query_set->count);
    encoder.hold(timing->query_set);
  }
  return PassTimestampWrites{timing->query_set->pool, 2 * i, 2 * i + 1};
}

void record_gpu_pass_timing_resolve(std::optional<GpuPassTiming>& timing, CommandEncoder& encoder) {
  if (!timing || timing->timed_passes == 0) return;
  // Covers written queries only: two timed passes out of three names give 4 queries and 32 bytes.
  const uint32_t count = timing->timed_passes * 2;
  encoder.resolve_queries(timing->query_set->pool, count, timing->resolve);
  encoder.copy_buffer(timing->resolve, 0, timing->readback, 0, uint64_t(count) * 8);
  auto pending = std::make_shared<GpuTimingReadback>();
  // Only the passes that ran were written; the names of the others are dropped.
  pending->pass_names.assign(timing->pass_names.begin(), timing->pass_names.begin() + timing->timed_passes);
  pending->pipeline = timing->pipeline;
  pending->readback = timing->readback;
  pending->query_set = timing->query_set;
  timing->pending = pending;
  // The hook shares ownership of the record, which therefore outlives the kernel call. Retiring
  // before the record is armed just sets the flags and leaves delivery to finish_gpu_pass_timing.
  encoder.on_retired([pending](bool completed) {
    std::lock_guard lock(pending->lock);
    pending->retired = true;
    pending->completed = completed;
    if (pending->armed && !pending->delivered) deliver(*pending);
  });
}

bool finish_gpu_pass_timing(std::optional<GpuPassTiming> timing, const GpuContext& ctx) {
  if (!timing || !timing->pending) return false;
  // The poll must come before the lock below: a retirement hook run from it may take this same
  // non-recursive mutex.
  poll_gpu_device();
  // A dropped measurement is never armed: its buffers go with the submission's hook.
  if (!reserve_gpu_timing_slot()) return false;
  auto& pending = *timing->pending;
  std::lock_guard lock(pending.lock);
  pending.armed = true;
  pending.period_ns = double(ctx.limits.timestampPeriod);
  if (pending.retired && !pending.delivered) deliver(pending);
  return true;
}

uint32_t gpu_timing_readbacks_in_flight() { return timing_in_flight.load(); }

bool reserve_gpu_timing_slot() {
  uint32_t n = timing_in_flight.load();
  // A failed exchange reloads n, so the limit is tested against the current count on each try. At
  // 15 one caller can still raise it to 16; the next gets false.
  while (n < kMaxTimingReadbacks)
    if (timing_in_flight.compare_exchange_weak(n, n + 1)) return true;
  return false;
}

void release_gpu_timing_slot() { timing_in_flight.fetch_sub(1); }

std::vector<PassDuration> gpu_pass_durations(std::span<const uint64_t> ticks, double period_ns,
                                             std::span<const char* const> pass_names) {
  std::vector<PassDuration> out;
  // Stops at the first pass without both ticks: three names with 5 ticks give at most two
  // durations.
  for (size_t i = 0; i < pass_names.size() && 2 * i + 1 < ticks.size(); ++i) {
    const uint64_t start = ticks[2 * i], end = ticks[2 * i + 1];
    // The ticks are unsigned, so an end before its start would wrap to a huge duration. In order,
    // 1,000 to 251,000 at 1 ns a tick is 0.25 ms.
    if (end < start) continue;
    out.push_back({pass_names[i], period_ns * double(end - start) / 1'000'000.0});
  }
  return out;
}

}  // namespace qv::gpu
