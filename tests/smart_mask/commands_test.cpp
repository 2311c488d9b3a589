// The six commands on the designed models: mattes against NumPy's, the kept embedding, the
// model states, the model files' faults, cancellation and the budget of unclaimed results.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include "commands/smart_mask_commands.hpp"
#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"
#include "smart_mask_fixtures.hpp"
#include "state/asset_store.hpp"

namespace qv::smart_mask {
namespace {

using namespace testing;
using qv::testing::FakeApp;
using Clock = std::chrono::steady_clock;

// Gives each test its own app, model folder and picture, with helpers that build the JSON request
// and pass it to the command's handler. The app lives as long as the test, so whatever one call
// leaves behind, such as the kept embedding or stored results, is there for the next, and the
// order of calls within a test matters.
struct SmartMaskCommandsTest : ::testing::Test {
  FakeApp app;
  ModelFolder folder;
  // Kept as raw RGBA, 64 * 48 * 4 = 12288 bytes, beside the encoded form, so a test can change a
  // byte and encode the picture again. It has to be declared before picture_url, which is
  // initialized from it.
  const Bytes picture = read_picture("picture_64x48.rgba");
  const std::string picture_url = picture_data_url(picture, 64, 48);
  void SetUp() override { use_models(app, folder); }

  CommandResult run(CommandResult (*h)(const CommandCall&), std::string_view name, const std::string& args) {
    return call_command(app, h, name, args);
  }
  // extra is pasted in after the last field of the request, so it has to begin with a comma, as in
  // ,"requestId":1.5. The image text goes in unescaped and may not contain quotes.
  CommandResult generate(const std::string& image, const std::string& extra = "") {
    return run(commands::smart_mask_generate, "smart_mask_generate",
               R"({"request":{"modelId":"birefnet-lite-v1","imageB64":")" + image + R"(","cacheKey":"k")" + extra +
                   "}}");
  }
  // key is the name under which a later predict asks for the embedding of this picture.
  CommandResult prepare(const std::string& key, const std::string& image) {
    return run(commands::smart_mask_sam_prepare, "smart_mask_sam_prepare",
               R"({"request":{"modelId":"efficientsam-ti-v1","imageB64":")" + image + R"(","cacheKey":")" + key +
                   R"("}})");
  }
  // Carries two keys: cacheKey picks the embedding that prepare made, while assetCacheKey is only
  // for the result and comes back as the reply's cacheKey. prompts is a complete JSON array.
  CommandResult predict(const std::string& key, const std::string& prompts) {
    return run(commands::smart_mask_sam_predict, "smart_mask_sam_predict",
               R"({"request":{"modelId":"efficientsam-ti-v1","cacheKey":")" + key +
                   R"(","assetCacheKey":"mask-1","prompts":)" + prompts + "}}");
  }
  // The stored matte's grey values.
  Bytes stored_matte(const CommandResult& r) {
    // Needs a successful reply, so callers assert r.ok() first; an error text holds no assetId to
    // look up.
    auto v = json::parse(reply_text(r));
    EXPECT_TRUE(v.ok()) << reply_text(r);
    const std::string id = *v->find("assetId")->as_string();
    // Reads the matte back through the store by its id, so the comparison also covers storing the
    // picture and decoding it again.
    auto image = load_decoded_asset_image(app.state().get<AssetStore>(), id);
    EXPECT_TRUE(image);
    Bytes grey;
    // Takes the first of every four bytes, so a 64 x 48 matte gives 3072 values. Without an image
    // the loop does not run, and the empty result then fails the caller's size check.
    for (std::size_t i = 0; image && i < image->pixels.size(); i += 4) grey.push_back(image->pixels[i]);
    return grey;
  }
};

// Allows a difference of one grey level out of 255, which leaves room for rounding. The sizes are
// compared first because the loop indexes both lists by the wanted length; the largest difference
// is what gets reported.
void expect_within_one_step(const Bytes& got, const std::vector<std::uint8_t>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  int worst = 0;
  for (std::size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(want[i])));
  EXPECT_LE(worst, 1) << what;
}

