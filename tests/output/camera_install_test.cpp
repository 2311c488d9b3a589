// Loading and unloading the camera device through install_virtual_camera, with a pkexec that
// logs its arguments and answers as told, and a sysfs laid out by the test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "output/camera_bridge.hpp"
#include "output/camera_install.hpp"
#include "output_harness.hpp"
#include "testing/recording_camera.hpp"

namespace qv::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Laid out as the fake pkexec logs a run: one argument a line, then "---". Comparing the whole log
// checks the arguments, their order and the number of runs, as a second run would add a second
// block. The label stays on one line because it is passed as a single argument, spaces included.
constexpr char kLoadArgv[] = "modprobe\nv4l2loopback\nexclusive_caps=1\ncard_label=quorvane Virtual Camera\n---\n";
constexpr char kUnloadArgv[] = "modprobe\n-r\nv4l2loopback\n---\n";

void write_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  // The temporary stream closes at the end of this statement, so the text is on disk before a
  // script or the code under test reads it.
  std::ofstream(file) << text;
}

std::string file_text(const fs::path& file) {
  // A file that does not exist reads as "", which runs() relies on to show that pkexec was never
  // started.
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fake pkexec (it logs its arguments one a line, writes the given standard error, then
// sleeps or exits with the given code) and an empty sysfs.
struct InstallRig {
  InstallRig() {
    fs::create_directories(dir / "sys");
    // The script looks for its code, stderr and sleep files each time it runs, so a test can write
    // them after the rig is built but before its request. Without a code file it exits with 0.
    // `exec` turns the shell into sleep itself, so ending that one process leaves no child behind.
    write_file(pkexec, R"sh(#!/bin/sh
d=$(dirname "$0")
printf '%s\n' "$@" --- >> "$d/argv.log"
[ -f "$d/stderr" ] && cat "$d/stderr" >&2
[ -f "$d/sleep" ] && exec sleep "$(cat "$d/sleep")"
exit "$(cat "$d/code" 2>/dev/null || echo 0)"
)sh");
    // A file written through a stream is not executable, and running it would fail without this.
    fs::permissions(pkexec, fs::perms::owner_all);
    select_camera_devices(camera);
    // The two durations add up to 1.8 s, well within the 5 s that settled() polls for, so even an
    // abandoned request ends while the test is watching.
    select_camera_install_system(CameraInstallSystem{pkexec.string(), dir / "sys", 1500ms, 300ms});
    harness.activate();
  }
  ~InstallRig() {
    // A request still running would use the script and the sysfs, so it has to end before the
    // selections are reset and the folder is removed. The harness can still answer here because
    // members are destroyed only after this body.
    settled();
    quorvane_camera_stop();
    select_camera_install_system(std::nullopt);
    select_camera_devices(nullptr);
    fs::remove_all(dir);
  }
  std::string request(bool remove) {
    // This is the immediate answer, often still "installing"; the outcome has to be read through
    // settled().
    return harness.call("install_virtual_camera", remove ? R"({"remove":true})" : R"({"remove":false})")->text;
  }
  // The status once the request has ended.
  std::string settled() {
    std::string s;
    // After 5 s the last status is returned even if it still says "installing", so a stuck request
    // shows up as a failed comparison and not as a hang.
    for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
      s = harness.call("get_virtual_camera_status")->text;
      if (s.find(R"("installation":"installing")") == std::string::npos) break;
      std::this_thread::sleep_for(10ms);
    }
    return s;
  }
  std::string runs() { return file_text(dir / "argv.log"); }
  // One v4l2loopback node per card name (refcnt: open nodes), beside a camera of another driver.
  void load_module(std::vector<std::string> cards, int refcnt) {
    write_file(dir / "sys/module/v4l2loopback/refcnt", std::to_string(refcnt) + "\n");
    write_file(dir / "sys/class/video4linux/video0/name", "Integrated Camera\n");
    for (std::size_t i = 0; i < cards.size(); ++i) {
      // Numbering starts at video4, which keeps these nodes clear of the other driver's video0.
      fs::path node = dir / "sys/class/video4linux" / ("video" + std::to_string(i + 4));
      write_file(node / "name", cards[i] + "\n");
      // Besides the name, this file is all that sets the loopback nodes apart from video0, which
      // has none and must not count as another application's camera on the module.
      write_file(node / "max_openers", "10\n");
    }
  }

  // The process id keeps test processes running side by side out of each other's files. `dir`
  // comes before `pkexec`, whose initializer uses it, and `harness` is last so that it is
  // destroyed first.
  fs::path dir = fs::temp_directory_path() / ("qv_camera_install_" + std::to_string(::getpid()));
  fs::path pkexec = dir / "pkexec";
  std::shared_ptr<RecordingCamera> camera = std::make_shared<RecordingCamera>();
  OutputHarness harness;
};

// The status after a request; the setup hint shows while no camera is found.
std::string status_of(const std::string& installation, const std::string& error, bool hint) {
  // The error goes in as it is, without JSON escaping, so an expected message that contains quotes
  // must be written with its backslashes, as the "loaded earlier" row does.
  std::string out = R"({"running":false,"installation":")" + installation + R"(","bundled":true,"error":)";
  out += error.empty() ? "null" : "\"" + error + "\"";
  if (hint) out += R"(,"setupMessage":"pkexec modprobe v4l2loopback exclusive_caps=1 card_label=\"quorvane Virtual Camera\"")";
  return out + "}";
}

