#include "commands/product_analytics_commands.hpp"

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

}  // namespace qv::commands
