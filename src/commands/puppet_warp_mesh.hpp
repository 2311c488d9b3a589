// The puppet warp's editing mesh, which the page draws over the canvas and on which it places
// new pins.
#pragma once

#include "commands/command.hpp"

namespace qv::commands {

// `width`, `height` (the canvas), `params` (the layer's parameters): the triangles
// [{rest, deformed, depthKey}] in the solver's order; [] for a side below 2, and
// "Canvas dimensions exceed Puppet Warp limits" for a side above 32768.
CommandResult get_puppet_warp_mesh(const CommandCall& call);

}  // namespace qv::commands
