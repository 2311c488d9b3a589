/*
 * Checks that an activity guard logs one begin and one end, and holds its inhibitor exactly as
 * long as it lives, across moves. Each scenario runs in a child process, because it changes the
 * environment, standard output and logging of the whole process. The bus address and the log
 * capture must be in place before the first guard is made. One scenario points the address at a
 * socket that does not exist; the other starts a private bus with a small login service on a
 * second thread. That service keeps the read end of a pipe for each call, and the scenario polls
 * it to learn whether the guard has let go.
 */
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <regex>
#include <thread>

#include "logging/child_process.hpp"
#include "logging/logging.hpp"
#include "shell/temp_folder.hpp"
#include "state/activity_guard.hpp"
#include "utils/process.hpp"

namespace qv {
namespace {

using qv::testing::child_check;
using qv::testing::read_file;

constexpr const char* kReason = "quorvane animation export";

// Console output with the guard's debug lines, captured in a file.
std::string start_logging(const qv::testing::TempFolder& tmp) {
  ::setenv("XDG_STATE_HOME", tmp.path().c_str(), 1);
  ::setenv("SKELVARIN_LOG", "quorvane::macos_power=debug", 1);
  std::string out = tmp / "stdout";
  // Text still buffered for the old output has to leave before the descriptor is replaced, or it
  // would end up in the captured file.
  std::fflush(nullptr);
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // dup2 clears the close-on-exec flag on the copy, so standard output stays open in programs
  // started later; only the extra descriptor carries the flag.
  child_check(fd >= 0 && ::dup2(fd, STDOUT_FILENO) == STDOUT_FILENO, "redirect");
  ::close(fd);
  // Logging starts last, when the variables set above and the redirected output are already in
  // place.
  child_check(log::init_logging().has_value(), "init_logging");
  return out;
}

// The text to look for is a regular expression, matched without overlaps. The log lines below can
// be passed as they are because they contain no special characters.
std::size_t count(const std::string& text, const std::string& pattern) {
  std::regex re(pattern);
  return static_cast<std::size_t>(
      std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

// The pattern starts at the level and ends with the newline, so whatever precedes the level is
// ignored, but nothing may follow the number.
const std::string kBegan =
    "DEBUG quorvane::macos_power: began NSActivity to prevent App Nap reason=quorvane animation export "
    "options_bits=1095233437695\n";
const std::string kEnded = "DEBUG quorvane::macos_power: ended NSActivity\n";

void without_logind_the_guard_only_logs() {
  qv::testing::TempFolder tmp;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (tmp / "no-bus")).c_str(), 1);
  // The address set above names a socket in the temporary folder that nobody creates, so
  // connecting fails at once and no real login service is reached.
  auto out = start_logging(tmp);
  {
    auto guard = begin_app_nap_activity(kReason);
    child_check(!guard.holds_inhibitor(), "an inhibitor without logind");
    AppNapGuard moved = std::move(guard);  // the moved-from guard ends nothing
    std::optional<AppNapGuard> held = std::move(moved);
    // The reset destroys the only guard that still holds the activity. The end line must be in the
    // log now, while the two moved-from guards are still in scope.
    held.reset();
    auto text = read_file(out);
    child_check(count(text, kBegan) == 1 && count(text, kEnded) == 1, "after reset:\n" + text);
  }
  auto text = read_file(out);
  // The counts are unchanged after the scope closes, so destroying the moved-from guards has
  // logged nothing.
  child_check(count(text, kBegan) == 1 && count(text, kEnded) == 1, "after scope:\n" + text);
}

TEST(AppNapGuard, WithoutLogindEndsOnceOnRelease) { QV_EXPECT_IN_CHILD(without_logind_the_guard_only_logs); }

// A stand-in for logind on a private bus: Inhibit hands out the write end of a pipe and keeps
// the read end, which reports end-of-file once every copy of the write end is closed.
class FakeLogind {
 public:
  // Returns only once the service owns its name, so a guard made right afterwards can find it.
  // Waiting on the future also makes loop_, set by the thread beforehand, visible to the
  // destructor.
  explicit FakeLogind(std::string address) : address_(std::move(address)) {
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] { run(ready); });
    child_check(started.wait_for(std::chrono::seconds(10)) == std::future_status::ready && started.get(),
                "the fake logind did not start");
  }
  // The loop runs on the other thread, which uses the members of this object, so it has to be
  // stopped and joined before they go away.
  ~FakeLogind() {
    g_main_loop_quit(loop_);
    thread_.join();
  }

  struct Call {
    std::string what, who, why, mode;
    int read_end = -1;
  };
  // Hands out a copy made under the lock, since the service thread adds to the list.
  std::vector<Call> calls() {
    std::lock_guard lock(m_);
    return calls_;
  }

