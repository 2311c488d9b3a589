/*
 * Connects page commands to the store of video sources: registering a file, fetching single
 * frames, prefetching runs of frames and clearing up. A file must be registered first, which
 * probes it and yields the video id that the later commands take. Both import commands share that
 * path and differ only in that one also creates a blank canvas. Frames leave as raw bytes behind a
 * small header, while the import replies are JSON. Decoding and prefetching take the colour space
 * from the current canvas and share the same defaults.
 */
#include "commands/video_commands.hpp"

#include <sys/stat.h>

#include <cstring>

#include "animation/sidecar.hpp"
#include "commands/page_path.hpp"
#include "json/writer.hpp"
#include "state/image_state.hpp"
#include "state/registry.hpp"
#include "utils/process.hpp"
#include "utils/utf8.hpp"
#include "video/media_input.hpp"
#include "video/video_frame_fetch.hpp"
#include "video/video_prefetch.hpp"

namespace qv::commands {

namespace {

// Keyframe timestamps of the first 20 s; none when ffprobe cannot tell.
std::optional<double> scan_keyframe_interval(const std::string& ffprobe, int fd) {
  // Only packets of the first video stream are listed, and "%+20" ends the reading 20 seconds in,
  // so a long file doesn't hold up the import.
  std::vector<std::string> args = {ffprobe,          "-v",         "error", "-select_streams", "v:0", "-show_entries",
                                   "packet=pts_time,flags", "-of", "csv=print_section=0", "-read_intervals", "%+20"};
  for (auto& a : single_file_input(3)) args.push_back(std::move(a));
  ProcessOptions options;
  // The 3 given to single_file_input must agree with the place this file takes in the child
  // process.
  options.files = {fd};
  options.timeout = kProbeTimeout;
  auto run = run_process(args, options);
  // A failed or timed-out scan isn't an error: the video is registered all the same, with no
  // interval known.
  if (!run.ok() || !run->success()) return std::nullopt;
  return keyframe_interval_from_packets(to_valid_utf8(run->out));
}

VideoSourceStore& video_store(const CommandCall& call) { return call.app.state().get<VideoSourceStore>(); }

Reply import_reply(const VideoRegistration& r) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("videoId");
  w.value(json::Value(r.id));
  w.key("meta");
  json::write_record(record_desc(&r.metadata), &r.metadata, w);
  w.end_object();
  return Reply(JsonText{out});
}

}  // namespace

Result<VideoRegistration> register_video_file(VideoSourceStore& store, int fd, const std::string& real_path) {
  // Both tools are required before any probing, so a missing ffmpeg is reported here and not at
  // the first frame.
  QV_TRY(ffprobe, required_sidecar("ffprobe"));
  QV_TRY(ffmpeg, required_sidecar("ffmpeg"));
  QV_TRY(meta, probe_video_stream(*ffprobe, fd));
  meta->keyframeIntervalSecs = scan_keyframe_interval(*ffprobe, fd);
  struct stat st {};
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  // A failed fstat doesn't stop the registration; size and time then stay 0.
  if (::fstat(fd, &st) == 0) {
    size = std::uint64_t(st.st_size);
    // Seconds are widened to 64 bits before the multiplication: 5 s and 250 ns give 5000000250.
    mtime_ns = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  }
  return register_probed_video_source(store, std::move(*meta), real_path, size, mtime_ns, *ffmpeg);
}

Result<VideoRegistration> register_video_source(const CommandCall& call, VideoSourceStore& store) {
  // Only a regular file inside the granted roots: a FIFO, a device, "concat:", "pipe:" or a URL
  // is refused here, before any child program starts.
  QV_TRY(file, page_file_arg(call, FileKind::Video, "Cannot read media file: "));
  return register_video_file(store, file->fd.get(), file->path);
}

CommandResult import_video_source(const CommandCall& call) {
  QV_TRY(registered, register_video_source(call, video_store(call)));
  // The canvas takes the display size from the probe, and its failure fails the command even
  // though the video is registered by then.
  auto canvas = call.app.state().get<ImageStateManager>().create_blank_canvas_image(
      registered->metadata.displayWidth, registered->metadata.displayHeight, CanvasColorSpace::DisplayP3, std::nullopt);
  if (!canvas.ok()) return Err{canvas.error()};
  return import_reply(*registered);
}

CommandResult import_video_layer(const CommandCall& call) {
  QV_TRY(registered, register_video_source(call, video_store(call)));
  return import_reply(*registered);
}

