/*
 * Turns errors into report files and sets the process up for doing so. Start-up goes through
 * consent, address and folder, and the first one missing leaves the disabled client in place;
 * otherwise the handlers are installed, the client is published through `g_client` and the helper,
 * which does the sending, is started. Captured events become envelopes built from the client's
 * scope and are written to the folder. Tags change that scope under its lock and are handed on to
 * the crash handlers.
 */
#include "app/crash_reporting.hpp"

#include <cstdio>
#include <mutex>

#include "app/crash_helper.hpp"
#include "app/crash_reporting_handlers.hpp"
#include "logging/logging.hpp"

namespace qv {

namespace {

// Null until start-up succeeds. The release store pairs with the acquire loads, so a thread that
// sees the pointer also sees a fully built client.
std::atomic<CrashClient*> g_client{nullptr};

void warn_disabled(const std::string& why) {
  // Logging is not set up yet: straight to standard error.
  std::fprintf(stderr, "[sentry] %s; crash/error capture disabled\n", why.c_str());
}

}  // namespace

CrashClient::CrashClient()
    : scope_("crash reporter scope poisoned", EventScope{release_name(), environment_name(), {}}) {}

CrashClient::CrashClient(ReportingAddress address, ReportFolder folder, std::string environment)
    : address_(std::move(address)),
      folder_(std::move(folder)),
      scope_("crash reporter scope poisoned", EventScope{release_name(), std::move(environment), {}}) {}

void CrashClient::capture_error(std::string_view message, const EventFields& fields) {
  capture({"native", "quorvane"}, message, fields);
}

void CrashClient::capture_page_error(std::string_view message, const EventFields& fields) {
  capture({"javascript", "page"}, message, fields);
}

void CrashClient::capture(EventSource source, std::string_view message, const EventFields& fields) {
  if (!active()) return;
  try {
    // The folder is listed again for each event, so reports that have been removed make room: with
    // 99 waiting this one is written, with 100 it is dropped and counted.
    if (folder_->pending().size() >= kMaxPending) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    std::string envelope;
    {
      // The lock covers only the building of the envelope; the slower write to disk happens after
      // it is released, so set_tag does not wait for the disk.
      auto scope = scope_.lock();
      if (!scope.ok()) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
      }
      envelope =
          error_event_envelope(**scope, source, message, fields, new_event_id(), std::chrono::system_clock::now());
    }
    if (auto kept = folder_->write_report(envelope); !kept.ok()) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      log::warn("quorvane::crash", "could not keep an error report", {{"error", kept.error()}});
    }
  } catch (...) {
    // Even a failed allocation ends here as a counted drop: code that reports an error must not
    // get a new one from doing so.
    dropped_.fetch_add(1, std::memory_order_relaxed);
  }
}

// Publishing happens while the lock is still held, so with two threads setting tags the handlers
// end up with the newer scope, not an older copy. A client that is not the installed one changes
// only its own tags.
void CrashClient::set_tag(std::string key, std::string value) {
  auto scope = scope_.lock();
  if (!scope.ok()) return;
  (*scope)->tags.insert_or_assign(std::move(key), std::move(value));
  // Crash reports are written where nothing may be allocated: they take the scope ready-made.
  if (g_client.load(std::memory_order_acquire) == this) crash_handlers::publish_scope(scope_members(**scope));
}

std::map<std::string, std::string> CrashClient::tags() {
  auto scope = scope_.lock();
  return scope.ok() ? (*scope)->tags : std::map<std::string, std::string>{};
}

CrashClient& crash_client() {
  static CrashClient disabled;
  CrashClient* installed = g_client.load(std::memory_order_acquire);
  return installed ? *installed : disabled;
}

CrashClient& start_crash_reporting(int argc, char** argv) {
  // Does not return in the helper, so the helper never reaches the start-up below and starts no
  // helper of its own.
  if (is_crash_helper(argc, argv)) serve_crash_helper(argc, argv);
  static std::once_flag once;
  std::call_once(once, [] {
    auto address = resolve_reporting_address(consent_given());
    if (!address) return;
    auto path = crash_report_folder();
    if (!path.ok()) return warn_disabled("no crash report folder: " + path.error());
    auto folder = ReportFolder::open(*path);
    if (!folder.ok()) return warn_disabled("no crash report folder: " + folder.error());
    // Taken before the folder is moved into the client. The move hands over the same descriptor
    // number, and the client is never destroyed, so the number given to the handlers stays open.
    int folder_fd = folder->fd();
    std::string environment = environment_name();
    // The scope is published before the handlers are installed, so they have one from the start.
    crash_handlers::publish_scope(scope_members(EventScope{release_name(), environment, {}}));
    crash_handlers::install(folder_fd);
    // Never released: the reporter stays installed until the process ends.
    g_client.store(new CrashClient(std::move(*address), std::move(*folder), std::move(environment)),
                   std::memory_order_release);
    // A failure here leaves the client and the handlers in place: reports are still written and
    // stay in the folder.
    if (auto helper = start_crash_helper(*path); !helper.ok())
      std::fprintf(stderr, "[sentry] failed to start the crash helper: %s; reports wait for the next start\n",
                   helper.error().c_str());
  });
  return crash_client();
}

void capture_page_error(std::string_view message, const EventFields& fields) {
  crash_client().capture_page_error(message, fields);
}

void record_gpu_unavailable_facts(std::string_view reason) {
  CrashClient& client = crash_client();
  if (!client.active()) return;
  client.set_tag("gpu.available", "false");
  client.set_tag("gpu.error", std::string(reason));
}

void record_gpu_adapter_facts(std::string_view adapter, std::string_view backend, std::string_view device_type,
                              bool constrained) {
  CrashClient& client = crash_client();
  if (!client.active()) return;
  client.set_tag("gpu.available", "true");
  client.set_tag("gpu.adapter", std::string(adapter));
  client.set_tag("gpu.backend", std::string(backend));
  client.set_tag("gpu.device_type", std::string(device_type));
  client.set_tag("gpu.constrained_adapter", constrained ? "true" : "false");
}

}  // namespace qv
