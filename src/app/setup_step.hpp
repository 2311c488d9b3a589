// The one-time set-up once the event loop is ready: renderer-crash hook, menu bar and the
// documents and sign-in links of the command line on the main thread; the GPU probe and the
// ffmpeg encoder probe later, off the start-up path.
#pragma once

#include <string>
#include <vector>

namespace qv {

class AppHandle;

// Always succeeds: every failure inside is logged and start-up goes on.
void run_setup_step(AppHandle& app, const std::vector<std::string>& process_args);

// The GPU probe, then the ffmpeg encoder probe: seconds of work that the first screen need not
// wait for (the first render finds the GPU context itself; export reads the cached caps).
void run_startup_probes();

// `run_startup_probes` on a thread of its own at a lowered priority (inherited by the ffmpeg
// runs), so the page's first screen is not slowed by them; then, on the same thread, the save
// temporary files that killed saves left beside the recent projects are cleared away.
void start_startup_probes(AppHandle& app);

// The ffmpeg encoder probe of the set-up step (blocks until it and its test encodes end, each
// bounded by a timeout).
void probe_ffmpeg_encoders();

}  // namespace qv
