// The set-up step: encoder probing, adapter classification, command-line documents and links.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "animation/encoder_caps.hpp"
#include "app/gpu_probe.hpp"
#include "app/setup_step.hpp"
#include "state/auth_deeplink.hpp"
#include "state/document_open.hpp"
#include "state/project_state.hpp"
#include "state/service_state.hpp"
#include "support.hpp"
#include "utils/process.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;

// A line yields a name when a flag field of six characters is followed by an encoder name. The
// legend row has six flags but then an equals sign, the dashes have nothing after them, and V....
// is one character short. Audio rows are read the same way as video rows.
TEST(EncoderList, LinesYieldNamesOnlyFromTheListItself) {
  struct Case {
    const char* line;
    std::optional<std::string> name;
  } cases[] = {
      {" V....D libx264              libx264 H.264 / AVC", "libx264"},
      {" V..... = Video", std::nullopt},
      {" ------", std::nullopt},
      {" V.... libx264 five-character flags", std::nullopt},
      {"Encoders:", std::nullopt},
      {"", std::nullopt},
      {" A....D aac                  AAC (Advanced Audio Coding)", "aac"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_encoder_line(c.line), c.name) << c.line;
}

TEST(GpuAdapter, ConstrainedAdaptersAreSoftwareVirtualOrNamedSo) {
  using gpu::DeviceType;
  // Either the device type or a word in the adapter's texts is enough. The VMware row is caught by
  // its name, the Parallels row by its third text, and the Nice GPU rows by type alone.
  // Stopwarpdrive, on a discrete device, shows that a marker also counts inside a longer word.
  struct Case {
    gpu::AdapterInfo adapter;
    bool constrained;
  } cases[] = {
      {{"Apple M2", "Apple", "Metal 3", DeviceType::IntegratedGpu, "Vulkan"}, false},
      {{"llvmpipe (LLVM 15.0.6, 256 bits)", "llvmpipe", "Mesa 22.3.6", DeviceType::DiscreteGpu, "Vulkan"}, true},
      {{"SVGA3D; build: RELEASE; VMware", "x", "y", DeviceType::DiscreteGpu, "Vulkan"}, true},
      {{"Radeon", "amd", "Parallels Desktop", DeviceType::DiscreteGpu, "Vulkan"}, true},
      {{"Nice GPU", "d", "i", DeviceType::Cpu, "Vulkan"}, true},
      {{"Nice GPU", "d", "i", DeviceType::VirtualGpu, "Vulkan"}, true},
      {{"Nice GPU", "d", "i", DeviceType::Other, "Vulkan"}, true},
      {{"Stopwarpdrive 9000", "d", "i", DeviceType::DiscreteGpu, "Vulkan"}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(adapter_is_constrained(c.adapter), c.constrained) << c.adapter.name;
}

class FakeFfmpeg : public ::testing::Test {
 protected:
  // The process id keeps test programs running at the same time apart. Tests within one program
  // share the path, which is why each one removes it at the end.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qv-ffmpeg-" + std::to_string(::getpid()));
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // Writes an executable shell script and gives its path. The temporary stream closes at the end
  // of its statement, so the script is complete before anything runs it.
  std::string script(const std::string& name, const std::string& body) {
    auto path = dir / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path.string();
  }
};

TEST_F(FakeFfmpeg, ListedFlagsAndFailingHardwareCandidates) {
  // Lists a hardware encoder whose test encode fails: it is skipped for the next candidate.
  auto ffmpeg = script("ffmpeg",
                       "if [ \"$2\" = -encoders ]; then\n"
                       "printf ' V..... = Video\\n ------\\n V....D h264_nvenc  NVIDIA\\n V....D libx264 x264\\n"
                       " V....D prores_ks ProRes\\n V....D libvpx-vp9 VP9\\n'; exit 0; fi\n"
                       "for a in \"$@\"; do [ \"$a\" = h264_nvenc ] && exit 1; done\n"
                       "cat >/dev/null; printf 'mp4'\n");
  // The script lists four encoders when its second argument is -encoders. For a test encode it
  // fails if h264_nvenc is among the arguments, and otherwise reads its input and prints a few
  // bytes. So h264_nvenc is tried and dropped, and libx264 is taken.
  auto caps = probe_encoder_caps(ffmpeg);
  ASSERT_TRUE(caps.ok()) << caps.error();
  EXPECT_EQ(caps->h264, "libx264");
  // The list holds no H.265 encoder, so there is no candidate to try.
  EXPECT_EQ(caps->h265, std::nullopt);
  EXPECT_TRUE(caps->prores);
  EXPECT_TRUE(caps->vp9);
}

TEST_F(FakeFfmpeg, FailuresGiveTheProbeTexts) {
  auto failing = probe_encoder_caps(script("bad", "exit 3\n"));
  ASSERT_FALSE(failing.ok());
  EXPECT_EQ(failing.error(), "ffmpeg -encoders returned non-zero exit Some(3)");
  // The shell kills itself, so there is no exit code to report and the text says None where the
  // case above says Some(3).
  auto killed = probe_encoder_caps(script("killed", "kill -9 $$\n"));
  ASSERT_FALSE(killed.ok());
  EXPECT_EQ(killed.error(), "ffmpeg -encoders returned non-zero exit None");
  auto missing = probe_encoder_caps((dir / "nothing-here").string());
  ASSERT_FALSE(missing.ok());
  // The rest of the message depends on the system's own error text, so the check stops at the
  // prefix.
  EXPECT_TRUE(missing.error().starts_with("failed to spawn ffmpeg for encoder probe: ")) << missing.error();
}

TEST_F(FakeFfmpeg, AHungChildIsKilledAtItsDeadline) {
  auto hung = script("hung", "sleep 30\n");
  auto start = std::chrono::steady_clock::now();
  ProcessOptions options;
  options.timeout = 300ms;
  auto run = run_process({hung}, options);
  // A timeout is not a failure to run: the result is present, with timed_out set and success()
  // false.
  ASSERT_TRUE(run.ok());
  EXPECT_TRUE(run->timed_out);
  EXPECT_FALSE(run->success());
  // The limit lies far above the 300 ms deadline and far below the script's 30 s sleep, so a slow
  // machine passes and a runner that waits for the child does not.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(ProcessRunner, FeedsStandardInputAndCollectsBothStreams) {
  ProcessOptions options;
  options.stdin_bytes = std::string(1 << 20, 'x');  // more than a pipe buffer
  auto run = run_process({"sh", "-c", "wc -c; echo oops >&2"}, options);
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->exit_code, 0);
  // The child must have received all 1,048,576 bytes; stoul passes over padding before the number
  // and the newline after it.
  EXPECT_EQ(std::stoul(run->out), 1u << 20);
  EXPECT_EQ(run->err, "oops\n");
}

bool sigpipe_at_default() {
  // With a null new action, sigaction reads the present setting and changes nothing.
  struct sigaction now {};
  sigaction(SIGPIPE, nullptr, &now);
  return now.sa_handler == SIG_DFL;
}

// A child that exits at once leaves our writes with a closed pipe: with SIGPIPE at its default
// here, a raised signal would end this test program.
TEST(ProcessRunner, AChildThatStopsReadingIsAnErrorOfItsRunOnly) {
  // With SIGPIPE ignored or handled, the runs below would pass without showing anything.
  ASSERT_TRUE(sigpipe_at_default());
  ProcessOptions options;
  // 524,288 bytes are more than a pipe holds by default, so the write cannot finish before the
  // child is gone, whether it reads nothing or ten bytes.
  options.stdin_bytes = std::string(512 << 10, 'x');
  for (const char* script : {"exit 0", "head -c 10 >/dev/null; exit 0"}) {
    auto run = run_process({"sh", "-c", script}, options);
    ASSERT_TRUE(run.ok()) << script;
    // The child itself ends well with code 0; it is the input error that makes success() false.
    EXPECT_EQ(run->exit_code, 0) << script;
    ASSERT_TRUE(run->input_error) << script;
    EXPECT_NE(run->input_error->find("stopped reading its input after"), std::string::npos) << *run->input_error;
    EXPECT_NE(run->input_error->find(" of 524288 bytes"), std::string::npos) << *run->input_error;
    EXPECT_FALSE(run->success()) << script;
  }
  // Our own writes to such a pipe answer EPIPE too.
  int fds[2];
  // The reading end is closed next, so a write to the other end has no reader left.
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  const std::uint8_t byte = 1;
  auto wrote = write_all_fd(fds[1], &byte, 1);
  ::close(fds[1]);
  ASSERT_FALSE(wrote.ok());
  EXPECT_EQ(wrote.error(), std::strerror(EPIPE));
  EXPECT_TRUE(sigpipe_at_default()) << "nothing process-wide may change";
}

// Children neither inherit an ignored SIGPIPE nor the spawning thread's held one, so a child
// whose reader has gone ends as it would from a shell.
TEST(ProcessRunner, ChildrenStartWithSigpipeAtItsDefault) {
  // A signal mask passes through fork and exec, so without a reset in the child the held signal
  // would show up in the output below.
  const HeldPipeSignal held;
  // The path /proc/self means the process that opens it, so grep reports its own masks and not
  // those of this test program.
  auto run = run_process({"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"});
  ASSERT_TRUE(run.ok() && run->success()) << (run.ok() ? run->err : run.error());
  // Signal n has bit n - 1 in these masks; SIGPIPE is 13 on Linux, which gives hexadecimal 1000.
  const std::uint64_t pipe_bit = 1ull << (SIGPIPE - 1);
  std::istringstream lines(run->out);
  std::string name, mask;
  int seen = 0;
  while (lines >> name >> mask) {
    EXPECT_EQ(std::stoull(mask, nullptr, 16) & pipe_bit, 0u) << name << " " << mask;
    ++seen;
  }
  // Both the blocked and the ignored mask must have been read, or the loop could pass without
  // checking anything.
  EXPECT_EQ(seen, 2) << run->out;
}

TEST(OpenedDocuments, OnlyKnownExtensionsAreAccepted) {
  struct Case {
    const char* path;
    bool accepted;
  } cases[] = {{"/home/a/Project.QORVEX", true},
               {"/x/clip.webm", true},
               {"/x/notes.txt", false},
               {"/x/.png", false},
               {"/x/..", false},
               {"/x/noext", false},
               {"relative/pic.jpeg", true},
               {"/x/scan.TGA", true},
               {"/x/render.exr", true},
               {"/x/archive.tar.gz", false}};
  // Case does not matter and the last extension decides, so archive.tar.gz is refused. In /x/.png
  // the whole name is .png, which leaves no extension to accept.
  for (const auto& c : cases) EXPECT_EQ(accept_opened_document_path(c.path).has_value(), c.accepted) << c.path;
  // A file link is turned into a plain path with its percent codes decoded, so %20 becomes a
  // space; one that names another host gives nothing.
  EXPECT_EQ(normalize_startup_document_argument("file:///tmp/My%20Pic.png"), "/tmp/My Pic.png");
  EXPECT_EQ(normalize_startup_document_argument("file://elsewhere/tmp/a.png"), std::nullopt);
}

TEST(SignInLinks, OnlyTheCallbackFormIsQueued) {
  EXPECT_TRUE(parse_auth_callback_url("quorvane://AUTH/callback?code=1").has_value());
  // The scheme is matched in any case and comes back in lower case, as does the host.
  EXPECT_EQ(parse_auth_callback_url("QUORVANE://auth/callback?code=1"), "quorvane://auth/callback?code=1");
  for (const char* text : {"quorvane://auth/other", "https://auth/callback", "quorvane:auth/callback", "nonsense"})
    EXPECT_EQ(parse_auth_callback_url(text), std::nullopt) << text;
}

TEST(SignInLinks, QueuesTheNormalFormAndKeepsOnlyTheNewestWhenThePageNeverDrains) {
  testing::Harness h;
  // The first link loses its outer spaces and gets a lower-case host. The second is left out for
  // its trailing slash, and the third is kept with its user and port.
  queue_auth_callback_urls(h.app, {"  quorvane://Auth/callback?code=x&state=y  ", "quorvane://auth/callback/",
                                   "quorvane://user@auth:9/callback?code=p"});
  EXPECT_EQ(**h.app.state().get<AuthDeeplinkState>().pending.lock(),
            (std::vector<std::string>{"quorvane://auth/callback?code=x&state=y", "quorvane://user@auth:9/callback?code=p"}));
  std::vector<std::string> flood;
  for (int i = 0; i < 70; ++i) flood.push_back("quorvane://auth/callback?code=" + std::to_string(i));
  queue_auth_callback_urls(h.app, flood);
  // Copies the list while the temporary lock is held, so the checks below run without it.
  auto pending = **h.app.state().get<AuthDeeplinkState>().pending.lock();
  ASSERT_EQ(pending.size(), 64u);
  // Two links were already waiting, so 70 more make 72. The limit of 64 drops the oldest 8, which
  // are those two and codes 0 to 5, leaving 6 to 69.
  EXPECT_EQ(pending.front(), "quorvane://auth/callback?code=6");
  EXPECT_EQ(pending.back(), "quorvane://auth/callback?code=69");
}

TEST(SetupStep, InstallsTheMenuAndQueuesCommandLineDocumentsAndLinks) {
  testing::Harness h;
  // Each argument is sorted by its form: a path to the document queue, a link to the sign-in
  // queue, and the option to neither.
  run_setup_step(h.app, {"/tmp/show.qorvex", "quorvane://auth/callback?code=abc", "--verbose"});

  auto menu = h.app.menu();
  std::vector<std::string> titles;
  for (const auto& m : menu) titles.push_back(m.label);
  // No Effects menu until the page sends its tree.
  EXPECT_EQ(titles, (std::vector<std::string>{"quorvane", "File", "Edit", "Layer", "Canvas", "View", "Playback",
                                              "Audio", "Window", "Help"}));

  EXPECT_EQ(**h.app.state().get<DocumentOpenState>().pending.lock(), std::vector<std::string>{"/tmp/show.qorvex"});
  EXPECT_EQ(**h.app.state().get<AuthDeeplinkState>().pending.lock(),
            std::vector<std::string>{"quorvane://auth/callback?code=abc"});
  // Each event gets up to a second, so it need not have been sent by the time the step returns.
  EXPECT_TRUE(h.app.wait_for_event("quorvane:document-open", 1s));
  EXPECT_TRUE(h.app.wait_for_event("quorvane:auth-callback", 1s));
}

}  // namespace
}  // namespace qv
