// Material maps made ready for the device: the decoded picture, shrunk to the device's largest
// side when it is bigger, and its whole mip chain built here so minified maps do not shimmer.
// Colour maps average in linear light, normal maps average directions and renormalise.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gpu/mesh/mesh_renderer.hpp"
#include "scene3d/mesh.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv {
struct AssetStore;
}

namespace qv::scene3d {

enum class MaterialMapFilter { Colour, Linear, Normal };

struct MaterialMipLevel {
  std::uint32_t width = 0, height = 0;
  Bytes pixels;  // RGBA8, rows of 4 x width bytes
};

// Level 0 is the picture; each next level halves each side (a side of 3 or less becomes 1)
// until both sides are 1.
std::vector<MaterialMipLevel> build_material_mips(Bytes rgba, std::uint32_t width, std::uint32_t height,
                                                  MaterialMapFilter filter, std::uint32_t max_side);

// The drawable's maps on the device, kept by their asset ids; nothing when it names none. A map
// whose asset is missing or does not decode is logged and left to its neutral stand-in, and the
// set is then not kept, so the asset is tried again on later frames.
Result<std::shared_ptr<const gpu::MeshMapSet>> device_material_maps(gpu::MeshRenderer& renderer,
                                                                    const gpu::GpuContext& ctx, AssetStore* store,
                                                                    const MeshMaterialMaps& maps);

}  // namespace qv::scene3d
