// The session layer on the designed models: OpenCV's answers against NumPy's, tensors, the
// terminate switch, and the providers the smart masks ask for.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "inference/session.hpp"
#include "smart_mask/models.hpp"
#include "smart_mask/sessions.hpp"
#include "smart_mask_fixtures.hpp"

namespace qv::smart_mask {
namespace {

using testing::read_expected;
using Clock = std::chrono::steady_clock;

// Opens a model by its path below the models folder. A failure is recorded and gives a null
// pointer, so callers assert the pointer before they use it. The message asks for the error only
// when there is one.
std::shared_ptr<inference::Session> open_model(const std::string& rel) {
  auto s = build_smart_mask_session(std::string(QV_SM_MODELS) + "/models/" + rel);
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error());
  return s.ok() ? *s : nullptr;
}

// The number of values has to equal the product of the shape, for example 1 * 3 * 48 * 64 = 9216
// for a picture input.
inference::Tensor tensor_of(std::vector<std::int64_t> shape, std::vector<float> v) {
  auto t = inference::make_tensor(std::move(shape), std::make_shared<const std::vector<float>>(std::move(v)));
  EXPECT_TRUE(t.ok());
  return *t;
}

// Compares with an absolute tolerance of 0.00001 for each value. ASSERT returns from this helper
// only, so the calling test goes on after a size mismatch.
void expect_near_all(const inference::Tensor& got, const std::vector<float>& want, const std::string& what) {
  ASSERT_TRUE(got.values) << what;
  ASSERT_EQ(got.values->size(), want.size()) << what;
  float worst = 0;
  for (std::size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs((*got.values)[i] - want[i]));
  EXPECT_LE(worst, 1e-5f) << what;
}

TEST(SmartMaskInference, DesignedModelsMatchNumpy) {
  // Shared by the three runs below; its terminate switch is never set here.
  auto options = std::make_shared<inference::RunOptions>();
  {
    auto matte = open_model("birefnet/matte.onnx");
    ASSERT_TRUE(matte);
    const inference::Session::Input in[] = {{"input_image", tensor_of({1, 3, 48, 64}, read_expected<float>("matte_input.f32"))}};
    // Answers come back in the order of these names. An unknown name does not fail the run but
    // leaves its place empty, so a caller has to test an entry before reading it.
    const std::string out[] = {"output_image", "no_such_output"};
    auto r = matte->run(options, in, out);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE((*r)[0]);
    EXPECT_EQ((*r)[0]->shape, (std::vector<std::int64_t>{1, 1, 48, 64}));
    expect_near_all(*(*r)[0], read_expected<float>("matte_output.f32"), "matte");
    EXPECT_FALSE((*r)[1]);  // an output the model does not make
  }
  auto encoder = open_model("efficientsam/encoder.onnx");
  ASSERT_TRUE(encoder);
  const inference::Session::Input ein[] = {
      {"batched_images", tensor_of({1, 3, 48, 64}, read_expected<float>("encoder_input.f32"))}};
  const std::string eout[] = {"image_embeddings"};
  auto emb = encoder->run(options, ein, eout);
  ASSERT_TRUE(emb.ok()) << emb.error();
  // Four planes at a quarter of the input's height and width: 48 / 4 = 12 and 64 / 4 = 16.
  EXPECT_EQ((*emb)[0]->shape, (std::vector<std::int64_t>{1, 4, 12, 16}));
  expect_near_all(*(*emb)[0], read_expected<float>("encoder_output.f32"), "embedding");

  // The decoder's image-size input is int64 in the model; it is fed as floats (see pinned.cpp).
  auto decoder = open_model("efficientsam/decoder.onnx");
  ASSERT_TRUE(decoder);
  // The embedding is the one just computed and not a stored copy, so the two models are tested as
  // a chain. Three points need 3 * 2 = 6 coordinates and three labels, and the image size is given
  // as height, then width.
  const inference::Session::Input din[] = {
      {"image_embeddings", *(*emb)[0]},
      {"batched_point_coords", tensor_of({1, 1, 3, 2}, read_expected<float>("decoder_coords.f32"))},
      {"batched_point_labels", tensor_of({1, 1, 3}, {1, 1, 1})},
      {"orig_im_size", tensor_of({2}, {48, 64})}};
  const std::string dout[] = {"output_masks", "iou_predictions"};
  auto dec = decoder->run(options, din, dout);
  ASSERT_TRUE(dec.ok()) << dec.error();
  // Three candidate masks, already at the size passed in orig_im_size.
  EXPECT_EQ((*dec)[0]->shape, (std::vector<std::int64_t>{1, 3, 48, 64}));
  expect_near_all(*(*dec)[0], read_expected<float>("decoder_masks.f32"), "masks");
  expect_near_all(*(*dec)[1], read_expected<float>("decoder_iou.f32"), "iou");
}

TEST(SmartMaskInference, TensorsHoldExactlyTheirShape) {
  struct Row {
    std::vector<std::int64_t> shape;
    std::size_t values;
    bool ok;
  };
  // 1 * 3 * 2 * 2 = 12 values are needed, so 11 are refused. A negative size is refused, and so is
  // an empty shape, even with no values to hold.
  for (const Row& row : std::initializer_list<Row>{{{1, 3, 2, 2}, 12, true},
                                                   {{1, 3, 2, 2}, 11, false},
                                                   {{1, 3, 0, 2}, 12, false},  // a zero width holds nothing
                                                   {{1, -3, 2, 2}, 12, false},
                                                   {{}, 0, false}}) {
    auto t = inference::make_tensor(row.shape, std::make_shared<const std::vector<float>>(row.values, 0.0f));
    EXPECT_EQ(t.ok(), row.ok) << inference::format_shape(row.shape) << " with " << row.values;
  }
  EXPECT_EQ(inference::format_shape(std::vector<std::int64_t>{1, 1, 512, 512}), "[1, 1, 512, 512]");
}

TEST(SmartMaskInference, TerminatedRunAnswersAtOnce) {
  auto slow = build_smart_mask_session(std::string(QV_SM_SLOW) + "/models/birefnet/matte.onnx");
  ASSERT_TRUE(slow.ok()) << slow.error();
  auto options = std::make_shared<inference::RunOptions>();
  const inference::Session::Input in[] = {
      {"input_image", tensor_of({1, 3, 192, 256}, std::vector<float>(3 * 192 * 256, 0.5f))}};
  const std::string out[] = {"output_image"};
  // run blocks this thread, so the switch is set from another one, through the options object that
  // both share.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    options->set_terminate();
  });
  const auto start = Clock::now();
  auto r = (*slow)->run(options, in, out);
  const auto took = Clock::now() - start;
  // Has to come before the assertions: a failed ASSERT returns from the test, and destroying a
  // thread that was not joined ends the whole process.
  stopper.join();
  ASSERT_FALSE(r.ok());
  // The exact text tells a stopped run from one that failed for another reason.
  EXPECT_EQ(r.error(), inference::kTerminatedText);
  // 150 ms until the switch is set, plus at most 200 ms for the run to notice it.
  EXPECT_LT(took, std::chrono::milliseconds(150 + 200));
}

