/*
 * Focusing goes straight through the app handle on the calling thread, while the focus state is
 * read by a task posted to the main thread and handed back through a promise. Both commands first
 * check that the main window exists and answer with an error otherwise.
 */
#include "mcp/window_focus.hpp"

#include <chrono>
#include <future>
#include <memory>

namespace qv::mcp {
namespace {

constexpr std::string_view kMainWindow = "main";
constexpr auto kSnapshotWait = std::chrono::seconds(2);

}  // namespace

CommandResult focus_automation_main_window(const CommandCall& call) {
  if (!call.app.has_window(kMainWindow)) return Err{"main window is unavailable"};
  if (auto r = call.app.focus_window(kMainWindow); !r.ok()) return Err{"failed to focus main window: " + r.error()};
  return Reply();
}

CommandResult get_automation_main_window_focus_state(const CommandCall& call) {
  if (!call.app.has_window(kMainWindow)) return Err{"main window is unavailable"};
  // Shared so that a snapshot taken after the wait gave up lands in a state nobody reads.
  auto snapshot = std::make_shared<std::promise<Result<AppHandle::WindowFocus>>>();
  auto answer = snapshot->get_future();
  AppHandle& app = call.app;
  // The task may run after this call has timed out and returned, so it holds its own share of the
  // promise and refers to the app, which must outlive it, not to the call.
  app.post_to_main([&app, snapshot] {
    auto focus = app.read_window_focus(kMainWindow);
    if (!focus.ok()) snapshot->set_value(Err{"failed to read GTK main-window focus state: " + focus.error()});
    else snapshot->set_value(std::move(focus));
  });
  if (answer.wait_for(kSnapshotWait) != std::future_status::ready)
    return Err{"main-window focus snapshot timed out"};
  auto focus = answer.get();
  if (!focus.ok()) return Err{focus.error()};
  json::Value::Object state;
  state.insert_or_assign("nativeFocused", focus->native);
  state.insert_or_assign("shellFocused", focus->shell);
  return Reply(json::Value(std::move(state)));
}

}  // namespace qv::mcp
