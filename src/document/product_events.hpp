// The payloads of two product-analytics events: a stretch of work in the editor and a
// finished export. They carry only coarse, enumerated facts; both refuse unknown keys, have no
// array form and require every field.
#pragma once

#include <cstdint>

#include "json/content.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "utils/result.hpp"

namespace qv::document {

enum class ActivityMode : std::uint8_t { Still, Video, Live };
// Seconds, up to a minute.
enum class ActivityDurationBucket : std::uint8_t { Seconds1To15, Seconds16To30, Seconds31To60 };
enum class ActivityKind : std::uint8_t { Editing, Playback, LiveOutput };

enum class ExportMediaKind : std::uint8_t { Image, Video };
enum class ExportFormat : std::uint8_t { Png, Jpeg, Webp, Bmp, Gif, Tiff, Tga, Exr, Mp4, Webm, Mov, Mkv };
// From under a second to five minutes and more.
enum class ExportDurationBucket : std::uint8_t { Under1s, Seconds1To10, Seconds10To60, Minutes1To5, Minutes5OrMore };

// "workflow_activity"
struct WorkflowActivity {
  ActivityMode mode = ActivityMode::Still;
  ActivityDurationBucket duration_bucket = ActivityDurationBucket::Seconds1To15;
  ActivityKind activity_kind = ActivityKind::Editing;
};

// "export_completed"
struct ExportCompleted {
  ExportMediaKind media_kind = ExportMediaKind::Image;
  ExportFormat format = ExportFormat::Png;
  ExportDurationBucket duration_bucket = ExportDurationBucket::Under1s;
  bool edited_since_open = false;
};

const json::EnumDesc& enum_desc(const ActivityMode*);
const json::EnumDesc& enum_desc(const ActivityDurationBucket*);
const json::EnumDesc& enum_desc(const ActivityKind*);
const json::EnumDesc& enum_desc(const ExportMediaKind*);
const json::EnumDesc& enum_desc(const ExportFormat*);
const json::EnumDesc& enum_desc(const ExportDurationBucket*);
const json::RecordDesc& record_desc(const WorkflowActivity*);
const json::RecordDesc& record_desc(const ExportCompleted*);

// From the payload that the event reader buffered because it came before the event type.
Result<WorkflowActivity, json::JsonError> product_event_workflow_activity_from_content(const json::Content& c);
Result<ExportCompleted, json::JsonError> product_event_export_completed_from_content(const json::Content& c);

}  // namespace qv::document
