// The invocation handler: the output-window gate around the command dispatcher.
#pragma once

#include <string_view>

#include "host/app_handle.hpp"
#include "host/invocation.hpp"

namespace qv {

class TaskRuntime;

// The commands the output window ("realtime-output") may call.
bool output_window_may_invoke(std::string_view command);

class Dispatcher {
 public:
  Dispatcher(AppHandle& app, TaskRuntime& runtime) : app_(app), runtime_(runtime) {}

  // Returns whether the call was handled: answered, or passed to a handler that will answer.
  // False means the name is not a command; the call is then left unanswered for the shell.
  bool handle_invocation(Invocation inv);

 private:
  AppHandle& app_;
  TaskRuntime& runtime_;
};

}  // namespace qv
