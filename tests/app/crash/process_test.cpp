// The reporter across processes: the stand-in editor (crash_test_app) crashes, captures and
// is served by its helper, which sends to a fake service on 127.0.0.1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "app/crash_reporting_folder.hpp"
#include "fake_endpoint.hpp"
#include "logging/scoped_env.hpp"
#include "report_support.hpp"
#include "shell/temp_folder.hpp"
#include "utils/process.hpp"

// Handed to posix_spawn in start_app, so that the app inherits the environment as the fixture has
// set it.
extern char** environ;

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::parse_envelope;
using testing::text_at;

constexpr const char* kProcessKey = "0123456789abcdef0123456789abcdef";
const std::string kFixtures = QV_TEST_FIXTURES;

// A port nothing listens on: bound, never listening, for as long as the test holds it.
class DeadPort {
 public:
  // Because the socket is bound but never listens, a connection to it is refused. Holding it open
  // also keeps other programs from taking the port, so reports sent there stay in the folder.
  DeadPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~DeadPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1, port_ = 0;
};

class CrashProcess : public ::testing::Test {
 protected:
  testing::TempFolder tmp;
  // SSL_CERT_FILE makes OpenSSL accept the test certificate as a trusted root. The proxy variables
  // are removed because a proxy set on the machine would draw the requests away from 127.0.0.1.
  testing::ScopedEnv env{
      {"HOME", tmp / "home"},        {"XDG_DATA_HOME", tmp / "data"}, {"XDG_CACHE_HOME", tmp / "cache"},
      {"SENTRY_DSN", std::nullopt},  {"SENTRY_ENVIRONMENT", "qa"},    {"SSL_CERT_FILE", kFixtures + "/loopback.crt"},
      {"https_proxy", std::nullopt}, {"HTTPS_PROXY", std::nullopt},   {"all_proxy", std::nullopt},
      {"ALL_PROXY", std::nullopt}};
  const std::string folder = tmp / "cache/software.trovanel.quorvane/crash-reports";

  void give_consent() {
    tmp.write("data/software.trovanel.quorvane/legal_consent.json", R"({"accepted_version":"2024-05"})");
  }
  // Changes this process's environment, which a child copies when it starts, so it has to be
  // called before the run it is meant for.
  void send_to(int port) {
    env.set("SENTRY_DSN", "https://" + std::string(kProcessKey) + "@127.0.0.1:" + std::to_string(port) + "/42");
  }

  ProcessOutput run_app(std::vector<std::string> args) {
    args.insert(args.begin(), QV_CRASH_TEST_APP);
    ProcessOptions options;
    // The bound turns a hanging app, or a helper that stays behind, into a test failure instead of
    // a stuck test run.
    options.timeout = 30s;
    auto run = run_process(args, options);
    EXPECT_TRUE(run.ok());
    EXPECT_FALSE(run->timed_out) << "the app or its helper outlived the run";
    return run.ok() ? std::move(*run) : ProcessOutput{};
  }

  std::vector<std::string> reports() {
    std::vector<std::string> names;
    // The folder does not exist until something opens it, and iterating over a missing folder
    // would throw. No folder counts as no reports.
    if (!fs::exists(folder)) return names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

mode_t process_mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

bool died_of_the_crash(const ProcessOutput& run) {
#if defined(__SANITIZE_ADDRESS__)
  return run.exit_code != 0;  // the sanitizer's own handler takes the signal after ours
#else
  // A process killed by a signal has no exit code, so an empty value is the sign of a real crash.
  return !run.exit_code.has_value();
#endif
}

TEST_F(CrashProcess, AFatalSignalLeavesAPrivateReportThatTheNextStartSends) {
  give_consent();
  {
    // Held in an inner scope that covers the whole run, since the port must stay unusable until
    // the helper has ended.
    DeadPort unreachable;  // the helper of the crashing run cannot send
    send_to(unreachable.port());
    auto run = run_app({"segv"});
    EXPECT_TRUE(died_of_the_crash(run)) << run.out << run.err;
    EXPECT_NE(run.out.find("active=1"), std::string::npos) << run.out;
  }
  auto names = reports();
  // This assertion guards the names[0] below.
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].ends_with("-crash.envelope")) << names[0];
  EXPECT_EQ(process_mode_of(folder), 0700u);
  EXPECT_EQ(process_mode_of(folder + "/" + names[0]), 0600u);
  // The exact bytes are kept so that they can be compared later with what the service receives.
  auto report = testing::read_file(folder + "/" + names[0]);
  auto crash = parse_envelope(report);
  const json::Value* exception = crash.event.find("exception");
  ASSERT_NE(exception, nullptr) << report;
  const json::Value& first = (*exception->find("values")->as_array())[0];
  EXPECT_EQ(text_at(first, {"type"}), "SIGSEGV");
  EXPECT_EQ(text_at(first, {"value"}), "Segmentation fault");
  EXPECT_EQ(text_at(first, {"mechanism", "type"}), "signalhandler");
  EXPECT_EQ(text_at(crash.event, {"level"}), "fatal");
  EXPECT_EQ(text_at(crash.event, {"release"}), "quorvane@1.4.3");
  EXPECT_EQ(text_at(crash.event, {"environment"}), "qa");
  EXPECT_EQ(text_at(crash.event, {"tags", "gpu.available"}), "false");
  EXPECT_EQ(text_at(crash.event, {"tags", "gpu.error"}), "no adapter found");
  // The app stores to address 8, so the report must name 0x8. This ties the report to that very
  // fault.
  EXPECT_EQ(text_at(crash.event, {"extra", "fault_address"}), "0x8");
  // The innermost frame is last and is the function that faulted.
  const auto& frames = *first.find("stacktrace")->find("frames")->as_array();
  ASSERT_GE(frames.size(), 2u);
  EXPECT_NE(text_at(frames.back(), {"function"}).find("qv_test_crash_here"), std::string::npos) << report;
  EXPECT_NE(text_at(frames.back(), {"package"}).find("crash_test_app"), std::string::npos) << report;

