// One picture of straight RGBA8 pixels as the bytes of an image file: PNG, JPEG, TIFF, WebP,
// BMP, TGA or OpenEXR. Formats that carry a profile keep the pixels and embed the ICC profile
// of their colour space (PNG adds a cICP chunk); BMP, TGA and OpenEXR are converted to sRGB.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "image/image_types.hpp"
#include "json/record_desc.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::image {

enum class ImageExportFormat : std::uint8_t { Png, Jpeg, Tiff, Webp, Bmp, Tga, Exr };
const json::EnumDesc& enum_desc(const ImageExportFormat*);

// The ICC profile of a colour space, described as "sRGB IEC61966-2.1" or "Display P3".
const Bytes& export_icc_profile(CanvasColorSpace space);

// The size limits and the buffer length, with "Export image" as the subject.
Status<> check_export_image(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);

// RGB bytes, each colour c with alpha a becoming (c * a + 127) / 255.
Bytes flatten_rgba_over_black(std::span<const std::uint8_t> rgba);

// A PNG written chunk by chunk into `sink`, which answers an error text when a write fails.
using ByteSink = std::function<Status<>(const std::uint8_t* data, std::size_t size)>;
Status<> write_export_png(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                          CanvasColorSpace space, const ByteSink& sink);

// `quality` is read by JPEG only (none means 95).
Result<Bytes> encode_export_image(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                  ImageExportFormat format, std::optional<std::uint8_t> quality,
                                  CanvasColorSpace space);

}  // namespace qv::image
