/*
 * Serves the page's animation commands: previews, export and its control, and questions about the
 * encoder. Previews check the request against the clip, render, and answer in a packed binary
 * layout. Exports open the files the page names first and keep them open while the driver runs.
 * Cancel, discard and session queries reach a running or finished export only through the shared
 * AnimationExportState, whose lock guards the session.
 */
#include "commands/animation_commands.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "animation/animated_frame.hpp"
#include "animation/encoder_caps.hpp"
#include "animation/export_driver.hpp"
#include "animation/preview_warm.hpp"
#include "animation/sidecar.hpp"
#include "animation/temporal_history.hpp"
#include "commands/page_path.hpp"
#include "json/text.hpp"
#include "logging/logging.hpp"
#include "render/stack_queries.hpp"
#include "state/animation_export.hpp"
#include "state/registry.hpp"
#include "utils/process.hpp"
#include "utils/utf8.hpp"

namespace qv::commands {

namespace {

// Least significant byte first, whatever the machine: 258 becomes 2, 1, 0, 0.
void put_u32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

// The layout is width, height, one colour-space byte, then the pixels. The 9 bytes before the
// pixels are counted by hand in both preview commands, so a change here must be made there too.
void put_image(Bytes& out, const RenderedPixels& frame, std::uint8_t space) {
  put_u32(out, frame.width);
  put_u32(out, frame.height);
  out.push_back(space);
  out.insert(out.end(), frame.pixels.begin(), frame.pixels.end());
}

struct PreviewInputs {
  document::RenderAnimationProject project;
  std::vector<document::StackItem> enabled;
  // Empty after read_preview_inputs; only the single-frame command fills it, through
  // prepare_snapshot.
  std::optional<StablePrefixSnapshot> snapshot;
  float scale = 1;
};

Result<PreviewInputs> read_preview_inputs(const CommandCall& call, std::size_t frames) {
  QV_TRY(project, arg<document::RenderAnimationProject>(call, "project"));
  // A preview samples the clip: its timing holds as an export's does, and no more frames are
  // asked for than it has, before any frame is rendered.
  auto total = count_output_frames(*project);
  if (!total.ok()) return Err{total.error().message};
  if (frames > *total)
    return Err{"Asked for " + std::to_string(frames) + " preview frames of a clip of " + std::to_string(*total)};
  QV_TRY(items, arg<std::vector<document::StackItem>>(call, "items"));
  QV_TRY(scale, arg<float>(call, "previewScale"));
  // The project is moved from here, so every check that reads it has to come earlier.
  PreviewInputs in{std::move(*project), collect_enabled_stack_items(*items, 0), std::nullopt, *scale};
  return in;
}

// Finds where the enabled items start to depend on the project's tracks and builds a snapshot for
// the part before that point. It must run before the frame is rendered, which receives the
// snapshot by pointer.
Status<> prepare_snapshot(const CommandCall& call, PreviewInputs& in, ImageStateManager& image_state) {
  const StablePrefix prefix = find_stable_prefix(in.enabled, in.project.tracks);
  auto snapshot = build_stable_prefix_snapshot(in.enabled, prefix.first_dependent, call.app, image_state, in.scale);
  if (!snapshot.ok()) return Err{std::move(snapshot).error()};
  in.snapshot = std::move(*snapshot);
  return ok_unit;
}

Result<std::uint8_t> space_flag(ImageStateManager& image_state) {
  auto space = image_state.image_color_space();
  if (!space.ok()) return Err{space.error()};
  // 0 stands for sRGB and 1 for every other canvas colour space.
  return std::uint8_t(*space == CanvasColorSpace::Srgb ? 0 : 1);
}

}  // namespace

CommandResult render_animation_preview_frame(const CommandCall& call) {
  auto& image_state = call.app.state().get<ImageStateManager>();
  QV_TRY(frame_number, arg<std::uint32_t>(call, "frameNumber"));
  QV_TRY(in, read_preview_inputs(call, 1));
  QV_TRY(prepared, prepare_snapshot(call, *in, image_state));
  // A null snapshot is accepted input here. When there is one, the pointer refers into the inputs,
  // which outlive the call.
  QV_TRY(frame, render_animated_stack_frame(in->project, *frame_number, in->enabled,
                                            in->snapshot ? &*in->snapshot : nullptr, call.app, image_state, in->scale));
  QV_TRY(space, space_flag(image_state));
  Bytes out;
  out.reserve(9 + frame->pixels.size());
  put_image(out, *frame, *space);
  return Reply(std::move(out));
}

CommandResult render_animation_preview_frames(const CommandCall& call) {
  auto& image_state = call.app.state().get<ImageStateManager>();
  QV_TRY(frame_numbers, arg<std::vector<std::uint32_t>>(call, "frameNumbers"));
  QV_TRY(shared_transport, arg<std::optional<bool>>(call, "sharedFrameTransport"));  // frames always travel inline
  QV_TRY(in, read_preview_inputs(call, frame_numbers->size()));
  QV_TRY(frames, render_preview_frames_warm(in->project, in->enabled, *frame_numbers, in->scale, call.app, image_state,
                                            call.app.state().get<PreviewWarmState>()));
  QV_TRY(space, space_flag(image_state));
  std::size_t size = 4;
  // Each frame costs 18 bytes besides its pixels: 4 for the number, 1 zero byte, 4 for the length
  // and 9 for the image header. The initial 4 hold the frame count.
  for (const auto& f : *frames) size += 18 + f.pixels.size();
  Bytes out;
  out.reserve(size);
  put_u32(out, std::uint32_t(frames->size()));
  for (std::size_t i = 0; i < frames->size(); ++i) {
    // Results are matched to requests by position, so the renderer has to return the frames in the
    // order they were asked for.
    put_u32(out, (*frame_numbers)[i]);
    out.push_back(0);
    // The length covers the image header and the pixels but not itself: 16 pixel bytes give 25. It
    // lets a reader step over an image without decoding it.
    put_u32(out, std::uint32_t(9 + (*frames)[i].pixels.size()));
    put_image(out, (*frames)[i], *space);
  }
  return Reply(std::move(out));
}

namespace {

constexpr const char* kExportTarget = "quorvane::export";

// The structured export error travels as compact JSON inside the error text, while success has an
// empty reply.
CommandResult answer(Status<AnimationExportError> r) {
  if (r.ok()) return Reply();
  return Err{json::write_compact(export_error_to_json(r.error()))};
}

// Counts the enabled layers. A group adds nothing for itself, and a disabled one hides its whole
// subtree: an enabled group with two enabled layers and one disabled counts 2.
std::uint64_t estimate_item_count(const document::StackItem& item) {
  if (const auto* g = std::get_if<document::GroupDescriptor>(&item)) {
    if (!g->enabled) return 0;
    std::uint64_t n = 0;
    for (const auto& child : g->children) n += estimate_item_count(child);
    return n;
  }
  return std::visit([](const auto& layer) { return layer.enabled ? 1u : 0u; },
                    static_cast<const document::StackItem::variant&>(item));
}

// The output and, when one is muxed, the audio source: both are files the page names, judged
// and opened here for the export to write and read.
struct OpenedExportFiles {
  WriteTarget output;
  std::optional<GrantedFile> audio;
  // Lends a pointer and a raw descriptor without passing on ownership, so this object must stay in
  // place and outlive the export. -1 means no audio is muxed.
  ExportFiles files() const { return {&output, audio ? audio->fd.get() : -1}; }
};

Result<OpenedExportFiles> open_export_files(const CommandCall& call, const AnimationExportConfig& config) {
  QV_TRY(output, page_write_target(call, config.outputPath, "Failed to create the export's temporary file: "));
  OpenedExportFiles opened{std::move(*output), std::nullopt};
  // The audio path is looked at only when audio is enabled, so a stale path in a disabled setting
  // cannot fail the export.
  if (config.audio && config.audio->enabled) {
    QV_TRY(audio, open_sound_file(call, config.audio->sourcePath, "Cannot read the audio source: "));
    opened.audio = std::move(*audio);
  }
  return opened;
}

}  // namespace

CommandResult export_animation(const CommandCall& call) {
  QV_TRY(project, arg<document::RenderAnimationProject>(call, "project"));
  QV_TRY(items, arg<std::vector<document::StackItem>>(call, "items"));
  QV_TRY(config, arg<AnimationExportConfig>(call, "config"));
  // Both files are opened before any rendering, so a path that is refused fails at once and not
  // after the frames are done.
  QV_TRY(opened, open_export_files(call, *config));
  return answer(run_animation_export(call.app, *project, *items, *config, opened->files()));
}

// Takes no project or items, only a configuration, and opens its files afresh, so the output path
// and audio may differ from those of the earlier attempt.
CommandResult retry_encode_animation(const CommandCall& call) {
  QV_TRY(config, arg<AnimationExportConfig>(call, "config"));
  QV_TRY(opened, open_export_files(call, *config));
  return answer(qv::retry_encode_animation(call.app, *config, opened->files()));
}

CommandResult cancel_animation_export(const CommandCall& call) {
  auto& state = call.app.state().get<AnimationExportState>();
  // Shared ownership keeps the child slot alive after the session lock is released. The block
  // below ends that lock before the slot's own lock is taken, so the two are not held together.
  std::shared_ptr<FfmpegChildSlot> slot;
  {
    QV_TRY(lock, state.session.lock());
    if (!**lock) {
      log::debug(kExportTarget, "cancel called with no active export");
      return Reply();
    }
    (**lock)->handles.cancel->store(true, std::memory_order_release);
    slot = (**lock)->handles.child;
  }
  QV_TRY(child, slot->lock());
  // The cancel flag is already set at this point, so a render with no child yet can still see it.
  // The signal goes through the pidfd because a plain pid could have been reused by another
  // process.
  if (**child) {
    ::syscall(SYS_pidfd_send_signal, (**child)->pidfd, SIGTERM, nullptr, 0);
    log::info(kExportTarget, "sent kill signal to ffmpeg", {{"pid", (**child)->pid}});
  } else {
    log::info(kExportTarget, "cancel during render phase (no ffmpeg child to kill)");
  }
  return Reply();
}

CommandResult discard_animation_export_artifacts(const CommandCall& call) {
  // The directory is taken from the export state before anything is deleted.
  QV_TRY(dir, take_export_session(call.app.state().get<AnimationExportState>()));
  std::error_code ec;
  // No session, or a directory that is already gone, counts as success, so the page may discard
  // without asking first.
  if (!*dir || !std::filesystem::exists(**dir, ec)) return Reply();
  std::filesystem::remove_all(**dir, ec);
  if (ec) {
    log::error(kExportTarget, "failed to discard animation frames",
               {{"error", ec.message()}, {"path", (*dir)->string()}});
    return Err{"Failed to discard frames: " + ec.message()};
  }
  log::info(kExportTarget, "discarded animation frames", {{"path", (*dir)->string()}});
  return Reply();
}

CommandResult get_animation_export_session(const CommandCall& call) {
  QV_TRY(copy, copy_export_session(call.app.state().get<AnimationExportState>()));
  // No session gives an empty reply and is not an error.
  if (!*copy) return Reply();
  // Written in this key order, which is not the byte order a value object keeps.
  return Reply(JsonText{R"({"frames_dir":)" +
                        json::write_compact(json::Value(to_valid_utf8((*copy)->frames_dir.string()))) +
                        R"(,"total_frames":)" + std::to_string((*copy)->total_frames) + R"(,"project_id":)" +
                        json::write_compact(json::Value((*copy)->project_id)) + "}"});
}

CommandResult estimate_animation_render_time(const CommandCall& call) {
  QV_TRY(project, arg<document::RenderAnimationProject>(call, "project"));
  QV_TRY(items, arg<std::vector<document::StackItem>>(call, "items"));
  std::uint64_t count = 0;
  for (const auto& item : *items) count += estimate_item_count(item);
  // A partial frame counts as a whole one: 2.5 seconds at 25 frames a second is 62.5, so 63.
  const double product = std::ceil(project->duration * project->frame_rate);
  // NaN and negative products become 0, and the rest is capped at the largest 32-bit count, so an
  // infinite duration still gives a finite estimate.
  const double frames = std::isnan(product) || product < 0 ? 0 : std::min(product, 4294967295.0);
  // A tenth of a second per layer and frame plus a fixed 5: three layers over 300 frames give 95,
  // and an empty stack gives 5.
  return Reply(json::Value(double(count) * frames * 0.1 + 5.0));
}

CommandResult verify_ffmpeg_available(const CommandCall&) {
  // The bundled binary comes first; without one the bare name is left for the process launcher to
  // resolve.
  const std::string ffmpeg = resolve_bundled_sidecar("ffmpeg").value_or("ffmpeg");
  auto run = run_process({ffmpeg, "-version"});
  if (!run.ok()) return Err{"Failed to execute FFmpeg: " + run.error()};
  if (!run->success()) return Err{"FFmpeg is not available or not working"};
  // Only the first line is kept. Without a newline, find returns npos and substr takes the whole
  // output; a carriage return before the newline is removed below.
  std::string first = to_valid_utf8(run->out.substr(0, run->out.find('\n')));
  if (!first.empty() && first.back() == '\r') first.pop_back();
  return Reply(json::Value(first.empty() ? std::string("Unknown version") : first));
}

CommandResult get_supported_export_formats(const CommandCall&) {
  const EncoderCaps caps = cached_encoder_caps();
  json::Value::Array out;
  if (caps.h264 || caps.h265) out.emplace_back("mp4");
  // ProRes alone is enough for mov but not for mp4, matching the codec lists in
  // get_supported_codecs. The two functions must change together, or a format could be offered
  // with no codec.
  if (caps.h264 || caps.h265 || caps.prores) out.emplace_back("mov");
  if (caps.vp9) out.emplace_back("webm");
  // Offered whatever the encoder capabilities say.
  out.emplace_back("gif");
  return Reply(json::Value(std::move(out)));
}

CommandResult get_supported_codecs(const CommandCall& call) {
  QV_TRY(format, arg<std::string>(call, "format"));
  const EncoderCaps caps = cached_encoder_caps();
  json::Value::Array out;
  if (*format == "mp4" || *format == "mov") {
    if (caps.h264) out.emplace_back("h264");
    if (caps.h265) out.emplace_back("h265");
    if (*format == "mov" && caps.prores) out.emplace_back("prores");
  } else if (*format == "webm") {
    if (caps.vp9) out.emplace_back("vp9");
  } else if (*format != "gif") {
    return Err{"Unsupported format: " + *format};
  }
  return Reply(json::Value(std::move(out)));
}

}  // namespace qv::commands
