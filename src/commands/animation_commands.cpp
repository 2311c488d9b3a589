#include "commands/animation_commands.hpp"

#include "animation/animated_frame.hpp"
#include "render/stack_queries.hpp"
#include "state/registry.hpp"

namespace qv::commands {

namespace {

void put_u32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

void put_image(Bytes& out, const RenderedPixels& frame, std::uint8_t space) {
  put_u32(out, frame.width);
  put_u32(out, frame.height);
  out.push_back(space);
  out.insert(out.end(), frame.pixels.begin(), frame.pixels.end());
}

struct PreviewInputs {
  document::RenderAnimationProject project;
  std::vector<document::StackItem> enabled;
  std::optional<StablePrefixSnapshot> snapshot;
  float scale = 1;
};

Result<PreviewInputs> read_preview_inputs(const CommandCall& call) {
  QV_TRY(project, arg<document::RenderAnimationProject>(call, "project"));
  QV_TRY(items, arg<std::vector<document::StackItem>>(call, "items"));
  QV_TRY(scale, arg<float>(call, "previewScale"));
  PreviewInputs in{std::move(*project), collect_enabled_stack_items(*items, 0), std::nullopt, *scale};
  return in;
}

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
  return std::uint8_t(*space == CanvasColorSpace::Srgb ? 0 : 1);
}

}  // namespace

CommandResult render_animation_preview_frame(const CommandCall& call) {
  auto& image_state = call.app.state().get<ImageStateManager>();
  QV_TRY(frame_number, arg<std::uint32_t>(call, "frameNumber"));
  QV_TRY(in, read_preview_inputs(call));
  QV_TRY(prepared, prepare_snapshot(call, *in, image_state));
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
  QV_TRY(in, read_preview_inputs(call));
  std::vector<RenderedPixels> frames;
  if (!frame_numbers->empty()) {
    QV_TRY(prepared, prepare_snapshot(call, *in, image_state));
    for (std::uint32_t n : *frame_numbers) {
      QV_TRY(frame, render_animated_stack_frame(in->project, n, in->enabled, in->snapshot ? &*in->snapshot : nullptr,
                                                call.app, image_state, in->scale));
      frames.push_back(std::move(*frame));
    }
  }
  QV_TRY(space, space_flag(image_state));
  std::size_t size = 4;
  for (const auto& f : frames) size += 18 + f.pixels.size();
  Bytes out;
  out.reserve(size);
  put_u32(out, std::uint32_t(frames.size()));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    put_u32(out, (*frame_numbers)[i]);
    out.push_back(0);
    put_u32(out, std::uint32_t(9 + frames[i].pixels.size()));
    put_image(out, frames[i], *space);
  }
  return Reply(std::move(out));
}

}  // namespace qv::commands
