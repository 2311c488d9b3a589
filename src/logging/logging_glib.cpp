/*
 * Installs a GLib writer function that turns each structured record into one call of the process
 * logger's write. The target and the message come from the record's fields, with "glib" as the
 * target when the record names no domain.
 */
#include "logging/logging_glib.hpp"

#include <glib.h>

#include <cstring>
#include <string_view>

#include "logging/logging.hpp"

namespace qv::log {

namespace {

Level level_of(GLogLevelFlags flags) {
  // The flags are a bit set, so each level is tested by mask, the gravest first.
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return Level::Error;
  if (flags & G_LOG_LEVEL_WARNING) return Level::Warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return Level::Info;
  return Level::Debug;
}

std::string_view field_text(const GLogField& f) {
  if (!f.value) return {};
  const char* text = static_cast<const char*>(f.value);
  // A negative length marks zero-terminated text; otherwise it is the byte count, and no
  // terminator may be relied on.
  return f.length < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(f.length));
}

// GLib aborts after this returns when the level is fatal, as it would with its own writer.
GLogWriterOutput write_glib_record(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
  std::string_view domain = "glib", message;
  for (gsize i = 0; i < count; ++i) {
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0 && fields[i].value)
      domain = field_text(fields[i]);
    else if (std::strcmp(fields[i].key, "MESSAGE") == 0)
      message = field_text(fields[i]);
  }
  write(level_of(flags), domain, message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_logs() { g_log_set_writer_func(write_glib_record, nullptr, nullptr); }

}  // namespace qv::log
