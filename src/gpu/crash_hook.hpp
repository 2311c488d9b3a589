// How the GPU layer reports a failing or lost device: through a process-wide slot that the
// application's set-up fills with its renderer-crash announcement.
#pragma once

#include <functional>
#include <string_view>

#include "utils/guarded.hpp"

namespace qv {

using RendererCrashCallback = std::function<void(std::string_view source, std::string_view error)>;

// The slot; empty until set-up fills it.
Guarded<RendererCrashCallback>& renderer_crash_hook();

// Calls the hook; does nothing while it is empty.
void notify_renderer_crash(std::string_view source, std::string_view error);

}  // namespace qv
