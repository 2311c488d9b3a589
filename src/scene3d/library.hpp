// The 3D library: ready-made scenes (shapes, material swatches, lighting environments, display
// fonts and two logos) named by a kind and an id, and their cached preview thumbnails.
#pragma once

#include <string>
#include <string_view>

#include "document/stack_item.hpp"
#include "utils/result.hpp"

namespace qv {
class AssetStore;
}

namespace qv::scene3d {

// "unknown Scene3D library item {kind}:{id}" for a pair outside the catalogue (exact case).
Status<> validate_scene3d_library_entry(std::string_view kind, std::string_view id);

// The scene of a shape, material, environment or font entry: camera, key light and one object.
Result<document::Scene3DDescriptor> build_scene3d_library_scene(std::string_view kind, std::string_view id);

// Any entry; a logo registers its artwork in `store` and shows it as an SVG mesh.
Result<document::Scene3DDescriptor> build_scene3d_library_item(std::string_view kind, std::string_view id,
                                                               AssetStore& store);

// The entry rendered once per process at 320 x 320 over transparent black: a base64 PNG.
Result<std::string> render_scene3d_library_preview(const std::string& kind, const std::string& id);

}  // namespace qv::scene3d
