/*
 * Runs logging set-up from start to finish and reads back what reached the console and the day's
 * log file. Set-up works once per process and depends on the environment and the standard streams,
 * so these scenarios are plain functions run in a child through QV_EXPECT_IN_CHILD. Each one
 * prepares the environment and stdout first, then calls init_logging, logs, and compares the
 * outputs. The folder rules of resolve_log_dir are checked by a table in the test process itself,
 * except for the case that has to change the user id.
 */
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "child_process.hpp"
#include "logging/logging.hpp"
#include "logging/logging_file.hpp"
#include "scoped_env.hpp"
#include "shell/temp_folder.hpp"

namespace qv::log {
namespace {

using qv::testing::child_check;
using qv::testing::read_file;

// Points a standard stream at a file for the rest of the child's life.
void redirect(int fd, const std::string& path) {
  // Flushes text still buffered for the old stream, which would otherwise end up in the new file.
  std::fflush(nullptr);
  // The close-on-exec flag applies to this descriptor only; the copy made by dup2 does not inherit
  // it.
  int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  child_check(out >= 0 && ::dup2(out, fd) == fd, "redirect " + path);
  ::close(out);
}

// The file writer runs on its own thread: wait until the file holds `lines` lines.
std::string wait_for_lines(const std::string& path, std::size_t lines) {
  // After ten seconds the text read last is returned even if it is too short, so the caller's own
  // check fails and can show what was there.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string text;
  while (std::chrono::steady_clock::now() < deadline) {
    text = read_file(path);
    if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return text;
}

// The tail is a regular expression, not literal text. The match runs from the start of a line to
// its newline, so anything extra before the time or after the tail makes it fail.
bool has_line(const std::string& text, const std::string& tail_pattern) {
  return std::regex_search(
      text, std::regex("(^|\n)\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z " + tail_pattern + "\n"));
}

std::string todays_file(const std::string& dir) { return dir + "/" + log_file_name(std::chrono::system_clock::now()); }

void default_filter_reaches_both_outputs() {
  qv::testing::TempFolder tmp;
  ::setenv("XDG_STATE_HOME", tmp.path().c_str(), 1);
  ::unsetenv("SKELVARIN_LOG");
  ::unsetenv("QUORVANE_LOG");
  // A plain file is no terminal, so the check for colour escapes below can cover stdout as well as
  // the log file.
  redirect(STDOUT_FILENO, tmp / "stdout");
  child_check(!enabled(Level::Error, "quorvane::startup"), "enabled before set-up");
  // Must leave no trace later: the exact line count at the end would show it if it were kept and
  // written after set-up.
  info("quorvane::startup", "before set-up");

  auto dir = init_logging();
  child_check(dir == tmp / "quorvane", "init_logging answered " + dir.value_or("nothing"));
  // The second call must also add no second set of outputs, or the lines counted below would
  // double.
  child_check(!init_logging().has_value(), "a second init_logging answered a folder");
  child_check(enabled(Level::Info, "quorvane::startup") && !enabled(Level::Info, "skelvarin::distortion"), "enabled()");

  info("quorvane::startup", "hello", {{"n", 1}, {"path", "/a b"}});
  info("skelvarin::distortion", "hidden");
  warn("vulkan", "device lost");
  // Not valid UTF-8 on purpose. It is looked up with find further down, so the bytes are compared
  // as they are and never read as a pattern.
  std::string bytes = "bytes \x01\xff\xfe end";
  error("quorvane::render", bytes);
  // GLib messages go through the same filter, with the log domain as target: the warning passes
  // the default level, the info message does not.
  g_log_structured("TestLib", G_LOG_LEVEL_WARNING, "MESSAGE", "from glib");
  g_log_structured("TestLib", G_LOG_LEVEL_INFO, "MESSAGE", "quiet glib");

  auto file = wait_for_lines(todays_file(*dir), 4);
  auto out = read_file(tmp / "stdout");
  for (const auto& [name, text] : {std::pair{"file", file}, std::pair{"stdout", out}}) {
    std::string where = std::string(name) + ":\n" + text;
    child_check(has_line(text, " INFO quorvane::startup: hello n=1 path=/a b"), where);
    child_check(has_line(text, " WARN vulkan: device lost"), where);
    child_check(text.find("ERROR quorvane::render: " + bytes + "\n") != std::string::npos, where);
    child_check(has_line(text, " WARN TestLib: from glib"), where);
    // Seven messages were sent and four may appear. The one before set-up, the skelvarin info and
    // the quiet GLib one are missing.
    child_check(std::count(text.begin(), text.end(), '\n') == 4, where);
    child_check(text.find('\x1b') == std::string::npos, "colour escapes in " + where);
  }
}

TEST(InitLogging, DefaultFilterReachesBothOutputsOnce) { QV_EXPECT_IN_CHILD(default_filter_reaches_both_outputs); }

// The first variable does not parse, so the second decides. Trace for a skelvarin target would be
// hidden by the default list, which proves that the variable took effect in both outputs.
void environment_filter_applies_to_both_outputs() {
  qv::testing::TempFolder tmp;
  ::setenv("XDG_STATE_HOME", tmp.path().c_str(), 1);
  ::setenv("SKELVARIN_LOG", "not=a=list", 1);
  ::setenv("QUORVANE_LOG", "trace", 1);
  redirect(STDOUT_FILENO, tmp / "stdout");
  auto dir = init_logging();
  trace("skelvarin::distortion", "fine detail");
  auto file = wait_for_lines(todays_file(*dir), 1);
  child_check(has_line(file, "TRACE skelvarin::distortion: fine detail"), "file:\n" + file);
  auto out = read_file(tmp / "stdout");
  child_check(has_line(out, "TRACE skelvarin::distortion: fine detail"), "stdout:\n" + out);
}

TEST(InitLogging, EnvironmentFilterAppliesToBothOutputs) {
  QV_EXPECT_IN_CHILD(environment_filter_applies_to_both_outputs);
}

void unusable_folder_leaves_the_console() {
  qv::testing::TempFolder tmp;
  // A regular file stands where the state folder should be, so creating a folder below it fails
  // with "Not a directory", even for root.
  auto blocker = tmp.write("state", "a file where the folder should be");
  ::setenv("XDG_STATE_HOME", blocker.c_str(), 1);
  ::unsetenv("SKELVARIN_LOG");
  ::unsetenv("QUORVANE_LOG");
  redirect(STDOUT_FILENO, tmp / "stdout");
  redirect(STDERR_FILENO, tmp / "stderr");
  auto dir = init_logging();
  info("quorvane::startup", "console only");

  std::string folder = blocker + "/quorvane";
  // The folder is answered although it could not be created, so a returned path does not prove
  // that a log file exists.
  child_check(dir == folder, "init_logging answered " + dir.value_or("nothing"));
  auto err = read_file(tmp / "stderr");
  // The whole of stderr is compared: first the failed folder, then the failed file, and nothing
  // else.
  child_check(err == "[logging] failed to create log dir " + folder + ": Not a directory\n" +
                         "[logging] file appender unavailable, stdout only: failed to open log file " +
                         todays_file(folder) + ": Not a directory\n",
              "stderr:\n" + err);
  // Read at once without waiting, so the console line has to be written before info returns.
  child_check(has_line(read_file(tmp / "stdout"), " INFO quorvane::startup: console only"), "stdout");
}

TEST(InitLogging, UnusableFolderLeavesTheConsole) { QV_EXPECT_IN_CHILD(unusable_folder_leaves_the_console); }

void terminal_gets_colour_file_does_not() {
  qv::testing::TempFolder tmp;
  ::setenv("XDG_STATE_HOME", tmp.path().c_str(), 1);
  ::unsetenv("SKELVARIN_LOG");
  ::unsetenv("QUORVANE_LOG");
  int master = -1, slave = -1;
  // The slave end becomes stdout and counts as a terminal; what is written to it can be read from
  // the master end.
  child_check(::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0, "openpty");
  child_check(::dup2(slave, STDOUT_FILENO) == STDOUT_FILENO, "dup2");
  auto dir = init_logging();
  warn("quorvane::startup", "on a terminal");
  char buf[4096];
  // Blocks until there is output. A failed read gives -1, which the next line turns into an empty
  // string instead of a huge length.
  ssize_t n = ::read(master, buf, sizeof buf);
  std::string shown(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  child_check(shown.find("\x1b[") != std::string::npos && shown.find("on a terminal") != std::string::npos,
              "terminal: " + shown);
  auto file = wait_for_lines(todays_file(*dir), 1);
  // The pattern leaves no room for escapes within the line, so this also proves that the file
  // stays free of colour.
  child_check(has_line(file, " WARN quorvane::startup: on a terminal"), "file:\n" + file);
}

TEST(InitLogging, TerminalGetsColourFileDoesNot) { QV_EXPECT_IN_CHILD(terminal_gets_colour_file_does_not); }

struct DirCase {
  // nullopt removes the variable, while an empty string sets it to empty text; the table covers
  // both for HOME.
  std::optional<std::string> home, state;
  std::string expected;  // "<pw>" stands for the user database's home folder
};

// XDG_STATE_HOME counts only as an absolute path, so "relative" and "" fall back to HOME. An empty
// HOME is treated like a missing one and leads to the user database.
TEST(ResolveLogDir, FollowsStateHomeThenHome) {
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  // Copied because getpwuid returns shared storage that a later lookup may overwrite.
  const std::string pw_home = pw->pw_dir;
  const DirCase cases[] = {
      {"/h", std::nullopt, "/h/.local/state/quorvane"},
      {"/h", "/s", "/s/quorvane"},
      {"/h", "relative", "/h/.local/state/quorvane"},
      {"/h", "", "/h/.local/state/quorvane"},
      {"", std::nullopt, pw_home + "/.local/state/quorvane"},
      {std::nullopt, std::nullopt, pw_home + "/.local/state/quorvane"},
      {std::nullopt, "/s", "/s/quorvane"},
  };
  for (const auto& c : cases) {
    qv::testing::ScopedEnv env{{"HOME", c.home}, {"XDG_STATE_HOME", c.state}};
    EXPECT_EQ(resolve_log_dir(), c.expected) << c.home.value_or("(unset)") << " / " << c.state.value_or("(unset)");
  }
}

// A user id that the user database does not know.
uid_t unknown_uid() {
  for (uid_t uid = 4000123;; ++uid)
    if (!::getpwuid(uid)) return uid;
}

void no_home_uses_the_working_folder() {
  // The folder is opened to everyone because the child gives up root below and must still create
  // files in it.
  qv::testing::TempFolder tmp;
  ::chmod(tmp.path().c_str(), 0777);
  ::unsetenv("HOME");
  ::unsetenv("XDG_STATE_HOME");
  child_check(::chdir(tmp.path().c_str()) == 0, "chdir");
  // Comes after the steps that need the old user, since root cannot be regained afterwards.
  child_check(::setuid(unknown_uid()) == 0, "setuid");
  child_check(resolve_log_dir() == "./quorvane_logs", "resolve_log_dir: " + resolve_log_dir());
  redirect(STDOUT_FILENO, "stdout");
  child_check(init_logging() == "./quorvane_logs", "init_logging");
  info("quorvane::startup", "no home");
  // Reading through the absolute path shows that the relative log folder was created in the
  // working folder.
  auto file = wait_for_lines(tmp / ("quorvane_logs/" + log_file_name(std::chrono::system_clock::now())), 1);
  child_check(has_line(file, " INFO quorvane::startup: no home"), "file:\n" + file);
}

TEST(ResolveLogDir, NoHomeAndNoUserEntryUsesTheWorkingFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as a user the user database does not know";
  QV_EXPECT_IN_CHILD(no_home_uses_the_working_folder);
}

}  // namespace
}  // namespace qv::log
