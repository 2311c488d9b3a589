// Stands in for the Vulkan device layer until it is built: every GPU user gets the reason and
// the CPU paths run.
#include <strings.h>

#include <cstdlib>
#include <string_view>

#include "gpu/shared_context.hpp"

namespace qv::gpu {

const char* device_type_text(DeviceType type) {
  switch (type) {
    case DeviceType::IntegratedGpu: return "IntegratedGpu";
    case DeviceType::DiscreteGpu: return "DiscreteGpu";
    case DeviceType::VirtualGpu: return "VirtualGpu";
    case DeviceType::Cpu: return "Cpu";
    case DeviceType::Other: break;
  }
  return "Other";
}

const Result<AdapterInfo>& shared_gpu_context() {
  static const Result<AdapterInfo> context = [] () -> Result<AdapterInfo> {
    const char* off = std::getenv("QUORVANE_DISABLE_GPU");
    if (off && (std::string_view(off) == "1" || strcasecmp(off, "true") == 0))
      return Err{"GPU disabled by QUORVANE_DISABLE_GPU"};
    return Err{"GPU compute is not built into this version"};
  }();
  return context;
}

const Status<>& shared_gpu_pipelines() {
  static const Status<> pipelines = [] () -> Status<> {
    const auto& context = shared_gpu_context();
    if (!context.ok()) return Err{context.error()};
    return ok_unit;
  }();
  return pipelines;
}

}  // namespace qv::gpu
