// A drawable's material maps on the device: base colour, normal, ORM (occlusion, roughness and
// metallic multipliers) and emissive textures with their CPU-built mip chains, bound as the mesh
// pipelines' second set beside the sampler (anisotropic where the device filters so). Absent
// maps take neutral stand-ins, so a drawable without maps shades as it would without textures.
#pragma once

#include <vulkan/vulkan.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "gpu/context.hpp"
#include "utils/result.hpp"

namespace qv::gpu {

struct MeshMapTexture;

// The second descriptor set of the mesh pipelines.
struct MeshMapSet {
  const GpuContext* ctx = nullptr;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;
  std::vector<std::shared_ptr<const MeshMapTexture>> textures;
  ~MeshMapSet();
};

struct MeshMapLevel {
  uint32_t width = 0, height = 0;
  std::span<const uint8_t> pixels;  // RGBA8
};
struct MeshMapSource {
  std::vector<MeshMapLevel> levels;  // level 0 first, down to 1 x 1
  bool srgb = false;                 // colour maps are decoded to linear light when sampled
};

// Indices of the four maps in a set.
enum MeshMapSlot : uint32_t { kBaseColourMap, kNormalMap, kOrmMap, kEmissiveMap };

struct MeshMapResources {
  const GpuContext* ctx = nullptr;
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  VkSampler sampler = VK_NULL_HANDLE;
  std::array<std::shared_ptr<const MeshMapTexture>, 4> fallbacks;
  std::shared_ptr<const MeshMapSet> neutral;  // every map a stand-in
  // Sets by their maps' asset ids, least recently used out past 128.
  struct Cached {
    std::shared_ptr<const MeshMapSet> set;
    uint64_t tick = 0;
  };
  std::mutex lock;
  std::map<std::string, Cached> cache;
  uint64_t clock = 0;
  ~MeshMapResources();
};

Result<std::shared_ptr<MeshMapResources>> create_mesh_map_resources(const GpuContext& ctx);

// Uploads the given maps (null: the slot's stand-in) and waits for nothing: the upload is
// submitted before any frame that binds the set.
Result<std::shared_ptr<const MeshMapSet>> upload_mesh_map_set(const GpuContext& ctx, const MeshMapResources& res,
                                                              const std::array<const MeshMapSource*, 4>& maps);

std::shared_ptr<const MeshMapSet> find_mesh_map_set(MeshMapResources& res, const std::string& key);
void remember_mesh_map_set(MeshMapResources& res, const std::string& key, std::shared_ptr<const MeshMapSet> set);

}  // namespace qv::gpu
