// What a Live run needs of the GPU before prepare promises it: the shared context and pipeline
// set, and room on the device for the history of the stack's temporal effects. Checked once at
// prepare, so that a run never starts on a GPU that cannot carry it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "document/stack_item.hpp"
#include "utils/result.hpp"

namespace qv {

class VideoSourceStore;

// One temporal effect's history as the run keeps it on the GPU, at the render size: 16 frames
// for a site that reads several, its previous frame otherwise.
struct ResidentTemporalSite {
  std::string key;
  std::uint32_t width = 0, height = 0, retained_frames = 1;
};

// The shared GPU context and its pipeline set, every site within the device's buffer limits,
// and all together within the 1 GiB a run may hold; answers the text refusing it.
inline constexpr std::uint64_t kLiveHistoryBudgetBytes = 1073741824;
Status<> acquire_resident_temporal_gpu(std::span<const ResidentTemporalSite> sites);

// The shared GPU context and the pipelines that composite video frames on it.
Status<> acquire_live_video_compositor_gpu();

// Whether an enabled image layer of the stack shows a video source the store holds.
bool stack_uses_registered_video_source(std::span<const document::StackItem> items, VideoSourceStore& store);

// What tests make the GPU answer to the checks above (unset: the device's own answers), so that
// every refusal can be reached on a device that would not give it.
struct LiveGpuFaults {
  std::optional<std::string> context_error, pipeline_error;
  std::optional<std::uint64_t> max_buffer_size, max_storage_binding_size;
};
LiveGpuFaults& live_gpu_faults();

}  // namespace qv