TEST_F(SmartMaskCommandsTest, GenerateMatchesNumpy) {
  auto r = generate(picture_url);
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string text = reply_text(r);
  // Anchored at both ends, so the names, their order and the absence of further fields are part of
  // the check. The digests, the time in the file name and the byte length are matched by form
  // only.
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(^\{"assetId":"asset-sha256-[0-9a-f]{64}","assetMeta":\{)"
                                                 R"("assetId":"asset-sha256-[0-9a-f]{64}","filename":"smart-mask-)"
                                                 R"(\d{8}-\d{6}\.png","mime":"image/png","width":64,"height":48,)"
                                                 R"("byteLen":\d+\},"cacheKey":"k","modelId":"birefnet-lite-v1"\}$)")))
      << text;
  expect_within_one_step(stored_matte(r), read_expected<std::uint8_t>("generate_64x48.u8"), "64x48");
  // Letterboxed with bars above and below, half-transparent columns over black; bare base64.
  const std::string wide = picture_data_url(read_picture("picture_64x24.rgba"), 64, 24);
  // Cuts off everything up to and including the comma of the data URL, which leaves the plain
  // base64 text.
  auto w = generate(wide.substr(wide.find(',') + 1));
  ASSERT_TRUE(w.ok()) << w.error();
  expect_within_one_step(stored_matte(w), read_expected<std::uint8_t>("generate_64x24.u8"), "64x24");
}

TEST_F(SmartMaskCommandsTest, PrepareThenPredictMatchesNumpy) {
  // Nothing has been prepared in this app yet, so a valid pin is still refused.
  EXPECT_EQ(reply_text(predict("photo", R"([{"x":0.5,"y":0.5}])")),
            "error: SMART_MASK_SAM_CACHE:SAM embedding is missing or out of date; prepare first");
  auto p = prepare("photo", picture_url);
  EXPECT_EQ(reply_text(p),
            R"({"cacheKey":"photo","modelId":"efficientsam-ti-v1","width":64,"height":48,"sourceWidth":64,"sourceHeight":48})");
  // The pins come from the same data set as the expected matte: two x, y pairs, the first to add
  // and the second to subtract. Other positions would not fit predict_64x48.u8.
  const auto pins = read_expected<float>("predict_pins.f32");
  const std::string prompts = "[{\"id\":\"a\",\"x\":" + std::to_string(pins[0]) + ",\"y\":" + std::to_string(pins[1]) +
                              ",\"op\":\"add\"},{\"id\":\"b\",\"x\":" + std::to_string(pins[2]) +
                              ",\"y\":" + std::to_string(pins[3]) + ",\"op\":\"subtract\"}]";
  auto m = predict("photo", prompts);
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_NE(reply_text(m).find(R"("cacheKey":"mask-1","modelId":"efficientsam-ti-v1"})"), std::string::npos);
  EXPECT_NE(reply_text(m).find("smart-mask-sam-"), std::string::npos);
  expect_within_one_step(stored_matte(m), read_expected<std::uint8_t>("predict_64x48.u8"), "predict");

  // One kept embedding: the newer key replaces the older; a failed prepare keeps it.
  ASSERT_TRUE(prepare("other", picture_url).ok());
  // The same prompts worked under this key a moment ago; preparing "other" has displaced the
  // embedding they need.
  EXPECT_FALSE(predict("photo", prompts).ok());
  // AAAA is valid base64 for three zero bytes, which are no image. Only the first 34 characters
  // are compared: 7 for "error: ", 17 for the code with its colon and 10 of the message.
  EXPECT_EQ(reply_text(prepare("third", "data:image/png;base64,AAAA")).substr(0, 34), "error: SMART_MASK_INPUT:invalid im");
  EXPECT_TRUE(predict("other", prompts).ok());
  EXPECT_EQ(reply_text(predict("other", "[]")), "error: SMART_MASK_SAM_PROMPTS:Pin selection needs at least one pin");
  std::string many = "[";
  // Builds 257 pins, one more than the limit, with a comma before each but the first. The key is a
  // prepared one, so the number of pins is the only thing wrong.
  for (int i = 0; i < 257; ++i) many += std::string(i ? "," : "") + R"({"x":0.5,"y":0.5})";
  EXPECT_EQ(reply_text(predict("other", many + "]")),
            "error: SMART_MASK_SAM_PROMPTS:Pin selection takes at most 256 pins, given 257");
}

