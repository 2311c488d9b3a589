// The automatic matte through `smart_mask_generate` (base64 and PNG decode, letterbox, session,
// matte, PNG encode, asset store) against the same model run directly by OpenCV's dnn module on
// the same input tensor, taken in turns; then a prediction after a cached prepare on a 1080p
// picture. Medians of the rounds, and the ratio.
#include <opencv2/dnn.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/smart_mask_commands.hpp"
#include "image/png_encode.hpp"
#include "json/text.hpp"
#include "smart_mask/automatic.hpp"
#include "smart_mask/models.hpp"
#include "smart_mask/runtime.hpp"
#include "testing/fake_app.hpp"
#include "utils/base64.hpp"

namespace {

using namespace qv;
using Clock = std::chrono::steady_clock;

// The steady clock never steps back when the system time is set, and the double-based duration
// keeps fractions of a millisecond.
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Takes its own copy, so sorting leaves the caller's samples in round order. The samples must not
// be empty. Seven values give index 3, the true middle; an even count gives the upper of the two
// middle values, so four give index 2.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The fill of 255 leaves every pixel opaque, since the loop writes only the first three bytes of
// each. The differing moduli keep the channels out of step: at width 1920, pixel 1920 (start of
// the second row) gets 163, 1, 180.
Bytes picture(std::uint32_t w, std::uint32_t h) {
  Bytes b(std::size_t(w) * h * 4, 255);
  for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
    b[i * 4] = std::uint8_t(i % 251);
    b[i * 4 + 1] = std::uint8_t((i / w) % 253);
    b[i * 4 + 2] = std::uint8_t((i * 7) % 255);
  }
  return b;
}

std::string data_url(const Bytes& rgba, std::uint32_t w, std::uint32_t h) {
  Bytes png;
  (void)image::write_png_rgba8(rgba, w, h, 6, {}, [&](const std::uint8_t* p, std::size_t n) {
    // The encoder's output is gathered piece by piece in memory, so no file is involved before the
    // base64 step.
    png.insert(png.end(), p, p + n);
    return Status<>(ok_unit);
  });
  return "data:image/png;base64," + base64_encode(png);
}

// Calls the handler directly with no dispatcher between. The arguments are parsed anew on each
// call, so reading the JSON, picture text included, falls inside the caller's timing.
CommandResult call(testing::FakeApp& app, CommandResult (*h)(const CommandCall&), std::string_view name,
                   const std::string& args) {
  auto v = json::parse(args);
  return h(CommandCall{app, name, "main", *v});
}

}  // namespace

int main() {
  const char* dir = std::getenv("QV_SM_BENCH_MODELS");
  if (!dir) {
    std::fprintf(stderr, "QV_SM_BENCH_MODELS is not set\n");
    return 2;
  }
  const int rounds = std::getenv("QV_SM_BENCH_ROUNDS") ? std::atoi(std::getenv("QV_SM_BENCH_ROUNDS")) : 7;
  testing::FakeApp app;
  const smart_mask::ModelLocations at{std::filesystem::path(dir), std::nullopt};
  // Both runtimes need the model folder before the first command runs.
  app.state().get<smart_mask::SmartMaskRuntime>().locations = at;
  app.state().get<smart_mask::SmartMaskSamRuntime>().locations = at;
  auto manifest = smart_mask::load_birefnet_manifest(at);
  auto file = smart_mask::find_birefnet_model_file(at, *manifest);
  if (!manifest.ok() || !file.ok()) return std::fprintf(stderr, "no bench model\n"), 2;
  const std::uint32_t W = manifest->inputWidth, H = manifest->inputHeight;
  const Bytes rgba = picture(W, H);
  const std::string args = R"({"request":{"modelId":"birefnet-lite-v1","imageB64":")" + data_url(rgba, W, H) +
                           R"(","cacheKey":"bench"}})";

  // The peer: the same file in OpenCV, the same input tensor, the same single thread count.
  const auto input = smart_mask::prepare_birefnet_input(rgba, W, H, *manifest);
  cv::setNumThreads(2);
  cv::dnn::Net net = cv::dnn::readNetFromONNX(file->string());
  int dims[] = {1, 3, int(H), int(W)};
  // The Mat wraps the tensor's floats without copying them, so `input` must outlive every forward
  // pass. The constructor takes a non-const pointer, hence the cast.
  cv::Mat blob(4, dims, CV_32F, const_cast<float*>(input.values->data()));

  // One untimed run on each side keeps first-call costs out of the medians.
  if (auto warm = call(app, commands::smart_mask_generate, "smart_mask_generate", args); !warm.ok())
    return std::fprintf(stderr, "generate failed: %s\n", warm.error().c_str()), 1;
  net.setInput(blob, manifest->inputTensor);
  net.forward(manifest->outputTensor);
  std::vector<double> ours, peer;
  for (int r = 0; r < rounds; ++r) {
    auto t = Clock::now();
    auto g = call(app, commands::smart_mask_generate, "smart_mask_generate", args);
    ours.push_back(ms_since(t));
    if (!g.ok()) return 1;
    // The clock restarts here, so checking our result is charged to neither side.
    t = Clock::now();
    net.setInput(blob, manifest->inputTensor);
    cv::Mat out = net.forward(manifest->outputTensor);
    peer.push_back(ms_since(t));
  }
  const double a = median(ours), b = median(peer);
  std::printf("generate %ux%u: smart_mask_generate %.1f ms, OpenCV dnn direct %.1f ms, ratio %.3f (gate 1.25)\n", W, H,
              a, b, a / b);

  // Predict after a cached prepare on 1920 x 1080.
  const Bytes photo = picture(1920, 1080);
  // Stores the picture under the key "photo". The predictions below send only that key, so this
  // must succeed first; its time is not reported.
  auto prep = call(app, commands::smart_mask_sam_prepare, "smart_mask_sam_prepare",
                   R"({"request":{"modelId":"efficientsam-ti-v1","imageB64":")" + data_url(photo, 1920, 1080) +
                       R"(","cacheKey":"photo"}})");
  if (!prep.ok()) return std::fprintf(stderr, "prepare failed: %s\n", prep.error().c_str()), 1;
  std::vector<double> predict;
  for (int r = 0; r < rounds; ++r) {
    // The first pin moves each round, so no two of the default seven prompts are equal: x runs
    // from 0.2 to 0.8. The digits are joined as text, so round 8 gives 0.10, not 1.0.
    const std::string pins = "[{\"x\":0." + std::to_string(2 + r) + ",\"y\":0.5},{\"x\":0.7,\"y\":0.3}]";
    auto t = Clock::now();
    auto p = call(app, commands::smart_mask_sam_predict, "smart_mask_sam_predict",
                  R"({"request":{"modelId":"efficientsam-ti-v1","cacheKey":"photo","assetCacheKey":"m","prompts":)" +
                      pins + "}}");
    predict.push_back(ms_since(t));
    if (!p.ok()) return std::fprintf(stderr, "predict failed: %s\n", p.error().c_str()), 1;
  }
  std::printf("predict 1920x1080 after a cached prepare: %.1f ms (target 50)\n", median(predict));
  // Only the generate ratio decides the exit code: 120 ms against 100 ms is 1.2 and gives 0, while
  // 130 ms gives 3. The prediction target is merely printed.
  return a / b <= 1.25 ? 0 : 3;
}
