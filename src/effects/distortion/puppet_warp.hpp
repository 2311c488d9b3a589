// The puppet warp effect of the distortion family: a triangle mesh over the image is deformed
// by pins moved from rest to target positions (and optionally rotated), and the image follows.
// The mesh command reads the same record to show the deformed mesh.
#pragma once

#include <array>
#include <optional>
#include <cstdint>
#include <string>
#include <vector>

#include "effects/effect_entry.hpp"
#include "effects/parameter_lists.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: the mesh solver limits the expansion and the pin count, and reads an unknown
// mode or density as "normal".
struct PuppetWarpParameters {
  std::vector<PuppetPin> pins;
  bool bilinear = true;
  std::string meshMode = "normal";     // "rigid", "distort"
  std::string meshDensity = "normal";  // "fewer", "more"
  float meshExpansion = 2.0f;          // beyond the canvas edge, pixels
  bool showMesh = true;
  std::string boundary = "clamp";
  float stiffness = 1.0f;
};
const json::RecordDesc& record_desc(const PuppetWarpParameters*);

Result<PuppetWarpParameters, json::JsonError> puppet_warp_parameters_from_value(const json::Value& parameters);

using PuppetPoint = std::array<float, 2>;  // x, y in pixels

struct ResolvedPuppetPin {
  PuppetPoint rest{};
  PuppetPoint target{};
  float rotation = 0;  // radians
  float depth = 0;
};

struct PuppetWarpTriangle {
  std::array<PuppetPoint, 3> rest{};
  std::array<PuppetPoint, 3> deformed{};
  float depth = 0;
};

struct PuppetWarpMesh {
  std::vector<PuppetWarpTriangle> triangles;  // by depth, ascending
  bool bilinear = true;
};

// The first 32 pins in pixels of a width x height picture; "auto" pins turn with the layout of
// the others.
std::vector<ResolvedPuppetPin> resolve_puppet_warp_pins(const std::vector<PuppetPin>& pins, std::uint32_t width,
                                                        std::uint32_t height);

// The grid (with the pins' rest places) over the picture and its margin, triangulated and bent
// by the pins. Fails only when the triangulator does.
Result<PuppetWarpMesh> solve_puppet_warp_mesh(std::uint32_t width, std::uint32_t height,
                                              const PuppetWarpParameters& parameters,
                                              const std::vector<ResolvedPuppetPin>& pins);

// The mesh when the picture has more than one pixel each way and some pin moves or turns; none
// leaves the picture as it is. Pins that are no finite numbers are refused.
Result<std::optional<PuppetWarpMesh>> puppet_warp_mesh_if_displaced(const PuppetWarpParameters& parameters,
                                                                    std::uint32_t width, std::uint32_t height);

// The binning of the drawing: 32 x 32 tiles, row by row; two words a tile (where its list starts
// in the same table, and its length), then the lists of triangle indices in increasing order.
std::vector<std::uint32_t> puppet_warp_tiles(const std::vector<PuppetWarpTriangle>& triangles, std::uint32_t width,
                                             std::uint32_t height);

// The mesh drawn backwards: each pixel takes the deepest deformed triangle that covers it and
// samples the rest shape at the same barycentric place; uncovered pixels are transparent.
Bytes draw_puppet_warp(const Bytes& pixels, std::uint32_t width, std::uint32_t height, const PuppetWarpMesh& mesh);

// "Puppet Warp image data size mismatch" on a byte length that is not the size's.
Result<Bytes> apply_puppet_warp_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                       const PuppetWarpParameters& parameters);

// The same drawing on the resident buffer; none (the CPU dispatcher's) without the kernel or
// where the device cannot bind the picture.
Result<std::optional<gpu::GpuLayerBuffer>> record_puppet_warp_kernel(const PuppetWarpParameters& parameters,
                                                                     const ResidentKernelCall& call);

}  // namespace qv::effects
