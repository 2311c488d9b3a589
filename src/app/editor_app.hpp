// The editor application: the backend side of the shell's hooks.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/task_runtime.hpp"
#include "host/app_handle.hpp"

namespace qv {

class EditorApp : public ShellHooks {
 public:
  EditorApp(TaskRuntime& runtime, std::vector<std::string> process_args)
      : runtime_(runtime), process_args_(std::move(process_args)) {}

  // The shell is built with these hooks, so it is attached afterwards, before its event loop
  // can deliver anything.
  void attach(AppHandle& app) {
    app_ = &app;
    dispatcher_.emplace(app, runtime_);
  }

  bool handle_invocation(Invocation inv) override { return dispatcher_->handle_invocation(std::move(inv)); }
  void on_ready() override;
  bool on_exit_requested(std::optional<int> code) override;
  bool on_window_close_requested(std::string_view label) override;
  void on_window_destroyed(std::string_view label) override;
  void on_window_focus(std::string_view label, bool focused) override;
  void on_page_load(std::string_view label, PageLoad event) override;
  void on_opened(const std::vector<std::string>& uris) override;
  void on_files_dropped(std::string_view label, const std::vector<std::string>& paths) override;
  void on_files_dragged(std::string_view label, const std::vector<std::string>& paths) override;
  void on_menu_command(std::string_view item_id) override;

 private:
  TaskRuntime& runtime_;
  AppHandle* app_ = nullptr;
  std::optional<Dispatcher> dispatcher_;
  std::vector<std::string> process_args_;
  std::atomic<bool> set_up_{false};
  std::atomic<bool> probes_started_{false};
};

}  // namespace qv
