/*
 * Checks whether files can serve as a project's media and answers in JSON. A path from the page is
 * first opened through the file grants in check_media_file_readable, and the rewound descriptor it
 * returns is what the later steps read. validate_project_relink then compares the optional
 * checksum and runs the check for the declared kind, gathering what it learns in RelinkFacts.
 * Saved frame positions go through a separate command, which works on a source already in the
 * VideoSourceStore. A failed check ends the command with its error, except in
 * inspect_project_media_paths, which reports failures per path.
 */
#include "commands/project_relink.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include "video/media_probe.hpp"
#include "animation/sidecar.hpp"
#include "video/video_frame_decode.hpp"
#include "commands/page_path.hpp"
#include "commands/project_files.hpp"
#include "effects/colour/lut/cube_parser.hpp"
#include "json/from_value.hpp"
#include "json/writer.hpp"
#include "state/asset_store.hpp"
#include "text/svg_asset.hpp"
#include "state/media_state.hpp"
#include "video/video_source.hpp"
#include "state/registry.hpp"
#include "utils/utf8.hpp"

namespace qv::commands {

namespace {

// Reads errno, so it has to run right after the failed call, before another library call can
// overwrite it.
std::string system_error() { return std::strerror(errno); }

// An MD5 digest is 16 bytes, so its hex text is exactly 32 digits. Either letter case passes here;
// the caller lowers the saved text before comparing it with file_md5's lower-case output.
bool is_checksum_text(const std::string& text) {
  if (text.size() != 32) return false;
  for (unsigned char c : text)
    if (!std::isxdigit(c)) return false;
  return true;
}

// The MD5 digest of the whole file, streamed in 64 KiB reads.
Result<std::string> file_md5(int fd) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
  std::vector<unsigned char> buffer(65536);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err{"Cannot verify media file: " + system_error()};
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), std::size_t(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  // High four bits first: the byte 0x3f becomes the characters 3 and f.
  for (unsigned int i = 0; i < len; ++i) out += {kHex[digest[i] >> 4], kHex[digest[i] & 15]};
  return out;
}

// What a checked replacement adds to its path and file name; an absent value is left out.
struct RelinkFacts {
  // Set for videos only. Images fill in just the width and height, audio just the duration, and a
  // LUT leaves the whole struct empty.
  std::optional<VideoMetadata> video;
  std::optional<double> durationSecs;
  std::optional<std::uint32_t> width, height;
};

// Imports the bytes into an asset store that lives only for this call, then decodes them, because
// a successful import alone does not show that the pixels can be decoded.
Result<RelinkFacts> validate_image(int fd, const std::string& name) {
  auto bytes = read_whole_file(fd);
  if (!bytes.ok()) return Err{"Cannot read image file: " + bytes.error()};
  auto store = create_asset_store();
  auto meta = import_image_asset_bytes(*store, std::move(*bytes), name);
  if (!meta.ok()) return Err{meta.error()};
  if (!load_decoded_asset_image(*store, meta->assetId))
    return Err{std::string("The image file could not be decoded; it may be corrupt")};
  return RelinkFacts{.width = meta->width, .height = meta->height};
}

Status<> require_positive_duration(double secs) {
  // NaN compares false with everything, so the secs <= 0 test alone would let it through; isfinite
  // catches it along with the infinities.
  if (!std::isfinite(secs) || secs <= 0)
    return Err{std::string("The media file has no valid duration; its saved range cannot be verified")};
  return ok_unit;
}

Result<RelinkFacts> validate_audio(int fd, const std::string& path) {
  QV_TRY(ffprobe, required_sidecar("ffprobe"));
  QV_TRY(probe, probe_audio_stream(*ffprobe, fd, path));
  if (auto d = require_positive_duration(probe->durationSecs); !d.ok()) return Err{d.error()};
  if (probe->sampleRate == 0 || probe->channels == 0)
    return Err{std::string("The audio file has no valid sample rate or channel count")};
  return RelinkFacts{.durationSecs = probe->durationSecs};
}

Result<RelinkFacts> validate_video(int fd) {
  QV_TRY(ffprobe, required_sidecar("ffprobe"));
  QV_TRY(meta, probe_video_stream(*ffprobe, fd));
  if (auto d = require_positive_duration(meta->durationSecs); !d.ok()) return Err{d.error()};
  if (!std::isfinite(meta->avgFrameRate) || meta->avgFrameRate <= 0)
    return Err{std::string("The video has no valid frame rate; its saved range cannot be verified")};
  return RelinkFacts{
      .video = *meta, .durationSecs = meta->durationSecs, .width = meta->displayWidth, .height = meta->displayHeight};
}

}  // namespace

