// Small enumerations of texts held by the export request, the image and outpaint layers,
// the levels and curves adjustments, the modulation effect and the window probe, with their
// identifiers, and the export request's width-and-height pair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>

#include "json/record_desc.hpp"
#include "json/value.hpp"

namespace qv::document {

enum class VideoCodec : std::uint8_t { H264, H265, Prores, Vp9 };
enum class VideoTimeMode : std::uint8_t { Timeline, Position };
enum class ImageSourceKind : std::uint8_t { Image, Video, Live };
// The outpaint layer's default is Canvas, its second member.
enum class OutpaintOutputMode : std::uint8_t { Image, Canvas };
enum class WindowProbeMode : std::uint8_t { Windowed, Maximized, Fullscreen };
enum class LevelsChannel : std::uint8_t { Rgb, R, G, B };
enum class CurvesChannel : std::uint8_t { Rgb, R, G, B, L };
enum class ModulationColorSource : std::uint8_t { Luma, LineMask, Scan, Carrier };
enum class ModulationCarrierShape : std::uint8_t { Lines, Pixels, Segments };
enum class ModulationBroadcastMode : std::uint8_t { Linear, Radial };
enum class ModulationColorMode : std::uint8_t { Duotone, GradientPalette };

// Width then height.
using ExportResolution = std::tuple<std::uint32_t, std::uint32_t>;

const json::EnumDesc& enum_desc(const VideoCodec*);
const json::EnumDesc& enum_desc(const VideoTimeMode*);
const json::EnumDesc& enum_desc(const ImageSourceKind*);
const json::EnumDesc& enum_desc(const OutpaintOutputMode*);
const json::EnumDesc& enum_desc(const WindowProbeMode*);
const json::EnumDesc& enum_desc(const LevelsChannel*);
const json::EnumDesc& enum_desc(const CurvesChannel*);
const json::EnumDesc& enum_desc(const ModulationColorSource*);
const json::EnumDesc& enum_desc(const ModulationCarrierShape*);
const json::EnumDesc& enum_desc(const ModulationBroadcastMode*);
const json::EnumDesc& enum_desc(const ModulationColorMode*);

// The member a text names. `entry` is the value of the one-key object form (null names the
// member; anything else is refused as a unit variant's wrong type); absent for a plain string.
using EnumIdentity = Result<std::size_t, json::JsonError>;
EnumIdentity identify_video_codec(std::string_view text, const json::Value* entry = nullptr);
EnumIdentity identify_video_time_mode(std::string_view text, const json::Value* entry = nullptr);
EnumIdentity identify_image_source_kind(std::string_view text, const json::Value* entry = nullptr);
EnumIdentity identify_outpaint_output_mode(std::string_view text, const json::Value* entry = nullptr);
EnumIdentity identify_window_probe_mode(std::string_view text, const json::Value* entry = nullptr);

Result<VideoTimeMode, json::JsonError> video_time_mode_from_value(const json::Value& v);
Result<ImageSourceKind, json::JsonError> image_source_kind_from_value(const json::Value& v);
Result<LevelsChannel, json::JsonError> levels_channel_from_value(const json::Value& v);
Result<CurvesChannel, json::JsonError> curves_channel_from_value(const json::Value& v);
Result<ModulationColorSource, json::JsonError> modulation_color_source_from_value(const json::Value& v);
Result<ModulationCarrierShape, json::JsonError> modulation_carrier_shape_from_value(const json::Value& v);
Result<ModulationBroadcastMode, json::JsonError> modulation_broadcast_mode_from_value(const json::Value& v);
Result<ModulationColorMode, json::JsonError> modulation_color_mode_from_value(const json::Value& v);
Result<ExportResolution, json::JsonError> export_resolution_from_value(const json::Value& v);

}  // namespace qv::document
