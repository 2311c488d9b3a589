// The window and exit events of the editor as the exit guard sees them: a held quit is announced
// to the page, and closing the editor window stops the live outputs first.
#pragma once

#include <optional>
#include <string_view>

#include "state/app_exit_guard.hpp"

namespace qv {

class AppHandle;

// Exit requested with an optional code; returns true when this exit must be cancelled.
bool on_exit_requested(AppHandle& app, std::optional<int> code);
// The editor or output window asked to close; returns true when the close is prevented.
bool on_window_close_requested(AppHandle& app, std::string_view label);
void on_window_destroyed(AppHandle& app, std::string_view label);
void on_window_focus(AppHandle& app, std::string_view label, bool focused);
void on_page_load_started(AppHandle& app, std::string_view label);
void on_page_load_finished(AppHandle& app, std::string_view label);

}  // namespace qv
