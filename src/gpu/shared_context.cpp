/*
 * Keeps the adapter info and the pipeline build's outcome in function-local statics, so the first
 * call does the work and a failure is kept like a success, with no retry. The progress query stays
 * apart from those statics and can report while a build runs.
 */
#include "gpu/shared_context.hpp"

#include <atomic>

#include "gpu/context.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

const char* device_type_text(DeviceType type) {
  switch (type) {
    case DeviceType::IntegratedGpu:
      return "IntegratedGpu";
    case DeviceType::DiscreteGpu:
      return "DiscreteGpu";
    case DeviceType::VirtualGpu:
      return "VirtualGpu";
    case DeviceType::Cpu:
      return "Cpu";
    case DeviceType::Other:
      break;
  }
  return "Other";
}

const Result<AdapterInfo>& shared_gpu_context() {
  static const Result<AdapterInfo> context = []() -> Result<AdapterInfo> {
    const auto& device = shared_gpu_device();
    if (!device.ok()) return Err{device.error()};
    return (*device)->adapter_info;
  }();
  return context;
}

const Status<>& shared_gpu_pipelines() {
  // Callers that arrive while build_all runs block on this static's initialisation until it ends.
  static const Status<> pipelines = []() -> Status<> {
    const auto& registry = shared_gpu_registry();
    if (!registry.ok()) return Err{registry.error()};
    return (*registry)->build_all();
  }();
  return pipelines;
}

namespace {

std::atomic<bool> g_building{false};

}  // namespace

// The acquire pairs with the release store below: a thread that sees the new flag also sees what
// the marking thread wrote before it.
bool shared_pipelines_building() { return g_building.load(std::memory_order_acquire); }

void mark_shared_pipelines_building(bool building) { g_building.store(building, std::memory_order_release); }

PipelineProgress shared_pipeline_progress() {
  PipelineProgress p;
  // The fields are read one after another, so they may belong to slightly different moments.
  p.building = shared_pipelines_building();
  p.waiting = pipeline_build_waiters();
  // The registry exists once a device does; before, there is nothing built and nothing to count.
  if (const auto* registry = shared_gpu_registry_if_created()) {
    p.rows_built = registry->rows_done();
    p.rows = registry->rows_total();
  }
  return p;
}

}  // namespace qv::gpu