  // The service starts only now, so the crashing run could not have reached it. The report must
  // come from the folder, through the helper of the next run.
  testing::FakeEndpoint service(kFixtures + "/loopback.crt", kFixtures + "/loopback.key");
  send_to(service.port());
  auto next = run_app({"wait"});
  // The app prints how many reports still wait, so 0 means that the helper has removed the one
  // left by the crash.
  EXPECT_NE(next.out.find("pending=0"), std::string::npos) << next.out << next.err;
  ASSERT_TRUE(service.wait_for(1, 1s));
  EXPECT_EQ(service.requests()[0].body, report);
  EXPECT_TRUE(reports().empty());
}

TEST_F(CrashProcess, AnUncaughtExceptionLeavesOneReport) {
  give_consent();
  // With nobody to take the report, it is still in the folder when the run has ended.
  DeadPort unreachable;
  send_to(unreachable.port());
  auto run = run_app({"throw"});
  EXPECT_TRUE(died_of_the_crash(run)) << run.out << run.err;
  auto names = reports();
  // An uncaught exception ends in std::terminate, which aborts and so raises SIGABRT. The crash
  // would be recorded twice if both the terminate handler and the signal handler wrote a report.
  ASSERT_EQ(names.size(), 1u) << "the abort that follows must not add a second report";
  auto crash = parse_envelope(testing::read_file(folder + "/" + names[0]));
  const json::Value& first = (*crash.event.find("exception")->find("values")->as_array())[0];
  // The type is given in readable form, not as the mangled name that typeid yields with this ABI.
  EXPECT_EQ(text_at(first, {"type"}), "std::runtime_error");
  EXPECT_EQ(text_at(first, {"value"}), "unhandled in test");
  EXPECT_EQ(text_at(first, {"mechanism", "type"}), "terminate");
}

