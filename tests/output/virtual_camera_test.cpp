// The virtual camera through its commands and the bridge's feed, on a recording camera device.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "image/matrix_shaper.hpp"
#include "output/camera_bridge.hpp"
#include "output/camera_install.hpp"
#include "output/camera_letterbox.hpp"
#include "output/frame_queue.hpp"
#include "output_harness.hpp"
#include "testing/recording_camera.hpp"

namespace qv::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kEnable[] = R"({"enabled":true})";
constexpr char kDisable[] = R"({"enabled":false})";

// Canvas Output ready and the bridge writing to a recording device; the feed ends with the test.
struct CameraRig {
  CameraRig() {
    select_camera_devices(camera);
    harness.activate();
  }
  ~CameraRig() {
    quorvane_camera_stop();
    select_camera_devices(nullptr);
  }
  std::string status() { return harness.call("get_virtual_camera_status")->text; }

  std::shared_ptr<RecordingCamera> camera = std::make_shared<RecordingCamera>();
  OutputHarness harness;
};

std::vector<std::uint8_t> solid_rgba(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) std::copy(rgba.begin(), rgba.end(), px.begin() + i);
  return px;
}

void push(const std::vector<std::uint8_t>& px, std::uint32_t w, std::uint32_t h) {
  quorvane_camera_push(px.data(), w, h, 0);
}

// Polls: the feed's thread renders on its own time, slower on a loaded machine.
template <class Pred>
bool eventually(Pred pred) {
  for (auto end = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < end;) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

// Waits for a write that differs from the last one so far.
bool new_picture_written(RecordingCamera& camera) {
  auto before = camera.writes();
  std::string last = before.empty() ? "" : before.back().sha256;
  return eventually([&] {
    auto now = camera.writes();
    return now.size() > before.size() && now.back().sha256 != last;
  });
}

bool is_black_yuyv(const std::vector<std::uint8_t>& frame) {
  for (std::size_t i = 0; i < frame.size(); i += 4)
    if (frame[i] != 16 || frame[i + 1] != 128 || frame[i + 2] != 16 || frame[i + 3] != 128) return false;
  return !frame.empty();
}

TEST(VirtualCameraFeed, RepeatsTheNewestFrameAtThirtyHertzAndEndsBlack) {
  CameraRig rig;
  EXPECT_EQ(rig.harness.call("set_virtual_camera_enabled", kEnable)->text,
            R"({"running":true,"installation":"installed","bundled":true,"error":null})");
  push(solid_rgba(64, 48, {200, 40, 90, 255}), 64, 48);
  ASSERT_TRUE(new_picture_written(*rig.camera));
  std::this_thread::sleep_for(2100ms);
  auto writes = rig.camera->writes();
  ASSERT_FALSE(writes.empty());
  // Counted over 2 s of the device's own timestamps, so a late wake-up of the test adds nothing.
  auto within = std::count_if(writes.begin(), writes.end(),
                              [&](const CameraWriteRecord& w) { return w.at - writes.front().at < 2s; });
  EXPECT_NEAR(static_cast<double>(within), 60.0, 3.0);
  for (const auto& w : writes) {
    EXPECT_EQ(w.format, CameraPixelFormat::Yuyv);
    EXPECT_EQ(w.size, std::size_t{1920} * 1080 * 2);
    EXPECT_EQ(w.sha256, writes.front().sha256) << "no new frame came, so the first is repeated";
  }
  // No stall: a loaded machine may wake the feed a period late now and then (the count above
  // holds the rate), but never leaves the device three periods without a frame.
  for (std::size_t i = 1; i < writes.size(); ++i) EXPECT_LT(writes[i].at - writes[i - 1].at, 100ms);

  // Enabling again changes nothing; disabling writes one black frame and keeps quiet after.
  EXPECT_EQ(rig.harness.call("set_virtual_camera_enabled", kEnable)->text,
            R"({"running":true,"installation":"installed","bundled":true,"error":null})");
  EXPECT_EQ(rig.harness.call("set_virtual_camera_enabled", kDisable)->text,
            R"({"running":false,"installation":"installed","bundled":true,"error":null})");
  std::size_t ended = rig.camera->writes().size();
  EXPECT_TRUE(is_black_yuyv(rig.camera->last_frame()));
  push(solid_rgba(64, 48, {255, 255, 255, 255}), 64, 48);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rig.camera->writes().size(), ended) << "a push after stop is ignored";
}

