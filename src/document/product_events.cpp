#include "document/product_events.hpp"

#include "document/from_content.hpp"
#include "json/record.hpp"

namespace qv::document {

using namespace qv::json;

const EnumDesc& enum_desc(const ActivityMode*) {
  static const EnumDesc d = make_enum("ActivityMode", {"still", "video", "live"});
  return d;
}
const EnumDesc& enum_desc(const ActivityDurationBucket*) {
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
  static const EnumDesc d = make_enum(
      "ExportFormat", {"png", "jpeg", "webp", "bmp", "gif", "tiff", "tga", "exr", "mp4", "webm", "mov", "mkv"});
  return d;
}
const EnumDesc& enum_desc(const ExportDurationBucket*) {
  static const EnumDesc d = make_enum("ExportDurationBucket", {"lt1s", "1_10s", "10_60s", "1_5m", "gte5m"});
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
                                                {.deny_unknown = true, .array_form = false});
  return d;
}

const RecordDesc& record_desc(const ExportCompleted*) {
  using E = ExportCompleted;
  static const RecordDesc d = variant_record<E>("ProductEvent", "ExportCompleted",
                                                {
                                                    field<&E::media_kind>("media_kind"),
                                                    field<&E::format>("format"),
                                                    field<&E::duration_bucket>("duration_bucket"),
                                                    field<&E::edited_since_open>("edited_since_open"),
                                                },
                                                {.deny_unknown = true, .array_form = false});
  return d;
}

Result<WorkflowActivity, JsonError> product_event_workflow_activity_from_content(const Content& c) {
  return from_content<WorkflowActivity>(c);
}
Result<ExportCompleted, JsonError> product_event_export_completed_from_content(const Content& c) {
  return from_content<ExportCompleted>(c);
}

}  // namespace qv::document
