#include "utils/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace qv {

namespace {

struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

bool make_pipe(Fd& r, Fd& w) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  r.fd = p[0];
  w.fd = p[1];
  return true;
}

}  // namespace

Result<ProcessOutput> run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  if (argv.empty()) return Err{"no program given"};
  // A child that exits before reading all its input must not take the editor down with it:
  // writes to its closed pipe fail with EPIPE instead.
  static const bool sigpipe_ignored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)sigpipe_ignored;
  Fd in_r, in_w, out_r, out_w, err_r, err_w;
  if (!make_pipe(out_r, out_w) || !make_pipe(err_r, err_w)) return Err{std::string(std::strerror(errno))};
  if (options.stdin_bytes) {
    if (!make_pipe(in_r, in_w)) return Err{std::string(std::strerror(errno))};
  } else {
    in_r.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_r.fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Err{std::string(std::strerror(rc))};
  in_r.reset();
  out_w.reset();
  err_w.reset();
  int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));

  ProcessOutput result;
  std::string_view pending_in = options.stdin_bytes ? std::string_view(*options.stdin_bytes) : std::string_view();
  for (Fd* f : {&in_w, &out_r, &err_r})
    if (f->fd >= 0) ::fcntl(f->fd, F_SETFL, O_NONBLOCK);
  if (in_w.fd >= 0 && pending_in.empty()) in_w.reset();
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  std::string* sinks[2] = {&result.out, &result.err};
  Fd* sources[2] = {&out_r, &err_r};
  while (out_r.fd >= 0 || err_r.fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    pollfd fds[3];
    int n = 0;
    for (Fd* s : sources)
      if (s->fd >= 0) fds[n++] = {s->fd, POLLIN, 0};
    if (in_w.fd >= 0) fds[n++] = {in_w.fd, POLLOUT, 0};
    int ready = ::poll(fds, nfds_t(n), int(left.count()));
    if (ready < 0 && errno != EINTR) break;
    for (int k = 0; k < 2; ++k) {
      Fd* s = sources[k];
      if (s->fd < 0) continue;
      char buf[65536];
      ssize_t got = ::read(s->fd, buf, sizeof buf);
      if (got > 0) {
        std::size_t room = options.max_output > sinks[k]->size() ? options.max_output - sinks[k]->size() : 0;
        sinks[k]->append(buf, std::min<std::size_t>(room, std::size_t(got)));
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        s->reset();
      }
    }
    if (in_w.fd >= 0) {
      ssize_t put = ::write(in_w.fd, pending_in.data(), pending_in.size());
      if (put > 0) pending_in.remove_prefix(std::size_t(put));
      if ((put < 0 && errno != EAGAIN && errno != EINTR) || pending_in.empty()) in_w.reset();
    }
  }
  if (!result.timed_out && pidfd >= 0) {
    // Both streams closed; the child may still be running, so the wait is bounded too.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd pf{pidfd, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&pf, 1, int(std::max<long>(0, long(left.count()))));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) result.timed_out = true;
  }
  if (result.timed_out) {
    if (pidfd >= 0)
      ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    else
      ::kill(pid, SIGKILL);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (pidfd >= 0) ::close(pidfd);
  if (WIFEXITED(status) && !result.timed_out) result.exit_code = WEXITSTATUS(status);
  return result;
}

std::optional<std::string> find_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path || program.find('/') != std::string::npos) return std::nullopt;
  std::string_view rest(path);
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + program;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

}  // namespace qv
