#include "output/camera_install.hpp"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "output/camera_sink.hpp"
#include "utils/process.hpp"
#include "utils/utf8.hpp"

namespace qv {

namespace {

constexpr std::string_view kModule = "v4l2loopback";
constexpr std::size_t kMostSysfsNodes = 256;

struct Installer {
  std::mutex lock;
  CameraInstallSystem system;
  bool running = false;
  bool failed = false;
};

Installer& installer() {
  static Installer* i = new Installer;  // never destroyed: a request's thread may outlive static teardown
  return *i;
}

std::optional<std::string> sysfs_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string text(4096, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  text.resize(std::size_t(in.gcount()));
  return std::string(trim_unicode_space(text));
}

// What the loaded module holds, read from sysfs without opening any node (an open would count).
struct LoopbackModule {
  bool loaded = false;
  long users = 0;            // open nodes of the module, ours closed by now
  std::size_t foreign = 0;   // nodes with another card name: another application's cameras
};

LoopbackModule read_loopback_module(const std::filesystem::path& sysfs) {
  LoopbackModule m;
  auto refcnt = sysfs_text(sysfs / "module" / kModule / "refcnt");
  if (!refcnt) return m;
  m.loaded = true;
  m.users = std::strtol(refcnt->c_str(), nullptr, 10);
  std::error_code ec;
  std::size_t seen = 0;
  for (std::filesystem::directory_iterator it(sysfs / "class" / "video4linux", ec), end; !ec && it != end;
       it.increment(ec)) {
    if (++seen > kMostSysfsNodes) break;
    // Only v4l2loopback's nodes carry its "max_openers" attribute.
    if (!std::filesystem::exists(it->path() / "max_openers", ec)) continue;
    if (sysfs_text(it->path() / "name").value_or("") != kCameraCardName) ++m.foreign;
  }
  return m;
}

std::string last_line(std::string_view text) {
  text = trim_unicode_space(text);
  auto nl = text.rfind('\n');
  if (nl != std::string_view::npos) text.remove_prefix(nl + 1);
  return std::string(text.substr(0, 300));
}

// pkexec answers 126 when the user dismissed its dialog and 127 when permission was refused;
// anything else is modprobe's own exit status.
std::optional<std::string> run_privileged(const CameraInstallSystem& system, std::vector<std::string> modprobe,
                                          bool remove) {
  const std::string verb = remove ? "unload" : "load", gerund = remove ? "Unloading" : "Loading";
  modprobe.insert(modprobe.begin(), {system.pkexec, "modprobe"});
  auto out = run_process(modprobe, {.timeout = system.limit, .max_output = 8192});
  if (!out.ok()) return "Could not run pkexec to " + verb + " the camera device: " + out.error();
  if (out->timed_out) return gerund + " the camera device took too long and was abandoned.";
  if (!out->exit_code) return "pkexec ended without an answer while trying to " + verb + " the camera device.";
  if (*out->exit_code == 0) return std::nullopt;
  if (*out->exit_code == 126) return gerund + " the camera device was cancelled.";
  if (*out->exit_code == 127) return gerund + " the camera device was not authorized.";
  std::string why = last_line(out->err);
  if (why.empty()) why = "modprobe exited with " + std::to_string(*out->exit_code);
  return "Could not " + verb + " the camera device: " + why;
}

bool one_camera_found() { return selected_camera_devices()->matching_nodes().size() == 1; }

// An error text, and whether it counts as a failed request (a refusal to unload does not).
struct InstallOutcome {
  std::optional<std::string> error;
  bool failed = false;
};

InstallOutcome load_camera(const CameraInstallSystem& system) {
  auto error = run_privileged(
      system, {std::string(kModule), "exclusive_caps=1", "card_label=" + std::string(kCameraCardName)}, false);
  if (error) return {error, true};
  // The node appears at once, but udev may give it its permissions a moment later.
  for (auto end = std::chrono::steady_clock::now() + system.appearance; !one_camera_found();) {
    if (std::chrono::steady_clock::now() >= end)
      return {"v4l2loopback is loaded but no single \"quorvane Virtual Camera\" device appeared; it may have "
              "been loaded earlier with other settings.",
              true};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

InstallOutcome unload_camera(const CameraInstallSystem& system) {
  // A status read or a browser listing its cameras opens each node for an instant: only a
  // count that stays up means a reader.
  for (int look = 1;; ++look) {
    LoopbackModule m = read_loopback_module(system.sysfs);
    if (!m.loaded) return {};
    if (m.foreign > 0) return {"Left v4l2loopback loaded: other applications have their own cameras on it."};
    if (m.users == 0) break;
    if (look == 3) return {"Left v4l2loopback loaded: another application is using the camera."};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  auto error = run_privileged(system, {"-r", std::string(kModule)}, true);
  return {error, error.has_value()};
}

}  // namespace

void select_camera_install_system(std::optional<CameraInstallSystem> system) {
  std::lock_guard lock(installer().lock);
  installer().system = system.value_or(CameraInstallSystem{});
  installer().failed = false;  // a failure on another system says nothing of this one
}

bool request_camera_install(bool remove, const CameraInstallReport& report) {
  Installer& in = installer();
  CameraInstallSystem system;
  {
    std::lock_guard lock(in.lock);
    if (in.running) return false;
    in.failed = false;
    report(std::nullopt);
    // Already there: asking for permission again would change nothing.
    if (!remove && one_camera_found()) return true;
    in.running = true;
    system = in.system;
  }
  std::thread([&in, remove, system, report] {
    InstallOutcome outcome = remove ? unload_camera(system) : load_camera(system);
    report(outcome.error);
    std::lock_guard lock(in.lock);
    in.failed = outcome.failed;
    in.running = false;
  }).detach();
  return true;
}

std::optional<std::string> camera_install_phase() {
  std::lock_guard lock(installer().lock);
  if (installer().running) return "installing";
  if (installer().failed) return "error";
  return std::nullopt;
}

}  // namespace qv
