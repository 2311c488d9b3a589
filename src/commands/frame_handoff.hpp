// A render frame asked for with `sharedFrameTransport`: the whole frame, as an inline answer
// would carry it, is written into a memory file for the calling page, and the answer is the
// header alone, transport 2 and the file's slot in byte 18. The page names the slot with
// `sharedFrameSlot`, so it can take the frame as soon as the file arrives, before the answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "host/app_handle.hpp"
#include "render/render_request.hpp"
#include "utils/bytes.hpp"

namespace qv::commands {

// The 19-byte answer when the shell took the frame; otherwise the frame inline (which the page
// reads as well), so a failed hand-off loses no frame. Without a slot from the page, the next of
// the backend's own.
Result<Bytes> hand_over_frame(const FrameAnswer& frame, std::optional<std::uint8_t> slot, AppHandle& app,
                              std::string_view window_label);

}  // namespace qv::commands
