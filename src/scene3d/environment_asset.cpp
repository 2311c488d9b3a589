/*
 * Turns a stored Radiance picture into RGBA floats in three stages: the asset lookup, a look at
 * the header alone, then stb_image's decode and a clamped copy. A failed stage gives null, so the
 * caller learns that there is no picture but not why.
 */
#include "scene3d/environment_asset.hpp"

#include <stb_image.h>

#include <algorithm>

#include "state/asset_environment.hpp"

namespace qv::scene3d {

std::shared_ptr<const EnvironmentImage> load_hdr_asset_image(AssetStore& store, const std::string& id) {
  auto asset = lookup_asset_bytes(store, id);
  if (!asset || asset->mime != "image/vnd.radiance" || !asset->bytes) return nullptr;
  const Bytes& bytes = *asset->bytes;
  // The header's size first: a small file must not make the decoder allocate a huge picture.
  auto size = probe_radiance_environment(bytes, asset->file_name);
  if (!size.ok() || bytes.size() > std::size_t(INT32_MAX)) return nullptr;
  int w = 0, h = 0, channels = 0;
  float* rgb = stbi_loadf_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels, 3);
  if (!rgb) return nullptr;
  std::unique_ptr<float, void (*)(void*)> owned(rgb, stbi_image_free);
  // The size limits were applied to the probed header, so a decoder that reads another size has
  // not passed them and its picture is dropped.
  if (std::uint32_t(w) != size->first || std::uint32_t(h) != size->second) return nullptr;
  auto image = std::make_shared<EnvironmentImage>();
  image->width = std::uint32_t(w);
  image->height = std::uint32_t(h);
  image->pixels.resize(std::size_t(w) * std::size_t(h) * 4);
  for (std::size_t i = 0; i < std::size_t(w) * std::size_t(h); ++i) {
    for (int c = 0; c < 3; ++c) image->pixels[4 * i + c] = std::max(rgb[3 * i + c], 0.0f);
    image->pixels[4 * i + 3] = 1.0f;
  }
  return image;
}

}  // namespace qv::scene3d
