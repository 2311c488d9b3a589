/*
 * Manages one optional export session behind a lock: beginning a run overwrites the slot, copying
 * reads it, taking empties it. The stored session and the handles given to the caller share one
 * cancel flag and one child slot, so a change made through either is seen by the other.
 */
#include "state/animation_export.hpp"

namespace qv {

ExportHandles new_export_handles() {
  return {std::make_shared<std::atomic<bool>>(false), std::make_shared<FfmpegChildSlot>("ffmpeg pid slot poisoned")};
}

Result<ExportHandles> begin_export_session(AnimationExportState& state, std::string project_id,
                                           std::filesystem::path frames_dir, std::uint32_t total_frames) {
  ExportHandles handles = new_export_handles();
  auto lock = state.session.lock();
  if (!lock.ok()) return Err{lock.error()};
  **lock = AnimationExportSession{std::move(project_id), std::move(frames_dir), handles, total_frames};
  return handles;
}

Result<std::optional<std::filesystem::path>> take_export_session(AnimationExportState& state) {
  auto lock = state.session.lock();
  if (!lock.ok()) return Err{lock.error()};
  std::optional<std::filesystem::path> dir;
  // With no session the call still succeeds and answers no folder.
  if (**lock) dir = (**lock)->frames_dir;
  (*lock)->reset();
  return dir;
}

Result<std::optional<ExportSessionCopy>> copy_export_session(AnimationExportState& state) {
  auto lock = state.session.lock();
  if (!lock.ok()) return Err{lock.error()};
  if (!**lock) return std::optional<ExportSessionCopy>{};
  const auto& s = ***lock;
  return std::optional<ExportSessionCopy>{ExportSessionCopy{s.project_id, s.frames_dir, s.total_frames}};
}

}  // namespace qv
