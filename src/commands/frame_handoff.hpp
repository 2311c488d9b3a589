// A render frame asked for with `sharedFrameTransport`: its pixels go to the calling page as a
// memory file and the answer is the header alone, transport 2 and the file's slot in byte 18.
#pragma once

#include <string_view>

#include "host/app_handle.hpp"
#include "utils/bytes.hpp"

namespace qv::commands {

// The 19-byte answer when the shell took the pixels; otherwise the frame as it was (inline,
// which the page reads as well), so a failed hand-off loses no frame.
Bytes hand_over_frame(Bytes frame, AppHandle& app, std::string_view window_label);

}  // namespace qv::commands
