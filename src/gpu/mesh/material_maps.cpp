/*
 * Uploads the four material maps of a mesh as mipmapped textures and binds them as one descriptor
 * set, with neutral 1 x 1 textures in place of absent maps. The shared resources come first, since
 * their layout, sampler and fallbacks go into each set made later. A caller looks a set up by key,
 * uploads it on a miss and then stores it; the upload itself does not touch the cache. The cache
 * holds at most 128 sets, drops the least recently used, and is guarded by the resources' lock.
 */
#include "gpu/mesh/material_maps.hpp"

#include <algorithm>
#include <cstring>

#include "gpu/buffer.hpp"
#include "gpu/encoder.hpp"
#include "gpu/render_pipeline.hpp"
#include "utils/bytes.hpp"

namespace qv::gpu {

// Adds nothing to OwnedImage, whose context, image, memory and view are filled in by
// upload_map_texture.
struct MeshMapTexture : OwnedImage {};

// Destroying the pool frees the descriptor set with it, so the set needs no call of its own. The
// textures are members and are released after this body, once no descriptor names their views.
MeshMapSet::~MeshMapSet() {
  if (ctx) vkDestroyDescriptorPool(ctx->device, pool, nullptr);
}

// Sets made from these resources name this sampler, so none may be drawn with afterwards, and
// Vulkan requires submitted work that uses it to have finished.
MeshMapResources::~MeshMapResources() {
  if (!ctx) return;
  vkDestroySampler(ctx->device, sampler, nullptr);
  vkDestroyDescriptorSetLayout(ctx->device, layout, nullptr);
}

namespace {

// In binding order: index i means the same map here, in the fallbacks, in the caller's array and
// in the descriptor bindings.
constexpr const char* kMapLabels[4] = {"base-color", "normal", "orm", "emissive"};

// A texture with every level of `source`, filled through a staging buffer on its own submission.
Result<std::shared_ptr<const MeshMapTexture>> upload_map_texture(const GpuContext& ctx, const MeshMapSource& source,
                                                                 const std::string& label) {
  if (source.levels.empty()) return Err{"material map " + label + " has no levels"};
  // Level 0 gives the image its extent. The later levels must follow Vulkan's mip chain, each side
  // halved, rounded down and at least 1: 256 x 64, then 128 x 32, and so on to 1 x 1.
  const uint32_t w = source.levels[0].width, h = source.levels[0].height;
  auto t = std::make_shared<MeshMapTexture>();
  t->ctx = &ctx;
  // An sRGB format has the hardware decode colour to linear before filtering; normal and ORM
  // values are plain data and must be read undecoded.
  const VkFormat format = source.srgb ? VK_FORMAT_R8G8B8A8_SRGB : VK_FORMAT_R8G8B8A8_UNORM;
  VkImageCreateInfo ici{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ici.imageType = VK_IMAGE_TYPE_2D;
  ici.format = format;
  ici.extent = {w, h, 1};
  ici.mipLevels = uint32_t(source.levels.size());
  ici.arrayLayers = 1;
  ici.samples = VK_SAMPLE_COUNT_1_BIT;
  ici.tiling = VK_IMAGE_TILING_OPTIMAL;
  ici.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (auto made = create_image_with_view(ctx, ici, VK_IMAGE_ASPECT_COLOR_BIT, label, t->image, t->memory, t->view);
      !made.ok())
    return Err{made.error()};

  Bytes staged;
  std::vector<VkBufferImageCopy> regions;
  for (uint32_t i = 0; i < source.levels.size(); ++i) {
    const MeshMapLevel& level = source.levels[i];
    // The copy region is built from the level's size, so a shorter pixel array would shift every
    // later level and let the copy read beyond the staged bytes.
    if (level.pixels.size() != uint64_t(level.width) * level.height * 4)
      return Err{"material map " + label + " level " + std::to_string(i) + " does not match its size"};
    VkBufferImageCopy region{};
    // Taken before the level's bytes are appended, so it is where this level starts.
    region.bufferOffset = staged.size();
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, i, 0, 1};
    region.imageExtent = {level.width, level.height, 1};
    regions.push_back(region);
    staged.insert(staged.end(), level.pixels.begin(), level.pixels.end());
    // A 1 x 1 level's 4 bytes grow to 16, while a 2 x 2 level already fills 16 and gets no
    // padding.
    staged.resize((staged.size() + 15) / 16 * 16);  // each level's offset a multiple of its texel
  }
  auto staging = create_buffer_init(ctx, staged, COPY_SRC, label + ".staging");
  if (!staging.ok()) return Err{staging.error()};
  auto encoder = CommandEncoder::create(ctx, label + ".upload");
  if (!encoder.ok()) return Err{encoder.error()};
  const uint32_t levels = ici.mipLevels;
  encoder->record(VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, [&](VkCommandBuffer cb) {
    VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = t->image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, levels, 0, 1};
    // An undefined old layout lets the driver discard the contents, which loses nothing as the
    // image is new and the copy fills its levels.
    b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                         nullptr, 1, &b);
    vkCmdCopyBufferToImage(cb, (*staging)->handle(), t->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                           uint32_t(regions.size()), regions.data());
    // Later submissions on the queue sample it only after the copy.
    b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    b.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    // Only the fragment stage is made to wait, matching the stage flags of the descriptor layout;
    // sampling the maps in another stage means widening both.
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr, 0,
                         nullptr, 1, &b);
  });
  // The encoder takes its own references, so the copy does not depend on the local handles, which
  // end with this function.
  encoder->hold(*staging);
  encoder->hold(t);
  if (auto s = submit(ctx, std::move(*encoder)); !s.ok()) return Err{s.error()};
  return std::shared_ptr<const MeshMapTexture>(std::move(t));
}