TEST(VirtualCameraFeed, CanvasOutputResetAndClearEndThePicture) {
  CameraRig rig;
  rig.harness.call("set_virtual_camera_enabled", kEnable);
  push(solid_rgba(64, 48, {200, 40, 90, 255}), 64, 48);
  ASSERT_TRUE(new_picture_written(*rig.camera));
  quorvane_camera_clear();
  EXPECT_TRUE(is_black_yuyv(rig.camera->last_frame()));
  std::size_t cleared = rig.camera->writes().size();
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(rig.camera->writes().size(), cleared) << "nothing is repeated after a clear until a new push";

  push(solid_rgba(64, 48, {200, 40, 90, 255}), 64, 48);
  EXPECT_TRUE(new_picture_written(*rig.camera));
  EXPECT_EQ(rig.harness.call("set_realtime_output_enabled", kDisable)->text, "false");
  EXPECT_TRUE(is_black_yuyv(rig.camera->last_frame()));
  EXPECT_NE(rig.status().find(R"("running":false)"), std::string::npos);
}

TEST(VirtualCameraFeed, ShowsWhatCanvasOutputPublishes) {
  CameraRig rig;
  rig.camera->set_format(CameraPixelFormat::Bgra);
  rig.harness.call("set_virtual_camera_enabled", kEnable);
  std::uint64_t g = (*rig.harness.output().main.lock())->activation_generation;
  auto px = solid_rgba(64, 36, {10, 20, 30, 255});
  ASSERT_TRUE(enqueue_realtime_output_frame(rig.harness.output(), g, "c1", kPreviewFrameOwner, 0, 64, 36, false, px).ok());
  EXPECT_EQ(rig.harness.call("resolve_realtime_output_frame", R"({"candidate":"c1","accepted":true})")->kind,
            Answer::Kind::Json);
  ASSERT_TRUE(new_picture_written(*rig.camera));
  auto frame = rig.camera->last_frame();
  EXPECT_EQ(std::vector<std::uint8_t>(frame.begin(), frame.begin() + 4), (std::vector<std::uint8_t>{30, 20, 10, 255}));
  // Invalidating the frames clears the camera's picture too.
  rig.harness.call("invalidate_realtime_output_frames");
  std::vector<std::uint8_t> black(frame.size(), 0);
  for (std::size_t i = 3; i < black.size(); i += 4) black[i] = 255;
  EXPECT_TRUE(rig.camera->last_frame() == black);
}

TEST(VirtualCameraFeed, LetterboxesOverBlackInTheCameraPicture) {
  struct Case {
    std::uint32_t w, h;
    std::array<std::uint8_t, 4> rgba;
    std::uint32_t bar_x, bar_y;  // black columns left and right, rows above and below
    std::array<std::uint8_t, 3> inside_bgr;
  };
  const Case cases[] = {
      {1080, 1080, {255, 128, 0, 255}, 420, 0, {0, 128, 255}},
      {64, 36, {10, 20, 30, 255}, 0, 0, {30, 20, 10}},  // enlarged by 30 to fill the picture
      {640, 160, {255, 255, 255, 255}, 0, 300, {255, 255, 255}},
      {17, 9, {255, 255, 255, 0}, 0, 0, {0, 0, 0}},  // transparent arrives as black
      {1920, 1080, {200, 100, 50, 128}, 0, 0, {25, 50, 100}},  // same size: premultiplied, not resampled
  };
  CameraRig rig;
  rig.camera->set_format(CameraPixelFormat::Bgra);
  rig.harness.call("set_virtual_camera_enabled", kEnable);
  for (const Case& c : cases) {
    push(solid_rgba(c.w, c.h, c.rgba), c.w, c.h);
    ASSERT_TRUE(new_picture_written(*rig.camera));
    auto frame = rig.camera->last_frame();
    ASSERT_EQ(frame.size(), std::size_t{1920} * 1080 * 4);
    auto at = [&](std::uint32_t x, std::uint32_t y) {
      const std::uint8_t* p = frame.data() + (std::size_t{y} * 1920 + x) * 4;
      return std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]};
    };
    std::array<std::uint8_t, 4> black{0, 0, 0, 255}, inside{c.inside_bgr[0], c.inside_bgr[1], c.inside_bgr[2], 255};
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(at(960, 540), inside);
    EXPECT_EQ(at(c.bar_x, c.bar_y), inside);
    EXPECT_EQ(at(1919 - c.bar_x, 1079 - c.bar_y), inside);
    if (c.bar_x) {
      EXPECT_EQ(at(c.bar_x - 1, 540), black);
      EXPECT_EQ(at(1920 - c.bar_x, 540), black);
    }
    if (c.bar_y) {
      EXPECT_EQ(at(960, c.bar_y - 1), black);
      EXPECT_EQ(at(960, 1080 - c.bar_y), black);
    }
  }
}

