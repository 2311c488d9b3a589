#include "commands/product_analytics_commands.hpp"

#include "json/from_value.hpp"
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

}  // namespace

CommandResult product_analytics_begin_control(const CommandCall& call) {
  return analytics_reply(services::begin_analytics_control(analytics(call)));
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
  const json::Value* value = call.args.find("event");
  if (!value) return Err{std::string("invalid args `event` for command `product_analytics_track`: missing")};
  auto event = json::from_value<document::ProductEvent>(*value);
  if (!event.ok())
    return Err{"invalid args `event` for command `product_analytics_track`: " + event.error().display()};
  QV_TRY(token, arg<std::string>(call, "configurationToken"));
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
