// Fault injection for tests: a device loss on the next submission and failing buffer maps.
#pragma once

#include <atomic>

namespace qv::gpu::test_seam {

struct Faults {
  std::atomic<bool> lose_device_on_submit{false};
  std::atomic<int> failing_maps{0};
};

Faults& faults();

// Only tests clear the device-lost flag, so one process can check loss and then go on.
void clear_device_lost();

}  // namespace qv::gpu::test_seam