TEST_F(SmartMaskCommandsTest, RequestsAreCheckedBeforeAnyWork) {
  // The id has a trailing blank and is not trimmed before the comparison. The image is empty as
  // well, yet the answer names the id, which shows that the id is looked at first.
  EXPECT_EQ(reply_text(run(commands::smart_mask_generate, "smart_mask_generate",
                           R"({"request":{"modelId":"birefnet-lite-v1 ","imageB64":"","cacheKey":"k","requestId":5}})")),
            "error: SMART_MASK_UNSUPPORTED:unknown Smart Mask model id birefnet-lite-v1 ");
  // The decoder's own reason follows the prefix, so only the start is compared; rfind with
  // position 0 finds a match nowhere else.
  EXPECT_EQ(reply_text(prepare("k", "@@@@")).rfind("error: SMART_MASK_INPUT:invalid base64 image: ", 0), 0u);
  // A request id has to be a whole number. The fault shows up while the arguments are read, so the
  // text has no SMART_MASK_ code.
  auto fractional = generate(picture_url, R"(,"requestId":1.5)");
  ASSERT_FALSE(fractional.ok());
  EXPECT_EQ(fractional.error().rfind("invalid args `request` for command `smart_mask_generate`", 0), 0u);
  // As an array of its values in field order.
  EXPECT_TRUE(run(commands::smart_mask_generate, "smart_mask_generate",
                  R"({"request":["birefnet-lite-v1",")" + picture_url + R"(","k",null]})")
                  .ok());
}

TEST_F(SmartMaskCommandsTest, StatusSaysWhatIsInstalled) {
  // The replies give absolute paths, so the expected texts are built from the temporary folder's
  // location. The pin selection has two model files, joined by a semicolon in one modelPath.
  const std::string models = folder.root().string() + "/models/";
  EXPECT_EQ(reply_text(commands::smart_mask_status(CommandCall{app, "smart_mask_status", "main", json::Value()})),
            R"({"available":true,"modelInstalled":true,"modelId":"birefnet-lite-v1","providers":["cpu"],"modelPath":")" +
                models + R"(birefnet/matte.onnx"})");
  EXPECT_EQ(
      reply_text(commands::smart_mask_sam_status(CommandCall{app, "smart_mask_sam_status", "main", json::Value()})),
      R"({"available":true,"modelInstalled":true,"modelId":"efficientsam-ti-v1","providers":["cpu"],"modelPath":")" +
          models + "efficientsam/encoder.onnx;" + models + R"(efficientsam/decoder.onnx"})");
  // Both removals happen after a good answer from the same app, so the next replies show that the
  // status follows the disk. Removing the whole folder is reported as a missing manifest, removing
  // one file by that file's name.
  fs::remove_all(folder.file("models/birefnet"));
  fs::remove(folder.file("models/efficientsam/encoder.onnx"));
  EXPECT_EQ(reply_text(commands::smart_mask_status(CommandCall{app, "smart_mask_status", "main", json::Value()})),
            R"({"available":false,"modelInstalled":false,"modelId":"birefnet-lite-v1","providers":["cpu"],)"
            R"("message":"SMART_MASK_MODEL:Smart Mask manifest missing from models/birefnet"})");
  EXPECT_EQ(
      reply_text(commands::smart_mask_sam_status(CommandCall{app, "smart_mask_sam_status", "main", json::Value()})),
      R"({"available":false,"modelInstalled":false,"modelId":"efficientsam-ti-v1","providers":["cpu"],)"
      R"("message":"SMART_MASK_SAM_MODEL:EfficientSAM ONNX model missing. Expected encoder.onnx in models/efficientsam"})");
}