Result<GrantedFile> check_media_file_readable(const CommandCall& call, const std::string& path, FileKind kind) {
  auto file = call.app.state().get<FileGrants>().open_to_read(path, kind);
  if (!file.ok()) {
    const FileRefusal& refusal = file.error();
    if (refusal.why == FileRefusal::Why::NotRegular)
      return Err{std::string("Select a media file, not a folder or device")};
    return Err{refusal_text(refusal, "Cannot access media file: ")};
  }
  // The stat goes through the open descriptor, not the path, so it describes the very file that
  // will be read even if the path is replaced meanwhile.
  struct stat st {};
  if (::fstat(file->fd.get(), &st) != 0) return Err{"Cannot access media file: " + system_error()};
  if (st.st_size == 0) return Err{std::string("The media file is empty")};
  char byte;
  ssize_t n;
  // Reads one byte to prove that data really comes back, which a successful open and a nonzero
  // size do not show. The loop repeats only for a read interrupted by a signal.
  while ((n = ::read(file->fd.get(), &byte, 1)) < 0 && errno == EINTR) {
  }
  if (n < 0) return Err{"Cannot read media file: " + system_error()};
  if (n == 0) return Err{std::string("Cannot read media file: the file ended early")};
  // The test read moved the offset to 1. Without the rewind, the caller's checksum or decode would
  // miss the first byte.
  if (::lseek(file->fd.get(), 0, SEEK_SET) != 0) return Err{"Cannot read media file: " + system_error()};
  return std::move(*file);
}

std::optional<std::string> plain_file_name(const std::string& path) {
  // For example, clips/a.mov gives a.mov and a.mov alone gives itself, while clips/ leaves an
  // empty name and yields no value.
  const auto slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return to_valid_utf8(name);
}

// 1920 gives 192 and 1080 gives 108. A side of 4 scales to 0.4, which rounds to 0 and is raised to
// 1, as a frame needs a nonzero width and height.
float relink_check_side(std::uint32_t display_side) { return std::max(1.0f, std::round(float(display_side) * 0.1f)); }

double relink_preroll_secs(std::optional<double> keyframe_interval) {
  // An interval of 1 second gives 1.25, and one of 1.75 or more reaches the cap of 2. Infinite,
  // NaN, zero and negative intervals are treated as unknown.
  if (keyframe_interval && std::isfinite(*keyframe_interval) && *keyframe_interval > 0)
    return std::min(*keyframe_interval + 0.25, 2.0);
  return 2.0;
}

Status<> validate_relink_video_frames(const VideoMetadata& meta, const std::string& working_path,
                                      std::vector<std::uint64_t> frames, const std::string& ffmpeg) {
  // A path that the UTF-8 repair would alter is refused, since the altered text would name a
  // different file.
  if (to_valid_utf8(working_path) != working_path) return Err{std::string("non-UTF8 video path")};
  if (frames.empty()) return Err{std::string("No saved video range endpoints were provided")};
  // The raw count is bounded before the sort, the distinct count after it: 300 copies of one frame
  // pass both limits, while 257 different frames fail the second.
  if (frames.size() > kMaxRelinkEndpoints)
    return Err{std::string("Too many saved video range endpoints in one request")};
  // std::unique only drops neighbouring duplicates, so the sort must come first.
  std::sort(frames.begin(), frames.end());
  frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
  if (frames.size() > kMaxDistinctRelinkEndpoints)
    return Err{"Validate at most " + std::to_string(kMaxDistinctRelinkEndpoints) + " unique video endpoints at a time"};
  VideoDecodeRequest request;
  request.ffmpeg = ffmpeg;
  request.video_path = working_path;
  request.width = std::uint32_t(relink_check_side(meta.displayWidth));
  request.height = std::uint32_t(relink_check_side(meta.displayHeight));
  request.frame_rate = meta.avgFrameRate;
  request.preroll_secs = relink_preroll_secs(meta.keyframeIntervalSecs);
  for (std::uint64_t frame : frames) {
    request.first_frame = frame;
    auto decoded = decode_video_frames(request);
    if (!decoded.ok())
      return Err{"Saved source frame " + std::to_string(frame) +
                 " could not be decoded. The replacement cannot preserve this video range: " + decoded.error()};
    // A decode that succeeds without delivering exactly one frame still counts as a missing
    // endpoint.
    if (decoded->size() != 1)
      return Err{"Saved source frame " + std::to_string(frame) +
                 " is unavailable. Choose a source containing the complete saved video range"};
  }
  return ok_unit;
}

