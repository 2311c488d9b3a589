// The still-image export: the canvas picture the page sends, encoded and written over the
// chosen file in one atomic step, and the dialog's size estimate.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "commands/command.hpp"
#include "image/export_codec.hpp"
#include "utils/real_path.hpp"

namespace qv::commands {

struct ImageExportRequest {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0, height = 0;
  image::ImageExportFormat format = image::ImageExportFormat::Png;
  std::optional<std::uint8_t> quality;
  CanvasColorSpace space = CanvasColorSpace::Srgb;
};

// Writes the file through a temporary beside it; the destination is untouched on failure.
Status<> write_image_export_file(const WriteTarget& target, const ImageExportRequest& request);

CommandResult export_image(const CommandCall& call);
CommandResult estimate_export_size(const CommandCall& call);

}  // namespace qv::commands
