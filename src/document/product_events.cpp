/*
 * Defines the JSON vocabulary of the analytics events. Enum tables give the allowed words, payload
 * records combine them with booleans under one shared set of strict flags, and the union at the
 * end maps each event name to its payload type. A new fact therefore needs its enumerator, its
 * word here and, for a new payload, a record and a union entry. Two extra readers take payloads
 * that were buffered before their type was known.
 */
#include "document/product_events.hpp"

#include "document/from_content.hpp"
#include "json/record.hpp"

namespace qv::document {

using namespace qv::json;

const EnumDesc& enum_desc(const CollectionStart*) {
  // As in the other tables here, a word belongs to the enumerator at the same position:
  // "existing_preference" is index 1, ExistingPreference. Both lists must change together.
  static const EnumDesc d = make_enum("CollectionStart", {"enabled_now", "existing_preference", "identity_changed"});
  return d;
}
const EnumDesc& enum_desc(const ProjectOrigin*) {
  static const EnumDesc d = make_enum("ProjectOrigin", {"blank", "media", "example"});
  return d;
}
const EnumDesc& enum_desc(const OpenedProjectOrigin*) {
  // Kept apart from ProjectOrigin, whose numbers differ: "example" is 1 here but 2 there, so a
  // cast between the two enums would give the wrong word.
  static const EnumDesc d = make_enum("OpenedProjectOrigin", {"saved", "example"});
  return d;
}
const EnumDesc& enum_desc(const InitiatedBy*) {
  static const EnumDesc d = make_enum("InitiatedBy", {"user", "automatic"});
  return d;
}
const EnumDesc& enum_desc(const ImportMediaKind*) {
  static const EnumDesc d = make_enum("ImportMediaKind", {"image", "video", "audio"});
  return d;
}
const EnumDesc& enum_desc(const FailedOperation*) {
  static const EnumDesc d =
      make_enum("FailedOperation", {"project_open", "project_save", "media_import", "still_export", "video_export"});
  return d;
}
const EnumDesc& enum_desc(const OperationErrorCode*) {
  // "unknown" is last in both lists; a code added before it must go at the same place in the enum,
  // or later words shift by one.
  static const EnumDesc d =
      make_enum("OperationErrorCode", {"io", "unsupported", "decode", "encode", "render", "unknown"});
  return d;
}
const EnumDesc& enum_desc(const ActivityMode*) {
  static const EnumDesc d = make_enum("ActivityMode", {"still", "video", "live"});
  return d;
}
const EnumDesc& enum_desc(const ActivityDurationBucket*) {
  // The ranges are in whole seconds and do not overlap: 15 belongs to the first and 16 to the
  // second. There is no word for zero or for more than 60 seconds.
  static const EnumDesc d = make_enum("ActivityDurationBucket", {"1_15s", "16_30s", "31_60s"});
  return d;
}
const EnumDesc& enum_desc(const ActivityKind*) {
  static const EnumDesc d = make_enum("ActivityKind", {"editing", "playback", "live_output"});
  return d;
}
const EnumDesc& enum_desc(const ExportMediaKind*) {
  static const EnumDesc d = make_enum("ExportMediaKind", {"image", "video"});
  return d;
}
const EnumDesc& enum_desc(const ExportFormat*) {
  // Twelve words for twelve enumerators: "png" is 0, "mp4" is 8 and "mkv" is 11. A word dropped
  // from the middle would move the later formats onto wrong names.
  static const EnumDesc d = make_enum(
      "ExportFormat", {"png", "jpeg", "webp", "bmp", "gif", "tiff", "tga", "exr", "mp4", "webm", "mov", "mkv"});
  return d;
}
const EnumDesc& enum_desc(const ExportDurationBucket*) {
  // Neighbouring names share their edge, as 10 seconds does in "1_10s" and "10_60s". This table
  // does not settle which side an exact edge falls on; the code that picks the enumerator does.
  static const EnumDesc d = make_enum("ExportDurationBucket", {"lt1s", "1_10s", "10_60s", "1_5m", "gte5m"});
  return d;
}

namespace {

// Every payload is a closed object.
constexpr RecordFlags kPayload{.deny_unknown = true, .array_form = false};

}  // namespace

const RecordDesc& record_desc(const SessionStarted*) {
  static const RecordDesc d = variant_record<SessionStarted>(
      "ProductEvent", "SessionStarted", {field<&SessionStarted::collection_start>("collection_start")}, kPayload);
  return d;
}

const RecordDesc& record_desc(const ProjectCreated*) {
  using P = ProjectCreated;
  // `origin` uses the creation words, so "media" is accepted here but refused in the payload of an
  // opened project, which knows only "saved" and "example".
  static const RecordDesc d =
      variant_record<P>("ProductEvent", "ProjectCreated",
                        {field<&P::origin>("origin"), field<&P::initiated_by>("initiated_by")}, kPayload);
  return d;
}

const RecordDesc& record_desc(const ProjectOpened*) {
  using P = ProjectOpened;
  static const RecordDesc d =
      variant_record<P>("ProductEvent", "ProjectOpened",
                        {field<&P::origin>("origin"), field<&P::initiated_by>("initiated_by")}, kPayload);
  return d;
}

const RecordDesc& record_desc(const ProjectSaved*) {
  using P = ProjectSaved;
  // The two booleans are independent and neither has a default, so a payload with only
  // `first_save` is an error and not a false `edited_since_open`.
  static const RecordDesc d = variant_record<P>(
      "ProductEvent", "ProjectSaved",
      {field<&P::first_save>("first_save"), field<&P::edited_since_open>("edited_since_open")}, kPayload);
  return d;
}

const RecordDesc& record_desc(const MediaImportCompleted*) {
  static const RecordDesc d = variant_record<MediaImportCompleted>(
      "ProductEvent", "MediaImportCompleted", {field<&MediaImportCompleted::media_kind>("media_kind")}, kPayload);
  return d;
}

const RecordDesc& record_desc(const WorkflowActivity*) {
  using W = WorkflowActivity;
  static const RecordDesc d = variant_record<W>("ProductEvent", "WorkflowActivity",
                                                {
                                                    field<&W::mode>("mode"),
                                                    field<&W::duration_bucket>("duration_bucket"),
                                                    field<&W::activity_kind>("activity_kind"),
                                                },
                                                kPayload);
  return d;
}

const RecordDesc& record_desc(const ExportCompleted*) {
  using E = ExportCompleted;
  // Each field is described on its own; nothing in this record ties `format` or `duration_bucket`
  // to `media_kind`, so whoever fills the struct keeps them consistent.
  static const RecordDesc d = variant_record<E>("ProductEvent", "ExportCompleted",
                                                {
                                                    field<&E::media_kind>("media_kind"),
                                                    field<&E::format>("format"),
                                                    field<&E::duration_bucket>("duration_bucket"),
                                                    field<&E::edited_since_open>("edited_since_open"),
                                                },
                                                kPayload);
  return d;
}

const RecordDesc& record_desc(const OperationFailed*) {
  using O = OperationFailed;
  static const RecordDesc d =
      variant_record<O>("ProductEvent", "OperationFailed",
                        {field<&O::operation>("operation"), field<&O::error_code>("error_code")}, kPayload);
  return d;
}

const UnionDesc& union_desc(const ProductEvent*) {
  using E = ProductEvent;
  // Adjacent tagging puts name and payload side by side: a first save without edits is
  // {"event_type":"project_saved","properties":{"first_save":true,"edited_since_open":false}}. The
  // entries follow the order of the std::variant alternatives, so ProjectSaved is number 3 in
  // both; keep them in step when adding a kind.
  static const UnionDesc d =
      union_of<E>("ProductEvent",
                  {.tagging = Tagging::Adjacent, .tag = "event_type", .content = "properties", .deny_unknown = true},
                  {
                      variant<E, SessionStarted>("session_started"),
                      variant<E, ProjectCreated>("project_created"),
                      variant<E, ProjectOpened>("project_opened"),
                      variant<E, ProjectSaved>("project_saved"),
                      variant<E, MediaImportCompleted>("media_import_completed"),
                      variant<E, WorkflowActivity>("workflow_activity"),
                      variant<E, ExportCompleted>("export_completed"),
                      variant<E, OperationFailed>("operation_failed"),
                  });
  return d;
}

// Only the payload arrives here, without its event name, so the caller must have matched the name
// to this type first. A payload that does not fit comes back as a JsonError.
Result<WorkflowActivity, JsonError> product_event_workflow_activity_from_content(const Content& c) {
  return from_content<WorkflowActivity>(c);
}
// The same reading for a finished export, needed when "properties" stands before "event_type" in
// the text.
Result<ExportCompleted, JsonError> product_event_export_completed_from_content(const Content& c) {
  return from_content<ExportCompleted>(c);
}

}  // namespace qv::document
