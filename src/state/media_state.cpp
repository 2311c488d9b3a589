/*
 * Keeps live video sessions in one locked map: a session is opened under a random id, a new frame
 * replaces its latest one, and a render gets a shared pointer to the pixels instead of a copy.
 * Access to the map goes through the state's lock, and storing and removing put off freeing the
 * old pixels until it is released. The warm preview slots are emptied here too.
 */
#include "state/media_state.hpp"

#include <sys/random.h>

#include <cstdio>

namespace qv {

// A poisoned lock leaves the map as it is. Renders that already hold a frame's pixels keep them.
void clear_live_video_sessions(LiveVideoState& state) {
  auto lock = state.sessions->lock();
  if (lock.ok()) (*lock)->clear();
}

Result<std::string> open_live_video_session(LiveVideoState& state) {
  auto sessions = state.sessions->lock();
  if (!sessions.ok()) return Err{std::string("poisoned lock: another task failed inside")};
  if ((*sessions)->size() >= kMaxLiveVideoSessions)
    return Err{std::string("Stop a live video source before starting another (maximum four).")};
  std::uint8_t b[16];
  std::size_t got = 0;
  // A call may deliver fewer bytes than asked for or be interrupted by a signal, so the loop goes
  // on from got until 16 are there.
  while (got < sizeof b) {
    const ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Err{std::string("Could not read random bytes for a live video session.")};
    got += std::size_t(n);
  }
  // Marks the bytes as a version 4 UUID with the standard variant: 0xff becomes 0x4f here and 0xbf
  // in b[8].
  b[6] = std::uint8_t((b[6] & 0x0f) | 0x40);
  b[8] = std::uint8_t((b[8] & 0x3f) | 0x80);
  // 8 characters of prefix, 36 of UUID and the closing zero make 45.
  char id[45];
  std::snprintf(id, sizeof id, "capture-%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  (*sessions)->emplace(id, LiveVideoSession{});
  return std::string(id);
}

void remove_live_video_session(LiveVideoState& state, const std::string& id) {
  // Declared outside the lock's scope, so the pixels it takes over are released after unlocking.
  LiveVideoSession dropped;
  {
    auto sessions = state.sessions->lock_ignoring_poison();
    auto it = sessions->find(id);
    if (it == sessions->end()) return;
    dropped = std::move(it->second);
    sessions->erase(it);
  }
}

Status<> store_live_video_frame(LiveVideoState& state, const std::string& id, std::uint32_t width,
                                std::uint32_t height, Bytes pixels) {
  const std::uint64_t count = std::uint64_t(width) * height;
  if (count < 1 || count > kMaxLiveVideoPixels || pixels.size() != count * 4)
    return Err{std::string("Invalid live video frame dimensions or RGBA length.")};
  auto frame = std::make_shared<const Bytes>(std::move(pixels));
  // Declared before the lock and so destroyed after it: the replaced frame is released without
  // holding up other users of the map.
  std::shared_ptr<const Bytes> previous;
  auto sessions = state.sessions->lock();
  if (!sessions.ok()) return Err{std::string("poisoned lock: another task failed inside")};
  auto it = (*sessions)->find(id);
  if (it == (*sessions)->end()) return Err{std::string("Live video capture has stopped.")};
  LiveVideoSession& s = it->second;
  // The first frame gets 1, which leaves 0 in a notice to mean that no frame has arrived.
  s.sequence = s.latest ? s.sequence + 1 : 1;
  previous = std::exchange(s.latest, std::move(frame));
  s.width = width;
  s.height = height;
  s.error.reset();
  return ok_unit;
}

std::optional<LiveVideoFrameNotice> snapshot_live_video_session(LiveVideoState& state, const std::string& id) {
  auto sessions = state.sessions->lock();
  if (!sessions.ok()) return std::nullopt;
  auto it = (*sessions)->find(id);
  if (it == (*sessions)->end()) return std::nullopt;
  const LiveVideoSession& s = it->second;
  // The error goes along even without a frame, so a capture that failed before its first picture
  // can still be reported.
  if (!s.latest) return LiveVideoFrameNotice{id, 0, 0, 0, s.error};
  return LiveVideoFrameNotice{id, s.width, s.height, s.sequence, s.error};
}

std::optional<LiveVideoFrame> latest_live_video_frame(LiveVideoState& state, const std::string& id) {
  auto sessions = state.sessions->lock();
  if (!sessions.ok()) return std::nullopt;
  auto it = (*sessions)->find(id);
  if (it == (*sessions)->end() || !it->second.latest) return std::nullopt;
  return LiveVideoFrame{it->second.latest, it->second.width, it->second.height, it->second.sequence};
}

void clear_preview_prefix_warm(PreviewWarmState& warm) { warm.prefix.lock_ignoring_poison()->reset(); }

void clear_preview_temporal_warm(PreviewWarmState& warm) { warm.temporal.lock_ignoring_poison()->reset(); }

}  // namespace qv
