/*
 * Keeps one callback slot for the process; a notification copies the callback under the lock and
 * calls it after release, so it may lock the slot itself.
 */
#include "gpu/crash_hook.hpp"

namespace qv {

Guarded<RendererCrashCallback>& renderer_crash_hook() {
  static Guarded<RendererCrashCallback> slot{"renderer crash hook poisoned"};
  return slot;
}

void notify_renderer_crash(std::string_view source, std::string_view error) {
  RendererCrashCallback callback;
  {
    auto lock = renderer_crash_hook().lock();
    if (!lock.ok() || !**lock) return;
    callback = **lock;
  }
  callback(source, error);
}

}  // namespace qv
