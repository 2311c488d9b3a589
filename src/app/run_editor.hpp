#pragma once

namespace qv {

// The editor mode of the executable: crash reporting, logging, the shell with its plug-ins,
// the managed state, the hooks, the compiled-in context, then the event loop. Never returns.
[[noreturn]] void run_editor(int argc, char** argv);

}  // namespace qv