// A path that fails its check does not fail the command: it becomes an entry with available false
// and the error text. Entries follow the order of the request, duplicates included, and an empty
// list gives an empty array.
CommandResult inspect_project_media_paths(const CommandCall& call) {
  auto paths = arg<std::vector<std::string>>(call, "paths");
  if (!paths.ok()) return Err{paths.error()};
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const auto& path : *paths) {
    w.element();
    // Only whether it opens: a project's file of any kind.
    auto check = check_media_file_readable(call, path, FileKind::Any);
    w.begin_object();
    w.key("path");
    w.value(json::Value(path));
    w.key("available");
    w.value(json::Value(check.ok()));
    if (!check.ok()) {
      w.key("error");
      w.value(json::Value(check.error()));
    }
    w.end_object();
  }
  w.end_array();
  return Reply(JsonText{out});
}

CommandResult validate_project_relink(const CommandCall& call) {
  auto path = arg<std::string>(call, "path");
  if (!path.ok()) return Err{path.error()};
  auto kind = arg<std::string>(call, "kind");
  if (!kind.ok()) return Err{kind.error()};
  // Rejecting other kinds here is what lets the chain below treat whatever is not video, audio or
  // image as a LUT.
  if (*kind != "video" && *kind != "audio" && *kind != "image" && *kind != "lut")
    return Err{"invalid args `kind` for command `validate_project_relink`: unknown variant `" + *kind +
               "`, expected one of `video`, `audio`, `image`, `lut`"};
  auto checksum = arg<std::optional<std::string>>(call, "checksum");
  if (!checksum.ok()) return Err{checksum.error()};

  const FileKind as = *kind == "video"   ? FileKind::Video
                     : *kind == "audio" ? FileKind::Audio
                     : *kind == "image" ? FileKind::Image
                                        : FileKind::Lut;
  auto file = check_media_file_readable(call, *path, as);
  if (!file.ok()) return Err{file.error()};
  const int fd = file->fd.get();
  if (*checksum) {
    if (!is_checksum_text(**checksum))
      return Err{std::string("The saved media checksum is invalid; its identity cannot be verified")};
    auto digest = file_md5(fd);
    if (!digest.ok()) return Err{digest.error()};
    std::string saved = **checksum;
    for (auto& c : saved) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (saved != *digest)
      return Err{std::string("This file does not match the saved source checksum. Choose the original media file")};
  }
  auto name = plain_file_name(*path);
  if (!name) return Err{std::string("The media file has no filename")};

  // The checksum read the file to its end.
  if (::lseek(fd, 0, SEEK_SET) != 0) return Err{"Cannot read media file: " + system_error()};
  RelinkFacts extra;
  if (as == FileKind::Image) {
    auto image = validate_image(fd, *name);
    if (!image.ok()) return Err{image.error()};
    extra = std::move(*image);
  } else if (as == FileKind::Lut) {
    // The LUT is parsed only to see whether it loads; extra stays empty, so the reply holds just
    // path and filename.
    auto lut = effects::load_cube_lut_file(fd, *path);
    if (!lut.ok()) return Err{effects::format_cube_lut_error(lut.error())};
  } else {
    auto probed = as == FileKind::Audio ? validate_audio(fd, *path) : validate_video(fd);
    if (!probed.ok()) return Err{probed.error()};
    extra = std::move(*probed);
  }
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("path");
  w.value(json::Value(*path));
  w.key("filename");
  w.value(json::Value(*name));
  if (extra.video) {
    w.key("video");
    json::write_record(record_desc(&*extra.video), &*extra.video, w);  // the record's key order
  }
  if (extra.durationSecs) {
    w.key("durationSecs");
    w.value(json::Value(*extra.durationSecs));
  }
  for (auto [key, side] : {std::pair{"width", extra.width}, std::pair{"height", extra.height}})
    if (side) {
      w.key(key);
      w.value(json::Value(std::uint64_t(*side)));
    }
  w.end_object();
  return Reply(JsonText{out});
}

CommandResult validate_project_relink_video_frames(const CommandCall& call) {
  QV_TRY(id, arg<std::string>(call, "videoId"));
  QV_TRY(frames, arg<std::vector<std::uint64_t>>(call, "frames"));
  auto working = video_source_working_path(call.app.state().get<VideoSourceStore>(), *id);
  if (!working) return Err{"video source not loaded: " + *id};
  QV_TRY(ffmpeg, required_sidecar("ffmpeg"));
  // The store keeps no descriptor of a source yet, so its metadata is probed from the
  // working file the source plays from.
  QV_TRY(ffprobe, required_sidecar("ffprobe"));
  QV_TRY(meta, probe_video_stream(*ffprobe, *working));
  // The metadata probed just above supplies the size, frame rate and keyframe interval for the
  // decodes, and goes back to the page only once each distinct endpoint has decoded.
  if (auto checked = validate_relink_video_frames(*meta, *working, std::move(*frames), *ffmpeg); !checked.ok())
    return Err{checked.error()};
  return Reply(JsonText{video_metadata_json(*meta)});
}

}  // namespace qv::commands
