/*
 * Answers a kernel set from a process-wide cache, building a missing variant while the mutex is
 * held, so two threads never build the same one at once.
 */
#include "gpu/pipeline_variant.hpp"

#include <map>
#include <mutex>
#include <tuple>

#include "gpu/embedded_shaders.hpp"

namespace qv::gpu {

KernelPipelines specialised_main(const GpuContext& ctx, const KernelPipelines& shared, const std::string& module,
                                 uint32_t value) {
  constexpr size_t kMaxVariants = 64;
  static auto* lock = new std::mutex;
  static auto* variants = new std::map<std::tuple<const BindGroupLayout*, std::string, uint32_t>, KernelPipelines>;
  std::lock_guard guard(*lock);
  // The raw layout address can serve as a key because each cached set holds that layout's
  // shared_ptr, so the address can't be reused while its entry exists.
  const std::tuple key{shared.layout.get(), module, value};
  if (auto it = variants->find(key); it != variants->end()) return it->second;
  const auto spirv = embedded_shader(module);
  if (spirv.empty() || !shared.has_entry("main")) return shared;
  auto built = create_specialised_compute_pipeline(ctx, shared.layout, spirv, {0, {&value, 1}},
                                                   "quorvane.gpu." + module + ".pipeline." + std::to_string(value));
  // A failure is not cached, so the next call tries again.
  if (!built.ok()) return shared;
  if (variants->size() >= kMaxVariants) variants->clear();
  KernelPipelines k{shared.layout, {{"main", std::make_shared<const EntryPipeline>(*built)}}};
  return variants->emplace(key, std::move(k)).first->second;
}

}  // namespace qv::gpu
