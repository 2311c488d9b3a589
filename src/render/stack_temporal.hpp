// Whether layers ask for earlier frames: both stack walks key such items with the temporal salt
// and leave them uncached while frames are being captured.
#pragma once

#include <span>

#include "document/stack_item.hpp"

namespace qv {

// An enabled effect whose type begins "temporal_" or whose parameters ask for earlier frames,
// found in the list, in enabled groups or in active masks.
bool stack_uses_temporal_frames(std::span<const document::StackItem> items);
bool stack_item_uses_temporal_frames(const document::StackItem& item);

}  // namespace qv
