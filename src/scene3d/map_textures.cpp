/*
 * Turns a mesh's material images into complete mip chains and uploads them to the device as one
 * set. build_material_mips shrinks a picture to the size limit, then makes each smaller level from
 * the level above it, averaging in the space its filter calls for. device_material_maps first asks
 * the renderer's map cache, keyed by the four asset ids, and decodes and filters only on a miss. A
 * set enters that cache only when every map it names was built.
 */
#include "scene3d/map_textures.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "image/lanczos_resize.hpp"
#include "logging/logging.hpp"
#include "state/asset_store.hpp"

namespace qv::scene3d {

namespace {

float mip_srgb_to_linear(float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }
float mip_linear_to_srgb(float v) { return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f; }
std::uint8_t mip_byte(float v) { return std::uint8_t(std::min(std::max(v, 0.0f) * 255.0f + 0.5f, 255.0f)); }

// The texels of the old side that texel i of the new side covers: at least one.
std::pair<std::uint32_t, std::uint32_t> mip_span(std::uint32_t i, std::uint32_t old_side, std::uint32_t new_side) {
  // The product is taken in 64 bits because i times a side can pass 32. Going from 5 texels to 2,
  // texel 0 covers 0 and 1 and texel 1 covers 2, 3 and 4, so an odd side loses no row or column.
  const std::uint32_t lo = std::uint32_t(std::uint64_t(i) * old_side / new_side);
  const std::uint32_t hi = std::max(std::uint32_t(std::uint64_t(i + 1) * old_side / new_side), lo + 1);
  return {lo, std::min(hi, old_side)};
}

MaterialMipLevel next_mip(const MaterialMipLevel& prev, MaterialMapFilter filter) {
  MaterialMipLevel out;
  // The test keeps a side of 1 at 1 instead of halving it to 0: 5 x 1 becomes 2 x 1, then 1 x 1.
  out.width = prev.width <= 3 ? 1 : prev.width / 2;
  out.height = prev.height <= 3 ? 1 : prev.height / 2;
  out.pixels.resize(std::size_t(out.width) * out.height * 4);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    const auto [y0, y1] = mip_span(y, prev.height, out.height);
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const auto [x0, x1] = mip_span(x, prev.width, out.width);
      std::array<double, 4> sum{};
      for (std::uint32_t sy = y0; sy < y1; ++sy)
        for (std::uint32_t sx = x0; sx < x1; ++sx) {
          const std::uint8_t* p = &prev.pixels[(std::size_t(sy) * prev.width + sx) * 4];
          for (int c = 0; c < 3; ++c) {
            const float v = p[c] / 255.0f;
            // Colour bytes are decoded before they are summed. Half black and half white then
            // averages to 0.5 in linear light, stored as 188, where averaging the bytes would give
            // a darker 128.
            sum[c] += filter == MaterialMapFilter::Colour   ? mip_srgb_to_linear(v)
                      : filter == MaterialMapFilter::Normal ? p[c] / 127.5f - 1.0f
                                                            : v;
          }
          // Alpha has no curve, so it is averaged as stored under every filter.
          sum[3] += p[3] / 255.0f;
        }
      const double n = double(y1 - y0) * (x1 - x0);
      float v[4];
      for (int c = 0; c < 4; ++c) v[c] = float(sum[c] / n);
      if (filter == MaterialMapFilter::Colour) {
        for (int c = 0; c < 3; ++c) v[c] = mip_linear_to_srgb(v[c]);
      } else if (filter == MaterialMapFilter::Normal) {
        const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // Opposed normals can cancel to almost nothing. Dividing by that length would blow up, so
        // such a texel stores 0.5 in all three channels, the encoding of a zero vector.
        for (int c = 0; c < 3; ++c) v[c] = l <= 1e-6f ? 0.5f : v[c] / l * 0.5f + 0.5f;
      }
      std::uint8_t* q = &out.pixels[(std::size_t(y) * out.width + x) * 4];
      for (int c = 0; c < 4; ++c) q[c] = mip_byte(v[c]);
    }
  }
  return out;
}

}  // namespace

