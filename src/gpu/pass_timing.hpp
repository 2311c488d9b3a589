// GPU pass timing: with QUORVANE_GPU_TIMING on, timed kernels write a start and an end
// timestamp around each pass and log the durations once the GPU is done, never waiting for it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gpu/encoder.hpp"

namespace qv::gpu {

// A timestamp query set; released when the last submission using it retires.
struct GpuQuerySet {
  const GpuContext* ctx = nullptr;
  VkQueryPool pool = VK_NULL_HANDLE;
  uint32_t count = 0;
  ~GpuQuerySet();
};

struct GpuTimingReadback;

// One measurement, owned by the kernel call that made it.
struct GpuPassTiming {
  std::vector<const char*> pass_names;           // the timed passes, in pass order (static texts)
  const char* pipeline = "";                     // the kernel's name (static text)
  std::shared_ptr<const GpuQuerySet> query_set;  // 2 x pass count queries
  BufferHandle resolve;                          // 16 bytes a pass: start and end ticks
  BufferHandle readback;                         // the same, mappable
  uint32_t timed_passes = 0;
  std::shared_ptr<GpuTimingReadback> pending;  // set when the resolve is recorded
};

// Nothing when timing is off; otherwise the query set and both buffers.
std::optional<GpuPassTiming> begin_gpu_pass_timing(const GpuContext& ctx, bool timing_enabled, const char* pipeline,
                                                   std::vector<const char*> pass_names);

// The timestamp writes of the next timed pass (indices 2i and 2i + 1, i counting the passes
// timed so far), or none without a measurement or once every named pass is timed.
std::optional<PassTimestampWrites> next_pass_timestamps(std::optional<GpuPassTiming>& timing, CommandEncoder& encoder);

// After the last timed pass: resolves the queries and copies them to the readback buffer.
void record_gpu_pass_timing_resolve(std::optional<GpuPassTiming>& timing, CommandEncoder& encoder);

// After the submission: starts the readback, or drops the measurement when 16 are pending.
// Returns whether the readback was started.
bool finish_gpu_pass_timing(std::optional<GpuPassTiming> timing, const GpuContext& ctx);

// The pending readbacks, and slot bookkeeping (raised by compare-and-swap, at most 16).
uint32_t gpu_timing_readbacks_in_flight();
bool reserve_gpu_timing_slot();
void release_gpu_timing_slot();

inline constexpr uint32_t kMaxTimingReadbacks = 16;

struct PassDuration {
  const char* pass;
  double duration_ms;
};

// Durations of the passes whose two ticks are present and in order; others are skipped.
std::vector<PassDuration> gpu_pass_durations(std::span<const uint64_t> ticks, double period_ns,
                                             std::span<const char* const> pass_names);

inline constexpr const char* kGpuTimingLog = "quorvane::gpu::timing";

}  // namespace qv::gpu
