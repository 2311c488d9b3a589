// What the pixel sort tells while it runs: the debug line of each traced pattern mode and of the
// authored ribbon, and the progress its field walkers report inside the effect's share.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../image/fixtures.hpp"
#include "json/text.hpp"
#include "logging/logging.hpp"
#include "render/cpu_dispatch.hpp"
#include "render_context/progress.hpp"
#include "testing/fake_app.hpp"

namespace qv {
namespace {

Result<CpuEffectOutput> sort(const Bytes& pixels, std::uint32_t w, std::uint32_t h, const std::string& params,
                             RenderProgressReporter* progress = nullptr) {
  const json::Value value = json::parse(params).value();
  return dispatch_effect_cpu(CpuEffectCall{.effect_type = "pixel_sort",
                                           .pixels = pixels,
                                           .width = w,
                                           .height = h,
                                           .parameters = value,
                                           .progress = progress});
}

// Logging is set up once per process, so a child process of its own renders every mode with
// debug logging and answers through its exit code: the number of lines not found.
[[noreturn]] void render_modes_with_debug_logging() {
  testing::TempDir dir;
  ::setenv("XDG_STATE_HOME", dir.path().c_str(), 1);
  ::setenv("SKELVARIN_LOG", "debug", 1);
  const std::string out = (dir.path() / "stdout").string();
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::dup2(fd, STDOUT_FILENO) != STDOUT_FILENO || !log::init_logging()) std::_Exit(100);
  const Bytes pixels(12 * 9 * 4, 77);
  const std::pair<const char*, const char*> modes[] = {
      {"zigzag", "zigzag path mode dispatched via ZigzagField"},
      {"wave", "wave path mode dispatched via WaveField"},
      {"curve", "curve path mode dispatched via CurveField"},
      {"sweep", "sweep path mode dispatched via SweepField"},
      {"blast", "blast path mode dispatched via BlastField"},
      {"rain", "rain path mode dispatched via RainField"},
      {"spline", "authored spline mode dispatched via cubic vector_path ribbon"},
      {"path", "authored spline mode dispatched via cubic vector_path ribbon width=12 height=9"},
  };
  int missing = 0;
  for (const auto& [mode, line] : modes) {
    // Start and end at one point: a degenerate curve still says how it was dispatched.
    const std::string extra = std::string(mode) == "path" ? R"(,"pathEndX":0,"pathEndY":0)" : "";
    if (!sort(pixels, 12, 9,
              std::string(R"({"pathMode":")") + mode + R"(","pathStartX":0,"pathStartY":0)" + extra + "}")
             .ok())
      ++missing;
    std::ifstream in(out);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    if (text.find(std::string("quorvane::effects::pixel_sort: ") + line) == std::string::npos) ++missing;
  }
  std::_Exit(missing);
}

TEST(PixelSortReports, PatternModesNameTheFieldTheyTraced) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(render_modes_with_debug_logging(), ::testing::ExitedWithCode(0), "");
}

// The walker reports every 4096 seeds inside the path range (0 .. 0.85 of the effect); the
// events before and after it are the effect's own 0 and 1.
TEST(PixelSortReports, FieldWalkersReportInsideThePathRange) {
  testing::FakeApp app;
  auto progress = progress_for_effect(new_render_progress_reporter(app, 3), 0, 1, "Pixel sort");
  Bytes pixels(128 * 128 * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = std::uint8_t(i * 37 % 251);
  ASSERT_TRUE(sort(pixels, 128, 128, R"({"pathMode":"perlin","streamlineStyle":"walk"})", &progress).ok());
  std::vector<double> values;
  for (const auto& e : app.events())
    if (e.name == "quorvane:render-progress") values.push_back(*json::parse(e.payload)->find("effectValue")->as_f64());
  // 16384 seeds: 0, 4096, 8192 and 12288 of them, scaled by 0.85.
  ASSERT_EQ(values.size(), 4u);
  EXPECT_DOUBLE_EQ(values[0], 0.0);
  for (std::size_t k = 1; k < 4; ++k) EXPECT_NEAR(values[k], 0.85 * 0.25 * double(k), 1e-6) << k;
}

}  // namespace
}  // namespace qv
