// The two objects a system-output capture holds where the sound server makes the computer's
// output an input through a tap: the tap itself and the device that exposes it. The device
// reads from the tap, so it goes first. PulseAudio needs neither (its sink monitors are plain
// sources), so there both ids stay 0 and releasing does nothing.
#pragma once

#include <cstdint>
#include <functional>

namespace qv::audio {

struct SystemAudioTap {
  std::uint32_t process_tap = 0;       // 0: not created
  std::uint32_t aggregate_device = 0;  // 0: not created
};

struct SystemAudioTapDestroyers {
  std::function<void(std::uint32_t)> aggregate_device;
  std::function<void(std::uint32_t)> process_tap;
};

// Destroys the device, then the tap, skipping ids of 0, and zeroes both so a second release
// (an input dropped after a failed start) destroys nothing twice.
void release_system_audio_tap(SystemAudioTap& tap, const SystemAudioTapDestroyers& destroy);

}  // namespace qv::audio
