// An imported Radiance HDR asset as an environment picture.
#pragma once

#include <memory>
#include <string>

#include "scene3d/environment.hpp"
#include "state/asset_store.hpp"

namespace qv::scene3d {

// Nothing for an unknown identifier, an asset that is not "image/vnd.radiance", a header whose
// size the environment limits refuse (checked before a pixel is decoded) or bytes that do not
// decode. Pixels are (max(r, 0), max(g, 0), max(b, 0), 1).
std::shared_ptr<const EnvironmentImage> load_hdr_asset_image(AssetStore& store, const std::string& id);

}  // namespace qv::scene3d
