/*
 * Zeroes the caller's ids before running either destroyer on a copy, so a release started from
 * inside a destroyer finds nothing left.
 */
#include "audio/system_audio_tap.hpp"

namespace qv::audio {

void release_system_audio_tap(SystemAudioTap& tap, const SystemAudioTapDestroyers& destroy) {
  const SystemAudioTap held = tap;
  tap = {};
  if (held.aggregate_device != 0 && destroy.aggregate_device) destroy.aggregate_device(held.aggregate_device);
  if (held.process_tap != 0 && destroy.process_tap) destroy.process_tap(held.process_tap);
}

}  // namespace qv::audio
