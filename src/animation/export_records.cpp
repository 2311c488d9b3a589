/*
 * Describes the export request types to the JSON layer and turns progress and failures into the
 * JSON the page receives. The descriptors are function-local statics, built on first use and then
 * shared, and the enum texts double as the names the ffmpeg arguments use. Error records start
 * from one plain builder that leaves the optional members empty, and the cancel and encode
 * builders fill in what they know before the record is written out.
 */
#include "animation/export_records.hpp"

#include <cmath>

#include "host/app_handle.hpp"
#include "json/number_format.hpp"
#include "json/record.hpp"
#include "json/text.hpp"

namespace qv {

using namespace qv::json;

// The texts stand in the order of the enumerators, because format_text uses the enumerator's value
// as the index: Webm is 2 and gives "webm". A new format needs its text at the same position here.
const EnumDesc& enum_desc(const AnimationExportFormat*) {
  static const EnumDesc d = make_enum("AnimationExportFormat", {"mp4", "mov", "webm", "gif"});
  return d;
}

const EnumDesc& enum_desc(const AnimationVideoCodec*) {
  static const EnumDesc d = make_enum("AnimationVideoCodec", {"h264", "h265", "prores", "vp9"});
  return d;
}

const RecordDesc& record_desc(const AudioExportConfig*) {
  using A = AudioExportConfig;
  static const RecordDesc d = record<A>(
      "AudioExportConfig",
      {field<&A::sourcePath>("sourcePath"), field<&A::trimInSecs>("trimInSecs"), field<&A::trimOutSecs>("trimOutSecs"),
       field<&A::startOffsetSecs>("startOffsetSecs"), field<&A::outputDurationSecs>("outputDurationSecs"),
       field<&A::volume>("volume"), field<&A::enabled>("enabled")});
  return d;
}

const RecordDesc& record_desc(const AnimationExportConfig*) {
  using C = AnimationExportConfig;
  // Only keepFrames is marked as defaulted; audio is optional by its type.
  static const RecordDesc d =
      record<C>("AnimationExportConfig",
                {field<&C::outputPath>("outputPath"), field<&C::format>("format"), field<&C::codec>("codec"),
                 field<&C::quality>("quality"), field<&C::resolution>("resolution"), field<&C::frameRate>("frameRate"),
                 field<&C::audio>("audio"), field<&C::keepFrames>("keepFrames").defaulted()});
  return d;
}

std::string_view format_text(AnimationExportFormat f) { return enum_desc(&f).texts[std::size_t(f)]; }
std::string_view codec_text(AnimationVideoCodec c) { return enum_desc(&c).texts[std::size_t(c)]; }

void emit_animation_progress_event(AppHandle& app, const AnimationProgress& p) {
  Value::Object o;
  o["currentFrame"] = Value(p.current);
  o["totalFrames"] = Value(p.total);
  // A total of 0 gives 0 percent instead of a division by zero. The result is not clamped: 45 of
  // 90 gives 50, and a current frame above the total gives more than 100.
  const float percentage = p.total == 0 ? 0.0f : float(p.current) / float(p.total) * 100.0f;
  std::string out = R"({"currentFrame":)" + std::to_string(p.current) + R"(,"totalFrames":)" + std::to_string(p.total) +
                    R"(,"percentage":)";
  append_f32(out, percentage);
  out += R"(,"estimatedTimeRemaining":)";
  // JSON has no text for NaN or infinity, so such an estimate goes out as null, like a missing
  // one.
  if (p.remaining && std::isfinite(*p.remaining))
    append_f64(out, *p.remaining);
  else
    out += "null";
  // Status and message pass through write_compact so that quotes and control characters in them
  // are escaped.
  out += R"(,"status":)" + write_compact(Value(std::string(p.status))) + R"(,"message":)" +
         (p.message ? write_compact(Value(*p.message)) : std::string("null")) + "}";
  (void)app.emit("animation:progress", std::move(out));
}

AnimationExportError plain_export_error(std::string kind, std::string message) {
  return {std::move(kind), std::move(message), {}, {}, {}, {}, {}, {}};
}

AnimationExportError cancelled_export_error(std::optional<std::string> frames_dir, std::uint32_t total) {
  auto e = plain_export_error("cancelled", "Export cancelled");
  e.frames_dir = std::move(frames_dir);
  e.total_frames = total;
  return e;
}

AnimationExportError encode_failure_error(FfmpegEncodeFailure f, std::optional<std::string> frames_dir,
                                          std::uint32_t total) {
  AnimationExportError e = plain_export_error("encode", std::move(f.message));
  e.exit_code = f.exit_code;
  e.command = std::move(f.command);
  // The list is set even when ffmpeg printed nothing, so an encode failure carries an empty array
  // where the other kinds carry null.
  e.last_stderr_lines = std::move(f.last_stderr_lines);
  e.full_stderr = std::move(f.full_stderr);
  e.frames_dir = std::move(frames_dir);
  e.total_frames = total;
  return e;
}

Value export_error_to_json(const AnimationExportError& e) {
  auto opt = [](const auto& v) { return v ? Value(*v) : Value(); };
  Value::Object o;
  o["kind"] = Value(e.kind);
  o["message"] = Value(e.message);
  o["exit_code"] = e.exit_code ? Value(std::int64_t(*e.exit_code)) : Value();
  o["command"] = opt(e.command);
  Value lines;
  if (e.last_stderr_lines) {
    Value::Array a;
    for (const auto& l : *e.last_stderr_lines) a.emplace_back(l);
    lines = Value(std::move(a));
  }
  o["last_stderr_lines"] = std::move(lines);
  o["full_stderr"] = opt(e.full_stderr);
  o["frames_dir"] = opt(e.frames_dir);
  o["total_frames"] = opt(e.total_frames);
  return Value(std::move(o));
}

std::string plain_number(double v) {
  std::string s = display_f64(v);
  // "30.0" becomes "30" and "0.5" stays as it is; "NaN" and "inf" have no such ending and pass
  // through.
  if (s.size() > 2 && s.ends_with(".0")) s.resize(s.size() - 2);
  return s;
}

}  // namespace qv
