// Managed state of live video, ffmpeg processes and preview warming.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "state/live_frame.hpp"
#include "state/temporal_frame.hpp"
#include "utils/owned_fd.hpp"
#include "utils/process.hpp"
#include "utils/bytes.hpp"
#include "utils/guarded.hpp"
#include "utils/result.hpp"

namespace qv {

template <class K, class V>
using LockedMap = Guarded<std::unordered_map<K, V>>;

template <class K, class V>
std::shared_ptr<LockedMap<K, V>> new_locked_map(std::string poisoned_text) {
  return std::make_shared<LockedMap<K, V>>(std::move(poisoned_text));
}

// One live picture: pushed camera frames or a desktop capture. Only the latest frame is kept;
// a reader holds its own reference, so a new frame never changes what a render reads.
struct LiveVideoSession {
  std::optional<std::string> error;  // the capture's failure; cleared by every stored frame
  std::shared_ptr<const Bytes> latest;
  std::uint64_t sequence = 0;
  std::uint32_t width = 0, height = 0;
};

class LiveVideoState {
 public:
  std::shared_ptr<LockedMap<std::string, LiveVideoSession>> sessions =
      new_locked_map<std::string, LiveVideoSession>("live video state poisoned");
};
// Drops every live video session.
void clear_live_video_sessions(LiveVideoState& state);

inline constexpr std::size_t kMaxLiveVideoSessions = 4;

// A new empty session ("capture-" and a random UUID), at most four at a time.
Result<std::string> open_live_video_session(LiveVideoState& state);
// Removing an unknown session is not an error.
void remove_live_video_session(LiveVideoState& state, const std::string& id);
// Replaces the session's latest frame after checking its size (1 to 2073600 pixels, exactly
// width x height x 4 bytes).
Status<> store_live_video_frame(LiveVideoState& state, const std::string& id, std::uint32_t width,
                                std::uint32_t height, Bytes pixels);

// What the page is told about a session after each frame.
struct LiveVideoFrameNotice {
  std::string session_id;
  std::uint32_t width = 0, height = 0;
  std::uint64_t sequence = 0;
  std::optional<std::string> error;
};
// None for an unknown session or a poisoned lock.
std::optional<LiveVideoFrameNotice> snapshot_live_video_session(LiveVideoState& state, const std::string& id);

struct LiveVideoFrame {
  std::shared_ptr<const Bytes> pixels;
  std::uint32_t width = 0, height = 0;
  std::uint64_t sequence = 0;
};
// The session's latest frame, for a render.
std::optional<LiveVideoFrame> latest_live_video_frame(LiveVideoState& state, const std::string& id);

// The rendered image of a stack's leading items that no frame changes (at the preview scale).
struct StablePrefixSnapshot {
  std::shared_ptr<const Bytes> image;
  std::size_t prefix_len = 0;
  std::uint32_t width = 0, height = 0;
};

// The snapshot of the last preview batch whose stack had a stable prefix, under its key.
struct PreviewPrefixWarm {
  std::shared_ptr<const StablePrefixSnapshot> snapshot;
  std::uint64_t key = 0;
};

// The ring a temporal preview batch ended with, for the next batch of the same stack to continue.
struct PreviewTemporalWarm {
  TemporalHistoryRing ring;
  std::uint64_t key = 0;
  std::uint32_t next_frame = 0;  // the frame after the last one whose captures are in the ring
};

class PreviewWarmState {
 public:
  Guarded<std::optional<PreviewPrefixWarm>> prefix{"preview prefix warm poisoned"};
  Guarded<std::optional<PreviewTemporalWarm>> temporal{"preview temporal warm poisoned"};
};

// Each empties its slot (a poisoned one too).
void clear_preview_prefix_warm(PreviewWarmState& warm);
void clear_preview_temporal_warm(PreviewWarmState& warm);

// An ffmpeg audio filter started ahead of its run, waiting for samples on its standard input.
struct WarmFfmpegProcess {
  std::string filter;  // the "-af" text it was started with
  ChildProcess child;
  OwnedFd in, out, err;
};

// At most one warm audio-filter process for the sonification effect. The slot is shared so that
// the background threads that fill and empty it may outlive the pool.
class FfmpegPool {
 public:
  std::shared_ptr<Guarded<std::optional<WarmFfmpegProcess>>> warm =
      std::make_shared<Guarded<std::optional<WarmFfmpegProcess>>>("ffmpeg pool warm mutex poisoned");
  Guarded<std::optional<std::string>> binary{"ffmpeg pool binary mutex poisoned"};
  std::atomic<std::uint64_t> cold_starts{0};  // processes a run had to start itself
};
}  // namespace qv
