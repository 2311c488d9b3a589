// Announces renderer crashes (a render that failed badly, a lost or failing GPU device) to the
// log and to the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qv {

class AppHandle;

struct RendererCrashReport {
  std::string error;
  std::string source;  // the render command's name, or a label of the GPU layer
  std::optional<std::uint64_t> stack_length;
};

void report_renderer_crash(AppHandle& app, const RendererCrashReport& report);

}  // namespace qv
