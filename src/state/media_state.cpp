#include "state/media_state.hpp"

namespace qv {

void clear_live_video_sessions(LiveVideoState& state) {
  auto lock = state.sessions->lock();
  if (lock.ok()) (*lock)->clear();
}

Status<> clear_video_source_store(VideoSourceStore& store) {
  for (auto* map : {store.sources.get(), store.frame_caches.get()}) {
    auto lock = map->lock();
    if (!lock.ok()) return Err{lock.error()};
    (*lock)->clear();
  }
  return ok_unit;
}

}  // namespace qv
