/*
 * Starts programs with their standard streams on pipes or /dev/null and sees them to their end.
 * spawn hands the parent's pipe ends to a ChildProcess, which kills and reaps the child if that
 * has not happened by the time it is destroyed. run_process takes those ends over, pumps them in
 * one poll loop under a single deadline, then waits, kills if late, and reaps. Writes happen with
 * SIGPIPE held back in the thread, so a reader that has gone shows up as EPIPE.
 */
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
  // Close-on-exec keeps these ends out of other children: a stray copy of a write end would hold
  // off the reader's end of file.
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  r.fd = p[0];
  w.fd = p[1];
  return true;
}

// Needs stdin_bytes set. Counts what the pipe accepted, which the program may not have read in
// full: with 400 of 1000 bytes pending it says 600 of 1000.
std::string unread_input_text(const ProcessOptions& options, std::string_view pending, const char* reason) {
  const std::size_t total = options.stdin_bytes->size();
  return "the program stopped reading its input after " + std::to_string(total - pending.size()) + " of " +
         std::to_string(total) + " bytes: " + reason;
}

}  // namespace

Result<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv, Streams streams) {
  if (argv.empty()) return Err{"no program given"};
  Fd child_end[3], parent_end[3];
  const bool piped[3] = {streams.in, streams.out, streams.err};
  for (int i = 0; i < 3; ++i) {
    if (!piped[i]) {
      child_end[i].fd = ::open("/dev/null", (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
      continue;
    }
    bool made = i == 0 ? make_pipe(child_end[i], parent_end[i]) : make_pipe(parent_end[i], child_end[i]);
    if (!made) return Err{std::string(std::strerror(errno))};
  }
  // The handed files are copied above the numbers they take first, so that no dup2 overwrites
  // a file that a later one still reads.
  std::vector<Fd> handed(streams.files.size());
  for (std::size_t i = 0; i < handed.size(); ++i) {
    handed[i].fd = ::fcntl(streams.files[i], F_DUPFD_CLOEXEC, int(3 + handed.size()));
    if (handed[i].fd < 0) return Err{std::string(std::strerror(errno))};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The standard streams go first, since a handed file may land on a number that a child_end still
  // holds. dup2 also clears close-on-exec, so the targets survive the exec.
  for (int i = 0; i < 3; ++i) posix_spawn_file_actions_adddup2(&actions, child_end[i].fd, i);
  for (std::size_t i = 0; i < handed.size(); ++i)
    posix_spawn_file_actions_adddup2(&actions, handed[i].fd, int(3 + i));
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The child starts with no signal blocked and SIGPIPE at its default, whatever the spawning
  // thread holds back: an ffmpeg whose reader has gone must end, not spin on EPIPE.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, pipe_only;
  sigemptyset(&none);
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &pipe_only);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Err{std::string(std::strerror(rc))};
  ChildProcess c;
  c.pid_ = pid;
  // The child is not reaped yet, so its pid still names it even if it has already ended.
  c.pidfd_ = int(::syscall(SYS_pidfd_open, pid, 0));
  // Taken out of the Fd so that leaving here does not close them. The child's ends do close,
  // without which the parent would not see end of file on its output pipes.
  c.in_ = std::exchange(parent_end[0].fd, -1);
  c.out_ = std::exchange(parent_end[1].fd, -1);
  c.err_ = std::exchange(parent_end[2].fd, -1);
  return c;
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      pidfd_(std::exchange(o.pidfd_, -1)),
      in_(std::exchange(o.in_, -1)),
      out_(std::exchange(o.out_, -1)),
      err_(std::exchange(o.err_, -1)),
      reaped_(std::exchange(o.reaped_, true)) {}

// Blocks until the killed child is reaped. The pidfd closes last because signal sends through it.
ChildProcess::~ChildProcess() {
  for (int fd : {in_, out_, err_})
    if (fd >= 0) ::close(fd);
  if (pid_ > 0 && !reaped_) {
    signal(SIGKILL);
    (void)reap();
  }
  if (pidfd_ >= 0) ::close(pidfd_);
}

// A pidfd turns readable when its process ends; nothing is reaped here. After EINTR the remaining
// time is worked out anew.
bool ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) const {
  if (pidfd_ < 0) return false;
  pollfd pf{pidfd_, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    int ready = ::poll(&pf, 1, int(std::max<long>(0, long(left.count()))));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

// Once the child is reaped, its pid may belong to another process, so nothing is sent.
void ChildProcess::signal(int sig) const {
  if (reaped_ || pid_ <= 0) return;
  if (pidfd_ >= 0)
    ::syscall(SYS_pidfd_send_signal, pidfd_, sig, nullptr, 0);
  else
    ::kill(pid_, sig);
}

Result<int> ChildProcess::reap() {
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno == EINTR) continue;
    // Marked even on failure, so the destructor does not kill or wait on this pid again.
    reaped_ = true;
    return Err{std::string(std::strerror(errno))};
  }
  reaped_ = true;
  return status;
}

HeldPipeSignal::HeldPipeSignal() {
  sigemptyset(&pipe_);
  sigaddset(&pipe_, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
}

// A SIGPIPE raised while held is consumed before the old mask returns, or it would be delivered
// then and by default end the process. This must run on the thread that constructed the object,
// since masks belong to threads.
HeldPipeSignal::~HeldPipeSignal() {
  // One that was already held before stays pending for whoever held it.
  if (!sigismember(&old_, SIGPIPE)) {
    timespec zero{};
    while (sigtimedwait(&pipe_, nullptr, &zero) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

Status<> write_all_fd(int fd, const std::uint8_t* data, std::size_t size) {
  const HeldPipeSignal held;
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Err{std::string(std::strerror(n < 0 ? errno : EIO))};
    data += n;
    size -= std::size_t(n);
  }
  return ok_unit;
}

Result<ProcessOutput> run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  auto child = ChildProcess::spawn(argv, {options.stdin_bytes.has_value(), true, true, options.files});
  if (!child.ok()) return Err{std::move(child).error()};
  Fd in_w, out_r, err_r;
  in_w.fd = child->take_stdin();
  out_r.fd = child->take_stdout();
  err_r.fd = child->take_stderr();

  ProcessOutput result;
  std::string_view pending_in = options.stdin_bytes ? std::string_view(*options.stdin_bytes) : std::string_view();
  for (Fd* f : {&in_w, &out_r, &err_r})
    if (f->fd >= 0) ::fcntl(f->fd, F_SETFL, O_NONBLOCK);
  // Input that is given but empty closes at once, so the child reads end of file.
  if (in_w.fd >= 0 && pending_in.empty()) in_w.reset();
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  const HeldPipeSignal held;
  std::string* sinks[2] = {&result.out, &result.err};
  Fd* sources[2] = {&out_r, &err_r};
  while (out_r.fd >= 0 || err_r.fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Counted in whole milliseconds: 0.4 ms left becomes 0 and counts as passed.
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
    // The descriptors do not block, so each is tried whatever poll reported, and EAGAIN means
    // nothing yet.
    for (int k = 0; k < 2; ++k) {
      Fd* s = sources[k];
      if (s->fd < 0) continue;
      char buf[65536];
      ssize_t got = ::read(s->fd, buf, sizeof buf);
      if (got > 0) {
        // Output past the cap is read and dropped, so the child does not stall on a full pipe:
        // with a cap of 100 and 90 held, a read of 50 adds 10.
        std::size_t room = options.max_output > sinks[k]->size() ? options.max_output - sinks[k]->size() : 0;
        sinks[k]->append(buf, std::min<std::size_t>(room, std::size_t(got)));
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        s->reset();
      }
    }
    if (in_w.fd >= 0) {
      ssize_t put = ::write(in_w.fd, pending_in.data(), pending_in.size());
      if (put > 0) pending_in.remove_prefix(std::size_t(put));
      if (put < 0 && errno != EAGAIN && errno != EINTR) {
        result.input_error = unread_input_text(options, pending_in, std::strerror(errno));
        in_w.reset();
      } else if (pending_in.empty()) {
        in_w.reset();
      }
    }
  }
  // Both its outputs closed before it took all its input: it has gone or stopped reading.
  if (!pending_in.empty() && !result.input_error && !result.timed_out)
    result.input_error = unread_input_text(options, pending_in, std::strerror(EPIPE));
  if (!result.timed_out) {
    // Both streams closed; the child may still be running, so the wait is bounded too.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!child->wait_for_exit(std::max(left, std::chrono::milliseconds(0)))) result.timed_out = true;
  }
  // Killed before reap, whose waitpid has no time limit.
  if (result.timed_out) child->signal(SIGKILL);
  auto status = child->reap();
  // A child ended by a signal or the deadline leaves exit_code as it was constructed.
  if (status.ok() && WIFEXITED(*status) && !result.timed_out) result.exit_code = WEXITSTATUS(*status);
  return result;
}

// Takes the first regular, executable file in PATH order. Empty entries are skipped, though a
// shell reads them as the current folder; a name with a slash gives nothing.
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
