// The process-wide cache of decoded model templates, keyed by the model file's content digest,
// so that layers showing one model, and the frames of one layer, share one decode.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "scene3d/gltf_model.hpp"

namespace qv::scene3d {

using SharedModelTemplate = std::shared_ptr<const GltfModelTemplate>;

inline constexpr std::uint64_t kModelTemplateCacheBudget = 268'435'456;

// Built on a miss (outside the lock) under the source's digest; without one nothing is cached.
// Errors are never cached.
Result<SharedModelTemplate> gltf_model_template(const GltfSource& source);

// The cache's key of a digest, and the estimated heap size of a template (its cost).
std::uint64_t model_template_key(const ModelDigest& digest);
std::uint64_t model_template_cost(const GltfModelTemplate& model);

}  // namespace qv::scene3d