// Goes through the faults in the order a load would meet them: file absent, digest wrong, content
// unreadable, output unusable. The steps share one folder, so each starts from what the previous
// one left there and they cannot be reordered freely.
TEST_F(SmartMaskCommandsTest, BrokenModelsAnswerTheirTexts) {
  const std::string manifest = "models/birefnet/manifest.json";
  fs::remove(folder.file("models/birefnet/matte.onnx"));
  EXPECT_EQ(reply_text(generate(picture_url)),
            "error: SMART_MASK_MODEL:Smart Mask ONNX model missing. Expected matte.onnx in models/birefnet");
  // The file exists now, so the check for a missing model passes and the loader is the one to
  // fail. What follows the prefix is the loader's own text and is not compared.
  folder.write("models/birefnet/matte.onnx", "not a model at all");
  EXPECT_EQ(reply_text(generate(picture_url)).rfind("error: SMART_MASK_ONNX:failed to load model: ", 0), 0u);
  // With the manifest's digest the damage is named before anything is loaded.
  folder.write(manifest, R"({"id":"birefnet-lite-v1","modelFile":"matte.onnx","inputWidth":64,"inputHeight":48,)"
                         R"("mean":[0.5,0.25,0],"std":[0.5,0.25,1],"modelSha256":")" +
                             std::string(64, '0') + "\"}");
  EXPECT_EQ(reply_text(generate(picture_url)).rfind("error: SMART_MASK_MODEL:model file matte.onnx does not match", 0),
            0u);
  // A model whose output is no picture: the encoder answers a 4-plane embedding of 16 x 12.
  fs::copy_file(folder.file("models/efficientsam/encoder.onnx"), folder.file("models/birefnet/matte.onnx"),
                fs::copy_options::overwrite_existing);
  // Leaves out modelSha256, so the copied encoder is not held to a digest, and names the encoder's
  // own input and output tensors in place of the matte model's.
  folder.write(manifest, R"({"id":"birefnet-lite-v1","modelFile":"matte.onnx","inputWidth":64,"inputHeight":48,)"
                         R"("inputTensor":"batched_images","outputTensor":"image_embeddings",)"
                         R"("mean":[0,0,0],"std":[1,1,1]})");
  // Starts with nothing kept from the failed attempts of the fixture's app.
  FakeApp fresh;
  use_models(fresh, folder);
  auto shape = call_command(fresh, commands::smart_mask_generate, "smart_mask_generate",
                            R"({"request":{"modelId":"birefnet-lite-v1","imageB64":")" + picture_url +
                                R"(","cacheKey":"k"}})");
  ASSERT_TRUE(shape.ok()) << shape.error();  // [1, 4, 12, 16] reads as its first 12 x 16 plane
  // Changes only the output's name, to one the model does not make. The call goes to the same app
  // as the one before, so the error also shows that a rewritten manifest takes effect without a
  // restart.
  folder.write(manifest, R"({"id":"birefnet-lite-v1","modelFile":"matte.onnx","inputWidth":64,"inputHeight":48,)"
                         R"("inputTensor":"batched_images","outputTensor":"missing","mean":[0,0,0],"std":[1,1,1]})");
  EXPECT_EQ(reply_text(call_command(fresh, commands::smart_mask_generate, "smart_mask_generate",
                                    R"({"request":{"modelId":"birefnet-lite-v1","imageB64":")" + picture_url +
                                        R"(","cacheKey":"k"}})")),
            "error: SMART_MASK_ONNX:model did not return output tensor `missing`");
}

