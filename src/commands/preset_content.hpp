// The preset content built into the executable: the two built-in catalogues, the demo
// photographs the built-in presets name, the preview base picture for presets without one and
// the preview catalogue.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace qv::commands {

// The text of built-in catalogue 0 or 1.
std::string_view builtin_catalogue(int index);

// The text of the preview catalogue.
std::string_view builtin_preview_catalogue();

// The picture stored under this file name ("facade.jpg", "preview-base.png"); names match
// exactly.
std::optional<std::span<const std::uint8_t>> builtin_picture(std::string_view file_name);

}  // namespace qv::commands