TEST_F(CrashProcess, WithConsentTheHelperSendsErrorEvents) {
  give_consent();
  testing::FakeEndpoint service(kFixtures + "/loopback.crt", kFixtures + "/loopback.key");
  send_to(service.port());
  auto run = run_app({"capture"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("pending=0"), std::string::npos) << run.out << run.err;
  EXPECT_NE(run.out.find("tag gpu.adapter=Test GPU\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("tag gpu.constrained_adapter=false\n"), std::string::npos) << run.out;
  // The app makes one backend and one page capture, so two requests are due. They should already
  // be there when the run ends, and the second of waiting is a margin.
  ASSERT_TRUE(service.wait_for(2, 1s));
  auto requests = service.requests();
  std::set<std::string> messages;
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST");
    // The 42 is the project id from the address that send_to builds.
    EXPECT_EQ(r.path, "/api/42/envelope/");
    EXPECT_EQ(r.headers.at("content-type"), "application/x-sentry-envelope");
    EXPECT_EQ(r.headers.at("x-sentry-auth"),
              "Sentry sentry_version=7, sentry_key=" + std::string(kProcessKey) + ", sentry_client=quorvane/1.4.3");
    auto e = parse_envelope(r.body);
    messages.insert(text_at(e.event, {"message", "formatted"}));
    EXPECT_EQ(text_at(e.event, {"tags", "gpu.adapter"}), "Test GPU");
    EXPECT_EQ(text_at(e.event, {"tags", "gpu.backend"}), "Vulkan");
    EXPECT_EQ(text_at(e.event, {"tags", "gpu.device_type"}), "DiscreteGpu");
    EXPECT_EQ(text_at(e.event, {"environment"}), "qa");
  }
  // Compared as a set, so the order in which the two reports arrive does not matter.
  EXPECT_EQ(messages, (std::set<std::string>{"backend boom", "page boom"}));
  EXPECT_TRUE(reports().empty());
}

TEST_F(CrashProcess, WithoutConsentNothingIsKeptOrSent) {
  testing::FakeEndpoint service(kFixtures + "/loopback.crt", kFixtures + "/loopback.key");
  send_to(service.port());
  // A report left from a time with consent stays where it is.
  auto left = ReportFolder::open(folder);
  ASSERT_TRUE(left.ok());
  // The smallest useful envelope: a header line, an item header line and a payload line. It gives
  // the helper something it could send if it ignored the missing consent.
  ASSERT_TRUE(left->write_report("{}\n{\"type\":\"event\"}\n{}\n").ok());
  // The record exists but its version is empty, which counts as no consent.
  tmp.write("data/software.trovanel.quorvane/legal_consent.json", R"({"accepted_version":""})");

  auto run = run_app({"capture"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("active=0 helper=0\n"), std::string::npos) << run.out;
  // The app prints a line for each tag, so the absence of "tag " shows that the facts it recorded
  // were dropped.
  EXPECT_EQ(run.out.find("tag "), std::string::npos) << "facts recorded while inactive: " << run.out;
  EXPECT_EQ(run.err, "");

  // The helper, started by hand, decides the same way and ends at once.
  auto helper = run_app({"--qv-crash-helper", folder, std::to_string(::getpid())});
  EXPECT_EQ(helper.exit_code, 0) << helper.err;
  // That nothing arrives can only be shown by waiting a while. The single report that remains is
  // the one written above, neither sent nor deleted.
  EXPECT_FALSE(service.wait_for(1, 500ms));
  EXPECT_EQ(reports().size(), 1u);
}

// Runs the app with its standard output on a pipe; the first line names the helper.
struct Started {
  pid_t app = -1, helper = 0;
};

// Unlike run_app, this returns while the app is still running, as soon as its first line has been
// read. The caller has to end and reap the process.
Started start_app(const std::vector<std::string>& args) {
  Started s;
  int out[2];
  // Close-on-exec keeps both pipe ends out of the app. The copy made on its standard output does
  // not carry the flag and stays open.
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<std::string> all = {QV_CRASH_TEST_APP};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  EXPECT_EQ(::posix_spawn(&s.app, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // The parent's write end is closed by now, so if the app dies before it prints a line, the read
  // meets the end of the pipe instead of waiting forever.
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  std::smatch m;
  // From "active=1 helper=123" this takes 123. The app prints 0 when it has no helper, which is
  // also the default here.
  if (std::regex_search(line, m, std::regex("helper=(\\d+)"))) s.helper = std::stoi(m[1]);
  return s;
}

// The exit status of a process that ends within `wait`, or nothing.
std::optional<int> wait_status(pid_t pid, std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    // WNOHANG makes waitpid return at once: 0 while the child runs, or -1 for a process that is
    // not a child of this one. Both count as not ended yet, so an orphan can be awaited even
    // before it is handed over.
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

TEST_F(CrashProcess, TheHelperEndsWithItsParent) {
  give_consent();
  DeadPort unreachable;
  send_to(unreachable.port());
  // Orphans of the app come to this process, so the helper's own end can be awaited.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  auto started = start_app({"sleep"});
  ASSERT_GT(started.helper, 0);
  EXPECT_FALSE(wait_status(started.helper, 200ms).has_value()) << "the helper ended while its parent lives";
  ::kill(started.app, SIGKILL);
  // The app is reaped first. Its death is what passes the helper to this process, and until then
  // waitpid cannot collect the helper.
  ASSERT_TRUE(wait_status(started.app, 5s).has_value());
  auto helper = wait_status(started.helper, 5s);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  // Checked after the subreaper setting is undone, because a failed assertion leaves the test at
  // once and the setting would stay on for later tests.
  ASSERT_TRUE(helper.has_value()) << "the helper outlived its parent";
  // A clean exit with 0 means that the helper noticed the loss of its parent by itself and was not
  // killed by a signal.
  EXPECT_TRUE(WIFEXITED(*helper) && WEXITSTATUS(*helper) == 0) << "status " << *helper;
}

struct RefusalCase {
  int status;
  bool kept;
};

TEST_F(CrashProcess, AReportStaysOnlyWhileTheServiceMayTakeItLater) {
  give_consent();
  // 503 and 429 describe a passing state of the service, so the report is kept for another try.
  // 400 and 413 reject the report itself, and sending it again would not help, so it is removed.
  const RefusalCase cases[] = {{503, true}, {429, true}, {400, false}, {413, false}};
  for (const auto& c : cases) {
    testing::FakeEndpoint service(kFixtures + "/loopback.crt", kFixtures + "/loopback.key", c.status);
    send_to(service.port());
    auto left = ReportFolder::open(folder);
    ASSERT_TRUE(left.ok());
    ASSERT_TRUE(left->write_report("{}\n{\"type\":\"event\"}\n{}\n").ok());
    // A kept report never leaves the folder, so in those rows the app waits the full 1500 ms
    // before it exits.
    auto run = run_app({"wait", "1500"});
    EXPECT_TRUE(service.wait_for(1, 1s)) << c.status;
    EXPECT_EQ(reports().size(), c.kept ? 1u : 0u) << c.status << run.err;
    // Clears what a kept row left behind, so that the next status starts from an empty folder and
    // its count is its own.
    for (const auto& name : reports()) fs::remove(folder + "/" + name);
  }
}

}  // namespace
}  // namespace qv
