#include "state/media_state.hpp"

namespace qv {

void clear_live_video_sessions(LiveVideoState& state) {
  auto lock = state.sessions->lock();
  if (lock.ok()) (*lock)->clear();
}

}  // namespace qv
