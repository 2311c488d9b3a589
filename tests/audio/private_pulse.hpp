// A PulseAudio server of the test's own: a private runtime folder, a null sink "qvsink" as the
// default output and a 48 kHz stereo pipe source, reached through PULSE_SERVER.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

namespace qv::testing {

// PULSE_SERVER belongs to the whole process, so only one instance should live at a time, and
// clients must connect after it is built.
class PrivatePulse {
 public:
  PrivatePulse() {
    // `mkdtemp` writes the chosen name into this array, so it cannot be a string literal.
    char tmpl[] = "/tmp/qv-pulse-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    std::ofstream(dir_ / "default.pa") << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << (dir_ / "native").string()
                                       << "\nload-module module-null-sink sink_name=qvsink sink_properties=device.description=QvSink\n"
                                       << "load-module module-pipe-source source_name=qvpipe file=" << (dir_ / "pipe").string()
                                       << " format=s16le rate=48000 channels=2 source_properties=device.description=Pipe48\n"
                                       << "set-default-sink qvsink\n";
    // Named strings, because the argument and environment arrays keep pointers into them.
    const std::string runtime = "XDG_RUNTIME_DIR=" + dir_.string(), home = "HOME=" + dir_.string();
    const std::string script = (dir_ / "default.pa").string();
    // Without daemonizing, the spawned pid is the server itself, which the destructor can signal
    // and wait for.
    const char* argv[] = {"pulseaudio", "-n", "-F", script.c_str(), "--daemonize=no", "--exit-idle-time=-1",
                          "--disable-shm=yes", "--log-target=stderr", "--log-level=error", nullptr};
    // Replaces the environment, keeping the user's own session settings out.
    const char* envp[] = {runtime.c_str(), home.c_str(), "PATH=/usr/bin:/bin", nullptr};
    if (::posix_spawnp(&pid_, "pulseaudio", nullptr, nullptr, const_cast<char**>(argv), const_cast<char**>(envp)) != 0) {
      pid_ = -1;
      return;
    }
    ::setenv("PULSE_SERVER", ("unix:" + (dir_ / "native").string()).c_str(), 1);
    // Sleeps for at most 200 × 25 ms = 5 seconds; running out is not reported here, so callers
    // check `ready()`.
    for (int i = 0; i < 200 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ~PrivatePulse() {
    // The guard matters: `kill` with -1 would signal every process the user may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    ::unsetenv("PULSE_SERVER");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  bool ready() const { return pid_ > 0 && std::system("pactl info >/dev/null 2>&1") == 0; }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

// The skip returns from the enclosing function, so use this directly in a test body.
#define QV_REQUIRE_PULSE(server) \
  if (!(server).ready()) GTEST_SKIP() << "pulseaudio could not start a private server"

}  // namespace qv::testing
