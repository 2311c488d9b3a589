// Every compute pipeline of the kernel table, built once per process when first used and looked
// up by kernel.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "gpu/pipeline.hpp"

namespace qv::gpu {

struct TriangleResizeUnit;

// One entry point of a kernel, with the workgroup size its shader declares and, where it differs
// from its row's, the size of its parameter block. A `specialised` entry is dispatched as
// pipelines built from its module with constants set (pipeline_variant.hpp): its shared form,
// which reads them from a block and holds every case they pick, is built only when asked for.
struct KernelEntry {
  const char* name;
  uint32_t x, y, z;
  size_t params_size;
  bool specialised = false;
  KernelEntry(const char* entry, uint32_t wx = 16, uint32_t wy = 16, uint32_t wz = 1, size_t params = 0)
      : name(entry), x(wx), y(wy), z(wz), params_size(params) {}
};

// A kernel's row of the pipeline table: one bind group layout, its entry points (each its own
// SPIR-V module) and the size of the C++ struct of its parameter block. The pipeline of
// entry "main" is labelled "quorvane.gpu.<kernel>.pipeline", the others "quorvane.gpu.<kernel>.<entry>".
// A row built into units of its own (`units`) has no entry in the registry's shared kernels.
struct KernelTableRow {
  const char* kernel;
  std::vector<Binding> bindings;
  std::vector<KernelEntry> entries;
  size_t params_size = 0;
  bool units = false;
  size_t params_size_of(const KernelEntry& entry) const { return entry.params_size ? entry.params_size : params_size; }
};

// Only kernels whose shaders exist have rows.
std::span<const KernelTableRow> gpu_kernel_table();

const KernelTableRow* find_kernel_row(std::string_view kernel);

// The embedded module of an entry: "<kernel>" for "main", else "<kernel>.<entry>".
std::string kernel_module_name(const KernelTableRow& row, const KernelEntry& entry);

// An entry point's pipeline, built with its row or, for a specialised entry, on the first ask;
// the copies of a row share it.
class EntryPipeline {
 public:
  using Build = std::function<Result<std::shared_ptr<const ComputePipeline>>()>;
  explicit EntryPipeline(std::shared_ptr<const ComputePipeline> built);
  explicit EntryPipeline(Build build);
  // Null when its build failed (logged).
  std::shared_ptr<const ComputePipeline> get() const;

 private:
  mutable std::once_flag once_;
  mutable std::atomic<bool> done_{false};
  mutable std::shared_ptr<const ComputePipeline> pipeline_;
  Build build_;
};

struct KernelPipelines {
  std::shared_ptr<const BindGroupLayout> layout;
  std::map<std::string, std::shared_ptr<const EntryPipeline>, std::less<>> pipelines;  // by entry point
  std::shared_ptr<const ComputePipeline> entry(std::string_view name) const;
  bool has_entry(std::string_view name) const { return pipelines.find(name) != pipelines.end(); }
};

// A row's layout and one pipeline per entry point.
Result<KernelPipelines> build_kernel_pipelines(const GpuContext& ctx, const KernelTableRow& row);

// The rows of the table, each built the first time a caller asks for its kernel: a process
// compiles what it dispatches. Callers on other threads wait for that one build.
class GpuPipelineRegistry {
 public:
  explicit GpuPipelineRegistry(const GpuContext& ctx, std::span<const KernelTableRow> rows = gpu_kernel_table());
  ~GpuPipelineRegistry();

  // Null for a kernel without a row, for a row built into units only, and for a row that failed
  // to build (logged once): that kernel's users take their CPU path or report the missing GPU.
  const KernelPipelines* find(std::string_view kernel) const;
  // Builds every row and unit (the specialised entries stay unbuilt); the first failure.
  Status<> build_all() const;
  // Of the rows and units build_all builds, those whose build has ended (built or failed);
  // read without a lock.
  std::uint32_t rows_done() const { return done_.load(std::memory_order_relaxed); }
  std::uint32_t rows_total() const { return total_; }

  // Two independent triangle-resize units, one per user, so neither evicts the other's
  // coefficients nor waits on its cache lock. Null when they cannot be built.
  TriangleResizeUnit* fft_eq_triangle_resize() const;
  TriangleResizeUnit* reaction_diffusion_triangle_resize() const;

 private:
  struct Slot;
  struct UnitSlot;
  const GpuContext& ctx_;
  std::span<const KernelTableRow> table_;
  std::map<std::string_view, size_t> index_;
  std::unique_ptr<Slot[]> rows_;
  std::unique_ptr<UnitSlot[]> units_;
  std::uint32_t total_ = 0;
  mutable std::atomic<std::uint32_t> done_{0};
  const KernelPipelines* built(size_t row) const;
  TriangleResizeUnit* unit(size_t index) const;
};

// Callers blocked on a pipeline build at this moment (a row, a unit or a specialised entry),
// the background build excepted: what the page's "Preparing the GPU" status shows. Read without
// a lock.
std::uint32_t pipeline_build_waiters();

// Called from the thread concerned when a caller starts or stops waiting for a build, and when a
// row's build ends while someone waits. Set once, before any build starts; null: no calls.
void set_pipeline_wait_listener(void (*listener)());

// For its length the calling thread is the registry's background builder: its builds are nobody's
// wait.
class BackgroundPipelineBuild {
 public:
  BackgroundPipelineBuild();
  ~BackgroundPipelineBuild();
  BackgroundPipelineBuild(const BackgroundPipelineBuild&) = delete;
  BackgroundPipelineBuild& operator=(const BackgroundPipelineBuild&) = delete;
};

// The registry, or the context's reason for this process.
const Result<const GpuPipelineRegistry*>& shared_gpu_registry();
// A kernel of the shared registry by name: null when the registry has no such kernel or no device.
const KernelPipelines* find_shared_kernel(std::string_view name);
// The same registry without creating it (or the device): null until it exists.
const GpuPipelineRegistry* shared_gpu_registry_if_created();

}  // namespace qv::gpu
