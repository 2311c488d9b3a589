// One animation clip of an imported model sampled at a time and posed.
#pragma once

#include <string_view>

#include "scene3d/gltf_model.hpp"

namespace qv::scene3d {

// The node parameters choose the clip ("animationClip"), the time in seconds ("animationTime")
// and whether it loops ("animationLoop", only false stops it). Only accessor errors fail.
Result<std::vector<SceneMeshInstance>> pose_gltf_model(const GltfSource& source, const GltfModelTemplate& model,
                                                       const json::Value& parameters);

// One value of `components` floats at time t; key times ascending.
std::vector<float> sample_keyframes(const std::vector<float>& times, const std::vector<float>& values,
                                    std::size_t components, std::string_view interpolation, float t);

}  // namespace qv::scene3d
