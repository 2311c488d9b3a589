/*
 * Looks up the GPU adapter at start-up, records its facts and builds the pipelines on a detached
 * thread while renders use the CPU. probe_gpu_at_startup sets the shared building flag and starts
 * build_in_background, which clears it when the warm-up returns, successful or not, so that
 * renders are not kept on the CPU path. report_gpu_preparation connects the pipeline wait listener
 * to a page event whose payload comes from the shared progress.
 */
#include "app/gpu_probe.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "app/crash_reporting.hpp"
#include "gpu/context.hpp"
#include "gpu/env_switch.hpp"
#include "gpu/pipeline_cache.hpp"
#include "gpu/pipeline_registry.hpp"
#include "host/app_handle.hpp"
#include "json/writer.hpp"
#include "logging/logging.hpp"

namespace qv {

namespace {

// Compared with lower-cased text, so a fragment containing a capital would never match.
constexpr std::array<std::string_view, 9> kConstrainedFragments = {"microsoft basic render",
                                                                   "software adapter",
                                                                   "swiftshader",
                                                                   "llvmpipe",
                                                                   "lavapipe",
                                                                   "warp",
                                                                   "virtualbox",
                                                                   "vmware",
                                                                   "parallels"};

// Lowers ASCII letters only and accepts a fragment anywhere in the text: "VMware SVGA" becomes
// "vmware svga" and matches "vmware".
bool names_constrained(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  for (auto fragment : kConstrainedFragments)
    if (lower.find(fragment) != std::string::npos) return true;
  return false;
}

constexpr std::string_view kTarget = "quorvane::startup";

// A software adapter compiles on the CPU the renders need: its build gives way to everything.
constexpr int kConstrainedBuildNice = 19;

// Null until report_gpu_preparation runs, and until then emit_gpu_preparing does nothing. The app
// is not owned here, so it must outlive the listener and the build thread.
std::atomic<AppHandle*> g_status_app{nullptr};

void emit_gpu_preparing() {
  AppHandle* app = g_status_app.load(std::memory_order_acquire);
  if (!app) return;
  (void)app->emit(kGpuPreparingEvent, gpu_preparing_payload(gpu::shared_pipeline_progress()));
}

void build_in_background(bool constrained) {
  // On Linux the nice value belongs to a thread, so it is set from inside the new one and leaves
  // the others alone. If the system refuses, the build still goes on.
  if (constrained && ::setpriority(PRIO_PROCESS, ::gettid(), kConstrainedBuildNice) != 0)
    log::debug(kTarget, "GPU pipeline build runs at the probes' priority", {{"error", std::strerror(errno)}});
  // Named so that it lives until the function returns; a temporary would be destroyed at once.
  const gpu::BackgroundPipelineBuild background;
  warm_up_gpu_pipelines();
  // Cleared before the event goes out, so that the payload already shows building as false.
  gpu::mark_shared_pipelines_building(false);
  emit_gpu_preparing();
}

}  // namespace

// The count of waiting renders shrinks to a yes or no: 2 waiting with 3 of 40 rows built during
// the build gives {"waiting":true,"building":true,"rowsBuilt":3,"rows":40}.
std::string gpu_preparing_payload(const gpu::PipelineProgress& p) {
  std::string text;
  json::Writer w(text);
  w.begin_object();
  w.key("waiting");
  w.boolean(p.waiting > 0);
  w.key("building");
  w.boolean(p.building);
  w.key("rowsBuilt");
  w.u64(p.rows_built);
  w.key("rows");
  w.u64(p.rows);
  w.end_object();
  return text;
}

void report_gpu_preparation(AppHandle& app) {
  g_status_app.store(&app, std::memory_order_release);
  gpu::set_pipeline_wait_listener(emit_gpu_preparing);
}

bool adapter_is_constrained(const gpu::AdapterInfo& a) {
  // Only integrated and discrete GPUs go on to the name check; every other type is constrained
  // whatever its name.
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
  // The adapter facts are already recorded by now. Returning here leaves the building flag unset
  // and starts no thread.
  if (gpu::env_switch_on("QUORVANE_GPU_PIPELINES_ON_DEMAND")) {
    log::info(kTarget, "GPU pipelines compile on first use (QUORVANE_GPU_PIPELINES_ON_DEMAND)");
    return;
  }
  // Renders take the CPU walk until the build ends: mark it before the thread can start.
  gpu::mark_shared_pipelines_building(true);
  log::info(kTarget, "building GPU effect pipelines in the background; renders take the CPU walk meanwhile",
            {{"lowest_priority", constrained}});
  try {
    std::thread(build_in_background, constrained).detach();
  } catch (const std::system_error& e) {
    // No thread exists to clear the flag, so it is taken back here; otherwise renders would stay
    // on the CPU path.
    gpu::mark_shared_pipelines_building(false);
    log::warn(kTarget, "could not start the GPU pipeline warmup thread; pipelines compile on first use",
              {{"error", e.what()}});
  }
}

}  // namespace qv
