/*
 * Runs ffprobe on an open descriptor and turns its JSON report into a video or audio record. Each
 * probe builds the arguments, run_ffprobe handles the process and the parsing, and the matching
 * from_report function takes the first stream of its type. Missing details fall back to defaults,
 * while a missing stream or unusable video dimensions fail the probe. The report functions start
 * no process, so they also work on a report obtained elsewhere.
 */
#include "video/media_probe.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

#include "video/media_input.hpp"
#include "json/record.hpp"
#include "json/text.hpp"
#include "json/writer.hpp"
#include "state/file_grants.hpp"
#include "utils/process.hpp"
#include "utils/utf8.hpp"

namespace qv {

// The pointer only selects the overload and is not read. seekIndexed, which the probe sets, is not
// listed, so it does not reach the JSON.
const json::RecordDesc& record_desc(const VideoMetadata*) {
  using namespace json;
  using V = VideoMetadata;
  static const RecordDesc d = record<V>("VideoMetadata", {field<&V::width>("width"),
                                                          field<&V::height>("height"),
                                                          field<&V::displayWidth>("displayWidth"),
                                                          field<&V::displayHeight>("displayHeight"),
                                                          field<&V::durationSecs>("durationSecs"),
                                                          field<&V::avgFrameRate>("avgFrameRate"),
                                                          field<&V::rFrameRate>("rFrameRate"),
                                                          field<&V::nbFrames>("nbFrames"),
                                                          field<&V::nbFramesDerived>("nbFramesDerived"),
                                                          field<&V::pixFmt>("pixFmt"),
                                                          field<&V::colorRange>("colorRange"),
                                                          field<&V::colorSpace>("colorSpace"),
                                                          field<&V::colorPrimaries>("colorPrimaries"),
                                                          field<&V::colorTransfer>("colorTransfer"),
                                                          field<&V::profile>("profile"),
                                                          field<&V::bitsPerRawSample>("bitsPerRawSample"),
                                                          field<&V::bitDepth>("bitDepth"),
                                                          field<&V::rotation>("rotation"),
                                                          field<&V::sampleAspectRatio>("sampleAspectRatio"),
                                                          field<&V::hasAudio>("hasAudio"),
                                                          field<&V::audioCodec>("audioCodec"),
                                                          field<&V::videoCodec>("videoCodec"),
                                                          field<&V::keyframeIntervalSecs>("keyframeIntervalSecs")});
  return d;
}

std::string video_metadata_json(const VideoMetadata& meta) {
  std::string out;
  json::Writer w(out);
  json::write_record(record_desc(&meta), &meta, w);
  return out;
}

const json::RecordDesc& record_desc(const AudioStreamProbe*) {
  using namespace json;
  using A = AudioStreamProbe;
  static const RecordDesc d =
      record<A>("AudioStreamProbe", {field<&A::codec>("codec"), field<&A::filename>("filename"),
                                     field<&A::genre>("genre"), field<&A::durationSecs>("durationSecs"),
                                     field<&A::sampleRate>("sampleRate"), field<&A::channels>("channels")});
  return d;
}

namespace {

using json::Value;

std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Accepts a null object, so callers can pass the result of a find straight in.
const std::string* text_of(const Value* object, std::string_view key) {
  const Value* v = object ? object->find(key) : nullptr;
  return v ? v->as_string() : nullptr;
}

// Unsigned decimals as ffprobe's numbers are read: digits only, an optional leading "+".
template <class U>
std::optional<U> parse_unsigned(std::string_view s) {
  // from_chars takes no leading plus, so it is removed first; the next check then refuses a second
  // sign, as in "+-5".
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  U out{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The whole text must be used up, so "12px" gives nothing. So does a number too large for U,
  // such as "300" read as 8 bits.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return out;
}

// Decimal floating-point texts: an optional sign, no surrounding space.
std::optional<double> parse_decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    // from_chars accepts a minus by itself, so "+-1" would pass as -1 without this check.
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  double out = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // from_chars also reads "inf" and "nan", so the result may not be finite; quarter_turns and the
  // derived frame count test for that.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return out;
}

std::optional<double> text_decimal(const Value* object, std::string_view key) {
  const std::string* t = text_of(object, key);
  return t ? parse_decimal(*t) : std::nullopt;
}

// "30000/1001" or "16:9": "/" when the text holds one, else ":"; text after a second separator
// is ignored.
std::optional<std::array<std::uint32_t, 2>> parse_ratio(std::string_view s) {
  const char sep = s.find('/') != std::string_view::npos ? '/' : ':';
  const std::size_t first = s.find(sep);
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view rest = s.substr(first + 1);
  // For "16:9" the rest is "9"; with no second separator, find gives npos and substr keeps
  // everything.
  rest = rest.substr(0, rest.find(sep));
  auto num = parse_unsigned<std::uint32_t>(trim(s.substr(0, first)));
  auto den = parse_unsigned<std::uint32_t>(trim(rest));
  // ffprobe writes an unknown rate as "0/0"; refusing the zero denominator turns that into no
  // value and keeps the division in positive_rate defined.
  if (!num || !den || *den == 0) return std::nullopt;
  return std::array<std::uint32_t, 2>{*num, *den};
}

// "30000/1001" gives about 29.97. A zero rate such as "0/1" counts as missing, so callers move on
// to their fallback.
std::optional<double> positive_rate(const Value* stream, std::string_view key) {
  const std::string* t = text_of(stream, key);
  auto r = t ? parse_ratio(*t) : std::nullopt;
  if (!r) return std::nullopt;
  const double rate = double((*r)[0]) / double((*r)[1]);
  return rate > 0 ? std::optional<double>(rate) : std::nullopt;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// The pixel format decides before the profile: "yuv420p10le" contains "p10" and gives 10.
// "yuv420p" matches no rule, so a profile of "High 10" gives 10 and one of "High" ends at 8.
std::uint8_t bit_depth(const std::string& pix_fmt, const std::string& profile) {
  const std::string f = lower(pix_fmt), p = lower(profile);
  const auto has = [](const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; };
  static constexpr std::pair<std::string_view, std::uint8_t> kRules[] = {
      {"p010", 10}, {"p012", 12}, {"p016", 16},  {"p16", 16},    {"p14", 14},    {"p12", 12},
      {"p10", 10},  {"p9", 9},    {"rgb48", 16}, {"rgba64", 16}, {"gray16", 16}, {"gbrp16", 16}};
  for (const auto& [part, depth] : kRules)
    if (has(f, part)) return depth;
  if (has(p, "12")) return 12;
  if (has(p, "10")) return 10;
  return 8;
}

// The first numeric rotation in the side data wins, even when it is 0; the "rotate" tag is read
// only when there is none.
std::int32_t quarter_turns(const Value* stream) {
  double angle = 0;
  bool found = false;
  if (const Value* list = stream->find("side_data_list"); list && list->as_array())
    for (const Value& e : *list->as_array())
      if (const Value* r = e.is_object() ? e.find("rotation") : nullptr; r && r->is_number()) {
        angle = *r->as_f64();
        found = true;
        break;
      }
  if (!found) angle = text_decimal(stream->find("tags"), "rotate").value_or(0);
  // fmod of an infinity is NaN, which llround cannot turn into a meaningful integer, so such
  // angles count as no rotation.
  if (!std::isfinite(angle)) angle = 0;
  double r = std::fmod(angle, 360.0);
  if (r < 0) r += 360;
  // An angle of -90 has become 270 here, and 270 / 90 = 3 gives 270. The remainder matters near a
  // full turn: 359 rounds to 4 quarters, which wraps to 0.
  return std::int32_t((std::llround(r / 90) % 4) * 90);
}

Status<> check_frame(std::string_view label, std::uint64_t w, std::uint64_t h) {
  if (w > 16384 || h > 16384) return Err{std::string(label) + " dimensions exceed maximum edge of 16384 px"};
  // The edges are bounded first, so this product cannot overflow. 8192 x 8192 is exactly the limit
  // and passes; 16384 x 4097 does not.
  if (w * h > 67108864) return Err{std::string(label) + " dimensions exceed maximum area of 67108864 pixels"};
  return ok_unit;
}

// The result points into the report's own array, so the report must outlive it.
const Value* first_stream(const Value::Array& streams, std::string_view type) {
  for (const Value& s : streams)
    if (const std::string* t = s.is_object() ? text_of(&s, "codec_type") : nullptr; t && *t == type) return &s;
  return nullptr;
}

Result<const Value::Array*> streams_of(const Value& report) {
  const Value* streams = report.is_object() ? report.find("streams") : nullptr;
  if (!streams || !streams->as_array()) return Err{"ffprobe output had no streams array"};
  return streams->as_array();
}

// The stream's own duration goes before the container's; 0 means that neither could be read.
double duration_of(const Value* stream, const Value& report) {
  if (auto d = text_decimal(stream, "duration")) return *d;
  return text_decimal(report.find("format"), "duration").value_or(0);
}

// The path's last normal component; the whole path when it ends in ".." or has none.
std::string file_name_of(const std::string& path) {
  std::string_view last;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string_view part(path.data() + at, end - at);
    // Empty and "." parts are passed over, so "/a/b/./" gives "b". A ".." is kept as the last
    // part, which makes "/a/.." return the whole path.
    if (!part.empty() && part != ".") last = part;
    at = end + 1;
  }
  return last.empty() || last == ".." ? to_valid_utf8(path) : to_valid_utf8(last);
}

// The key matches in any ASCII case, so "GENRE" counts too. A blank value does not end the search;
// a later matching key may still supply the genre.
std::optional<std::string> genre_in(const Value* tags) {
  const Value::Object* o = tags ? tags->as_object() : nullptr;
  if (!o) return std::nullopt;
  for (const auto& [key, value] : *o)  // byte order of the keys
    if (lower(key) == "genre")
      if (const std::string* t = value.as_string(); t && !trim(*t).empty()) return std::string(trim(*t));
  return std::nullopt;
}

Result<Value> run_ffprobe(const std::string& ffprobe, std::vector<std::string> args, int fd,
                          std::chrono::milliseconds timeout) {
  args.insert(args.begin(), ffprobe);
  ProcessOptions options;
  options.timeout = timeout;
  // The child finds this as descriptor 3, the number that both probes put into their input path.
  // The two must change together.
  options.files = {fd};
  auto run = run_process(args, options);
  if (!run.ok()) return Err{"Failed to spawn ffprobe: " + run.error()};
  // Tested before the exit status, so a process stopped for taking too long is reported as that
  // and not as a failed exit.
  if (run->timed_out)
    return Err{"ffprobe did not finish within " + std::to_string(timeout.count()) + " ms and was stopped"};
  if (!run->success())
    return Err{"ffprobe failed (exit " +
               (run->exit_code ? "Some(" + std::to_string(*run->exit_code) + ")" : std::string("None")) +
               "): " + std::string(trim(to_valid_utf8(run->err)))};
  // Tags and file names can carry bytes that are not UTF-8, so the text is made valid before it is
  // parsed.
  auto report = json::parse(to_valid_utf8(run->out));
  if (!report.ok()) return Err{"ffprobe JSON parse error: " + report.error().display()};
  return std::move(report).value();
}

}  // namespace

// Works in dependent steps: the coded size is checked before the display size is computed from it,
// and the pixel format and profile are filled in before the bit depth is derived from them.
Result<VideoMetadata> video_metadata_from_report(const Value& report) {
  auto streams = streams_of(report);
  if (!streams.ok()) return Err{streams.error()};
  const Value* video = first_stream(**streams, "video");
  if (!video) return Err{"no video stream found"};
  const Value* audio = first_stream(**streams, "audio");
  constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();
  const Value* wv = video->find("width");
  const Value* hv = video->find("height");
  const std::optional<std::uint64_t> w = wv ? wv->as_u64() : std::nullopt, h = hv ? hv->as_u64() : std::nullopt;
  // Both sizes are compared as 64-bit values, so the casts below cannot cut a large one down to a
  // plausible small one.
  if (w && *w > kU32) return Err{"video width exceeds supported dimensions"};
  if (h && *h > kU32) return Err{"video height exceeds supported dimensions"};
  // A size that is missing or not readable as an unsigned number gets the same error as a zero.
  if (!w || !h || *w == 0 || *h == 0) return Err{"video stream had zero dimensions"};

  VideoMetadata m;
  m.width = std::uint32_t(*w);
  m.height = std::uint32_t(*h);
  const auto average = positive_rate(video, "avg_frame_rate"), base = positive_rate(video, "r_frame_rate");
  m.rFrameRate = base.value_or(0);
  // The average rate falls back to the base rate and then to 30, while rFrameRate stays 0 when
  // unknown. Later steps can therefore count on a positive average.
  m.avgFrameRate = average.value_or(base.value_or(30.0));
  m.durationSecs = duration_of(video, report);
  const std::string* nb = text_of(video, "nb_frames");
  if (auto n = nb ? parse_unsigned<std::uint64_t>(*nb) : std::nullopt; n && *n != 0) {
    m.nbFrames = *n;
  } else {
    // Taken when the count is missing, unreadable or zero. A rate of 30000/1001 over 10 seconds
    // gives 299.7, rounded to 300 frames; an unknown duration gives 1, so the count is never zero.
    m.nbFramesDerived = true;
    const double product = m.avgFrameRate * m.durationSecs;
    m.nbFrames = m.avgFrameRate > 0 && m.durationSecs > 0 && std::isfinite(product)
                     ? std::max<std::uint64_t>(std::uint64_t(std::llround(product)), 1)
                     : 1;
  }
  // A missing key becomes an empty text, which bit_depth accepts and answers with 8.
  const auto copy = [&](std::string_view key) {
    const std::string* t = text_of(video, key);
    return t ? *t : std::string();
  };
  m.pixFmt = copy("pix_fmt");
  m.colorRange = copy("color_range");
  m.colorSpace = copy("color_space");
  m.colorPrimaries = copy("color_primaries");
  m.colorTransfer = copy("color_transfer");
  m.profile = copy("profile");
  m.videoCodec = copy("codec_name");
  const std::string* bits = text_of(video, "bits_per_raw_sample");
  // Zero counts as unknown and leaves the field unset, so the depth is then derived from the pixel
  // format and profile.
  if (auto b = bits ? parse_unsigned<std::uint8_t>(*bits) : std::nullopt; b && *b != 0) m.bitsPerRawSample = b;
  m.bitDepth = m.bitsPerRawSample.value_or(bit_depth(m.pixFmt, m.profile));
  const std::string* sar = text_of(video, "sample_aspect_ratio");
  // A ratio with a zero numerator, such as "0:1", is ignored; using it would reduce the display
  // width to nothing.
  if (auto r = sar ? parse_ratio(*sar) : std::nullopt; r && (*r)[0] != 0) m.sampleAspectRatio = *r;
  m.rotation = quarter_turns(video);

  if (auto s = check_frame("Video coded frame", m.width, m.height); !s.ok()) return Err{s.error()};
  const auto [n, d] = m.sampleAspectRatio;
  std::uint64_t display_w = m.width, display_h = m.height;
  // Only the width is stretched: 1440 x 1080 with 4:3 samples gives 1440 * 4 / 3 = 1920. The coded
  // width is at most 16384 by now, so the 64-bit product cannot overflow.
  if (n != d) display_w = std::uint64_t(m.width) * n / d;
  if (display_w > kU32) return Err{"Video display width exceeds supported dimensions"};
  // Swapped after the stretch, because the sample ratio belongs to the unrotated width: 1920 x
  // 1080 turned by 90 is shown as 1080 x 1920.
  if (m.rotation == 90 || m.rotation == 270) std::swap(display_w, display_h);
  // The division rounds down, so a narrow frame with a very small ratio can reach 0 and is raised
  // to one pixel.
  display_w = std::max<std::uint64_t>(display_w, 1);
  display_h = std::max<std::uint64_t>(display_h, 1);
  // Checked again because the stretch can pass the limits where the coded frame did not: a width
  // of 16384 at 2:1 becomes 32768.
  if (auto s = check_frame("Video display frame", display_w, display_h); !s.ok()) return Err{s.error()};
  m.displayWidth = std::uint32_t(display_w);
  m.displayHeight = std::uint32_t(display_h);

  m.hasAudio = audio != nullptr;
  if (const std::string* codec = text_of(audio, "codec_name")) m.audioCodec = *codec;
  // ffprobe names these demuxers by lists such as "mov,mp4,m4a" and "matroska,webm". The comma in
  // each prefix makes the whole first name match.
  if (const Value* format = report.find("format"))
    if (const std::string* name = text_of(format, "format_name"))
      m.seekIndexed = name->starts_with("mov,") || name->starts_with("matroska,");
  return m;
}

Result<AudioStreamProbe> audio_probe_from_report(const Value& report, const std::string& path) {
  AudioStreamProbe p;
  // Set before the streams are looked at, since the error for a missing audio stream names the
  // file.
  p.filename = file_name_of(path);
  auto streams = streams_of(report);
  if (!streams.ok()) return Err{streams.error()};
  const Value* audio = first_stream(**streams, "audio");
  if (!audio) return Err{"no audio stream in " + p.filename};
  if (const std::string* codec = text_of(audio, "codec_name")) p.codec = *codec;
  // ffprobe gives the sample rate as text but the channel count as a number, hence the two ways of
  // reading. Either one missing or out of range becomes 0 without failing the probe.
  const std::string* rate = text_of(audio, "sample_rate");
  p.sampleRate = (rate ? parse_unsigned<std::uint32_t>(*rate) : std::nullopt).value_or(0);
  const Value* channels = audio->find("channels");
  const auto count = channels ? channels->as_u64() : std::nullopt;
  p.channels = count && *count <= std::numeric_limits<std::uint32_t>::max() ? std::uint32_t(*count) : 0;
  p.durationSecs = duration_of(audio, report);
  p.genre = genre_in(audio->find("tags"));
  // The container's tags are consulted only when the audio stream's own have no usable genre.
  if (!p.genre)
    if (const Value* format = report.find("format")) p.genre = genre_in(format->find("tags"));
  return p;
}

// The side data asked for here is where quarter_turns looks for the rotation first.
Result<VideoMetadata> probe_video_stream(const std::string& ffprobe, int fd, std::chrono::milliseconds timeout) {
  std::vector<std::string> args = {"-v", "error", "-print_format", "json", "-show_format", "-show_streams",
                                   "-show_entries", "stream_side_data"};
  for (auto& a : single_file_input(3)) args.push_back(std::move(a));
  auto report = run_ffprobe(ffprobe, std::move(args), fd, timeout);
  if (!report.ok()) return Err{report.error()};
  return video_metadata_from_report(*report);
}

// The name serves only the record and the error text; what is read is the descriptor.
Result<AudioStreamProbe> probe_audio_stream(const std::string& ffprobe, int fd, const std::string& name,
                                            std::chrono::milliseconds timeout) {
  std::vector<std::string> args = {"-v", "error", "-print_format", "json", "-show_format", "-show_streams"};
  for (auto& a : single_file_input(3)) args.push_back(std::move(a));
  auto report = run_ffprobe(ffprobe, std::move(args), fd, timeout);
  if (!report.ok()) return Err{report.error()};
  return audio_probe_from_report(*report, name);
}

Result<VideoMetadata> probe_video_stream(const std::string& ffprobe, const std::string& path,
                                         std::chrono::milliseconds timeout) {
  auto file = open_regular_file_at_real_path(path);
  if (!file.ok()) return Err{"Cannot open media file " + path + ": " + file.error().text};
  // The opened file lives until this function returns, so its descriptor stays valid for the whole
  // ffprobe run.
  return probe_video_stream(ffprobe, file->fd.get(), timeout);
}

}  // namespace qv