 private:
  void run(std::promise<bool>& ready) {
    GMainContext* context = g_main_context_new();
    // GIO delivers method calls to the context that is the thread's default when the object is
    // registered. Without this they would go to the global context, which nobody runs here, and
    // Inhibit would never be answered.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GError* error = nullptr;
    // The message-bus flag makes GIO introduce itself to the daemon, which must happen before a
    // name can be requested.
    auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address_.c_str(), flags, nullptr, nullptr, &error);
    GDBusNodeInfo* node = bus ? g_dbus_node_info_new_for_xml(kIntrospection, &error) : nullptr;
    // The object is registered before the name is requested, so a client that sees the name also
    // finds the method. A registration id of 0 means failure.
    bool ok = node && g_dbus_connection_register_object(bus, "/org/freedesktop/login1", node->interfaces[0], &kVtable,
                                                        this, nullptr, &error) > 0;
    if (ok) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.login1", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      ok = reply != nullptr;
      if (reply) g_variant_unref(reply);
    }
    if (error) {
      std::fprintf(stderr, "fake logind: %s\n", error->message);
      g_error_free(error);
    }
    // Success and failure are both reported, so a failed start is known at once and not after the
    // ten-second wait.
    ready.set_value(ok);
    if (ok) g_main_loop_run(loop_);
    if (node) g_dbus_node_info_unref(node);
    if (bus) g_object_unref(bus);
    g_main_context_pop_thread_default(context);
    g_main_loop_unref(loop_);
    g_main_context_unref(context);
  }

  // Runs on the service thread, once for each Inhibit call.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                      GDBusMethodInvocation* invocation, gpointer self) {
    auto* fake = static_cast<FakeLogind*>(self);
    const gchar *what, *who, *why, *mode;
    // The & forms borrow the strings from the parameters; they become copies when the call is
    // stored.
    g_variant_get(params, "(&s&s&s&s)", &what, &who, &why, &mode);
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "pipe");
      return;
    }
    GUnixFDList* list = g_unix_fd_list_new();
    // The list duplicates the descriptor, so the original is closed right after. A write end left
    // open here would keep end-of-file from ever arriving.
    g_unix_fd_list_append(list, pipe_fds[1], nullptr);
    ::close(pipe_fds[1]);
    {
      std::lock_guard lock(fake->m_);
      // The call is stored before the reply goes out, so a test that has its guard will find the
      // call in the list.
      fake->calls_.push_back({what, who, why, mode, pipe_fds[0]});
    }
    // The 0 is the index of the descriptor within the list, not a descriptor number.
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), list);
    g_object_unref(list);
  }

  // GIO checks calls against this description before on_call runs, so the four strings and the
  // handle must agree with the formats used there.
  static constexpr const char* kIntrospection =
      "<node><interface name='org.freedesktop.login1.Manager'><method name='Inhibit'>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='h' direction='out'/></method></interface></node>";
  static constexpr GDBusInterfaceVTable kVtable = {on_call, nullptr, nullptr, {}};

  std::string address_;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::mutex m_;
  std::vector<Call> calls_;
};

// Whether the inhibitor's other end is closed, waiting up to `wait`.
bool closed_within(int read_end, std::chrono::milliseconds wait) {
  pollfd p{read_end, POLLIN, 0};
  // A timeout returns 0 and means still open. A closed write end wakes poll even though only input
  // was asked for.
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
  char c;
  // Zero bytes read is end-of-file; a byte of data would return 1 and not count as closed.
  return ::read(read_end, &c, 1) == 0;
}

void with_logind_release_closes_the_inhibitor() {
  qv::testing::TempFolder tmp;
  std::string socket = tmp / "system_bus";
  std::string address = "unix:path=" + socket;
  std::string listen = "--address=" + address;
  // The daemon must neither hold the test's pipes open nor outlive this scenario.
  pid_t daemon = ::fork();
  if (daemon == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::closefrom(STDERR_FILENO + 1);
    ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", listen.c_str(), nullptr);
    ::_exit(127);
  }
  child_check(daemon > 0, "fork");
  // Waits at most 500 times 10 ms, about five seconds. If the socket never appears, the start
  // check of the service below reports it.
  for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  // The daemon was forked before this redirect, so its own output does not get into the captured
  // log.
  auto out = start_logging(tmp);
  {
    // Declared before the guards and therefore destroyed after them, so the service is still
    // running when the second guard lets go.
    FakeLogind logind(address);
    auto first = begin_app_nap_activity(kReason);
    auto second = begin_app_nap_activity("quorvane beat analysis");
    child_check(first.holds_inhibitor() && second.holds_inhibitor(), "no inhibitor from the fake logind");
    auto calls = logind.calls();
    child_check(calls.size() == 2, "Inhibit calls: " + std::to_string(calls.size()));
    child_check(
        calls[0].what == "idle" && calls[0].who == "quorvane" && calls[0].why == kReason && calls[0].mode == "block",
        "Inhibit arguments: " + calls[0].what + " " + calls[0].who + " " + calls[0].why + " " + calls[0].mode);

    // Checking that a pipe is still open takes the full 50 ms, so the wait is short; the five
    // seconds further down are only an upper limit.
    child_check(!closed_within(calls[0].read_end, std::chrono::milliseconds(50)), "inhibitor closed while held");
    AppNapGuard moved = std::move(first);
    child_check(!closed_within(calls[0].read_end, std::chrono::milliseconds(50)), "a move closed the inhibitor");
    { AppNapGuard released = std::move(moved); }
    child_check(closed_within(calls[0].read_end, std::chrono::seconds(5)), "release left the inhibitor open");
    // Each guard has a pipe of its own, and the second must stay open when the first is released.
    child_check(!closed_within(calls[1].read_end, std::chrono::milliseconds(50)),
                "release closed another guard's inhibitor");
  }
  ::kill(daemon, SIGTERM);
  ::waitpid(daemon, nullptr, 0);
  auto text = read_file(out);
  // The two guards have different reasons, so a shorter pattern than kBegan counts both. Two ends
  // mean that the moved-from guards added none.
  child_check(count(text, "began NSActivity") == 2 && count(text, kEnded) == 2, "log:\n" + text);
}

TEST(AppNapGuard, WithLogindReleaseClosesTheInhibitor) {
  // The skip is decided here, in the test itself, before a child is started.
  if (!find_on_path("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
  QV_EXPECT_IN_CHILD(with_logind_release_closes_the_inhibitor);
}

}  // namespace
}  // namespace qv
