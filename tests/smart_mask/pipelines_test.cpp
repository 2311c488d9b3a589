// The manifests, and the pre- and post-processing around both models.
#include <gtest/gtest.h>

#include "smart_mask/automatic.hpp"
#include "smart_mask/models.hpp"
#include "smart_mask/pinned.hpp"
#include "smart_mask_fixtures.hpp"

namespace qv::smart_mask {
namespace {

using testing::ModelFolder;
namespace fs = std::filesystem;

constexpr const char* kAutoManifestPath = "models/birefnet/manifest.json";

// Each row overwrites the same manifest in one folder and loads it again, so no row depends on the
// one before it.
TEST(SmartMaskManifests, ReadAndCheckedAsWritten) {
  const std::string base = R"("modelFile":"matte.onnx","inputWidth":64,"inputHeight":48,)";
  struct Row {
    std::string text;
    std::string error;  // empty: reads
  };
  // The first row passes with an unlisted key and trailing white space. The others fail in turn
  // for an id that differs only in case, a missing inputWidth, a mean of two numbers instead of
  // three, and a second JSON value after the first.
  const std::vector<Row> rows = {
      {R"({"id":"birefnet-lite-v1",)" + base + R"("mean":[0,0,0],"std":[1,1,1],"modelDigest":"x"})" + "\n\t ", ""},
      {R"({"id":"Birefnet-Lite-V1",)" + base + R"("mean":[0,0,0],"std":[1,1,1]})",
       "SMART_MASK_MODEL:manifest id Birefnet-Lite-V1 does not match expected birefnet-lite-v1"},
      {R"({"id":"birefnet-lite-v1","modelFile":"m","inputHeight":4,"mean":[0,0,0],"std":[1,1,1]})",
       "SMART_MASK_MODEL:invalid Smart Mask manifest: "},
      {R"({"id":"birefnet-lite-v1",)" + base + R"("mean":[0,0],"std":[1,1,1]})",
       "SMART_MASK_MODEL:invalid Smart Mask manifest: "},
      {R"({"id":"birefnet-lite-v1",)" + base + R"("mean":[0,0,0],"std":[1,1,1]} {})",
       "SMART_MASK_MODEL:invalid Smart Mask manifest: "},
  };
  ModelFolder folder;
  for (const Row& row : rows) {
    folder.write(kAutoManifestPath, row.text);
    auto m = load_birefnet_manifest(folder.locations());
    if (row.error.empty()) {
      ASSERT_TRUE(m.ok()) << m.error();
      // The accepted text names neither tensors nor activation, so these three values are the
      // defaults the loader fills in.
      EXPECT_EQ(m->inputTensor, "input_image");
      EXPECT_EQ(m->outputTensor, "output_image");
      EXPECT_EQ(m->outputActivation, "sigmoid");
    } else {
      ASSERT_FALSE(m.ok()) << row.text;
      // Only the start of the message is compared, because the detail that follows "invalid Smart
      // Mask manifest: " is not fixed by this test.
      EXPECT_EQ(m.error().substr(0, row.error.size()), row.error) << row.text;
    }
  }
}

TEST(SmartMaskManifests, FilesFoundInResourcesThenDevelopment) {
  ModelFolder dev;
  // Nothing is created at this path, so the first location yields no file and the lookup has to go
  // on to the second one.
  const fs::path empty = fs::temp_directory_path() / "qv-smart-mask-no-models";
  ModelLocations at{empty, dev.root()};
  auto m = load_birefnet_manifest(at);
  ASSERT_TRUE(m.ok()) << m.error();
  auto file = find_birefnet_model_file(at, *m);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(*file, dev.root() / "models/birefnet/matte.onnx");
  EXPECT_EQ(load_efficientsam_manifest(ModelLocations{empty, std::nullopt}).error(),
            "SMART_MASK_SAM_MODEL:EfficientSAM manifest missing from models/efficientsam");
  // The folder is a copy of the test's own, so a model can be deleted from it. The manifest still
  // loads afterwards; the missing decoder is reported only when the model files are looked up.
  fs::remove(dev.file("models/efficientsam/decoder.onnx"));
  auto sam = load_efficientsam_manifest(at);
  ASSERT_TRUE(sam.ok());
  EXPECT_EQ(find_efficientsam_model_files(at, *sam).error(),
            "SMART_MASK_SAM_MODEL:EfficientSAM ONNX model missing. Expected decoder.onnx in models/efficientsam");
}

// A mean of 0 and a std of 1 leave normalised values unchanged, so the tests can state their
// expected numbers directly.
SmartMaskModelManifest manifest_of(std::uint32_t w, std::uint32_t h, std::string activation = "sigmoid") {
  SmartMaskModelManifest m;
  m.inputWidth = w;
  m.inputHeight = h;
  m.mean = {0, 0, 0};
  m.std = {1, 1, 1};
  m.outputActivation = std::move(activation);
  return m;
}

TEST(SmartMaskAutomaticPipeline, LetterboxKeepsTheAspect) {
  struct Row {
    std::uint32_t w, h, cw, ch, ox, oy;
  };
  // The smaller of the two scales wins and the rest is split evenly. For 200x100 into 64x48 that
  // is min(0.32, 0.48), which gives 64x32 with 16 spare rows, 8 of them above. A single pixel
  // grows to 48x48 with 8 of the 16 spare columns on its left.
  for (const Row& r : std::initializer_list<Row>{{200, 100, 64, 32, 0, 8}, {1, 1, 48, 48, 8, 0}, {64, 48, 64, 48, 0, 0}}) {
    const BirefnetInput in = prepare_birefnet_input(Bytes(std::size_t(r.w) * r.h * 4, 255), r.w, r.h, manifest_of(64, 48));
    EXPECT_EQ((std::array{in.contentWidth, in.contentHeight, in.offsetX, in.offsetY}),
              (std::array{r.cw, r.ch, r.ox, r.oy}))
        << r.w << "x" << r.h;
    // The tensor has three channels over the full model input, padding included, whatever the size
    // of the content.
    EXPECT_EQ(in.values->size(), 3u * 64 * 48);
  }
  // Fully transparent: all black, whatever the colour.
  Bytes clear(16 * 4, 200);
  // Every fourth byte is alpha. The colour bytes stay at 200, so zeros in the result can only come
  // from applying the alpha.
  for (std::size_t i = 3; i < clear.size(); i += 4) clear[i] = 0;
  const BirefnetInput in = prepare_birefnet_input(clear, 4, 4, manifest_of(4, 4));
  EXPECT_TRUE(std::all_of(in.values->begin(), in.values->end(), [](float v) { return v == 0; }));
}

ModelOutputTensor output_of(std::vector<std::int64_t> shape, std::vector<float> v) {
  return ModelOutputTensor{std::move(shape), std::make_shared<const std::vector<float>>(std::move(v))};
}

TEST(SmartMaskAutomaticPipeline, OutputBecomesTheMatte) {
  const auto m = manifest_of(2, 1, "identity");
  // The values pointer is null because the output step is given this input for its content
  // rectangle, here the full 2x1 with no offset.
  const BirefnetInput whole{nullptr, 2, 1, 0, 0};
  // 0.25 * 255 is 63.75 and rounds to 64, while 1.7 is clamped to 1 and gives 255.
  auto bytes = birefnet_output_to_matte(output_of({1, 1, 1, 2}, {0.25f, 1.7f}), whole, m, 2, 1);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes->values, (Bytes{64, 255}));
  // With the sigmoid, 0 becomes 0.5, and 127.5 rounds up to 128; -100 is so close to 0 that the
  // byte is 0.
  auto sig = birefnet_output_to_matte(output_of({1, 1, 1, 2}, {0.0f, -100.0f}), whole, manifest_of(2, 1), 2, 1);
  EXPECT_EQ(sig->values, (Bytes{128, 0}));
  // Two planes of another size than the input: the first one is read.
  const auto m4 = manifest_of(4, 4, "identity");
  // The planes are {1, 0} and {0, 0}, so reading the second one would give 0, 0. The 4x4 content
  // rectangle has to be scaled to the 2x1 plane before it is cut out.
  auto planes = birefnet_output_to_matte(output_of({1, 2, 1, 2}, {1, 0, 0, 0}), BirefnetInput{nullptr, 4, 4, 0, 0}, m4,
                                         2, 1);
  ASSERT_TRUE(planes.ok()) << planes.error();
  EXPECT_EQ(planes->values, (Bytes{255, 0}));
  EXPECT_EQ(birefnet_output_to_matte(output_of({7}, std::vector<float>(7, 0)), whole, m, 2, 1).error(),
            "SMART_MASK_ONNX:unsupported output tensor shape [7]");
  // A shape of [0] also has one dimension, like [7] above, but emptiness has a message of its own.
  EXPECT_EQ(birefnet_output_to_matte(output_of({0}, {}), whole, m, 2, 1).error(),
            "SMART_MASK_ONNX:model returned an empty output tensor");
}

TEST(SmartMaskPinnedPipeline, PinsMasksAndChoices) {
  using P = effects::SmartMaskSamPrompt;
  // The result is a flat list of x, y pairs in prompt order. Pins outside 0..1 land on the border:
  // -0.2 gives 0, and 1.4 gives the last row, 1151.
  EXPECT_EQ(sam_prompt_coordinates({P{"a", {}, 0, 0}, P{"b", {}, 1, 1}, P{"c", {}, -0.2f, 1.4f}}, 1536, 1152),
            (std::vector<float>{0, 0, 1535, 1151, 0, 1151}));
  // On a one-pixel picture the span does not shrink to zero: 0.5 stays 0.5, where scaling by size
  // minus one would give 0.
  EXPECT_EQ(sam_prompt_coordinates({P{"a", {}, 0.5f, 1}}, 1, 1), (std::vector<float>{0.5f, 1}));
  // On a tie the later index wins, and an empty list gives 0.
  EXPECT_EQ(best_iou_index({0.7f, 0.9f, 0.9f}), 2u);
  EXPECT_EQ(best_iou_index({}), 0u);

  std::vector<float> three(3 * 4, 0);
  // Plane k is filled with the number k, so the first value of a selected mask tells which plane
  // it came from.
  for (int k = 0; k < 3; ++k) std::fill_n(three.begin() + k * 4, 4, float(k));
  struct Row {
    std::vector<std::int64_t> shape;
    std::size_t index;
    float plane;
  };
  // An index past the end falls back to the last plane, so 7 picks plane 2. Shapes with four and
  // five dimensions are both accepted and come out as {1, 1, 2, 2}.
  for (const Row& r : std::initializer_list<Row>{{{1, 1, 3, 2, 2}, 2, 2}, {{1, 1, 3, 2, 2}, 7, 2}, {{1, 3, 2, 2}, 0, 0}}) {
    auto mask = select_sam_mask(output_of(r.shape, three), r.index);
    ASSERT_TRUE(mask.ok()) << mask.error();
    EXPECT_EQ(mask->shape, (std::vector<std::int64_t>{1, 1, 2, 2}));
    EXPECT_EQ((*mask->values)[0], r.plane) << inference::format_shape(r.shape) << " index " << r.index;
  }
  EXPECT_EQ(select_sam_mask(output_of({2, 2}, {0, 0, 0, 0}), 0).error(),
            "SMART_MASK_SAM_ONNX:unsupported SAM mask shape [2, 2]");

  auto matte = sam_mask_to_matte(output_of({1, 1, 1, 3}, {0, 50, -50}), 3, 1);
  // The mask holds logits: 0 becomes 0.5 and then 128, while 50 and -50 saturate to 255 and 0.
  EXPECT_EQ(matte->values, (Bytes{128, 255, 0}));
  EXPECT_EQ(sam_mask_to_matte(output_of({1, 1, 4, 4}, std::vector<float>(16, 9)), 10, 8)->width, 10u);

  // The longer side is brought down to the limit of 100, a factor of 0.25, so 300 rows become 75.
  const SamEncoderInput big = prepare_efficientsam_input(Bytes(400 * 300 * 4, 9), 400, 300, 100);
  EXPECT_EQ((std::array{big.width, big.height}), (std::array{100u, 75u}));
  const SamEncoderInput small = prepare_efficientsam_input(Bytes(8 * 6 * 4, 51), 8, 6, 100);
  EXPECT_EQ((std::array{small.width, small.height}), (std::array{8u, 6u}));  // never enlarged
  // 51 / 255 is 0.2. Alpha is 51 here as well, and a colour multiplied by it would give 0.04, so
  // this path leaves alpha out.
  EXPECT_FLOAT_EQ((*small.values)[0], 0.2f);
}

}  // namespace
}  // namespace qv::smart_mask
