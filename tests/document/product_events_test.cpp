// Product-analytics events as rows of the record runner: closed payloads of required
// enumerated fields and booleans, objects only, under the "event_type" and "properties" tags.
#include "document/product_events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/text.hpp"
#include "json/text_reader.hpp"
#include "record_runner.hpp"

namespace qv::document {
namespace {

using namespace qv::json::testing;

TEST(ProductEvents, WorkflowActivity) {
  // The written order is mode, duration, activity, whatever order the input had.
  const std::string playback = R"({"mode":"video","duration_bucket":"16_30s","activity_kind":"playback"})";
  // A choice may also be given as an object with one null member: `{"live":null}` reads as `live`
  // and is written as the plain string. Values and keys are judged as they are met, so
  // `{"mode":"Still"}` reports the bad mode and `{"mode":"video","seconds":3}` the unknown key,
  // although both also lack required fields. Only then is the first missing field in declared
  // order named, which is `mode` for `{}`. The duplicate key is tested from buffered content,
  // which can hold the same key twice.
  run_rows<WorkflowActivity>({
      reads(R"({"activity_kind":"playback","mode":"video","duration_bucket":"16_30s"})", AllContexts, playback),
      reads(R"({"mode":{"live":null},"duration_bucket":"31_60s","activity_kind":"live_output"})", AllContexts,
            R"({"mode":"live","duration_bucket":"31_60s","activity_kind":"live_output"})"),
      fails("{}", FromTree, "missing field `mode`"),
      fails(R"({"mode":"still","activity_kind":"editing"})", FromTree, "missing field `duration_bucket`"),
      fails(R"({"mode":"Still"})", FromTree, "unknown variant `Still`, expected one of `still`, `video`, `live`"),
      fails(R"({"duration_bucket":"1_10s"})", FromTree,
            "unknown variant `1_10s`, expected one of `1_15s`, `16_30s`, `31_60s`"),
      fails(R"({"mode":"video","seconds":3})", FromTree,
            "unknown field `seconds`, expected one of `mode`, `duration_bucket`, `activity_kind`"),
      fails(R"({"mode":"video","mode":"live"})", FromBuffered, "duplicate field `mode`"),
      fails(R"(["video","16_30s","playback"])", FromTree,
            "invalid type: sequence, expected struct variant ProductEvent::WorkflowActivity"),
      fails("null", FromTree, "invalid type: null, expected struct variant ProductEvent::WorkflowActivity"),
  });
}

TEST(ProductEvents, ExportCompleted) {
  const std::string done =
      R"({"media_kind":"video","format":"webm","duration_bucket":"1_5m","edited_since_open":true})";
  // Builds the full expected message, whose list of formats must match the reader's in wording and
  // order; a new format has to be added here too.
  auto unknown_format = [](const std::string& text) {
    return "unknown variant `" + text +
           "`, expected one of `png`, `jpeg`, `webp`, `bmp`, `gif`, `tiff`, `tga`, `exr`, `mp4`, `webm`, `mov`, `mkv`";
  };
  // The choices belong to this event alone. `16_30s` is a valid duration for workflow activity but
  // not for an export, and `audio` is a valid kind for an imported medium but not here. `jpg` is
  // refused because only the spelling `jpeg` is known.
  run_rows<ExportCompleted>({
      reads(done, AllContexts, done),
      fails("{}", FromTree, "missing field `media_kind`"),
      fails(R"({"format":"jpg"})", FromTree, unknown_format("jpg")),
      fails(R"({"duration_bucket":"16_30s"})", FromTree,
            "unknown variant `16_30s`, expected one of `lt1s`, `1_10s`, `10_60s`, `1_5m`, `gte5m`"),
      fails(R"({"media_kind":"audio"})", FromTree, "unknown variant `audio`, expected `image` or `video`"),
      fails(R"({"media_kind":"video","format":"webm","duration_bucket":"1_5m","edited_since_open":true,"size":1})",
            FromTree,
            "unknown field `size`, expected one of `media_kind`, `format`, `duration_bucket`, `edited_since_open`"),
      fails(R"({"edited_since_open":"false"})", FromTree, "invalid type: string \"false\", expected a boolean"),
  });
  // The fields are out of declared order on purpose: they must be matched by name, and the order
  // also decides the last check of this test.
  json::TextReader r(R"({"format":"gif","media_kind":"image","edited_since_open":false,"duration_bucket":"lt1s"})");
  json::Content c;
  // Fatal, since both readers below need the content to be complete.
  ASSERT_TRUE(json::read_content(r, c));
  EXPECT_EQ(product_event_export_completed_from_content(c)->format, ExportFormat::Gif);
  // The same content goes to the reader of another event, so the first read must have left it
  // unchanged. Several of its keys are unknown there, and `format` is named because it comes first
  // in the text; with sorted keys it would have been `edited_since_open`.
  EXPECT_EQ(product_event_workflow_activity_from_content(c).error().display(),
            "unknown field `format`, expected one of `mode`, `duration_bucket`, `activity_kind`");
}

TEST(ProductEvents, EveryKindRoundTrips) {
  // One event of each kind, already in the form the writer produces. The list is kept by hand, so
  // a new kind is covered only once an event for it is added.
  const char* events[] = {
      R"({"event_type":"session_started","properties":{"collection_start":"identity_changed"}})",
      R"({"event_type":"project_created","properties":{"origin":"media","initiated_by":"automatic"}})",
      R"({"event_type":"project_opened","properties":{"origin":"example","initiated_by":"user"}})",
      R"({"event_type":"project_saved","properties":{"first_save":true,"edited_since_open":false}})",
      R"({"event_type":"media_import_completed","properties":{"media_kind":"audio"}})",
      R"({"event_type":"workflow_activity","properties":{"mode":"live","duration_bucket":"16_30s","activity_kind":"playback"}})",
      R"({"event_type":"export_completed","properties":{"media_kind":"image","format":"exr","duration_bucket":"gte5m","edited_since_open":true}})",
      R"({"event_type":"operation_failed","properties":{"operation":"video_export","error_code":"unsupported"}})",
  };
  std::vector<Row> rows;
  // The event is both input and expected output, so any change in field order, spelling or spacing
  // fails the row.
  for (const char* e : events) rows.push_back(reads(e, AllContexts, e));
  run_rows<ProductEvent>(rows);
}

TEST(ProductEvents, TagAndPayload) {
  // Used as the expected output for an input with its keys in another order, so it has the tag
  // first and the payload fields in declared order.
  const std::string saved =
      R"({"event_type":"project_saved","properties":{"first_save":true,"edited_since_open":false}})";
  // Only the unknown-kind row uses this list. Its order is the order in which the reader names the
  // kinds, so a new kind must be put in the same place here.
  const std::string kinds =
      "one of `session_started`, `project_created`, `project_opened`, `project_saved`, `media_import_completed`, "
      "`workflow_activity`, `export_completed`, `operation_failed`";
  // The payload may come before the tag, although its type isn't known until the tag is read.
  // Contexts are bit flags, so `AllContexts & ~FromText` is every context but text; text has its
  // own row because its message adds a position, column 30 being the closing brace. Keys beside
  // the two tags are refused, as are unknown keys in a payload. The allowed values depend on the
  // kind: `media` is an origin for a created project but not for an opened one.
  run_rows<ProductEvent>({
      reads(R"({"properties":{"edited_since_open":false,"first_save":true},"event_type":"project_saved"})", AllContexts,
            saved),
      reads(R"({"event_type":"project_created","properties":{"origin":"blank","initiated_by":{"automatic":null}}})",
            AllContexts,
            R"({"event_type":"project_created","properties":{"origin":"blank","initiated_by":"automatic"}})"),
      fails(R"({"event_type":"project_saved"})", AllContexts & ~FromText, "missing field `properties`"),
      fails(R"({"event_type":"project_saved"})", FromText, "missing field `properties` at line 1 column 30"),
      fails(R"({"properties":{"media_kind":"image"}})", FromTree, "missing field `event_type`"),
      fails(R"({"event_type":"project_saved","properties":{"first_save":true,"edited_since_open":false},"at":1})",
            FromTree, "invalid value: string \"at\", expected \"event_type\" or \"properties\""),
      fails(R"({"event_type":"project_deleted","properties":{}})", FromTree,
            "unknown variant `project_deleted`, expected " + kinds),
      fails(R"({"event_type":"project_saved","event_type":"project_saved","properties":{}})", FromBuffered,
            "duplicate field `event_type`"),
      fails(R"("project_saved")", FromTree,
            "invalid type: string \"project_saved\", expected adjacently tagged enum ProductEvent"),
      fails(R"({"event_type":"project_saved","properties":[true,false]})", FromTree,
            "invalid type: sequence, expected struct variant ProductEvent::ProjectSaved"),
      fails(R"({"event_type":"project_opened","properties":null})", FromTree,
            "invalid type: null, expected struct variant ProductEvent::ProjectOpened"),
      fails(R"({"event_type":"project_saved","properties":{"first_save":"true"}})", FromTree,
            "invalid type: string \"true\", expected a boolean"),
      fails(R"({"event_type":"project_saved","properties":{"first_save":1}})", FromTree,
            "invalid type: integer `1`, expected a boolean"),
      fails(R"({"event_type":"project_opened","properties":{"initiated_by":"user"}})", FromTree,
            "missing field `origin`"),
      fails(R"({"event_type":"project_opened","properties":{"origin":"media","initiated_by":"user"}})", FromTree,
            "unknown variant `media`, expected `saved` or `example`"),
      fails(R"({"event_type":"operation_failed","properties":{"operation":"export","error_code":"io"}})", FromTree,
            "unknown variant `export`, expected one of `project_open`, `project_save`, `media_import`, "
            "`still_export`, `video_export`"),
      fails(R"({"event_type":"session_started","properties":{"collection_start":"enabled_now","why":1}})", FromTree,
            "unknown field `why`, expected `collection_start`"),
  });
}

}  // namespace
}  // namespace qv::document
