// Releasing a system-output capture: the device before the tap it reads, nothing for an id of
// 0, and nothing twice.
#include "audio/system_audio_tap.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::audio {
namespace {

struct TapReleaseCase {
  SystemAudioTap tap;
  std::vector<std::string> destroyed;
};

TEST(SystemAudioTap, TheDeviceGoesBeforeTheTapAndZeroIdsAreSkipped) {
  const std::vector<TapReleaseCase> cases = {
      {{7, 9}, {"device 9", "tap 7"}},
      {{7, 0}, {"tap 7"}},
      {{0, 9}, {"device 9"}},
      {{0, 0}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> destroyed;
    const SystemAudioTapDestroyers destroy{
        [&](std::uint32_t id) { destroyed.push_back("device " + std::to_string(id)); },
        [&](std::uint32_t id) { destroyed.push_back("tap " + std::to_string(id)); }};
    SystemAudioTap tap = c.tap;
    release_system_audio_tap(tap, destroy);
    EXPECT_EQ(destroyed, c.destroyed) << c.tap.process_tap << "/" << c.tap.aggregate_device;
    // Released ids are gone: a second release, as after a failed start, destroys nothing.
    EXPECT_EQ(tap.process_tap, 0u);
    EXPECT_EQ(tap.aggregate_device, 0u);
    release_system_audio_tap(tap, destroy);
    EXPECT_EQ(destroyed.size(), c.destroyed.size());
  }
}

}  // namespace
}  // namespace qv::audio
