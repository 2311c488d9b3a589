// Stands in for the editor executable in the tests: starts crash reporting as the editor's
// start-up does (and so can be its own crash helper), then does what its first argument says.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "app/crash_helper.hpp"
#include "app/crash_reporting.hpp"

// Kept out of line so the crash report shows it among its frames. The address is not null,
// so that a sanitizer build faults for real instead of reporting a null store.
[[gnu::noinline]] void qv_test_crash_here() {
  static volatile std::uintptr_t unmapped = 8;
  *reinterpret_cast<volatile int*>(unmapped) = 1;
}

// Waits until the helper has sent what waits in the folder, at most `ms` milliseconds.
std::size_t wait_until_sent(int ms) {
  auto folder = qv::crash_report_folder();
  auto opened = qv::ReportFolder::open(*folder);
  for (int waited = 0; waited < ms && !opened->pending().empty(); waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return opened->pending().size();
}

int main(int argc, char** argv) {
  qv::CrashClient& client = qv::start_crash_reporting(argc, argv);
  std::string_view action = argc > 1 ? argv[1] : "";
  auto helper = qv::crash_helper_pid();
  std::printf("active=%d helper=%d\n", client.active() ? 1 : 0, helper ? int(*helper) : 0);
  std::fflush(stdout);

  if (action == "adapter-facts" || action == "capture")
    qv::record_gpu_adapter_facts("Test GPU", "Vulkan", "DiscreteGpu", false);
  if (action == "unavailable-facts" || action == "segv") qv::record_gpu_unavailable_facts("no adapter found");
  for (const auto& [k, v] : client.tags()) std::printf("tag %s=%s\n", k.c_str(), v.c_str());
  std::fflush(stdout);

  if (action == "segv") qv_test_crash_here();
  if (action == "throw") throw std::runtime_error("unhandled in test");
  if (action == "capture") {
    client.capture_error("backend boom", {{"detail", "x y"}});
    qv::capture_page_error("page boom", {{"url", "quorvane://localhost/index.html"}});
  }
  if ((action == "capture" || action == "wait") && client.active())
    std::printf("pending=%zu\n", wait_until_sent(argc > 2 && action == "wait" ? std::atoi(argv[2]) : 10000));
  if (action == "sleep") std::this_thread::sleep_for(std::chrono::seconds(60));
  return 0;
}
