// The one-time set-up once the event loop is ready: renderer-crash hook, menu bar, GPU probe,
// ffmpeg encoder probe, and the documents and sign-in links of the command line.
#pragma once

#include <string>
#include <vector>

namespace qv {

class AppHandle;

// Always succeeds: every failure inside is logged and start-up goes on.
void run_setup_step(AppHandle& app, const std::vector<std::string>& process_args);

// The ffmpeg encoder probe of the set-up step (blocks until it and its test encodes end, each
// bounded by a timeout).
void probe_ffmpeg_encoders();

}  // namespace qv