CommandResult decode_video_frame(const CommandCall& call) {
  QV_TRY(id, arg<std::string>(call, "videoId"));
  QV_TRY(frame, arg<std::uint64_t>(call, "frame"));
  QV_TRY(scale, arg<std::optional<float>>(call, "scale"));
  VideoSourceStore& store = video_store(call);
  // Tested ahead of the fetch so that an unknown id gets this message.
  if (!get_video_source_info(store, *id)) return Err{"video source not loaded: " + *id};
  // The frame is drawn on the canvas, so it comes in the canvas's colour space.
  QV_TRY(space, call.app.state().get<ImageStateManager>().image_color_space());
  const CanvasColorSpace canvas = space->value_or(CanvasColorSpace::DisplayP3);
  QV_TRY(fetched, get_video_frame_at_time(store, *id, {.frame = *frame, .scale = scale->value_or(1.0f), .space = canvas}));
  const Bytes& pixels = *fetched->frame;
  // The page can only work out rows from the two dimensions, so four bytes per pixel must match
  // exactly. The cast widens the width first, so that the product is computed in size_t.
  if (pixels.size() != std::size_t(fetched->width) * fetched->height * 4)
    return Err{std::string("video frame byte length doesn't match its dimensions")};
  Bytes body(9 + pixels.size());
  // Width and height go out low byte first, whatever the machine's own order. A width of 1920
  // (0x780) becomes 80 07 00 00, and a 1920 × 1080 frame makes a body of 9 + 8294400 bytes.
  for (int i = 0; i < 4; ++i) {
    body[i] = std::uint8_t(fetched->width >> (8 * i));
    body[4 + i] = std::uint8_t(fetched->height >> (8 * i));
  }
  body[8] = canvas == CanvasColorSpace::DisplayP3 ? 1 : 0;
  std::memcpy(body.data() + 9, pixels.data(), pixels.size());
  return Reply(std::move(body));
}

CommandResult get_video_working_path(const CommandCall& call) {
  QV_TRY(id, arg<std::string>(call, "videoId"));
  auto path = video_source_working_path(video_store(call), *id);
  // A path that isn't valid UTF-8 couldn't be carried unchanged in JSON, so it gets the same error
  // as an unknown id.
  if (!path || to_valid_utf8(*path) != *path) return Err{"video source not loaded: " + *id};
  return Reply(json::Value(*path));
}

CommandResult start_video_prefetch(const CommandCall& call) {
  QV_TRY(id, arg<std::string>(call, "videoId"));
  QV_TRY(consumer, arg<std::string>(call, "consumerId"));
  QV_TRY(frames, arg<std::vector<std::uint64_t>>(call, "sourceFrames"));
  QV_TRY(loop, arg<bool>(call, "loopPlayback"));
  QV_TRY(adaptive, arg<bool>(call, "adaptive"));
  QV_TRY(scale, arg<std::optional<float>>(call, "scale"));
  QV_TRY(space, call.app.state().get<ImageStateManager>().image_color_space());
  VideoSourceStore& store = video_store(call);
  // Scale and colour space fall back to the same values as in decode_video_frame, so both ask for
  // frames in the same form when the page gives no scale.
  QV_TRY(registration, schedule_video_prefetch(store, {.video_id = *id,
                                                       .consumer_id = *consumer,
                                                       .frames = std::move(*frames),
                                                       .loop = *loop,
                                                       .scale = scale->value_or(1.0f),
                                                       .adaptive = *adaptive,
                                                       .lease = true,
                                                       .space = space->value_or(CanvasColorSpace::DisplayP3)}));
  // An unknown video starts nothing.
  if (!*registration) return Reply();
  // Scheduling alone has succeeded by now; an error from the warming still fails the command.
  if (auto s = warm_video_prefetch_lease(store, **registration, kVideoPrefetchWarmLimit); !s.ok()) return Err{s.error()};
  return Reply();
}

CommandResult stop_video_prefetch(const CommandCall& call) {
  QV_TRY(id, arg<std::string>(call, "videoId"));
  QV_TRY(consumer, arg<std::string>(call, "consumerId"));
  // The qv:: picks the function that works on the store, not this command of the same name.
  qv::stop_video_prefetch(video_store(call), *id, *consumer);
  return Reply();
}

CommandResult clear_video_sources(const CommandCall& call) {
  // Empties the store for all videos at once, so ids handed out earlier must not be used again.
  clear_video_source_store(video_store(call));
  return Reply();
}

}  // namespace qv::commands
