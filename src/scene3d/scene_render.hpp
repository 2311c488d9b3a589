// A 3D scene layer drawn on the GPU: its nodes chosen and ordered, the orbit camera and key
// light read, each mesh node built and given its material, the environment prepared once per
// preset and tier, and the frame handed to the mesh renderer over the layer below.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document/stack_item.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/mesh/image_plane.hpp"
#include "gpu/mesh/mesh_renderer.hpp"
#include "scene3d/mesh.hpp"
#include "scene3d/node_mesh.hpp"
#include "scene3d/scene_plan.hpp"
#include "utils/bytes.hpp"

namespace qv {
class AssetStore;
}

namespace qv::scene3d {

// The plan's fields and its hooks on single nodes, where a mesh's surface modifier is found:
// hooks on the whole scene modify no mesh's surface, and displacing hooks are searched first.
ScenePlanModifiers scene3d_plan_modifiers(const Scene3DRenderPlan& plan);

// The object row that a mesh's surface modifier fills: only the layer below is a field picture
// here, so a modifier over any other source leaves the surface as it is.
void put_surface_field(gpu::MeshObjectParams& object, const SurfaceModifier& modifier);

// The camera's frame in world space.
struct Scene3DView {
  Vec3 eye{}, right{}, up{}, forward{};
};
Scene3DView scene3d_view(const Scene3DPlanCamera& camera);

// One frame ready for the mesh renderer, its meshes on the device.
struct Scene3DFrame {
  gpu::MeshRenderer* renderer = nullptr;
  gpu::MeshFrame frame;
  // A scene without mesh nodes whose first enabled "imagePlane" object is drawn instead.
  std::optional<gpu::ImagePlaneParams> image_plane;
};

// The image plane pass's block for `plane` seen from `camera` at `width` x `height`: the plane's
// size, turn and place, its material (from the material node it names, then its own
// parameters), the plan's first light, the background and the image field that modifies it.
gpu::ImagePlaneParams image_plane_params(const document::Scene3DDescriptor& scene, const Scene3DRenderPlan& plan,
                                         const document::Scene3DNode& plane, std::uint32_t width,
                                         std::uint32_t height);

// The CPU half of a frame of `width` x `height`. Without a device that renders the HDR target:
// "SCENE3D_HDR_UNAVAILABLE: …". Nothing when the scene draws nothing (no camera, no mesh and no
// image plane): the layers below are then left as they are. A mesh node whose asset is missing is left out (and
// logged once); a mesh that fails to build ends the frame with its error.
Result<std::optional<Scene3DFrame>> prepare_scene3d_frame(const document::Scene3DDescriptor& scene, std::uint32_t width,
                                                          std::uint32_t height,
                                                          const std::shared_ptr<AssetStore>& assets);

// Records the frame over `below` (of the frame's size) into `encoder`, timing its passes when
// `timing` holds a measurement begun with gpu::mesh_frame_passes. The image fields read `field`
// when it is given (of the same size), else the layer below.
Result<gpu::GpuLayerBuffer> record_scene3d_frame(const Scene3DFrame& frame, const gpu::GpuContext& ctx,
                                                 const gpu::GpuPipelineRegistry& registry, gpu::CommandEncoder& encoder,
                                                 const gpu::BufferHandle& below,
                                                 std::optional<gpu::GpuPassTiming>* timing = nullptr,
                                                 const gpu::BufferHandle* field = nullptr);

// One scene item drawn over `input` (of `width` x `height`) already on the device, recorded into
// `encoder`: a transparent layer when the scene draws nothing. Assets are not consulted, so
// every asset the scene names counts as missing.
Result<gpu::GpuLayerBuffer> record_scene3d_item_resident(const document::Scene3DDescriptor& scene,
                                                         const gpu::GpuContext& ctx,
                                                         const gpu::GpuPipelineRegistry& registry,
                                                         gpu::CommandEncoder& encoder, const gpu::BufferHandle& input,
                                                         std::uint32_t width, std::uint32_t height);

// Both halves over an image in main memory, submitted and read back: the CPU walk's arm. With
// the device's timing on, the passes' durations are logged once the device is done.
Result<std::optional<Bytes>> render_scene3d_layer_bytes(const document::Scene3DDescriptor& scene,
                                                        std::span<const std::uint8_t> below, std::uint32_t width,
                                                        std::uint32_t height,
                                                        const std::shared_ptr<AssetStore>& assets);

// One scene item over `input` (straight RGBA8 of `width` x `height`), with an optional `field`
// image of the same size that the scene's image fields read in place of the input: the pixels,
// a transparent image when the scene draws nothing, or "scene3d input dims overflow: …",
// "scene3d input … bytes does not match …", "scene3d field …" and, without a device,
// "SCENE3D_HDR_UNAVAILABLE: Scene3D requires an HDR-capable GPU".
Result<Bytes> render_scene3d_item(const document::Scene3DDescriptor& scene, std::span<const std::uint8_t> input,
                                  std::uint32_t width, std::uint32_t height,
                                  const std::shared_ptr<AssetStore>& assets,
                                  std::optional<std::span<const std::uint8_t>> field);

}  // namespace qv::scene3d
