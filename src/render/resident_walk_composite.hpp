// How an item's output meets the image below it in the resident walk: it replaces the image
// outright, or it is composited over it on the GPU (same size) or on the CPU.
#pragma once

#include <optional>
#include <string>

#include "document/stack_item.hpp"
#include "render/resident_batch.hpp"
#include "render/walk_common.hpp"
#include "state/effect_cache.hpp"
#include "utils/result.hpp"

namespace qv {

// Normal, at full opacity (within 1e-6 for an effect layer, at least 1 for an image layer, as on
// the CPU walk), identity channels, no active mask, no force-over: an effect's output already
// holds the image below, so it simply replaces it.
bool replaces_plainly(const LayerFields& fields);

// The composite of `output` over `base` for an item that does not replace plainly (no mask).
// On the CPU the output's bytes take the result when only `output` holds them.
Result<LayerImage> composite_item_output(const LayerFields& fields, const LayerImage& base, LayerImage output,
                                         ResidentBatch& batch, EffectCache* cache, RenderPathProbe* trace = nullptr);

}  // namespace qv
