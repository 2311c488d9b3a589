// The mesh renderer's GPU half: triangle lists pulled from storage buffers and shaded in linear
// light into RGBA16F (4x multisampled where the device allows, with a 32-bit depth buffer), with
// the key light's shadow map, the ground catcher, glass that bends the scene behind it and the
// drawables' material maps, resolved, then one compute pass lays the background under the scene,
// applies exposure and tone mapping, encodes sRGB and packs straight RGBA8 into a layer buffer.
// Scene planning and the meshes themselves belong to src/scene3d; this layer sees plain arrays and parameter blocks.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/mesh/material_maps.hpp"
#include "gpu/pass_timing.hpp"
#include "gpu/pipeline_registry.hpp"
#include "gpu/render_pipeline.hpp"
#include "utils/guarded.hpp"

namespace qv::gpu {

// One vertex as the vertex stage pulls it: position, normal (unit or zero), uv, tangent with its
// handedness in w, vertex colour (a linear multiplier).
struct MeshVertex {
  float position[3];
  float normal[3];
  float uv[2];
  float tangent[4];
  float color[4];
};
static_assert(sizeof(MeshVertex) == 64);

// The frame's view, light, environment and background, as vec4 rows.
struct MeshSceneParams {
  float view[4];  // aspect, tan(fov / 2), near, far
  float camera_pos[4];
  float camera_right[4];
  float camera_up[4];
  float camera_forward[4];
  float light_dir[4];      // towards the light
  float light_color[4];    // sRGB-encoded
  float ambient_color[4];  // sRGB-encoded
  float lighting[4];       // ambient, light intensity, pipeline version, output pass (0 beauty, 1 depth, 2 normals)
  float environment_params[4];  // intensity, rotation (radians), highest specular level, 1
  float background_color_a[4];  // sRGB-encoded
  float background_color_b[4];  // sRGB-encoded
  float background_params[4];   // mode (0 none, 1 input, 2 solid, 3 gradient, 4 environment), angle, offset, 0
  float background_view[4];     // width, height, 1 / width, 1 / height
  // The key light's orthographic view (shadow_filter[0] 0 when shadows are off).
  float shadow_right[4];    // axis, snapped centre x
  float shadow_up[4];       // axis, snapped centre y
  float shadow_forward[4];  // axis, nearest projected depth
  float shadow_params[4];   // 1 / half width, 1 / half height, 1 / depth span, 1 / resolution
  float shadow_filter[4];   // on, softness, constant bias, normal bias
  float shadow_quality[4];  // taps, filter radius in texels, resolution, 0
};
static_assert(sizeof(MeshSceneParams) == 320);

// One drawable's placement and material.
struct MeshObjectParams {
  float translate[4];  // canvas offset x, y (half-viewport units), depth z
  float rotate[4];     // Euler angles in radians
  float scale[4];
  float color[4];     // sRGB-encoded base colour, opacity
  float material[4];  // roughness, specular, metallic, normal strength
  float pattern[4];   // preset, texture scale, texture rotation (degrees), grain
  float finish[4];    // anisotropy, environment strength, receives shadow, 0
  float optical[4];   // transmission, ior, thickness, dispersion
  float attenuation[4];
  float mapped[4];    // map scale, map rotation, normal-map strength, alpha mode
  float emissive[4];  // sRGB-encoded colour, strength
  float field[4];      // mode (1 displacement, 2 or 3 relief, 4 uv warp), strength, normal strength, channel
};
static_assert(sizeof(MeshObjectParams) == 192);

// The output kernel's block: the scene rows (for the background) and the output transform.
struct MeshOutputParams {
  MeshSceneParams scene{};
  uint32_t width = 0, height = 0;
  uint32_t tonemap = 0;      // 1: the ACES fit
  uint32_t output_mode = 0;  // 0 beauty, 1 depth, 2 normals
  float exposure = 0;        // EV
  uint32_t stage = 0;        // 0 the layer's pixels; 1 the opaque scene kept for glass to look through
  uint32_t padding[2] = {};
};
static_assert(sizeof(MeshOutputParams) == 352);

// An environment's specular chain (level 0 sharpest) and irradiance map as RGBA floats, rows
// from straight up; one storage buffer holds them behind a table of level sizes and offsets.
struct MeshEnvironmentLevel {
  uint32_t width = 0, height = 0;
  std::span<const float> pixels;
};
inline constexpr uint32_t kMaxMeshEnvironmentLevels = 14;
Result<BufferHandle> upload_mesh_environment(const GpuContext& ctx, std::span<const MeshEnvironmentLevel> specular,
                                             const MeshEnvironmentLevel& irradiance);

// A mesh on the device: vertices and three indices a triangle, both pulled as storage, bound
// once in the mesh's own bind group.
struct MeshBuffers {
  BufferHandle vertices, indices;
  std::shared_ptr<const BindGroup> group;
  uint32_t index_count = 0;
  uint64_t bytes = 0;
};

struct MeshDraw {
  std::shared_ptr<const MeshBuffers> mesh;
  MeshObjectParams object;
  bool casts_shadow = true;                // and only above 0.01 opacity
  std::shared_ptr<const MeshMapSet> maps;  // none: neutral stand-ins
};

// The ground catcher: a level rectangle showing only the key light's shadow.
struct MeshGround {
  float center[4];  // x, height, z, 0
  float extent[4];  // half extents in x and z, 0, 0
  float style[4];   // linear shadow colour, opacity
};
static_assert(sizeof(MeshGround) == 48);

struct MeshFrame {
  uint32_t width = 0, height = 0;
  uint32_t samples = 1;  // 1 or 4
  MeshOutputParams output;
  std::vector<MeshDraw> draws;
  BufferHandle environment;          // from upload_mesh_environment
  uint32_t shadow_resolution = 0;    // the shadow map's side; 0: no shadow pass
  std::optional<MeshGround> ground;  // drawn only with a shadow map
  BufferHandle field;                // the image fields' picture; none: the layer below
};

// Blended, transmissive and alpha-blend-mode drawables are drawn after the opaque ones, without
// writing depth, farthest first by the view depth of their origin.
bool mesh_draw_is_layered(const MeshObjectParams& object);
std::vector<const MeshDraw*> mesh_draw_order(const MeshFrame& frame);

// One drawable's object block and the bind group of the object set that holds it.
struct MeshObjectBlock {
  BufferHandle buffer;
  std::shared_ptr<const BindGroup> group;
};
inline constexpr size_t kMeshObjectPoolLimit = 128;

// The pipelines for one and four samples, built once per process on the shared device.
struct MeshRenderer {
  // The frame's buffers (scene rows, environment, shadow depths, opaque copy, field picture),
  // one drawable's object block, its mesh's vertices and indices.
  std::shared_ptr<const BindGroupLayout> frame_layout, object_layout, mesh_layout;
  std::shared_ptr<MeshMapResources> maps;
  VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;  // frame, object, mesh, then the maps' set
  struct Pass;
  std::shared_ptr<const Pass> single, multi;  // multi is absent without 4x HDR multisampling
  struct ShadowPass;
  std::shared_ptr<const ShadowPass> shadow;
  BufferHandle no_shadow;  // bound in place of a shadow map when there is none
  std::mutex frame_lock;   // one frame at a time: the targets are shared
  std::shared_ptr<const void> targets, shadow_target;
  // Uploaded meshes by the caller's mesh id, least recently used out first past 256 MiB.
  struct CachedMesh {
    std::shared_ptr<const MeshBuffers> buffers;
    uint64_t tick = 0;
  };
  std::mutex mesh_lock;
  std::map<uint64_t, CachedMesh> meshes;
  uint64_t mesh_bytes = 0, mesh_clock = 0;
  // Object blocks kept between frames: one nobody else holds (no frame being recorded, no
  // submission in flight) is rewritten and reused, so steady scenes make none.
  Guarded<std::vector<std::shared_ptr<const MeshObjectBlock>>> object_pool{"the mesh object pool is poisoned"};
  std::atomic<uint64_t> object_blocks_created{0};
  ~MeshRenderer();
};

// The renderer, or why this process has none: "SCENE3D_HDR_UNAVAILABLE: …" without a device
// that renders RGBA16F.
const Result<MeshRenderer*>& shared_mesh_renderer();

// One block per drawable, in drawable order, holding its object bytes by the time `encoder`'s
// commands run: free pooled blocks first, then new ones (pooled while the pool has room).
Result<std::vector<std::shared_ptr<const MeshObjectBlock>>> build_mesh_object_uniforms(
    MeshRenderer& renderer, const GpuContext& ctx, CommandEncoder& encoder, std::span<const MeshObjectParams> objects);

// The mesh uploaded under `id` before, or nothing (id 0 is never cached).
std::shared_ptr<const MeshBuffers> find_mesh_buffers(MeshRenderer& renderer, uint64_t id);
// Uploads a mesh and keeps it under `id` (unless 0). An index past the vertices, or a list that
// is not whole triangles, is "SCENE3D_MESH_INVALID: …".
Result<std::shared_ptr<const MeshBuffers>> upload_mesh_buffers(MeshRenderer& renderer, const GpuContext& ctx,
                                                               uint64_t id, std::span<const MeshVertex> vertices,
                                                               std::span<const uint32_t> indices);

// Records the frame into `encoder`: the shadow pass when the frame has a shadow map, the scene
// pass (opaque drawables, the ground catcher, then the layered ones; with a transmissive one the
// opaque scene is copied over its background between the two), the copy of the resolved image
// and the output kernel ("mesh_output" of the registry) over `below` (the layer under the scene,
// of the frame's size; the image fields read it unless the frame names its own picture). Sizes past the device's limits, out-of-range indices and a four-sample frame
// without a four-sample pipeline are errors; nothing is recorded then.
// The passes a frame runs, in order, as its timing names them: "shadow" with a shadow map,
// "opaque", "ground" with the catcher, "translucency" with layered drawables, "output".
std::vector<const char*> mesh_frame_passes(const MeshFrame& frame);

Result<GpuLayerBuffer> record_mesh_frame(MeshRenderer& renderer, const GpuPipelineRegistry& registry,
                                         const GpuContext& ctx, CommandEncoder& encoder, const MeshFrame& frame,
                                         const BufferHandle& below, std::optional<GpuPassTiming>* timing = nullptr);

}  // namespace qv::gpu
