/*
 * Solves the puppet warp for a canvas size and a layer's parameters and answers the resulting
 * triangles as JSON. Pins are resolved against the canvas before the solver runs.
 */
#include "commands/puppet_warp_mesh.hpp"

#include "document/wire_records.hpp"
#include "effects/distortion/puppet_warp.hpp"

namespace qv::commands {

namespace {
constexpr std::uint32_t kMaxSide = 32768;
}

CommandResult get_puppet_warp_mesh(const CommandCall& call) {
  QV_TRY(width, arg<std::uint32_t>(call, "width"));
  QV_TRY(height, arg<std::uint32_t>(call, "height"));
  QV_TRY(params, arg<effects::PuppetWarpParameters>(call, "params"));
  if (*width > kMaxSide || *height > kMaxSide) return Err{std::string("Canvas dimensions exceed Puppet Warp limits")};
  std::vector<document::PuppetWarpMeshTriangle> answer;
  // A side of 0 or 1 skips the solver and answers an empty list, so a 1 by 500 canvas is not an
  // error.
  if (*width >= 2 && *height >= 2) {
    const auto pins = effects::resolve_puppet_warp_pins(params->pins, *width, *height);
    QV_TRY(mesh, effects::solve_puppet_warp_mesh(*width, *height, *params, pins));
    answer.reserve(mesh->triangles.size());
    for (const auto& t : mesh->triangles) answer.push_back({t.rest, t.deformed, t.depth});
  }
  return Reply(JsonText{document::serialize_puppet_warp_mesh(answer)});
}

}  // namespace qv::commands
