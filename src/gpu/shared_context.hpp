// The process-wide GPU context and pipeline set, created once on first use; every later caller
// gets the same result.
#pragma once

#include <cstdint>
#include <string>

#include "utils/result.hpp"

namespace qv::gpu {

enum class DeviceType { Other, IntegratedGpu, DiscreteGpu, VirtualGpu, Cpu };

const char* device_type_text(DeviceType type);

struct AdapterInfo {
  std::string name;
  std::string driver;
  std::string driver_info;
  DeviceType device_type = DeviceType::Other;
  std::string backend;  // "Vulkan"
};

// The chosen adapter, or the reason why no GPU is available.
const Result<AdapterInfo>& shared_gpu_context();

// Compiles every row of the kernel table once (the rows are otherwise built when first used);
// the outcome is kept for the process.
const Status<>& shared_gpu_pipelines();

// How far the shared registry's build has come, every field read without a lock: while the
// set-up step's background build runs (`building`) a render that can do without the GPU takes
// the CPU walk, and a render that waits for a pipeline says so with the rows built of all.
struct PipelineProgress {
  bool building = false;
  std::uint32_t rows_built = 0, rows = 0;
  std::uint32_t waiting = 0;  // callers blocked on a build
};
PipelineProgress shared_pipeline_progress();

// Whether the background build runs: set before its thread starts, so that a render right
// after the set-up already sees it, and cleared when `shared_gpu_pipelines` returns there.
bool shared_pipelines_building();
void mark_shared_pipelines_building(bool building);

}  // namespace qv::gpu
