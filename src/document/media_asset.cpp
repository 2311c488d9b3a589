/*
 * Converts media references between structs, JSON text and value trees, and gathers asset ids from
 * free-form parameters. The conversions are thin calls into the shared JSON templates, steered by
 * the descriptors at the top, so a change to a key or its omission rule there reaches the readers
 * and writers alike. The id collector stands apart: it knows no record types and goes by key names
 * alone.
 */
#include "document/media_asset.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::document {

using namespace qv::json;

const EnumDesc& enum_desc(const MediaAssetType*) {
  // The names stand in the order of the enumerators, Image, Video, Sequence; keep both lists in
  // step.
  static const EnumDesc d = make_enum("MediaAssetType", {"image", "video", "sequence"});
  return d;
}

const EnumDesc& enum_desc(const MediaReferenceType*) {
  // Same order as the enumerators Embedded, Filepath, Relative.
  static const EnumDesc d = make_enum("MediaReferenceType", {"embedded", "filepath", "relative"});
  return d;
}

const RecordDesc& record_desc(const Dimensions*) {
  static const RecordDesc d =
      record<Dimensions>("Dimensions", {field<&Dimensions::width>("width"), field<&Dimensions::height>("height")});
  return d;
}

// The array form holds at least the first ten values; only the trim frames may be left off.
const RecordDesc& record_desc(const MediaAsset*) {
  using M = MediaAsset;
  // Key order is the order of the array form, so a new field belongs at the end. The trim frames
  // are both defaulted and omitted when none: an untrimmed asset is written without them and reads
  // back equal.
  static const RecordDesc d = record<M>("MediaAsset", {
                                                          field<&M::type>("type"),
                                                          field<&M::reference_type>("referenceType"),
                                                          field<&M::path>("path").omit_if_none(),
                                                          field<&M::data>("data").omit_if_none(),
                                                          field<&M::filename>("filename"),
                                                          field<&M::mime_type>("mimeType"),
                                                          field<&M::dimensions>("dimensions"),
                                                          field<&M::duration>("duration").omit_if_none(),
                                                          field<&M::frame_rate>("frameRate").omit_if_none(),
                                                          field<&M::checksum>("checksum").omit_if_none(),
                                                          field<&M::trim_in>("trimIn").defaulted().omit_if_none(),
                                                          field<&M::trim_out>("trimOut").defaulted().omit_if_none(),
                                                      });
  return d;
}

const RecordDesc& record_desc(const MediaAssets*) {
  // Leaving out happens only for an absent list, which keeps "no list" and "empty list" distinct.
  static const RecordDesc d = record<MediaAssets>(
      "MediaAssets",
      {field<&MediaAssets::primary>("primary"), field<&MediaAssets::additional>("additional").omit_if_none()});
  return d;
}

std::string serialize_media_asset(const MediaAsset& a) { return to_compact(a); }
std::string write_media_asset_entry(const MediaAsset& a) { return to_indented(a); }
Value media_asset_to_value(const MediaAsset& a) { return to_value(a); }
Result<MediaAsset, JsonError> read_media_asset(std::string_view text) { return from_text<MediaAsset>(text); }
Result<MediaAsset, JsonError> media_asset_from_value(const Value& v) { return from_value<MediaAsset>(v); }
Result<MediaAssets, JsonError> media_assets_from_value(const Value& v) { return from_value<MediaAssets>(v); }

Result<MediaAssets, JsonError> read_media_assets(std::string_view text) { return from_text<MediaAssets>(text); }
void media_assets_to_value(const MediaAssets& media, Value::Object& out) {
  // Replaces a "media" entry already in the object; other entries stay as they are.
  out.insert_or_assign("media", to_value(media));
}
Result<MediaAssetType, JsonError> read_media_asset_type(std::string_view text) {
  return from_text<MediaAssetType>(text);
}
std::string serialize_reference_type(MediaReferenceType kind) { return to_compact(kind); }
Value reference_type_to_value(MediaReferenceType kind) { return to_value(kind); }
Result<MediaReferenceType, JsonError> read_reference_type(std::string_view text) {
  return from_text<MediaReferenceType>(text);
}
Result<Dimensions, JsonError> read_dimensions(std::string_view text) { return from_text<Dimensions>(text); }
Result<Dimensions, JsonError> dimensions_from_value(const Value& v) { return from_value<Dimensions>(v); }

void collect_json_asset_ids(const Value& value, std::set<std::string, std::less<>>& ids) {
  // Values that are not text are passed over, so a null or a number under an id key adds nothing.
  // The set absorbs repeated ids, and ids from earlier calls are kept.
  auto add = [&](const Value& v) {
    if (const auto* id = v.as_string(); id && !id->empty()) ids.insert(*id);
  };
  // Walked with a list of pending values: a tree built in code may nest without limit.
  std::vector<const Value*> pending{&value};
  while (!pending.empty()) {
    // This refers to the value in the caller's tree, not to the slot in the list, so it stays
    // valid after the pop and while more values are pushed.
    const Value& v = *pending.back();
    pending.pop_back();
    if (const auto* a = v.as_array()) {
      // Elements are queued without being taken as ids: a bare text in an array counts only
      // through the key above it.
      for (const Value& e : *a) pending.push_back(&e);
      continue;
    }
    const auto* o = v.as_object();
    // Texts, numbers and other plain values end here; they have nothing below them to search.
    if (!o) continue;
    for (const auto& [key, member] : *o) {
      // For example, "normalMapAssetId" matches and "normalAssetId" does not. The comparison is
      // case-sensitive.
      if (key == "assetId" || key.ends_with("MapAssetId")) add(member);
      // With "layerAssetIds": ["a", "", 7, "a"] only "a" is added, once.
      if (const auto* list = member.as_array(); list && key.ends_with("AssetIds"))
        for (const Value& e : *list) add(e);
      // Queued even if its key matched, so objects nested inside an id list are searched too.
      pending.push_back(&member);
    }
  }
}

}  // namespace qv::document
