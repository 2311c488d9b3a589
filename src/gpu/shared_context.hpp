// The process-wide GPU context and pipeline set, created once on first use; every later caller
// gets the same result.
#pragma once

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

}  // namespace qv::gpu