std::vector<MaterialMipLevel> build_material_mips(Bytes rgba, std::uint32_t width, std::uint32_t height,
                                                  MaterialMapFilter filter, std::uint32_t max_side) {
  std::vector<MaterialMipLevel> levels;
  // An empty result is the only failure signal, and device_material_maps reads it as an
  // unavailable map.
  if (width == 0 || height == 0 || rgba.size() != std::size_t(width) * height * 4) return levels;
  max_side = std::max(max_side, 1u);
  if (width > max_side || height > max_side) {
    // One factor serves both sides to keep the proportions: 8192 x 2048 under a limit of 4096
    // gives 4096 x 1024. A very thin picture could round to 0 on its short side, hence the floor
    // of 1.
    const double f = std::min(double(max_side) / std::max(width, height), 1.0);
    const auto w = std::max<std::uint32_t>(std::uint32_t(std::lround(width * f)), 1);
    const auto h = std::max<std::uint32_t>(std::uint32_t(std::lround(height * f)), 1);
    rgba = lanczos3_resize_rgba(rgba, width, height, std::min(w, max_side), std::min(h, max_side));
    width = std::min(w, max_side), height = std::min(h, max_side);
  }
  levels.push_back({width, height, std::move(rgba)});
  while (levels.back().width >= 2 || levels.back().height >= 2) levels.push_back(next_mip(levels.back(), filter));
  return levels;
}

Result<std::shared_ptr<const gpu::MeshMapSet>> device_material_maps(gpu::MeshRenderer& renderer,
                                                                    const gpu::GpuContext& ctx, AssetStore* store,
                                                                    const MeshMaterialMaps& maps) {
  const std::optional<std::string>* ids[4] = {&maps.base_color_map, &maps.normal_map, &maps.orm_map,
                                              &maps.emissive_map};
  // Absent ids still add their line break, so the same asset used as a base colour map and as a
  // normal map gives two different keys.
  std::string key;
  bool any = false;
  for (const auto* id : ids) {
    any = any || id->has_value();
    key += id->value_or("") + '\n';
  }
  if (!any) return std::shared_ptr<const gpu::MeshMapSet>();
  if (auto hit = gpu::find_mesh_map_set(*renderer.maps, key)) return hit;

  static constexpr MaterialMapFilter kFilters[4] = {MaterialMapFilter::Colour, MaterialMapFilter::Normal,
                                                    MaterialMapFilter::Linear, MaterialMapFilter::Colour};
  std::vector<MaterialMipLevel> chains[4];
  // The entries of given point into this array, so it has to stay alive and in place until the
  // upload returns.
  gpu::MeshMapSource sources[4];
  std::array<const gpu::MeshMapSource*, 4> given{};
  bool complete = true;
  for (int i = 0; i < 4; ++i) {
    if (!ids[i]->has_value()) continue;
    SharedAssetImage image = store ? load_decoded_asset_image(*store, **ids[i]) : nullptr;
    if (image)
      chains[i] =
          build_material_mips(image->pixels, image->width, image->height, kFilters[i], ctx.limits.maxImageDimension2D);
    if (chains[i].empty()) {
      log::warn("quorvane::scene3d", "Scene3D material map asset is unavailable; using a neutral fallback",
                {{"assetId", **ids[i]}});
      complete = false;
      continue;
    }
    for (const MaterialMipLevel& level : chains[i])
      sources[i].levels.push_back({level.width, level.height, level.pixels});
    sources[i].srgb = kFilters[i] == MaterialMapFilter::Colour;
    given[i] = &sources[i];
  }
  auto set = gpu::upload_mesh_map_set(ctx, *renderer.maps, given);
  if (!set.ok()) return Err{set.error()};
  if (complete) gpu::remember_mesh_map_set(*renderer.maps, key, *set);
  return std::move(*set);
}

}  // namespace qv::scene3d
