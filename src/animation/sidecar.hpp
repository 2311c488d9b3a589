#pragma once

#include <optional>
#include <string>

#include "utils/result.hpp"

namespace qv {

// The helper program (ffmpeg, ffprobe) the editor runs: the first that exists of the
// application's resource folder, the executable's folder, the executable's base folder and
// PATH; else, after a warning, the resource-folder candidate. Nothing only when the
// executable's location cannot be determined.
std::optional<std::string> resolve_bundled_sidecar(const std::string& program);

// The same, for a caller that cannot go on without it: "bundled <program> not found" otherwise.
Result<std::string> required_sidecar(const std::string& program);

}  // namespace qv
