// The project's reference to one media file: the primary image or video and each additional
// media item. The records carry values and check nothing about the media they name. And the
// asset ids that effect and node parameters name by their keys.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "document/field_index.hpp"
#include "json/record_desc.hpp"

namespace qv::document {

enum class MediaAssetType : std::uint8_t { Image, Video, Sequence };
// Shared with the audio inputs of the mixer and the path-reference command.
enum class MediaReferenceType : std::uint8_t { Embedded, Filepath, Relative };

struct Dimensions {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Dimensions&, const Dimensions&) = default;
};

struct MediaAsset {
  MediaAssetType type = MediaAssetType::Image;
  MediaReferenceType reference_type = MediaReferenceType::Embedded;
  std::optional<std::string> path;  // meaning depends on reference_type
  std::optional<std::string> data;
  std::string filename;
  std::string mime_type;
  Dimensions dimensions;
  std::optional<double> duration;    // seconds, video only
  std::optional<double> frame_rate;  // video only
  std::optional<std::string> checksum;
  std::optional<std::uint64_t> trim_in;   // first frame used
  std::optional<std::uint64_t> trim_out;  // the frame after the last
  friend bool operator==(const MediaAsset&, const MediaAsset&) = default;
};

// The "media" block of a project document.
struct MediaAssets {
  MediaAsset primary;
  std::optional<std::vector<MediaAsset>> additional;
  friend bool operator==(const MediaAssets&, const MediaAssets&) = default;
};

const json::EnumDesc& enum_desc(const MediaAssetType*);
const json::EnumDesc& enum_desc(const MediaReferenceType*);
const json::RecordDesc& record_desc(const Dimensions*);
const json::RecordDesc& record_desc(const MediaAsset*);
const json::RecordDesc& record_desc(const MediaAssets*);

std::string serialize_media_asset(const MediaAsset& a);
std::string write_media_asset_entry(const MediaAsset& a);  // the indented layout of the saved document
json::Value media_asset_to_value(const MediaAsset& a);
Result<MediaAsset, json::JsonError> read_media_asset(std::string_view text);
Result<MediaAsset, json::JsonError> media_asset_from_value(const json::Value& v);
Result<MediaAssets, json::JsonError> media_assets_from_value(const json::Value& v);
Result<MediaAssets, json::JsonError> read_media_assets(std::string_view text);
// Adds the block under "media" to a document being built as a value: "primary", and
// "additional" only when the project has that list (an empty list stays an empty array). An
// asset always converts, so this cannot fail.
void media_assets_to_value(const MediaAssets& media, json::Value::Object& out);
Result<MediaAssetType, json::JsonError> read_media_asset_type(std::string_view text);
std::string serialize_reference_type(MediaReferenceType kind);
json::Value reference_type_to_value(MediaReferenceType kind);
Result<MediaReferenceType, json::JsonError> read_reference_type(std::string_view text);
Result<Dimensions, json::JsonError> read_dimensions(std::string_view text);
Result<Dimensions, json::JsonError> dimensions_from_value(const json::Value& v);

// Adds every asset id that `value` names, at any depth: a text under the key `assetId` or a key
// ending in `MapAssetId`, and the texts of an array under a key ending in `AssetIds`. Empty
// texts name nothing. Never fails.
void collect_json_asset_ids(const json::Value& value, std::set<std::string, std::less<>>& ids);

inline std::size_t identify_media_asset_field(std::string_view key) { return field_index<MediaAsset>(key); }

}  // namespace qv::document
