// Temporal effects on the resident walk: the effect's kernel recorded into the walk's open encoder
// over the resident frame, with its site's earlier frames read in place from the serial render's
// GPU ring when it holds them (else uploaded beside it), and the frame it saw captured for the
// next render: copied into the ring, and read back only when the render's captures are taken.
#pragma once

#include <optional>

#include "render/resident_group.hpp"

namespace qv {

// The effect's output on the GPU, its error, or nothing when the CPU dispatcher renders it (no
// device, another type, parameters that do not read, an earlier frame that needs the CPU's look).
std::optional<Result<LayerImage>> render_temporal_resident(const ResidentGroupCall& call);

}  // namespace qv