// A Display P3 frame reaches the camera in sRGB, and the pushed pixels are left as they were.
TEST(VirtualCameraFeed, DisplayP3FramesAreConvertedToSrgbWithoutTouchingThePushedPixels) {
  CameraRig rig;
  rig.camera->set_format(CameraPixelFormat::Bgra);
  rig.harness.call("set_virtual_camera_enabled", kEnable);
  const auto px = solid_rgba(64, 36, {200, 100, 50, 255});
  const auto pushed = px;
  quorvane_camera_push(px.data(), 64, 36, 1);
  ASSERT_TRUE(new_picture_written(*rig.camera));
  std::uint8_t srgb[4];
  image::MatrixShaper8(image::kDisplayP3Primaries, image::kSrgbPrimaries).apply(px.data(), srgb, 1);
  ASSERT_NE(srgb[0], 200) << "the colour must differ between the two spaces";
  auto frame = rig.camera->last_frame();
  EXPECT_EQ(std::vector<std::uint8_t>(frame.begin(), frame.begin() + 4),
            (std::vector<std::uint8_t>{srgb[2], srgb[1], srgb[0], 255}));
  EXPECT_EQ(px, pushed);
}

// A frame of twice the picture's size (UHD, and a wide one letterboxed at whole offsets) takes
// the halving path: each pixel is its 2x2 block's premultiplied mean, within one level, on noise
// whose alpha varies in the lower half.
TEST(VirtualCameraFeed, HalvesUhdFramesToTheirBlockMeans) {
  struct Case {
    std::uint32_t w, h, x0, y0;
  };
  std::uint32_t seed = 7;
  for (const Case c : {Case{3840, 2160, 0, 0}, Case{3840, 1600, 0, 140}}) {
    std::vector<std::uint8_t> rgba(std::size_t{c.w} * c.h * 4), out;
    for (std::size_t i = 0; i < rgba.size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      rgba[i] = (i % 4 == 3 && i < rgba.size() / 2) ? 255 : static_cast<std::uint8_t>(seed >> 24);
    }
    letterbox_for_camera(rgba.data(), c.w, c.h, out);
    int worst = 0;
    for (std::uint32_t y = 0; y < c.h / 2; ++y)
      for (std::uint32_t x = 0; x < c.w / 2; ++x)
        for (int ch = 0; ch < 3; ++ch) {
          double sum = 0;
          for (std::uint32_t dy = 0; dy < 2; ++dy)
            for (std::uint32_t dx = 0; dx < 2; ++dx) {
              const std::uint8_t* p = rgba.data() + ((std::size_t{2 * y + dy} * c.w) + 2 * x + dx) * 4;
              sum += p[2 - ch] * (p[3] / 255.0);
            }
          const std::uint8_t got = out[((std::size_t{c.y0 + y} * 1920) + c.x0 + x) * 4 + ch];
          worst = std::max(worst, std::abs(int(got) - int(std::lround(sum / 4))));
        }
    EXPECT_LE(worst, 1) << c.w << "x" << c.h;
    if (c.y0) EXPECT_EQ(out[(std::size_t{c.y0 - 1} * 1920 + 960) * 4], 0);  // the bar above stays black
  }
}

