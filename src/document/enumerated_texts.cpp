/*
 * Ties small enumerations to the JSON texts that stand for them and reads them back. Each
 * descriptor is a table of texts in the order of the enumerators, so a text's position is also the
 * enumerator's number. The identify functions return that position for a bare text or a one-key
 * object, while the from-value functions read a JSON value into the typed result. Both report a
 * failure through the Result and leave the caller to handle it.
 */
#include "document/enumerated_texts.hpp"

#include "document/field_index.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::document {

using namespace qv::json;

// The pointer parameter is unnamed and never read: its type alone picks the overload, so a null
// pointer of the right type will do. The table is built on the first call and lives until the
// program ends, which keeps the returned reference valid. "prores" sits at position 2, the number
// of VideoCodec::Prores, so a new codec needs its text at the same place as its enumerator.
const EnumDesc& enum_desc(const VideoCodec*) {
  static const EnumDesc d = make_enum("VideoCodec", {"h264", "h265", "prores", "vp9"});
  return d;
}
const EnumDesc& enum_desc(const VideoTimeMode*) {
  static const EnumDesc d = make_enum("VideoTimeMode", {"timeline", "position"});
  return d;
}
const EnumDesc& enum_desc(const ImageSourceKind*) {
  static const EnumDesc d = make_enum("ImageSourceKind", {"image", "video", "live"});
  return d;
}
const EnumDesc& enum_desc(const OutpaintOutputMode*) {
  static const EnumDesc d = make_enum("OutpaintOutputMode", {"image", "canvas"});
  return d;
}
const EnumDesc& enum_desc(const WindowProbeMode*) {
  static const EnumDesc d = make_enum("WindowProbeMode", {"windowed", "maximized", "fullscreen"});
  return d;
}
const EnumDesc& enum_desc(const LevelsChannel*) {
  static const EnumDesc d = make_enum("LevelsChannel", {"rgb", "r", "g", "b"});
  return d;
}
// Unlike the levels table, this one has a fifth text: "l" is position 4 here, while the levels
// table has no such entry.
const EnumDesc& enum_desc(const CurvesChannel*) {
  static const EnumDesc d = make_enum("CurvesChannel", {"rgb", "r", "g", "b", "l"});
  return d;
}
const EnumDesc& enum_desc(const ModulationColorSource*) {
  static const EnumDesc d = make_enum("ModulationColorSource", {"luma", "lineMask", "scan", "carrier"});
  return d;
}
const EnumDesc& enum_desc(const ModulationCarrierShape*) {
  static const EnumDesc d = make_enum("ModulationCarrierShape", {"lines", "pixels", "segments"});
  return d;
}
const EnumDesc& enum_desc(const ModulationBroadcastMode*) {
  static const EnumDesc d = make_enum("ModulationBroadcastMode", {"linear", "radial"});
  return d;
}
const EnumDesc& enum_desc(const ModulationColorMode*) {
  static const EnumDesc d = make_enum("ModulationColorMode", {"duotone", "gradientPalette"});
  return d;
}

// The text is looked up before the entry is examined, so an unknown name is reported as such
// whatever the entry holds. "vp9" with no entry or a null one gives 3; "vp9" with the number 1 as
// entry gives a wrong-type error. The result is a plain position, not a VideoCodec.
EnumIdentity identify_video_codec(std::string_view text, const Value* entry) {
  return enum_identity<VideoCodec>(text, entry);
}
EnumIdentity identify_video_time_mode(std::string_view text, const Value* entry) {
  return enum_identity<VideoTimeMode>(text, entry);
}
EnumIdentity identify_image_source_kind(std::string_view text, const Value* entry) {
  return enum_identity<ImageSourceKind>(text, entry);
}
EnumIdentity identify_outpaint_output_mode(std::string_view text, const Value* entry) {
  return enum_identity<OutpaintOutputMode>(text, entry);
}
EnumIdentity identify_window_probe_mode(std::string_view text, const Value* entry) {
  return enum_identity<WindowProbeMode>(text, entry);
}

Result<VideoTimeMode, JsonError> video_time_mode_from_value(const Value& v) { return from_value<VideoTimeMode>(v); }
Result<ImageSourceKind, JsonError> image_source_kind_from_value(const Value& v) {
  return from_value<ImageSourceKind>(v);
}
Result<LevelsChannel, JsonError> levels_channel_from_value(const Value& v) { return from_value<LevelsChannel>(v); }
Result<CurvesChannel, JsonError> curves_channel_from_value(const Value& v) { return from_value<CurvesChannel>(v); }
Result<ModulationColorSource, JsonError> modulation_color_source_from_value(const Value& v) {
  return from_value<ModulationColorSource>(v);
}
Result<ModulationCarrierShape, JsonError> modulation_carrier_shape_from_value(const Value& v) {
  return from_value<ModulationCarrierShape>(v);
}
Result<ModulationBroadcastMode, JsonError> modulation_broadcast_mode_from_value(const Value& v) {
  return from_value<ModulationBroadcastMode>(v);
}
Result<ModulationColorMode, JsonError> modulation_color_mode_from_value(const Value& v) {
  return from_value<ModulationColorMode>(v);
}
// The type is a plain tuple of two 32-bit unsigned numbers, with no descriptor in this file. Width
// and height share one type, so swapping them would still compile; callers must keep width first.
Result<ExportResolution, JsonError> export_resolution_from_value(const Value& v) {
  return from_value<ExportResolution>(v);
}

}  // namespace qv::document
