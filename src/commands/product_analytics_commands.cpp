/*
 * Carries the page's analytics calls to the services that work on the shared
 * ProductAnalyticsState, and turns their results into replies. Configuration claims a generation
 * from a control id and request revision, and activates with it. Tracking and eligibility calls
 * pass a configuration token along with their change. Track and flush ask for an upload and answer
 * with an empty reply that says nothing of its outcome.
 */
#include "commands/product_analytics_commands.hpp"

#include "json/from_value.hpp"
#include "live/live_render_pump_runtime.hpp"
#include "output/live_clock.hpp"
#include "output/realtime_output.hpp"
#include "services/analytics_activity.hpp"
#include "services/analytics_queue.hpp"
#include "services/analytics_upload.hpp"
#include "services/product_analytics.hpp"
#include "state/registry.hpp"
#include "state/service_state.hpp"

namespace qv::commands {

namespace {

CommandResult analytics_reply(Result<std::string> text) {
  if (!text.ok()) return Err{std::move(text).error()};
  return Reply(JsonText{std::move(text).value()});
}

ProductAnalyticsState& analytics(const CommandCall& call) { return call.app.state().get<ProductAnalyticsState>(); }

// Live output counts while the live clock runs, or a Live run renders, with Canvas Output ready.
// The probe keeps its own references: the activity task may outlive the command.
services::LiveOutputProbe live_output_probe(const CommandCall& call) {
  const StateRegistry& s = call.app.state();
  return [clock = s.shared<LivePerformanceClockState>(), pump = s.shared<LiveRenderPumpRuntimeState>(),
          output = s.shared<RealtimeOutputState>()] {
    // Each captured state may be null. No output means not live; a missing clock or pump only
    // takes away one way of being live.
    if (!output) return false;
    bool live = false;
    // The slot's lock is held for this statement alone and is gone before the pump is asked. A
    // lock that fails counts as a clock that is not running.
    if (clock)
      if (auto slot = clock->slot.lock(); slot.ok()) live = (*slot)->pulse_task != nullptr;
    // Asked only when the clock gave no answer. The Running phase is not enough: a pump that has
    // not rendered a frame yet does not count.
    if (!live && pump) {
      const auto status = snapshot_live_render_pump_status(*pump);
      live = status && status->phase == LiveRenderPumpPhase::Running && status->counters.rendered_frames >= 1;
    }
    if (!live) return false;
    const auto ready = is_realtime_output_ready(*output);
    // A readiness check that fails counts as not ready, so the probe has no error to report.
    return ready.ok() && *ready;
  };
}

}  // namespace

CommandResult product_analytics_begin_control(const CommandCall& call) {
  return analytics_reply(services::begin_analytics_control(analytics(call)));
}

CommandResult product_analytics_configure(const CommandCall& call) {
  QV_TRY(enabled, arg<bool>(call, "enabled"));
  QV_TRY(disclosure, arg<std::string>(call, "disclosureVersion"));
  QV_TRY(account, arg<std::optional<std::string>>(call, "accountId"));
  QV_TRY(consent, arg<std::optional<std::string>>(call, "consentRevision"));
  QV_TRY(control_id, arg<std::string>(call, "controlId"));
  QV_TRY(revision, arg<std::uint64_t>(call, "requestRevision"));
  ProductAnalyticsState& state = analytics(call);
  // Claimed only after all arguments have been read, so a malformed call claims nothing. The
  // generation then travels in the activation request.
  QV_TRY(generation, services::claim_analytics_configuration(state, *control_id, *revision));
  auto folder = services::product_analytics_dir();
  // The page gets this fixed code in place of the folder lookup's own error text.
  if (!folder.ok()) return Err{std::string("PRODUCT_ANALYTICS_STORAGE")};
  const services::AnalyticsActivation request{*folder, *enabled, *disclosure, *account, *consent, *generation};
  QV_TRY(status, services::activate_product_analytics(state, request));
  // Comes after activation, so a configuration that failed starts no task; one that switches
  // analytics off starts none either.
  if (*enabled) services::start_analytics_activity_task(state, live_output_probe(call));
  return Reply(JsonText{std::move(*status)});
}

CommandResult product_analytics_status(const CommandCall& call) {
  return analytics_reply(services::analytics_status(analytics(call)));
}

CommandResult product_analytics_set_activity_eligibility(const CommandCall& call) {
  QV_TRY(eligible, arg<bool>(call, "eligible"));
  QV_TRY(token, arg<std::string>(call, "configurationToken"));
  if (auto set = services::set_analytics_activity_eligibility(analytics(call), *eligible, *token); !set.ok())
    return Err{set.error()};
  return Reply();
}

CommandResult product_analytics_track(const CommandCall& call) {
  // A missing event and one that cannot be decoded give different messages, the second with the
  // decoder's description.
  const json::Value* value = call.args.find("event");
  if (!value) return Err{std::string("invalid args `event` for command `product_analytics_track`: missing")};
  auto event = json::from_value<document::ProductEvent>(*value);
  if (!event.ok())
    return Err{"invalid args `event` for command `product_analytics_track`: " + event.error().display()};
  QV_TRY(token, arg<std::string>(call, "configurationToken"));
  // Noted now because the tracking call below moves the event away. An upload is requested only
  // after tracking has succeeded.
  const bool uploads_now = !std::holds_alternative<document::WorkflowActivity>(*event);
  ProductAnalyticsState& state = analytics(call);
  if (auto tracked = services::track_analytics_event(state, std::move(event).value(), *token); !tracked.ok())
    return Err{tracked.error()};
  // Activity events wait for an upload that something else starts.
  if (uploads_now) services::request_analytics_upload(state);
  return Reply();
}

CommandResult product_analytics_flush(const CommandCall& call) {
  services::request_analytics_upload(analytics(call));
  return Reply();
}

}  // namespace qv::commands
