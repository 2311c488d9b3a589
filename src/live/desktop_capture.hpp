// Screens and windows of the X11 desktop, listed and captured as straight RGBA8 (alpha 255)
// through MIT-SHM, falling back to plain image reads where the server offers no shared memory.
// A window is read from its own off-screen pixmap where the server has Composite, so windows
// over it do not show.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv {

struct DesktopVideoSource {
  std::uint32_t id = 0;  // a screen's RandR monitor name atom, or the X window id
  std::string label;
};

// "screen" or "window"; any other kind fails with "Choose a screen or window source.". Windows
// of this process and windows without a readable title are left out.
Result<std::vector<DesktopVideoSource>> enumerate_desktop_video_sources(const std::string& kind);

struct CapturedImage {
  Bytes pixels;
  std::uint32_t width = 0, height = 0;
};

// One open source on its own display connection; used by one thread.
class DesktopCapturer {
 public:
  // "The selected screen is unavailable." / "The selected window is unavailable." for an id
  // the listing does not have.
  static Result<std::unique_ptr<DesktopCapturer>> open(const std::string& kind, std::uint32_t id);
  virtual ~DesktopCapturer() = default;
  virtual Result<CapturedImage> capture() = 0;
};

// Fits a w x h image into max_w x max_h, never enlarging: each side floor(f x side), at least 1.
std::pair<std::uint32_t, std::uint32_t> fit_capture_size(std::uint32_t w, std::uint32_t h, std::uint32_t max_w,
                                                         std::uint32_t max_h);
// A triangle-filtered (linear) downscale of straight RGBA8.
Bytes resize_rgba_triangle(const Bytes& rgba, std::uint32_t w, std::uint32_t h, std::uint32_t out_w,
                           std::uint32_t out_h);

}  // namespace qv
