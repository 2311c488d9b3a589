// Product-analytics events: eight kinds, each with a closed payload of enumerated facts and
// booleans (no free text, no numbers). Every payload refuses unknown keys, has no array form
// and requires every field; the event itself is tagged by "event_type" with the payload under
// "properties", and refuses any other key.
#pragma once

#include <cstdint>
#include <variant>

#include "json/content.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "utils/result.hpp"

namespace qv::document {

enum class CollectionStart : std::uint8_t { EnabledNow, ExistingPreference, IdentityChanged };
enum class ProjectOrigin : std::uint8_t { Blank, Media, Example };
enum class OpenedProjectOrigin : std::uint8_t { Saved, Example };
enum class InitiatedBy : std::uint8_t { User, Automatic };
enum class ImportMediaKind : std::uint8_t { Image, Video, Audio };
enum class FailedOperation : std::uint8_t { ProjectOpen, ProjectSave, MediaImport, StillExport, VideoExport };
enum class OperationErrorCode : std::uint8_t { Io, Unsupported, Decode, Encode, Render, Unknown };

enum class ActivityMode : std::uint8_t { Still, Video, Live };
// Seconds, up to a minute.
enum class ActivityDurationBucket : std::uint8_t { Seconds1To15, Seconds16To30, Seconds31To60 };
enum class ActivityKind : std::uint8_t { Editing, Playback, LiveOutput };

enum class ExportMediaKind : std::uint8_t { Image, Video };
enum class ExportFormat : std::uint8_t { Png, Jpeg, Webp, Bmp, Gif, Tiff, Tga, Exr, Mp4, Webm, Mov, Mkv };
// From under a second to five minutes and more.
enum class ExportDurationBucket : std::uint8_t { Under1s, Seconds1To10, Seconds10To60, Minutes1To5, Minutes5OrMore };

// "session_started": written by the backend when collection starts.
struct SessionStarted {
  CollectionStart collection_start = CollectionStart::EnabledNow;
};

// "project_created"
struct ProjectCreated {
  ProjectOrigin origin = ProjectOrigin::Blank;
  InitiatedBy initiated_by = InitiatedBy::User;
};

// "project_opened"
struct ProjectOpened {
  OpenedProjectOrigin origin = OpenedProjectOrigin::Saved;
  InitiatedBy initiated_by = InitiatedBy::User;
};

// "project_saved"
struct ProjectSaved {
  bool first_save = false;
  bool edited_since_open = false;
};

// "media_import_completed"
struct MediaImportCompleted {
  ImportMediaKind media_kind = ImportMediaKind::Image;
};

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

// "operation_failed"
struct OperationFailed {
  FailedOperation operation = FailedOperation::ProjectOpen;
  OperationErrorCode error_code = OperationErrorCode::Unknown;
};

// The kinds in the order of their numbers, 0 to 7.
struct ProductEvent : std::variant<SessionStarted, ProjectCreated, ProjectOpened, ProjectSaved, MediaImportCompleted,
                                   WorkflowActivity, ExportCompleted, OperationFailed> {
  using variant::variant;
};

const json::EnumDesc& enum_desc(const CollectionStart*);
const json::EnumDesc& enum_desc(const ProjectOrigin*);
const json::EnumDesc& enum_desc(const OpenedProjectOrigin*);
const json::EnumDesc& enum_desc(const InitiatedBy*);
const json::EnumDesc& enum_desc(const ImportMediaKind*);
const json::EnumDesc& enum_desc(const FailedOperation*);
const json::EnumDesc& enum_desc(const OperationErrorCode*);
const json::EnumDesc& enum_desc(const ActivityMode*);
const json::EnumDesc& enum_desc(const ActivityDurationBucket*);
const json::EnumDesc& enum_desc(const ActivityKind*);
const json::EnumDesc& enum_desc(const ExportMediaKind*);
const json::EnumDesc& enum_desc(const ExportFormat*);
const json::EnumDesc& enum_desc(const ExportDurationBucket*);
const json::RecordDesc& record_desc(const SessionStarted*);
const json::RecordDesc& record_desc(const ProjectCreated*);
const json::RecordDesc& record_desc(const ProjectOpened*);
const json::RecordDesc& record_desc(const ProjectSaved*);
const json::RecordDesc& record_desc(const MediaImportCompleted*);
const json::RecordDesc& record_desc(const WorkflowActivity*);
const json::RecordDesc& record_desc(const ExportCompleted*);
const json::RecordDesc& record_desc(const OperationFailed*);
const json::UnionDesc& union_desc(const ProductEvent*);

// From the payload that the event reader buffered because it came before the event type.
Result<WorkflowActivity, json::JsonError> product_event_workflow_activity_from_content(const json::Content& c);
Result<ExportCompleted, json::JsonError> product_event_export_completed_from_content(const json::Content& c);

}  // namespace qv::document