// Gives each set a pool of its own with room for exactly one set of four samplers, so sets can be
// dropped in any order without affecting one another. All four textures must be non-null, because
// their views are read without a test; absent maps have to be replaced by fallbacks beforehand.
Result<std::shared_ptr<const MeshMapSet>> make_map_set(const GpuContext& ctx, const MeshMapResources& res,
                                                       std::array<std::shared_ptr<const MeshMapTexture>, 4> textures) {
  auto set = std::make_shared<MeshMapSet>();
  // Set before the pool is made, so that the destructor releases the pool if the allocation below
  // fails.
  set->ctx = &ctx;
  const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 4};
  VkDescriptorPoolCreateInfo pci{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  pci.maxSets = 1;
  pci.poolSizeCount = 1;
  pci.pPoolSizes = &size;
  if (VkResult r = vkCreateDescriptorPool(ctx.device, &pci, nullptr, &set->pool); r != VK_SUCCESS)
    return Err{vk_failure("vkCreateDescriptorPool", r)};
  VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  ai.descriptorPool = set->pool;
  ai.descriptorSetCount = 1;
  ai.pSetLayouts = &res.layout;
  if (VkResult r = vkAllocateDescriptorSets(ctx.device, &ai, &set->set); r != VK_SUCCESS)
    return Err{vk_failure("vkAllocateDescriptorSets", r)};
  ctx.name_object(VK_OBJECT_TYPE_DESCRIPTOR_SET, reinterpret_cast<uint64_t>(set->set),
                  "quorvane.gpu.mesh.material-maps.bg");
  // The writes point into infos, so both arrays must stay in place until vkUpdateDescriptorSets
  // has read them.
  VkDescriptorImageInfo infos[4];
  VkWriteDescriptorSet writes[4];
  for (uint32_t i = 0; i < 4; ++i) {
    infos[i] = {res.sampler, textures[i]->view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    writes[i] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    writes[i].dstSet = set->set;
    writes[i].dstBinding = i;
    writes[i].descriptorCount = 1;
    writes[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    writes[i].pImageInfo = &infos[i];
    // A descriptor does not keep its image view alive, so the set owns the textures too. The move
    // comes after the view has been read.
    set->textures.push_back(std::move(textures[i]));
  }
  vkUpdateDescriptorSets(ctx.device, 4, writes, 0, nullptr);
  return std::shared_ptr<const MeshMapSet>(std::move(set));
}

}  // namespace

// Builds in order of need: layout and sampler, then the fallback textures, then the neutral set
// that uses all of them. The context is stored first, so a failure partway leaves the destructor
// to release what was already made.
Result<std::shared_ptr<MeshMapResources>> create_mesh_map_resources(const GpuContext& ctx) {
  auto res = std::make_shared<MeshMapResources>();
  res->ctx = &ctx;
  VkDescriptorSetLayoutBinding bindings[4]{};
  for (uint32_t i = 0; i < 4; ++i) {
    bindings[i].binding = i;
    bindings[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    bindings[i].descriptorCount = 1;
    bindings[i].stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
  }
  VkDescriptorSetLayoutCreateInfo lci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  lci.bindingCount = 4;
  lci.pBindings = bindings;
  if (VkResult r = vkCreateDescriptorSetLayout(ctx.device, &lci, nullptr, &res->layout); r != VK_SUCCESS)
    return Err{vk_failure("vkCreateDescriptorSetLayout", r) + " for quorvane.gpu.mesh.material-maps.bgl"};
  VkSamplerCreateInfo sci{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  sci.magFilter = sci.minFilter = VK_FILTER_LINEAR;
  sci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
  sci.addressModeU = sci.addressModeV = sci.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
  sci.minLod = 0;
  // High enough to leave every mip level reachable: even a 16384-pixel side has only 15.
  sci.maxLod = 32;
  sci.anisotropyEnable = ctx.anisotropic_filtering ? VK_TRUE : VK_FALSE;
  // Capped by the device: a limit of 16 gives 8, a limit of 4 gives 4. With the feature off the
  // value stays at 1.
  sci.maxAnisotropy = ctx.anisotropic_filtering ? std::min(8.0f, ctx.limits.maxSamplerAnisotropy) : 1.0f;
  if (VkResult r = vkCreateSampler(ctx.device, &sci, nullptr, &res->sampler); r != VK_SUCCESS)
    return Err{vk_failure("vkCreateSampler", r) + " for quorvane.gpu.mesh.material.sampler"};
  ctx.name_object(VK_OBJECT_TYPE_SAMPLER, reinterpret_cast<uint64_t>(res->sampler),
                  "quorvane.gpu.mesh.material.sampler");
  // White base colour, emission and ORM change nothing; the flat normal points straight out.
  const uint8_t white[4] = {255, 255, 255, 255}, flat[4] = {128, 128, 255, 255};
  const uint8_t* values[4] = {white, flat, white, white};
  for (uint32_t i = 0; i < 4; ++i) {
    // One 1 x 1 level of 4 bytes, with the same sRGB choice by slot that real maps need: colour in
    // the base colour and emissive slots, plain data in the other two.
    const MeshMapSource one{{{1, 1, {values[i], 4}}}, i == kBaseColourMap || i == kEmissiveMap};
    auto t = upload_map_texture(ctx, one, std::string("quorvane.gpu.mesh.material.fallback.") + kMapLabels[i]);
    if (!t.ok()) return Err{t.error()};
    res->fallbacks[i] = std::move(*t);
  }
  // The array is passed by value, so the neutral set shares the fallbacks while the resources keep
  // their own references for later sets.
  auto neutral = make_map_set(ctx, *res, res->fallbacks);
  if (!neutral.ok()) return Err{neutral.error()};
  res->neutral = std::move(*neutral);
  return res;
}

// Starts from the fallbacks and replaces only the slots whose map is non-null, so four nulls give
// a set equivalent to the neutral one. The first failed upload ends the call with its error, and
// no set is made.
Result<std::shared_ptr<const MeshMapSet>> upload_mesh_map_set(const GpuContext& ctx, const MeshMapResources& res,
                                                              const std::array<const MeshMapSource*, 4>& maps) {
  std::array<std::shared_ptr<const MeshMapTexture>, 4> textures = res.fallbacks;
  for (uint32_t i = 0; i < 4; ++i) {
    if (!maps[i]) continue;
    auto t = upload_map_texture(ctx, *maps[i], std::string("quorvane.gpu.mesh.material.") + kMapLabels[i]);
    if (!t.ok()) return Err{t.error()};
    textures[i] = std::move(*t);
  }
  return make_map_set(ctx, res, std::move(textures));
}

// Gives null on a miss. A hit takes a new tick, making the entry the last in line for eviction, so
// even a lookup writes to the cache and needs the lock. The returned reference keeps the set alive
// if it is evicted later.
std::shared_ptr<const MeshMapSet> find_mesh_map_set(MeshMapResources& res, const std::string& key) {
  std::lock_guard guard(res.lock);
  auto it = res.cache.find(key);
  if (it == res.cache.end()) return nullptr;
  it->second.tick = ++res.clock;
  return it->second.set;
}

void remember_mesh_map_set(MeshMapResources& res, const std::string& key, std::shared_ptr<const MeshMapSet> set) {
  std::lock_guard guard(res.lock);
  // Removed before the size test, so replacing a key in a full cache brings it to 127 entries and
  // evicts no other set.
  res.cache.erase(key);
  while (res.cache.size() >= 128) {
    // Ticks come from one rising counter, so the smallest belongs to the entry found or stored
    // longest ago. The scan is linear, over about 128 entries at most.
    auto oldest = std::min_element(res.cache.begin(), res.cache.end(),
                                   [](const auto& a, const auto& b) { return a.second.tick < b.second.tick; });
    // Drops only the cache's reference; a set still held elsewhere lives until its last holder
    // lets go.
    res.cache.erase(oldest);
  }
  res.cache[key] = {std::move(set), ++res.clock};
}

}  // namespace qv::gpu
