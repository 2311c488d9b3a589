#include "output/camera_bridge.hpp"

#include <cstdlib>
#include <cstring>

// The camera device is not built yet: the feed never runs, so push, stop and clear have
// nothing to act on, and start and install report that.
namespace {
constexpr char kCameraNotBuilt[] =
    R"({"running":false,"installation":"notInstalled","lastError":"The virtual camera is not available in this build.","extensionPresent":false})";
}

extern "C" {
int quorvane_camera_start(void) { return 0; }
void quorvane_camera_stop(void) {}
void quorvane_camera_push(const std::uint8_t*, std::uint32_t, std::uint32_t, int) {}
void quorvane_camera_clear(void) {}
void quorvane_camera_install(int) {}
char* quorvane_camera_status(void) { return strdup(kCameraNotBuilt); }
}
