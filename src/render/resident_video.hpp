// A video layer on the resident walk: the frame the CPU walk would draw, fetched the same way,
// placed and composited over the GPU image below without leaving the GPU.
#pragma once

#include <optional>

#include "render/resident_group.hpp"

namespace qv {

// None when the item is not a video layer or the GPU cannot take it (the CPU walk draws it).
std::optional<Result<LayerImage>> render_video_layer_resident(const ResidentGroupCall& call);

}  // namespace qv
