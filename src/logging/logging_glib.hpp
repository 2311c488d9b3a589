// GLib's own messages (GTK, GIO, WebKit) routed into the process logger, with the log
// domain as the target.
#pragma once

namespace qv::log {

// Once per process, before any GLib message is written.
void route_glib_logs();

}  // namespace qv::log
