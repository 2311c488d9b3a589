// Announces renderer crashes (a render that failed badly, a lost or failing GPU device) to the
// log and to the page.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "utils/guarded.hpp"

namespace qv {

class AppHandle;

struct RendererCrashReport {
  std::string error;
  std::string source;  // the render command's name, or a label of the GPU layer
  std::optional<std::uint64_t> stack_length;
};

void report_renderer_crash(AppHandle& app, const RendererCrashReport& report);

using RendererCrashCallback = std::function<void(std::string_view source, std::string_view error)>;

// The process-wide slot through which the GPU layer reports; empty until set-up fills it.
Guarded<RendererCrashCallback>& renderer_crash_hook();

// Calls the hook; does nothing while it is empty.
void notify_renderer_crash(std::string_view source, std::string_view error);

}  // namespace qv
