#include "app/gpu_probe.hpp"

#include <array>
#include <chrono>
#include <string>
#include <thread>

#include "app/crash_reporting.hpp"
#include "gpu/context.hpp"
#include "gpu/pipeline_cache.hpp"
#include "logging/logging.hpp"

namespace qv {

namespace {

constexpr std::array<std::string_view, 9> kConstrainedFragments = {"microsoft basic render",
                                                                   "software adapter",
                                                                   "swiftshader",
                                                                   "llvmpipe",
                                                                   "lavapipe",
                                                                   "warp",
                                                                   "virtualbox",
                                                                   "vmware",
                                                                   "parallels"};

bool names_constrained(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  for (auto fragment : kConstrainedFragments)
    if (lower.find(fragment) != std::string::npos) return true;
  return false;
}

constexpr std::string_view kTarget = "quorvane::startup";

}  // namespace

bool adapter_is_constrained(const gpu::AdapterInfo& a) {
  if (a.device_type != gpu::DeviceType::IntegratedGpu && a.device_type != gpu::DeviceType::DiscreteGpu) return true;
  return names_constrained(a.name) || names_constrained(a.driver) || names_constrained(a.driver_info);
}

void warm_up_gpu_pipelines() {
  auto start = std::chrono::steady_clock::now();
  const auto& pipelines = gpu::shared_gpu_pipelines();
  if (!pipelines.ok()) {
    log::warn(kTarget, "GPU pipeline warmup failed; pipelines compile on first use", {{"error", pipelines.error()}});
    return;
  }
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  log::info(kTarget, "GPU effect pipelines precompiled",
            {{"elapsed_ms", static_cast<long long>(std::max<long long>(0, elapsed.count()))}});
  // The next start finds them in the file.
  if (auto saved = gpu::save_pipeline_cache(**gpu::shared_gpu_device()); !saved.ok())
    log::warn(kTarget, "GPU pipeline cache not written", {{"error", saved.error()}});
}

void probe_gpu_at_startup() {
  const auto& context = gpu::shared_gpu_context();
  if (!context.ok()) {
    record_gpu_unavailable_facts(context.error());
    log::warn(kTarget, "GPU compute unavailable; CPU path is the default", {{"error", context.error()}});
    return;
  }
  const gpu::AdapterInfo& a = *context;
  std::string device_type = gpu::device_type_text(a.device_type);
  bool constrained = adapter_is_constrained(a);
  record_gpu_adapter_facts(a.name, a.backend, device_type, constrained);
  log::info(kTarget, "GPU compute available",
            {{"adapter", a.name},
             {"backend", a.backend},
             {"device_type", device_type},
             {"constrained_adapter", constrained}});
  if (constrained) {
    log::warn(kTarget, "skipping GPU pipeline warmup on constrained adapter",
              {{"adapter", a.name}, {"backend", a.backend}, {"device_type", device_type}});
    return;
  }
  try {
    std::thread(warm_up_gpu_pipelines).detach();
  } catch (const std::system_error& e) {
    log::warn(kTarget, "could not start the GPU pipeline warmup thread; pipelines compile on first use",
              {{"error", e.what()}});
  }
}

}  // namespace qv
