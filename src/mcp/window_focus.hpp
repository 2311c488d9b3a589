// Making sure the editor's main window holds the keyboard focus before the page runs work that
// depends on it; the page polls the state until the window is focused.
#pragma once

#include "commands/command.hpp"

namespace qv::mcp {

CommandResult focus_automation_main_window(const CommandCall& call);
// Waits at most 2 s for the main thread to read the window's state.
CommandResult get_automation_main_window_focus_state(const CommandCall& call);

}  // namespace qv::mcp
