// The driver's compiled pipelines kept between runs: one VkPipelineCache for every pipeline the
// process creates, loaded from and written to one file. lavapipe keeps nothing in it (its cache
// data is a header); a hardware driver keeps its machine code there, and a pipeline it finds
// costs a lookup instead of a compilation.
#pragma once

#include <vulkan/vulkan.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "utils/result.hpp"

namespace qv::gpu {

struct GpuContext;

// What the data was compiled for: the device, its driver and this build (version and shaders).
struct PipelineCacheKey {
  uint32_t vendor_id = 0;
  uint32_t device_id = 0;
  uint32_t driver_version = 0;
  std::array<uint8_t, VK_UUID_SIZE> cache_uuid{};
  uint64_t build = 0;
  bool operator==(const PipelineCacheKey&) const = default;
};

// QUORVANE_PIPELINE_CACHE when set (empty: no file), else
// $XDG_CACHE_HOME/software.trovanel.quorvane/pipeline-cache.bin.
std::optional<std::string> pipeline_cache_path();

// Mesa's own shader cache (on lavapipe, where the VkPipelineCache keeps nothing, the one that
// spares a second start its compiles) in the app's cache folder beside the file, unless the user chose one
// with MESA_SHADER_CACHE_DIR: one folder holds what a start compiled, and other programs' shaders
// do not evict ours from a shared cache. Sets the variable, so it is called before any thread
// and before the Vulkan instance; the folder it chose, if any.
std::optional<std::string> point_driver_shader_cache();

// The data written for `key`; empty when there is no file, and empty after one log line when
// the file is damaged, truncated or was written for another device, driver or build.
std::vector<uint8_t> read_pipeline_cache_file(const std::string& path, const PipelineCacheKey& key);

// Atomically: a temporary file in the same folder, flushed, renamed over the file.
Status<> write_pipeline_cache_file(const std::string& path, const PipelineCacheKey& key,
                                   std::span<const uint8_t> data);

// The cache of a new device, filled from the file; VK_NULL_HANDLE without one.
VkPipelineCache open_pipeline_cache(const GpuContext& ctx);

// After new pipelines: a write off the caller's thread, at most one each few seconds, and one at
// the process's exit when pipelines came after the last.
void note_new_pipelines(const GpuContext& ctx);

// Writes the file now when the cache holds what the file lacks.
Status<> save_pipeline_cache(const GpuContext& ctx);

}  // namespace qv::gpu