TEST(SmartMaskCancellation, CancelledRequestAnswersWithin200ms) {
  FakeApp app;
  // Uses models that run long enough for the cancellation to arrive in the middle of the work.
  ModelFolder slow(QV_SM_SLOW);
  use_models(app, slow);
  const std::string url = picture_data_url(read_picture("picture_64x48.rgba"), 64, 48);
  // The command blocks until it has an answer, so it runs on its own thread. The time is taken
  // there, right after the reply, so that waking up this thread is not counted.
  auto running = std::async(std::launch::async, [&] {
    auto r = call_command(app, commands::smart_mask_generate, "smart_mask_generate",
                          R"({"request":{"modelId":"birefnet-lite-v1","imageB64":")" + url +
                              R"(","cacheKey":"k","requestId":42}})");
    return std::pair{reply_text(r), Clock::now()};
  });
  // Gives the request time to register its id and get under way. Cancelled before that, id 42
  // would be unknown and the answer below "false".
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto cancel = [&] {
    return reply_text(call_command(app, commands::cancel_smart_mask_request, "cancel_smart_mask_request",
                                   R"({"requestId":42})"));
  };
  // Taken before the cancel call, so the 200 ms include the call itself.
  const auto cancelled_at = Clock::now();
  EXPECT_EQ(cancel(), "true");
  auto [answer, answered_at] = running.get();
  EXPECT_EQ(answer, "error: SMART_MASK_CANCELLED:request cancelled");
  EXPECT_LT(answered_at - cancelled_at, std::chrono::milliseconds(200));
  // The finished request has given up its id, so cancelling it again finds nothing, just like id
  // 7, which was never in use.
  EXPECT_EQ(cancel(), "false");
  EXPECT_EQ(reply_text(call_command(app, commands::cancel_smart_mask_request, "cancel_smart_mask_request",
                                    R"({"requestId":7})")),
            "false");
}

TEST_F(SmartMaskCommandsTest, UnclaimedResultsStayWithinTheirBudget) {
  // References into the app's own state, so the budget set here is the one that the commands go
  // by.
  auto& runtime = app.state().get<SmartMaskRuntime>();
  AssetStore& store = app.state().get<AssetStore>();
  runtime.result_budget.set_budget(1);  // room for the newest result only
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    Bytes changed = picture;
    // First bytes of 0, 40 and 80 make three different pictures. Asset ids are built from a
    // digest, so equal results would share an id and could not be told apart.
    changed[0] = std::uint8_t(i * 40);
    auto r = generate(picture_data_url(changed, 64, 48));
    ASSERT_TRUE(r.ok()) << r.error();
    ids.push_back(*json::parse(reply_text(r))->find("assetId")->as_string());
  }
  // The second result pushed out the first, and the third the second; the newest stays even though
  // the budget is this small.
  EXPECT_FALSE(asset_meta_from_store(store, ids[0]));
  EXPECT_FALSE(asset_meta_from_store(store, ids[1]));
  EXPECT_TRUE(asset_meta_from_store(store, ids[2]));
  // A layer that renders with the result has taken it up: later results no longer push it out.
  auto params = json::parse(R"({"assetId":")" + ids[2] + R"(","mode":"mask"})");
  // One 64 x 48 RGBA layer of a single value. What the effect makes of it is not looked at; the
  // call matters because it uses the asset, and it has to be given the same store and app that
  // hold the result.
  const Bytes layer(64 * 48 * 4, 9);
  ASSERT_TRUE(dispatch_effect_cpu(CpuEffectCall{.effect_type = "smart_mask", .pixels = layer, .width = 64,
                                                .height = 48, .parameters = *params, .assets = &store, .app = &app})
                  .ok());
  // Two more results under the same budget, either of which would have removed ids[2] if it were
  // still unclaimed.
  Bytes other = picture;
  other[0] = 222;
  ASSERT_TRUE(generate(picture_data_url(other, 64, 48)).ok());
  ASSERT_TRUE(generate(picture_data_url(picture, 64, 48)).ok());
  EXPECT_TRUE(asset_meta_from_store(store, ids[2]));
}

}  // namespace
}  // namespace qv::smart_mask
