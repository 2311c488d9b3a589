/*
 * Renders a layer stack and answers its frame, either from a stack the page sends whole or from
 * the mirrored stack after patching it, and hands out the diagnostics of probed renders. Both
 * render commands read their arguments, take a new render generation and supersede older renders,
 * though an export supersedes none. They fill a RenderRequest that points at locals of the
 * command, run it through run_guarded and pass the result to answer_frame. There the frame goes to
 * native presentation if a route was found, and the reply is built to match.
 */
#include "commands/render_commands.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>

#include "commands/errors.hpp"
#include "commands/frame_handoff.hpp"
#include "document/layer_composite.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"
#include "live/native_present_handoff.hpp"
#include "logging/logging.hpp"
#include "output/realtime_output.hpp"
#include "render/probe_registry.hpp"
#include "render/render_request.hpp"
#include "render/stack_queries.hpp"
#include "render_context/cancellation.hpp"
#include "render_context/render_perf.hpp"
#include "state/last_render.hpp"
#include "state/registry.hpp"

namespace qv {

// One patch of `update_effect_params`.
struct EffectParamChange {
  std::string layerId;
  // At least one of params and composite must be present; update_effect_params refuses a change
  // with neither.
  std::optional<json::Value> params;
  std::optional<document::LayerCompositeState> composite;
};

// The pointer is never read: its type alone picks this overload. The description is built on the
// first call and shared afterwards.
const json::RecordDesc& record_desc(const EffectParamChange*) {
  using R = EffectParamChange;
  static const json::RecordDesc d =
      json::record<R>("EffectParamChange", {json::field<&R::layerId>("layerId"), json::field<&R::params>("params"),
                                            json::field<&R::composite>("composite")});
  return d;
}

namespace commands {

namespace {

// Reads the optional flag, absent or null being false.
Result<bool> flag(const CommandCall& call, std::string_view key) {
  auto v = arg<std::optional<bool>>(call, key);
  if (!v.ok()) return Err{v.error()};
  return v->value_or(false);
}

struct ProbeTicket {
  std::string id;
  std::uint64_t token = 0;
};

// A registered probe that the command removes again unless the render completed it.
class ProbeGuard {
 public:
  explicit ProbeGuard(std::optional<ProbeTicket> ticket) : ticket_(std::move(ticket)) {}
  ~ProbeGuard() {
    // Runs on each way out of the command, early error returns included. Without a probe the
    // ticket is empty and nothing is released.
    if (ticket_) render_path_probe_registry().release_pending(ticket_->id, ticket_->token);
  }
  ProbeGuard(const ProbeGuard&) = delete;
  ProbeGuard& operator=(const ProbeGuard&) = delete;
  const std::optional<ProbeTicket>& ticket() const { return ticket_; }

