/*
 * Writes canvas pixels to an image file and estimates the size of such a file beforehand. An
 * export encodes into a temporary file next to its target and commits it as the last step, so an
 * error before that leaves an existing file at the destination as it was. The estimate is plain
 * arithmetic on the size, format and quality and encodes nothing.
 */
#include "commands/export_commands.hpp"

#include <vector>

#include "commands/page_path.hpp"
#include "state/export_reveal.hpp"
#include "utils/export_file.hpp"

namespace qv::commands {

Status<> write_image_export_file(const WriteTarget& target, const ImageExportRequest& r) {
  // The folder is checked first, so a missing one is reported even when the sizes are wrong.
  auto temp = ExportTempFile::create(target, ".tmp");
  if (!temp.ok()) return Err{"Failed to create image export temporary file: " + temp.error()};
  if (auto s = image::check_export_image(r.rgba, r.width, r.height); !s.ok()) return s;
  if (r.format == image::ImageExportFormat::Png) {
    // Straight into the file, chunk by chunk.
    image::ByteSink sink = [&](const std::uint8_t* data, std::size_t size) { return temp->write_all(data, size); };
    if (auto s = image::write_export_png(r.rgba, r.width, r.height, r.space, sink); !s.ok()) return s;
  } else {
    // The other formats are encoded whole in memory before the first byte is written, so they need
    // room for the complete file.
    auto bytes = image::encode_export_image(r.rgba, r.width, r.height, r.format, r.quality, r.space);
    if (!bytes.ok()) return Err{bytes.error()};
    if (auto s = temp->write_all(bytes->data(), bytes->size()); !s.ok())
      return Err{"Failed to write encoded image: " + s.error()};
  }
  return temp->commit("image export");
}

CommandResult export_image(const CommandCall& call) {
  QV_TRY(data, arg<std::vector<std::uint8_t>>(call, "imageData"));
  QV_TRY(width, arg<std::uint32_t>(call, "width"));
  QV_TRY(height, arg<std::uint32_t>(call, "height"));
  QV_TRY(format, arg<image::ImageExportFormat>(call, "format"));
  QV_TRY(quality, arg<std::optional<std::uint8_t>>(call, "quality"));
  QV_TRY(space, arg<CanvasColorSpace>(call, "colorSpace"));
  QV_TRY(path, arg<std::string>(call, "path"));
  constexpr std::string_view kUnreplaced = ". This export did not replace the destination.";
  auto target = page_write_target(call, *path, "Failed to create image export temporary file: ");
  // A denied path keeps its error text unchanged, with the `FILE_ACCESS_DENIED` prefix in front;
  // other failures gain the sentence that the destination was not replaced.
  if (!target.ok())
    return Err{target.error().starts_with("FILE_ACCESS_DENIED") ? target.error() : target.error() + kUnreplaced.data()};
  const ImageExportRequest request{*data, *width, *height, *format, *quality, *space};
  if (auto s = write_image_export_file(*target, request); !s.ok()) return Err{s.error() + kUnreplaced.data()};
  // Registered only after the commit has succeeded, so a failed export is not offered for reveal.
  register_export_for_reveal(*path);
  return Reply();
}

CommandResult estimate_export_size(const CommandCall& call) {
  QV_TRY(width, arg<std::uint32_t>(call, "width"));
  QV_TRY(height, arg<std::uint32_t>(call, "height"));
  QV_TRY(format, arg<image::ImageExportFormat>(call, "format"));
  QV_TRY(quality, arg<std::optional<std::uint8_t>>(call, "quality"));
  // Widened before multiplying, as the product of two 32-bit sizes can exceed 32 bits.
  const std::uint64_t p = std::uint64_t(*width) * *height;
  const std::uint64_t q = quality->value_or(95);
  std::uint64_t bytes = 0;
  switch (*format) {
    case image::ImageExportFormat::Png:
    case image::ImageExportFormat::Webp:
      bytes = 3 * p;
      break;
    case image::ImageExportFormat::Jpeg:
      // Multiplying before dividing keeps the precision of the quality: 1000 by 800 pixels at the
      // default 95 gives 800000 * 95 / 25 = 3040000 bytes, where 95 / 25 taken first would be cut
      // to 3.
      bytes = p * q / 25;
      break;
    case image::ImageExportFormat::Tiff:
    case image::ImageExportFormat::Tga:
      bytes = 4 * p;
      break;
    case image::ImageExportFormat::Bmp:
      bytes = 4 * p + 54;
      break;
    case image::ImageExportFormat::Exr:
      bytes = 16 * p;
      break;
  }
  return Reply(json::Value(bytes));
}

}  // namespace qv::commands