TEST(SmartMaskInference, ProvidersFollowTheAcceleratorSwitch) {
  struct Row {
    // A pointer and not a string, because an unset variable and an empty one are separate cases.
    const char* value;  // nullptr: unset
    std::vector<std::string> providers;
  };
  // Surrounding blanks are ignored, but case is not ignored throughout: "TRUE" turns the
  // accelerator on and "Yes" does not. The CPU stays last in the list as the fallback.
  for (const Row& row : std::initializer_list<Row>{{nullptr, {"cpu"}},
                                                   {" yes ", {"coreml", "cpu"}},
                                                   {"TRUE", {"coreml", "cpu"}},
                                                   {"Yes", {"cpu"}},
                                                   {"0", {"cpu"}},
                                                   {"", {"cpu"}}}) {
    // The environment belongs to the whole process, so each row sets or clears the variable
    // itself, and the test ends by clearing it for those that follow.
    if (row.value)
      ::setenv("QUORVANE_SMART_MASK_ACCELERATORS", row.value, 1);
    else
      ::unsetenv("QUORVANE_SMART_MASK_ACCELERATORS");
    EXPECT_EQ(smart_mask_execution_providers(), row.providers) << (row.value ? row.value : "(unset)");
  }
  // Asked for, the accelerator is skipped and the session still builds on the CPU.
  ::setenv("QUORVANE_SMART_MASK_ACCELERATORS", "1", 1);
  EXPECT_TRUE(build_smart_mask_session(std::string(QV_SM_MODELS) + "/models/birefnet/matte.onnx").ok());
  ::unsetenv("QUORVANE_SMART_MASK_ACCELERATORS");
}

}  // namespace
}  // namespace qv::smart_mask