// The conversion's vector paths against its scalar ones: YUYV of noise against the same pixels
// converted a pair at a time; the halving straight into YUYV against halving and then converting,
// also with an odd left bar (a YUYV pair straddles bar and picture) and a scalar tail; the
// halving's vector body against its tail on rows that repeat every four pixels.
TEST(VirtualCameraConversion, VectorPathsGiveTheScalarPathsBytes) {
  std::uint32_t seed = 11;
  auto noise = [&](std::vector<std::uint8_t>& px, bool opaque) {
    for (std::size_t i = 0; i < px.size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      px[i] = opaque && i % 4 == 3 ? 255 : static_cast<std::uint8_t>(seed >> 24);
    }
  };
  // 74 pixels a row: the widest vector steps, a narrower one and a scalar pair.
  std::vector<std::uint8_t> bgra(std::size_t{74} * 9 * 4), yuyv(bgra.size() / 2), pair(4);
  noise(bgra, true);
  bgra_to_yuyv(bgra, 74, 9, yuyv);
  for (std::size_t i = 0; i < bgra.size() / 8; ++i) {
    bgra_row_to_yuyv(bgra.data() + i * 8, 2, pair.data());
    ASSERT_EQ(std::vector<std::uint8_t>(yuyv.begin() + i * 4, yuyv.begin() + i * 4 + 4), pair) << "pair " << i;
  }

  for (std::uint32_t w : {3840u, 3836u}) {
    std::vector<std::uint8_t> rgba(std::size_t{w} * 2160 * 4), fused, scratch, picture, converted;
    noise(rgba, false);
    camera_picture(rgba.data(), w, 2160, CameraPixelFormat::Yuyv, fused, scratch);
    letterbox_for_camera(rgba.data(), w, 2160, picture);
    converted.resize(fused.size());
    bgra_to_yuyv(picture, 1920, 1080, converted);
    EXPECT_TRUE(fused == converted) << w;
  }

  std::vector<std::uint8_t> rgba(std::size_t{3836} * 2160 * 4), picture;
  for (std::size_t y = 0; y < 2160; ++y) {
    std::uint8_t* row = rgba.data() + y * 3836 * 4;
    std::vector<std::uint8_t> period(16);
    noise(period, false);
    for (std::size_t x = 0; x < 3836; ++x) std::copy_n(period.begin() + (x % 4) * 4, 4, row + x * 4);
  }
  letterbox_for_camera(rgba.data(), 3836, 2160, picture);
  int differing = 0;
  for (std::size_t y = 0; y < 1080; ++y)
    for (std::size_t x = 3; x < 1919; ++x)
      differing += std::memcmp(&picture[(y * 1920 + x) * 4], &picture[(y * 1920 + x - 2) * 4], 4) != 0;
  EXPECT_EQ(differing, 0);
}

// A consumer that stops reading, and a device that goes away, end the feed after 2 s of failed
// writes: these cases wait that long by design.
TEST(VirtualCameraFeed, EndsWithTheStallTextAfterTwoSecondsOfRefusedWrites) {
  for (RecordingCameraMode mode : {RecordingCameraMode::Stalled, RecordingCameraMode::Vanished}) {
    CameraRig rig;
    rig.harness.call("set_virtual_camera_enabled", kEnable);
    push(solid_rgba(64, 48, {200, 40, 90, 255}), 64, 48);
    ASSERT_TRUE(new_picture_written(*rig.camera));
    rig.camera->set_mode(mode);
    std::this_thread::sleep_for(1800ms);
    EXPECT_NE(rig.status().find(R"("running":true)"), std::string::npos) << "not yet 2 s";
    std::this_thread::sleep_for(500ms);
    std::string status = rig.status();
    EXPECT_NE(status.find(R"("running":false)"), std::string::npos) << status;
    EXPECT_NE(status.find(R"("error":"The camera stopped accepting frames. Stop and start it again.")"),
              std::string::npos)
        << status;
    EXPECT_TRUE(is_black_yuyv(rig.camera->last_frame())) << "the last write is black";
    // Stopping afterwards keeps the reason.
    EXPECT_NE(rig.harness.call("set_virtual_camera_enabled", kDisable)->text.find("stopped accepting"),
              std::string::npos);
  }
}

