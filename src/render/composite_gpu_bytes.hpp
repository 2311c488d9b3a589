// The layer composite kernel over CPU bytes: both images go up, the composite comes back. The
// CPU walk uses it for equal sizes whenever a GPU exists, so it blends as the resident walk does.
#pragma once

#include <cstdint>
#include <optional>

#include "document/stack_item.hpp"
#include "gpu/context.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv {

// A failed read-back gives transparent pixels (logged by the read-back); a missing pipeline set
// is the error.
Result<Bytes> composite_pixels_gpu(const gpu::GpuContext& ctx, const Bytes& base, const Bytes& layer,
                                   std::uint32_t width, std::uint32_t height, float opacity, std::uint32_t mode_id,
                                   const std::optional<document::ChannelOpacity>& channel_opacity);

}  // namespace qv
