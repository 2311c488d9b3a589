// Crash capture: fatal signals (on an alternate stack) and uncaught C++ exceptions become a
// report file in the private folder. The signal path allocates nothing and calls only
// async-signal-safe functions: the scope is published ready-made, buffers are static.
#pragma once

#include <string>

namespace qv::crash_handlers {

// Once, on the main thread. `folder_fd` stays open for the life of the process.
void install(int folder_fd);

// The release, environment and tags (JSON object members) written into crash reports.
void publish_scope(std::string members);

}  // namespace qv::crash_handlers
