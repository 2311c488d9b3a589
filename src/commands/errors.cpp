/*
 * Logs a renderer crash first and then emits it to the page as an event, so the log holds the
 * report even when the emit fails.
 */
#include "commands/errors.hpp"

#include "host/app_handle.hpp"
#include "json/text.hpp"
#include "json/value.hpp"
#include "logging/logging.hpp"

namespace qv {

void report_renderer_crash(AppHandle& app, const RendererCrashReport& report) {
  log::error("quorvane::error::renderer", "renderer crashed",
             {{"source", report.source}, {"stack_length", report.stack_length}, {"error", report.error}});
  json::Value::Object payload;
  payload["error"] = json::Value(report.error);
  payload["source"] = json::Value(report.source);
  // The key stays in the payload as null when no stack length was given.
  payload["stack_length"] = report.stack_length ? json::Value(*report.stack_length) : json::Value();
  auto sent = app.emit("quorvane:renderer-crashed", json::write_compact(json::Value(std::move(payload))));
  if (!sent.ok())
    log::error("quorvane::error::renderer", "failed to emit renderer-crashed event", {{"error", sent.error()}});
}

}  // namespace qv
