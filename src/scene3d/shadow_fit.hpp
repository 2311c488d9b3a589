// Fitting the key light's shadow map around what casts shadows: an orthographic view along the
// light that holds every caster's box (and the ground catcher's rectangle under them), its
// centre snapped to whole texels so the map does not shimmer as the scene moves.
#pragma once

#include <cstdint>
#include <vector>

#include "scene3d/scene_plan.hpp"
#include "gpu/mesh/mesh_renderer.hpp"
#include "scene3d/mesh.hpp"

namespace qv::scene3d {

struct Scene3DShadowCaster {
  MeshBounds box;                // object space
  gpu::MeshObjectParams object;  // placed as the vertex stage places it
};

struct Scene3DShadowLight {
  float softness = 0.55f, bias = 0.0025f, normal_bias = 0.0025f;
};

// Sets the frame's shadow rows, shadow map side and ground catcher from the casters, the frame's
// camera rows and `light_dir` (towards the light). Without a caster, or with bounds that are not
// finite, the frame is left without shadows. `max_side` is the device's largest texture side.
void fit_scene3d_shadow(const std::vector<Scene3DShadowCaster>& casters, const Scene3DShadowLight& light,
                        const Scene3DPlanEnvironment& environment, std::uint32_t tier, std::uint32_t max_side,
                        gpu::MeshFrame& frame);

// The texts' sRGB curve, for colours the GPU takes as linear.
float srgb_channel_to_linear(float v);

}  // namespace qv::scene3d
