// Crash and error reporting, the first step of the editor's start-up. Whether anything is
// ever sent depends on the user's acceptance of the legal terms: without it the client is
// installed in its disabled form, which accepts events and drops them.
//
// With an address, error events, uncaught C++ exceptions and fatal signals become report
// files in a private folder; a helper process (this executable started again with its own
// flag) sends them and ends with its parent. Reports left by a crash are sent by the next
// start's helper.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/crash_reporting_address.hpp"
#include "app/crash_reporting_consent.hpp"
#include "app/crash_reporting_event.hpp"
#include "app/crash_reporting_folder.hpp"
#include "utils/guarded.hpp"

namespace qv {

class CrashClient {
 public:
  // The disabled form.
  CrashClient();
  // The active form: events become reports in `folder`.
  CrashClient(ReportingAddress address, ReportFolder folder, std::string environment);

  bool active() const { return folder_.has_value(); }
  const std::optional<ReportingAddress>& address() const { return address_; }

  // Never fails; an event that cannot be kept is dropped and counted.
  void capture_error(std::string_view message, const EventFields& fields = {});
  // An uncaught error or unhandled rejection of the interface page.
  void capture_page_error(std::string_view message, const EventFields& fields = {});

  // Process-scope tags attached to every later report, crash reports included.
  void set_tag(std::string key, std::string value);
  std::map<std::string, std::string> tags();

  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

  // At most this many reports wait in the folder; later events are dropped.
  static constexpr std::size_t kMaxPending = 100;

 private:
  void capture(EventSource source, std::string_view message, const EventFields& fields);

  std::optional<ReportingAddress> address_;
  std::optional<ReportFolder> folder_;
  Guarded<EventScope> scope_;
  std::atomic<std::uint64_t> dropped_{0};
};

// The process-wide client: the disabled form until `start_crash_reporting` installs another.
CrashClient& crash_client();

// Reads the consent, resolves the address, installs the client and the crash handlers and
// starts the helper process. In the helper process itself (its arguments carry the helper
// flag) this serves the parent's reports and ends the process with status 0. Called once, on
// the main thread, before any other thread exists; later calls answer the installed client.
CrashClient& start_crash_reporting(int argc, char** argv);

// The page integration: a page error event, reported through the process-wide client.
void capture_page_error(std::string_view message, const EventFields& fields = {});

// GPU facts as process-scope tags, only while reporting is active.
void record_gpu_unavailable_facts(std::string_view reason);
void record_gpu_adapter_facts(std::string_view adapter, std::string_view backend, std::string_view device_type,
                              bool constrained);

}  // namespace qv
