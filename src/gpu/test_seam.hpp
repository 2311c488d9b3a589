// Fault injection for tests: a device loss on the next submission and failing buffer maps; lanes
// a software adapter would skip, forced so that tests on lavapipe reach them; and what tests count.
#pragma once

#include <atomic>
#include <cstdint>

namespace qv::gpu::test_seam {

struct Faults {
  std::atomic<bool> lose_device_on_submit{false};
  std::atomic<int> failing_maps{0};
  std::atomic<bool> software_adapter_takes_slow_lanes{false};
};

Faults& faults();

// Only tests clear the device-lost flag, so one process can check loss and then go on.
void clear_device_lost();

// Compute pipelines the driver was asked to create so far in this process.
uint64_t compute_pipelines_created();

}  // namespace qv::gpu::test_seam
