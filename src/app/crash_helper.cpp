#include "app/crash_helper.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/crash_helper_transport.hpp"
#include "app/crash_reporting_address.hpp"
#include "app/crash_reporting_consent.hpp"
#include "app/crash_reporting_folder.hpp"

extern char** environ;

namespace qv {

namespace {

std::optional<pid_t> g_helper_pid;

constexpr std::size_t kMaxReportBytes = 8u << 20;
constexpr auto kRetryAfter = std::chrono::seconds(60);
constexpr int kParentCheckMs = 1000;

using SteadyClock = std::chrono::steady_clock;

struct Helper {
  pid_t parent;
  int signals_fd;
  ReportingAddress address;
  ReportFolder folder;
  bool failing = false;  // a send failure was reported and none has succeeded since

  // The parent has ended, or a termination signal is waiting.
  bool should_end() const {
    if (::getppid() != parent) return true;
    pollfd p{signals_fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

  // Sends what waits, oldest first; false when the service could not be reached.
  bool send_pending() {
    std::function<bool()> stop = [this] { return should_end(); };
    for (const auto& name : folder.pending()) {
      if (should_end()) return true;
      auto envelope = folder.read_report(name, kMaxReportBytes);
      if (!envelope) {  // not a report of ours, or one too large ever to be taken
        folder.remove(name);
        continue;
      }
      auto result = send_envelope(address, *envelope, stop);
      if (result.outcome == SendOutcome::Retry) {
        if (!failing)
          std::fprintf(stderr, "[sentry] could not send a crash report: %s; trying again later\n",
                       result.detail.c_str());
        failing = true;
        return false;
      }
      if (result.outcome == SendOutcome::Rejected)
        std::fprintf(stderr, "[sentry] a crash report was refused: %s; it is dropped\n", result.detail.c_str());
      failing = false;
      folder.remove(name);
    }
    return true;
  }
};

[[noreturn]] void end_helper(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

bool is_crash_helper(int argc, char** argv) { return argc >= 2 && argv[1] && argv[1] == kCrashHelperFlag; }

Result<pid_t> start_crash_helper(const std::string& folder) {
  std::string parent = std::to_string(::getpid());
  std::string flag(kCrashHelperFlag);
  char* argv[] = {const_cast<char*>("quorvane"), flag.data(), const_cast<char*>(folder.c_str()), parent.data(),
                  nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, "/proc/self/exe", &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Err{std::string(std::strerror(rc))};
  g_helper_pid = pid;
  return pid;
}

std::optional<pid_t> crash_helper_pid() { return g_helper_pid; }

void serve_crash_helper(int argc, char** argv) {
  pid_t parent = 0;
  if (argc >= 4) {
    std::string_view text = argv[3];
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parent);
    if (ec != std::errc() || end != text.data() + text.size()) parent = 0;
  }
  if (parent <= 0) {
    std::fprintf(stderr, "[sentry] crash helper: expected %s <report folder> <parent pid>\n", argv[1]);
    end_helper(1);
  }
  // End with the parent; it may already have ended before this line ran.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) end_helper(0);

  sigset_t ending;
  sigemptyset(&ending);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, sig);
  ::sigprocmask(SIG_BLOCK, &ending, nullptr);
  ::signal(SIGPIPE, SIG_IGN);  // a service that hangs up mid-send must not end the helper
  int signals_fd = ::signalfd(-1, &ending, SFD_CLOEXEC | SFD_NONBLOCK);

  // The helper decides for itself: nothing is sent, and no network touched, without consent.
  auto address = resolve_reporting_address(consent_given());
  if (!address) end_helper(0);
  auto folder = ReportFolder::open(argv[2]);
  if (!folder.ok()) {
    std::fprintf(stderr, "[sentry] crash helper: %s\n", folder.error().c_str());
    end_helper(0);
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  folder->remove_stale_temporaries(3600);

  int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch >= 0) ::inotify_add_watch(watch, argv[2], IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR | IN_DONT_FOLLOW);

  Helper helper{parent, signals_fd, std::move(*address), std::move(*folder)};
  auto next_attempt = SteadyClock::now();
  for (;;) {
    if (SteadyClock::now() >= next_attempt)
      next_attempt = helper.send_pending() ? SteadyClock::time_point::max() : SteadyClock::now() + kRetryAfter;
    if (helper.should_end()) end_helper(0);
    pollfd fds[2] = {{signals_fd, POLLIN, 0}, {watch, POLLIN, 0}};
    ::poll(fds, watch >= 0 ? 2 : 1, kParentCheckMs);
    if (helper.should_end()) end_helper(0);
    if (watch >= 0 && (fds[1].revents & POLLIN)) {
      char events[4096];
      while (::read(watch, events, sizeof events) > 0) {
      }
      // A new report: send at once unless the service asked to wait.
      if (next_attempt == SteadyClock::time_point::max()) next_attempt = SteadyClock::now();
    } else if (watch < 0 && next_attempt == SteadyClock::time_point::max()) {
      next_attempt = SteadyClock::now();  // no change notices: look every second
    }
  }
}

}  // namespace qv