// A clear that finds the device gone ends the feed at once; one whose consumer is only slow
// goes on.
TEST(VirtualCameraFeed, AClearThatFindsTheDeviceGoneEndsTheFeed) {
  for (RecordingCameraMode mode : {RecordingCameraMode::Vanished, RecordingCameraMode::Stalled}) {
    CameraRig rig;
    rig.harness.call("set_virtual_camera_enabled", kEnable);
    push(solid_rgba(64, 48, {200, 40, 90, 255}), 64, 48);
    ASSERT_TRUE(new_picture_written(*rig.camera));
    rig.camera->set_mode(mode);
    quorvane_camera_clear();
    std::string status = rig.status();
    if (mode == RecordingCameraMode::Stalled) {
      EXPECT_NE(status.find(R"("running":true,"installation":"installed","bundled":true,"error":null)"),
                std::string::npos)
          << status;
      continue;
    }
    EXPECT_NE(status.find(R"("running":false)"), std::string::npos) << status;
    EXPECT_NE(status.find(R"("error":"Camera disconnected. Stop and start the virtual camera again.")"),
              std::string::npos)
        << status;
    std::size_t ended = rig.camera->writes().size();
    push(solid_rgba(64, 48, {255, 255, 255, 255}), 64, 48);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(rig.camera->writes().size(), ended) << "nothing is written after the feed ended";
  }
}

// Stops and clears that land while a UHD frame is being converted or copied in: each leaves
// black as the last write and nothing after it, and the feed starts again as before.
TEST(VirtualCameraFeed, StopsAndClearsDuringAConversionLeaveBlack) {
  CameraRig rig;
  const auto uhd = solid_rgba(3840, 2160, {200, 40, 90, 255});
  std::atomic<bool> publishing{true};
  std::thread publisher([&] {
    while (publishing) push(uhd, 3840, 2160);
  });
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(quorvane_camera_start(), 1);
    ASSERT_TRUE(new_picture_written(*rig.camera));
    quorvane_camera_stop();
    const std::size_t stopped = rig.camera->writes().size();
    EXPECT_TRUE(is_black_yuyv(rig.camera->last_frame()));
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(rig.camera->writes().size(), stopped) << "nothing is written after a stop";
  }
  publishing = false;
  publisher.join();

  ASSERT_EQ(quorvane_camera_start(), 1);
  for (int round = 0; round < 3; ++round) {
    // A Display P3 frame takes longest to convert: the clear lands while it runs.
    quorvane_camera_push(uhd.data(), 3840, 2160, 1);
    std::this_thread::sleep_for(5ms);
    quorvane_camera_clear();
    const std::size_t cleared = rig.camera->writes().size();
    EXPECT_TRUE(is_black_yuyv(rig.camera->last_frame()));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(rig.camera->writes().size(), cleared) << "a conversion that began before the clear is not shown";
  }
}

TEST(VirtualCameraCommands, RefusalsAndMissingDevices) {
  CameraRig rig;
  OutputHarness& h = rig.harness;
  // The output window's commands are fenced off before any handler runs; any other window
  // reaches the handler's own refusal.
  for (const char* command : {"get_virtual_camera_status", "set_virtual_camera_enabled", "install_virtual_camera"}) {
    EXPECT_EQ(h.call(command, kEnable, "realtime-output")->kind, Answer::Kind::Error) << command;
    EXPECT_EQ(h.call(command, kEnable, "automation")->text, "Virtual camera controls belong to the editor") << command;
  }
  EXPECT_TRUE(rig.camera->writes().empty());

  const std::string hint =
      R"("setupMessage":"pkexec modprobe v4l2loopback exclusive_caps=1 card_label=\"quorvane Virtual Camera\"")";
  for (RecordingCameraMode mode : {RecordingCameraMode::NoNode, RecordingCameraMode::TwoNodes}) {
    rig.camera->set_mode(mode);
    EXPECT_EQ(h.call("set_virtual_camera_enabled", kEnable)->text,
              R"({"running":false,"installation":"notInstalled","bundled":true,)"
              R"("error":"Install and enable the quorvane camera extension first.",)" +
                  hint + "}");
  }
  // Never the real pkexec: a missing one fails at once.
  select_camera_install_system(CameraInstallSystem{.pkexec = "/nonexistent/pkexec"});
  EXPECT_NE(h.call("install_virtual_camera", R"({"remove":false})")->text.find(hint), std::string::npos);
  EXPECT_TRUE(eventually([&] { return rig.status().find(R"("installation":"error")") != std::string::npos; }));
  select_camera_install_system(std::nullopt);

  // Canvas Output active but its page not ready, then off altogether.
  rig.camera->set_mode(RecordingCameraMode::Accepting);
  h.call("set_realtime_output_enabled", kDisable);
  EXPECT_EQ(h.call("set_virtual_camera_enabled", kEnable)->text,
            "Open Canvas Output in Live mode before starting the virtual camera");
  h.page_answers = false;
  h.output().readiness_timeout = 400ms;
  std::thread activating([&] { h.call("set_realtime_output_enabled", kEnable); });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(h.call("set_virtual_camera_enabled", kEnable)->text,
            "Open Canvas Output in Live mode before starting the virtual camera");
  activating.join();
  EXPECT_TRUE(rig.camera->writes().empty());
}

