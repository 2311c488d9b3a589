// The workflow activity and export completed payloads of product-analytics events, as rows of
// the record runner: closed records of required enumerated fields, objects only.
#include "document/product_events.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/text.hpp"
#include "json/text_reader.hpp"
#include "record_runner.hpp"

namespace qv::document {
namespace {

using namespace qv::json::testing;

constexpr unsigned Tree = FromValue | FromBuffered;

TEST(ProductEvents, WorkflowActivity) {
  const std::string playback = R"({"mode":"video","duration_bucket":"16_30s","activity_kind":"playback"})";
  run_rows<WorkflowActivity>({
      reads(R"({"activity_kind":"playback","mode":"video","duration_bucket":"16_30s"})", AllContexts, playback),
      reads(R"({"mode":{"live":null},"duration_bucket":"31_60s","activity_kind":"live_output"})", AllContexts,
            R"({"mode":"live","duration_bucket":"31_60s","activity_kind":"live_output"})"),
      fails("{}", Tree, "missing field `mode`"),
      fails(R"({"mode":"still","activity_kind":"editing"})", Tree, "missing field `duration_bucket`"),
      fails(R"({"mode":"Still"})", Tree, "unknown variant `Still`, expected one of `still`, `video`, `live`"),
      fails(R"({"duration_bucket":"1_10s"})", Tree,
            "unknown variant `1_10s`, expected one of `1_15s`, `16_30s`, `31_60s`"),
      fails(R"({"mode":"video","seconds":3})", Tree,
            "unknown field `seconds`, expected one of `mode`, `duration_bucket`, `activity_kind`"),
      fails(R"({"mode":"video","mode":"live"})", FromBuffered, "duplicate field `mode`"),
      fails(R"(["video","16_30s","playback"])", Tree,
            "invalid type: sequence, expected struct variant ProductEvent::WorkflowActivity"),
      fails("null", Tree, "invalid type: null, expected struct variant ProductEvent::WorkflowActivity"),
  });
}

TEST(ProductEvents, ExportCompleted) {
  const std::string done =
      R"({"media_kind":"video","format":"webm","duration_bucket":"1_5m","edited_since_open":true})";
  auto unknown_format = [](const std::string& text) {
    return "unknown variant `" + text +
           "`, expected one of `png`, `jpeg`, `webp`, `bmp`, `gif`, `tiff`, `tga`, `exr`, `mp4`, `webm`, `mov`, `mkv`";
  };
  run_rows<ExportCompleted>({
      reads(done, AllContexts, done),
      fails("{}", Tree, "missing field `media_kind`"),
      fails(R"({"format":"jpg"})", Tree, unknown_format("jpg")),
      fails(R"({"duration_bucket":"16_30s"})", Tree,
            "unknown variant `16_30s`, expected one of `lt1s`, `1_10s`, `10_60s`, `1_5m`, `gte5m`"),
      fails(R"({"media_kind":"audio"})", Tree, "unknown variant `audio`, expected `image` or `video`"),
      fails(R"({"media_kind":"video","format":"webm","duration_bucket":"1_5m","edited_since_open":true,"size":1})",
            Tree,
            "unknown field `size`, expected one of `media_kind`, `format`, `duration_bucket`, `edited_since_open`"),
      fails(R"({"edited_since_open":"false"})", Tree, "invalid type: string \"false\", expected a boolean"),
  });
  json::TextReader r(R"({"format":"gif","media_kind":"image","edited_since_open":false,"duration_bucket":"lt1s"})");
  json::Content c;
  ASSERT_TRUE(json::read_content(r, c));
  EXPECT_EQ(product_event_export_completed_from_content(c)->format, ExportFormat::Gif);
  EXPECT_EQ(product_event_workflow_activity_from_content(c).error().display(),
            "unknown field `format`, expected one of `mode`, `duration_bucket`, `activity_kind`");
}

}  // namespace
}  // namespace qv::document
