// The Linux application shell: GtkApplication, the editor window with its WebKit web view,
// the page, ipc and local-file schemes, events, menus and single-instance forwarding.
// This header is toolkit-free; the GTK code lives in the shell's sources only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/app_handle.hpp"
#include "shell/app_config.hpp"
#include "utils/result.hpp"

namespace qv::shell {

class Shell : public AppHandle {
 public:
  // Runs the platform event loop on the calling (main) thread until the application ends;
  // returns the process exit code.
  virtual int run(int argc, char** argv) = 0;
};

struct ShellOptions {
  // Shell plug-ins in registration order (names only; they take their settings from the
  // application context).
  std::vector<std::string> plugins;
  // JavaScript run at document end in every web view; for benchmarks and tests only.
  std::vector<std::string> extra_page_scripts;
  // The folder of the frame extension, in place of the one found beside the executable; for
  // benchmarks only.
  std::string web_process_extensions_directory;
};

// Creates the platform application. Fails with the toolkit's reason.
Result<std::unique_ptr<Shell>> build_shell(ApplicationContext context, ShellHooks& hooks, StateRegistry& state,
                                           ShellOptions options);

}  // namespace qv::shell
