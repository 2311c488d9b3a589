// Loading and unloading the camera device on Linux: v4l2loopback, asked for through pkexec with
// fixed arguments (never a shell), one request at a time, each bounded in time. Unloading never
// takes away a module another application uses.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace qv {

// Where the installer looks and what it runs; tests point these at a fake pkexec and a fake
// /sys.
struct CameraInstallSystem {
  std::string pkexec = "/usr/bin/pkexec";
  std::filesystem::path sysfs = "/sys";
  std::chrono::milliseconds limit{120000};      // the authentication dialog waits on the user
  std::chrono::milliseconds appearance{3000};   // for the loaded device's node to be usable
};
// Also forgets a failed request.
void select_camera_install_system(std::optional<CameraInstallSystem> system);

// The request's outcome: an error text or none. Called once, on the installer's own thread.
using CameraInstallReport = std::function<void(std::optional<std::string> error)>;

// Starts a load (remove false) or an unload; false when a request is already running, which
// leaves that one alone. `report(nullopt)` runs first, before the request can end.
bool request_camera_install(bool remove, const CameraInstallReport& report);

// "installing" while a request runs, "error" after one failed (until the next), else none:
// the status then follows the devices found.
std::optional<std::string> camera_install_phase();

}  // namespace qv