// Our conversion of a small picture against ffmpeg's own BT.709 limited-range YUYV.
TEST(VirtualCameraConversion, YuyvMatchesFfmpeg) {
  constexpr std::uint32_t kW = 64, kH = 48;
  std::vector<std::uint8_t> bgra(std::size_t{kW} * kH * 4);
  for (std::uint32_t y = 0; y < kH; ++y)
    for (std::uint32_t x = 0; x < kW; ++x) {
      std::uint8_t* p = bgra.data() + (std::size_t{y} * kW + x) * 4;
      p[0] = static_cast<std::uint8_t>(x * 4);
      p[1] = static_cast<std::uint8_t>(y * 5);
      p[2] = static_cast<std::uint8_t>(((x / 8 + y / 8) % 2) * 200 + 20);
      p[3] = 255;
    }
  std::vector<std::uint8_t> ours(std::size_t{kW} * kH * 2);
  bgra_to_yuyv(bgra, kW, kH, ours);

  auto dir = std::filesystem::temp_directory_path() / ("qv_yuyv_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "in.raw", std::ios::binary).write(reinterpret_cast<const char*>(bgra.data()), bgra.size());
  std::string cmd = "ffmpeg -v error -y -f rawvideo -pix_fmt bgra -s 64x48 -i " + (dir / "in.raw").string() +
                    " -vf scale=out_color_matrix=bt709:out_range=tv -pix_fmt yuyv422 -f rawvideo " +
                    (dir / "out.raw").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(dir / "out.raw", std::ios::binary);
  std::vector<std::uint8_t> theirs((std::istreambuf_iterator<char>(in)), {});
  std::filesystem::remove_all(dir);
  ASSERT_EQ(theirs.size(), ours.size());
  double sum = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) sum += std::pow(double(ours[i]) - theirs[i], 2);
  double psnr = sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * ours.size() / sum);
  EXPECT_GE(psnr, 35.0);
}

// Runs only where the v4l2loopback module is loaded with our card name: two consumers read the
// feed at once and the node passes v4l2-compliance.
TEST(VirtualCameraDevice, LoopbackNodeFeedsTwoConsumers) {
  auto nodes = loopback_camera_devices()->matching_nodes();
  if (nodes.size() != 1)
    GTEST_SKIP() << "no v4l2loopback node with the card \"quorvane Virtual Camera\": the module is not loaded here";
  OutputHarness h;
  h.activate();
  ASSERT_EQ(quorvane_camera_start(), 1);
  push(solid_rgba(64, 48, {200, 40, 90, 255}), 64, 48);
  const std::string& node = nodes.front();
  std::string ffmpeg = "ffmpeg -v error -f v4l2 -i " + node + " -frames:v 10 -f null -";
  std::string gst = "gst-launch-1.0 -q v4l2src device=" + node + " num-buffers=10 ! fakesink";
  int gst_status = -1;
  std::thread second([&] { gst_status = std::system(gst.c_str()); });
  int ffmpeg_status = std::system(ffmpeg.c_str());
  second.join();
  EXPECT_EQ(ffmpeg_status, 0) << ffmpeg;
  EXPECT_EQ(gst_status, 0) << gst;
  std::string compliance = "v4l2-compliance -d " + node + " >/dev/null";
  EXPECT_EQ(std::system(compliance.c_str()), 0) << compliance;
  quorvane_camera_stop();
}

}  // namespace
}  // namespace qv::testing
