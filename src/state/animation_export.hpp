// The one animation export session: the project, the frames folder it keeps for a retry, the
// frame count, and the two handles through which its run is stopped (the cancel flag and the
// slot that holds the running ffmpeg's pidfd).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "utils/guarded.hpp"

namespace qv {

// The running encode's pidfd (signals reach that process only) and its process id for logs.
struct FfmpegChild {
  int pidfd = -1;
  int pid = 0;
};
using FfmpegChildSlot = Guarded<std::optional<FfmpegChild>>;

struct ExportHandles {
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<FfmpegChildSlot> child;
};

struct AnimationExportSession {
  std::string project_id;
  std::filesystem::path frames_dir;
  ExportHandles handles;
  std::uint32_t total_frames = 0;
};

struct ExportSessionCopy {
  std::string project_id;
  std::filesystem::path frames_dir;
  std::uint32_t total_frames = 0;
};

class AnimationExportState {
 public:
  Guarded<std::optional<AnimationExportSession>> session{"AnimationExportState poisoned"};
};

// A cancel flag that is not set and an empty child slot.
ExportHandles new_export_handles();

// Replaces any session; answers the new run's handles.
Result<ExportHandles> begin_export_session(AnimationExportState& state, std::string project_id,
                                           std::filesystem::path frames_dir, std::uint32_t total_frames);
// Removes the session; its frames folder, or none.
Result<std::optional<std::filesystem::path>> take_export_session(AnimationExportState& state);
Result<std::optional<ExportSessionCopy>> copy_export_session(AnimationExportState& state);

}  // namespace qv
