// The process-wide structured logger: a level, a target "quorvane::<area>", a message and
// named fields, written to the day's log file and to standard output.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct Field {
  std::string_view name;
  std::string value;

  Field(std::string_view n, std::string v) : name(n), value(std::move(v)) {}
  Field(std::string_view n, std::string_view v) : name(n), value(v) {}
  Field(std::string_view n, const char* v) : name(n), value(v ? v : "(null)") {}
  Field(std::string_view n, bool v) : name(n), value(v ? "true" : "false") {}
  Field(std::string_view n, int v) : name(n), value(std::to_string(v)) {}
  Field(std::string_view n, long v) : name(n), value(std::to_string(v)) {}
  Field(std::string_view n, long long v) : name(n), value(std::to_string(v)) {}
  Field(std::string_view n, unsigned v) : name(n), value(std::to_string(v)) {}
  Field(std::string_view n, unsigned long v) : name(n), value(std::to_string(v)) {}
  Field(std::string_view n, unsigned long long v) : name(n), value(std::to_string(v)) {}
  Field(std::string_view n, double v);
  // An optional value: "None" when absent, the value itself when present.
  template <class T>
  Field(std::string_view n, const std::optional<T>& v) : Field(n, v ? Field(n, *v).value : std::string("None")) {}
};

// Whether an event of this level and target passes the console filter (the file filter is
// built from the same sources, so the two agree).
bool enabled(Level level, std::string_view target);

// Writes one event to every installed output whose filter passes it. Before logging is set
// up, events are dropped.
void write(Level level, std::string_view target, std::string_view message, std::span<const Field> fields);
inline void write(Level level, std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  write(level, target, message, std::span<const Field>(fields.begin(), fields.size()));
}

inline void error(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
  write(Level::Error, t, m, f);
}
inline void warn(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
  write(Level::Warn, t, m, f);
}
inline void info(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
  write(Level::Info, t, m, f);
}
inline void debug(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
  write(Level::Debug, t, m, f);
}
inline void trace(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
  write(Level::Trace, t, m, f);
}

// The log folder: "quorvane" in $XDG_STATE_HOME (else ~/.local/state), else ./quorvane_logs.
// Creates nothing.
std::string resolve_log_dir();

// Installs the logger once per process; returns the log folder, or nothing when logging
// was already set up.
std::optional<std::string> init_logging();

}  // namespace qv::log