 private:
  std::optional<ProbeTicket> ticket_;
};

Result<std::optional<ProbeTicket>> register_probe(const std::optional<std::string>& raw) {
  if (!raw) return std::optional<ProbeTicket>{};
  std::string id = trim_unicode(*raw);
  // Checked after trimming: a blank id is refused, and " run-1 " is registered as "run-1".
  if (id.empty() || id.size() > 128) return Err{"benchmark render-path probe id must be 1..=128 characters"};
  auto token = render_path_probe_registry().register_probe(id);
  if (!token.ok()) return Err{std::move(token).error()};
  return std::optional<ProbeTicket>{ProbeTicket{std::move(id), *token}};
}

using Clock = std::chrono::steady_clock;

// A failure that ends a render abnormally answers "RENDERER_CRASH:" with its message.
Result<FrameAnswer> run_guarded(RenderRequest request, std::string_view source, AppHandle& app) {
  // Filled by the handlers, so that both kinds of exception share one report and one answer. An
  // error that run_render_request returns normally passes through unchanged and is not reported as
  // a crash.
  std::string message;
  try {
    return run_render_request(std::move(request));
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "render pipeline panicked (no message)";
  }
  report_renderer_crash(app, {message, std::string(source), std::nullopt});
  return Err{"RENDERER_CRASH:" + message};
}

struct Transport {
  bool shared = false;
  std::optional<std::uint8_t> slot;
};

Result<Transport> frame_transport(const CommandCall& call) {
  QV_TRY(shared, flag(call, "sharedFrameTransport"));
  QV_TRY(slot, arg<std::optional<std::uint8_t>>(call, "sharedFrameSlot"));
  return Transport{*shared, *slot};
}

// The frame's answer written: inline, or for the page's own frames a memory file, the answer
// then carrying the header only. The time from the render's start to here is logged (debug), so
// that the page's latency to the screen can be told apart from the backend's own work; it takes
// in the write, where a frame shown in another space is converted.
// The first frame, and each after a change of walk (the CPU walk until the set-up step's pipeline
// build ends, the resident walk after it), is told at info level.
void note_frame_walk(StackWalk walk, std::string_view source) {
  static std::atomic<int> last{-1};
  // Storing and comparing in one atomic step means that when several renders finish together with
  // the same new walk, only one of them logs it. The start value -1 stands for no frame so far.
  if (last.exchange(int(walk)) == int(walk)) return;
  log::info("quorvane::render",
            walk == StackWalk::Cpu ? "frames come from the CPU walk" : "frames come from the resident walk",
            {{"walk", stack_walk_text(walk)}, {"command", source}});
}

// Where a frame goes besides the page while the page shows its canvas natively: parked for the
// page to release by generation, or presented at once (with ack-only, instead of the pixels).
struct NativeRoute {
  std::uint64_t session = 0, nonce = 0;
  bool direct = false, ack_only = false;
};

Result<std::optional<NativeRoute>> native_route(const CommandCall& call, RenderRequestMode mode, bool for_animation) {
  QV_TRY(present, flag(call, "presentNative"));
  QV_TRY(ack_only, flag(call, "nativeAckOnly"));
  QV_TRY(immediate, flag(call, "nativePresentImmediate"));
  QV_TRY(session, arg<std::optional<std::uint64_t>>(call, "nativePresentSession"));
  QV_TRY(nonce, arg<std::optional<std::uint64_t>>(call, "nativePresentHandoffNonce"));
  // A missing or zero session or nonce means no route, which is not an error: the frame then goes
  // to the page alone.
  if (!*present || !session->value_or(0) || !nonce->value_or(0)) return std::optional<NativeRoute>();
  {
    // The gate is taken before the identity lock, and both are released at the end of this block,
    // before the render starts. A request whose session or nonce is no longer current gets no
    // route instead of an error.
    std::lock_guard gate(native_present_lifecycle_gate());
    std::shared_lock read(native_present_identity_lock());
    const auto& l = native_present_lifecycle();
    if (**session != l.session.load() || **nonce != l.admitted_handoff_nonce.load()) return std::optional<NativeRoute>();
  }
  NativeRoute route{**session, **nonce};
  // Both flags count only for quiet parameter updates. An animation render is direct whatever they
  // say but keeps its pixels (delivery 1), a quiet update with both flags is direct and may drop
  // them (delivery 3), and other renders are parked.
  const bool param_update_now = mode == RenderRequestMode::ParamUpdate && for_animation && *ack_only && *immediate;
  route.direct = mode == RenderRequestMode::Animation || param_update_now;
  route.ack_only = param_update_now;
  return std::optional<NativeRoute>(route);
}

// Hands the frame to native presentation by its route; answers the response's delivery byte:
// 0 the hand-off did not happen, 1 it did beside the pixels, 3 it replaces them.
std::uint8_t hand_frame_to_native(const FrameAnswer& frame, const NativeRoute& route) {
  const std::uint8_t space = frame.rendered == CanvasColorSpace::DisplayP3 ? 1 : 0;
  const std::uint64_t epoch = native_present_lifecycle().epoch.load();
  if (!route.direct) {
    // A parked frame is released by its generation, so one with generation 0 is not parked.
    if (frame.generation == 0) return 0;
    return park_native_present_frame({*frame.pixels, route.session, epoch, route.nonce, frame.generation, frame.width,
                                      frame.height, space, 1})
               ? 1
               : 0;
  }
  NativePresentFrame f;
  f.epoch = epoch;
  f.payload = *frame.pixels;
  f.session = route.session;
  f.handoff_nonce = route.nonce;
  f.width = frame.width;
  f.height = frame.height;
  f.color_space = space;
  // A frame that is not accepted gives 0 even on an ack-only route, so the reply is then built as
  // if there were no route and does not shrink to a bare header.
  if (enqueue_native_present_frame(std::move(f)) != NativeEnqueue::Accepted) return 0;
  return route.ack_only ? 3 : 1;
}

CommandResult answer_frame(Result<FrameAnswer> frame, Clock::time_point started, std::string_view source,
                           const Transport& transport, const CommandCall& call,
                           const std::optional<NativeRoute>& native = std::nullopt) {
  Result<Bytes> answer = Err{std::string()};
  std::optional<StackWalk> walk;
  if (frame.ok()) {
    walk = frame->walker;
    note_frame_walk(*walk, source);
    // The hand-off must come before the reply is built, since its result decides whether the
    // pixels are left out.
    const std::uint8_t delivery = native ? hand_frame_to_native(*frame, *native) : 0;
    // Shared transport is tested first: its reply comes from hand_over_frame even at delivery 3,
    // and the delivery byte is not written into it.
    if (transport.shared) {
      answer = hand_over_frame(*frame, transport.slot, call.app, call.window_label);
    } else if (delivery == 3) {
      const auto header = frame->header();
      answer = Bytes(header.begin(), header.end());
    } else {
      answer = frame->encode();
    }
    // Byte 17 of the header carries the delivery value; the size check makes sure a whole header
    // is there to write into.
    if (!transport.shared && answer.ok() && answer->size() >= kFrameHeaderSize) (*answer)[17] = delivery;
    note_animation_render_frame(frame->walk, Clock::now() - frame->walked);
  } else {
    answer = Err{std::move(frame).error()};
  }
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
  log::debug("quorvane::render", "render answered",
             {{"command", source},
              {"ok", answer.ok()},
              {"renderUs", static_cast<long long>(us.count())},
              {"walk", walk ? stack_walk_text(*walk) : std::string_view("none")}});
  if (!answer.ok()) return Err{std::move(answer).error()};
  return Reply(std::move(*answer));
}

// The Canvas Output target a render offers its frame to: only while the output accepts frames.
std::optional<std::uint64_t> canvas_output_target(const CommandCall& call, const std::optional<std::string>& candidate) {
  if (!candidate) return std::nullopt;
  // An output that is absent, disabled, unable to answer or not accepting frames gives no target,
  // and the render goes on without one.
  auto* output = call.app.state().find<RealtimeOutputState>();
  if (!output || !output->enabled.load(std::memory_order_acquire)) return std::nullopt;
  auto accepts = realtime_output_accepts_frames(*output);
  if (!accepts.ok() || !accepts->first) return std::nullopt;
  return accepts->second;
}

}  // namespace

CommandResult render_effect_stack(const CommandCall& call) {
  QV_TRY(items, arg<std::vector<document::StackItem>>(call, "items"));
  QV_TRY(scale, arg<float>(call, "scale"));
  QV_TRY(source_frame, arg<std::optional<std::uint64_t>>(call, "sourceFrame"));
  QV_TRY(timeline_time, arg<std::optional<double>>(call, "timelineTime"));
  QV_TRY(for_animation, flag(call, "forAnimation"));
  QV_TRY(realtime_playback, flag(call, "realtimePlayback"));
  QV_TRY(seed_param_mirror, flag(call, "seedParamMirror"));
  // forAnimation together with seedParamMirror renders as Interactive, though
  // request.for_animation stays true. The mode also steers native_route, so such a frame is parked
  // and not presented directly.
  const RenderRequestMode mode =
      *for_animation && !*seed_param_mirror ? RenderRequestMode::Animation : RenderRequestMode::Interactive;
  QV_TRY(native, native_route(call, mode, *for_animation));
  QV_TRY(transport, frame_transport(call));
  QV_TRY(temporal_previous, arg<std::optional<std::uint64_t>>(call, "temporalPreviousGeneration"));
  QV_TRY(store_temporal, flag(call, "storeTemporalFrame"));
  QV_TRY(output_candidate, arg<std::optional<std::string>>(call, "realtimeOutputCandidate"));
  QV_TRY(export_render, flag(call, "exportRender"));
  QV_TRY(probe_id, arg<std::optional<std::string>>(call, "benchmarkProbeId"));
  QV_TRY(shown_space, arg<std::optional<CanvasColorSpace>>(call, "displayColorSpace"));

  // Registered only after the arguments have been read, so a bad argument leaves no probe behind.
  // From the next line on the guard covers each return.
  QV_TRY(ticket, register_probe(*probe_id));
  const ProbeGuard probe_guard(std::move(*ticket));
  const auto& registered = probe_guard.ticket();
  const std::uint64_t g = next_render_generation();
  // An export takes a generation of its own but leaves the renders already under way alone.
  if (!*export_render) supersede_renders_before(g);
  ScopedRenderThreadContext render_context({g, *export_render});
  RenderProgressReporter progress = new_render_progress_reporter(call.app, g);
  RenderPathProbe probe;

  RenderRequest request;
  request.items = std::move(*items);
  request.scale = *scale;
  request.source_frame = source_frame->value_or(0);
  request.timeline_time = *timeline_time;
  request.for_animation = *for_animation;
  request.realtime_playback = *realtime_playback;
  request.mode = mode;
  request.temporal_previous_generation = *temporal_previous;
  request.store_temporal_frame = *store_temporal;
  request.shown_color_space = *shown_space;
  // Must be worked out before the next line moves the candidate away.
  request.output_target = canvas_output_target(call, *output_candidate);
  request.output_candidate = std::move(*output_candidate);
  request.app = &call.app;
  // progress and probe are locals of this command. The pointers stay valid because run_guarded
  // returns only after the render call has ended.
  request.progress = &progress;
  request.probe = registered ? &probe : nullptr;
  const auto started = Clock::now();
  auto frame = run_guarded(std::move(request), "render_effect_stack", call.app);

  // Only a successful render completes its probe; after a failed one the guard releases it. If
  // complete fails, the finished frame is given up and that error is answered instead.
  if (frame.ok() && registered) {
    RenderPathDiagnostics diagnostics = std::move(*probe.record.lock_ignoring_poison());
    diagnostics.probe_id = registered->id;
    diagnostics.owner_token = registered->token;
    if (auto s = render_path_probe_registry().complete(registered->id, registered->token, std::move(diagnostics));
        !s.ok())
      frame = Err{s.error()};
  }
  // Sent after a failed render as well.
  emit_render_progress_done(call.app, g);
  return answer_frame(std::move(frame), started, "render_effect_stack", *transport, call, *native);
}

CommandResult update_effect_params(const CommandCall& call) {
  QV_TRY(changes, arg<std::vector<EffectParamChange>>(call, "changes"));
  QV_TRY(expected_generation, arg<std::uint64_t>(call, "expectedGeneration"));
  QV_TRY(expected_scale, arg<std::optional<float>>(call, "expectedScale"));
  QV_TRY(quiet, flag(call, "quiet"));
  QV_TRY(realtime_playback, flag(call, "realtimePlayback"));
  QV_TRY(refresh_live, flag(call, "refreshLiveVideo"));
  QV_TRY(refresh_timeline, flag(call, "refreshTimelineVideo"));
  QV_TRY(source_frame, arg<std::optional<std::uint64_t>>(call, "sourceFrame"));
  QV_TRY(timeline_time, arg<std::optional<double>>(call, "timelineTime"));
  // quiet sets both the mode and the animation flag, so only a quiet update can reach the direct
  // route.
  QV_TRY(native, native_route(call, *quiet ? RenderRequestMode::ParamUpdate : RenderRequestMode::Interactive, *quiet));
  QV_TRY(transport, frame_transport(call));
  QV_TRY(output_candidate, arg<std::optional<std::string>>(call, "realtimeOutputCandidate"));
  QV_TRY(shown_space, arg<std::optional<CanvasColorSpace>>(call, "displayColorSpace"));

  // An empty batch is accepted only as a quiet redraw with a refresh flag, where the page asks for
  // new input and not for new parameters.
  if (changes->empty() && !(*quiet && (*refresh_live || *refresh_timeline)))
    return Err{"empty parameter patch batch — nothing to patch"};

  const std::uint64_t g = next_render_generation();
  supersede_renders_before(g);
  ScopedRenderThreadContext render_context({g, false});
  RenderProgressReporter progress = new_render_progress_reporter(call.app, g);

  std::vector<ParamsPatch> params;
  std::vector<CompositePatch> composites;
  // A change with both parts becomes two entries under the same layer id. A change with neither
  // ends the command before the mirror is patched, so no part of the batch is applied.
  for (auto& change : *changes) {
    if (!change.params && !change.composite) return Err{"empty layer patch"};
    if (change.params) params.push_back({change.layerId, std::move(*change.params)});
    if (change.composite) composites.push_back({change.layerId, std::move(*change.composite)});
  }
  // The page names the generation and scale it expects to patch. What comes back is the whole
  // stack with its scale and generation, and that is what gets rendered.
  QV_TRY(mirror, call.app.state().get<LastStackState>().patch_stack_mirror(*expected_generation, *expected_scale,
                                                                           params, composites));

  if (*quiet && *refresh_timeline)
    return Err{"timeline refresh requires a timeline time and an enabled video layer"};  // no video layer exists yet
  // Tested on the stack that patching gave back, not on the changes alone. An empty stack is
  // refused too.
  if (*quiet && *refresh_live && std::none_of(mirror->stack.begin(), mirror->stack.end(), stack_item_uses_live_input))
    return Err{"capture refresh requires an enabled live video layer"};

  RenderRequest request;
  request.items = std::move(mirror->stack);
  request.scale = mirror->scale;
  request.source_frame = source_frame->value_or(0);
  request.timeline_time = *timeline_time;
  request.for_animation = *quiet;
  request.realtime_playback = *realtime_playback;
  request.mode = *quiet ? RenderRequestMode::ParamUpdate : RenderRequestMode::Interactive;
  // Ties the render to the mirrored stack it came from; render_effect_stack does not set this
  // field.
  request.stack_generation = mirror->generation;
  request.shown_color_space = *shown_space;
  request.output_target = canvas_output_target(call, *output_candidate);
  request.output_candidate = std::move(*output_candidate);
  request.app = &call.app;
  request.progress = &progress;
  const auto started = Clock::now();
  auto frame = run_guarded(std::move(request), "update_effect_params", call.app);
  // A quiet update sends no done event.
  if (!*quiet) emit_render_progress_done(call.app, g);
  return answer_frame(std::move(frame), started, "update_effect_params", *transport, call, *native);
}

CommandResult take_render_path_diagnostics(const CommandCall& call) {
  QV_TRY(probe_id, arg<std::string>(call, "probeId"));
  // A failed take is answered as the command's error.
  QV_TRY(record, render_path_probe_registry().take(*probe_id));
  return Reply(JsonText{json::to_compact(*record)});
}

}  // namespace commands
}  // namespace qv