TEST(VirtualCameraInstall, LoadsThroughPkexecAndAnswersEachFailure) {
  struct Case {
    const char* name;
    std::string code, stderr_text, sleep;
    bool appears;
    std::string installation, error;
  };
  // Exit code 0 is not enough for success: in the "loaded earlier" row modprobe succeeds but no
  // device appears, and that is an error. For code 1 the text from standard error becomes part of
  // the message.
  const Case cases[] = {
      {"loaded", "0", "", "", true, "installed", ""},
      {"dialog dismissed", "126", "", "", false, "error", "Loading the camera device was cancelled."},
      {"not authorized", "127", "", "", false, "error", "Loading the camera device was not authorized."},
      {"module missing", "1", "modprobe: FATAL: Module v4l2loopback not found in directory /lib/modules/6.1.0\n", "",
       false, "error",
       "Could not load the camera device: modprobe: FATAL: Module v4l2loopback not found in directory /lib/modules/6.1.0"},
      {"loaded earlier with other settings", "0", "", "", false, "error",
       R"(v4l2loopback is loaded but no single \"quorvane Virtual Camera\" device appeared; it may have been loaded )"
       "earlier with other settings."},
      {"dialog left open", "0", "", "30", false, "error",
       "Loading the camera device took too long and was abandoned."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallRig rig;
    // The request must find no camera at first, or it would answer "installed" without running
    // pkexec.
    rig.camera->set_mode(RecordingCameraMode::NoNode);
    write_file(rig.dir / "code", c.code);
    if (!c.stderr_text.empty()) write_file(rig.dir / "stderr", c.stderr_text);
    if (!c.sleep.empty()) write_file(rig.dir / "sleep", c.sleep);
    EXPECT_NE(rig.request(false).find(R"("installation":"installing")"), std::string::npos);
    // One request at a time: a second one while the first runs changes nothing.
    if (!c.sleep.empty()) EXPECT_NE(rig.request(false).find(R"("installation":"installing")"), std::string::npos);
    // The device shows up only after the request has begun, as it would once the module is loaded;
    // the fake pkexec creates nothing itself.
    if (c.appears) rig.camera->set_mode(RecordingCameraMode::Accepting);
    EXPECT_EQ(rig.settled(), status_of(c.installation, c.error, !c.appears));
    // For the dialog left open this also proves that the second request started no second pkexec,
    // since the log holds one block.
    EXPECT_EQ(rig.runs(), kLoadArgv);
  }
}

TEST(VirtualCameraInstall, LoadingNeedsPkexecAndNothingWhenTheCameraIsThere) {
  {
    // The inner block destroys this rig before the next one is built. Both use the same folder and
    // the same global selections, so an overlap would let one remove the other's files.
    InstallRig rig;
    rig.camera->set_mode(RecordingCameraMode::NoNode);
    // Only the program path changes, to one that does not exist, so the failure is in starting
    // pkexec and not in its exit code.
    select_camera_install_system(CameraInstallSystem{(rig.dir / "none").string(), rig.dir / "sys", 1500ms, 300ms});
    rig.request(false);
    EXPECT_EQ(rig.settled(), status_of("error", "Could not run pkexec to load the camera device: No such file or directory", true));
  }
  InstallRig rig;
  // The final status comes back in the first answer, so there is nothing to wait for.
  EXPECT_EQ(rig.request(false), status_of("installed", "", false));
  EXPECT_EQ(rig.runs(), "") << "no permission asked for a camera already there";
}

TEST(VirtualCameraInstall, UnloadsOnlyAModuleNoOtherApplicationUses) {
  struct Case {
    const char* name;
    std::vector<std::string> cards;  // empty: the module is not loaded
    int refcnt;
    std::string code;
    std::string runs, installation, error;
  };
  const std::string ours = "quorvane Virtual Camera";
  // Each refusal has a single cause: the second row has a foreign card with no open nodes, the
  // third our card alone with one open node. Both expect an empty log, so the check comes before
  // any permission is asked.
  const Case cases[] = {
      {"not loaded", {}, 0, "0", "", "notInstalled", ""},
      {"another application's device", {ours, "OBS Virtual Camera"}, 0, "0", "", "installed",
       "Left v4l2loopback loaded: other applications have their own cameras on it."},
      {"our device read by another application", {ours}, 1, "0", "", "installed",
       "Left v4l2loopback loaded: another application is using the camera."},
      {"unloaded", {ours}, 0, "0", kUnloadArgv, "notInstalled", ""},
      {"dialog dismissed", {ours}, 0, "126", kUnloadArgv, "error", "Unloading the camera device was cancelled."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallRig rig;
    if (!c.cards.empty()) rig.load_module(c.cards, c.refcnt);
    write_file(rig.dir / "code", c.code);
    // The camera runs when the removal is requested, yet every row expects "running":false at the
    // end, so the request has to stop our own output even where the module stays loaded. The
    // refcnt is a plain file here and does not follow this start.
    ASSERT_EQ(quorvane_camera_start(), 1);
    // Our own device goes when the module does.
    bool gone = c.installation == "notInstalled";
    // Set before the request because the fake pkexec unloads nothing; without it the status would
    // still find a camera after the removal.
    if (gone) rig.camera->set_mode(RecordingCameraMode::NoNode);
    rig.request(true);
    EXPECT_EQ(rig.settled(), status_of(c.installation, c.error, gone));
    EXPECT_EQ(rig.runs(), c.runs);
  }
}

}  // namespace
}  // namespace qv::testing
