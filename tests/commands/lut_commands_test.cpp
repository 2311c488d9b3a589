#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "render_frames.hpp"

namespace qv {
namespace {

using testing::decode;
using testing::effect;
using testing::fill_canvas;
using testing::Harness;
using testing::render_args;
using testing::solid;

class ProbeCube : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/qv-probe-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
  }
  std::string write(const std::string& file, const std::string& text) {
    const std::string path = dir + "/" + file;
    std::ofstream(path) << text;
    return path;
  }
  Answer probe(const std::string& path) { return *h.call("probe_cube_file", R"({"path":")" + path + "\"}"); }
  std::string dir;
  Harness h;
};

TEST_F(ProbeCube, AnswersTheHeaderOrTheParsersText) {
  std::string cube = "LUT_3D_SIZE 33\n";
  for (int i = 0; i < 33 * 33 * 33; ++i) cube += "0.5 0.5 0.5\n";
  const std::string plain = write("plain.cube", cube);
  const std::string titled = write("titled.cube", "TITLE \"Warm\"\nLUT_1D_SIZE 2\n0 0 0\n1 1 1\n");
  const std::string both = write("both.cube", "LUT_1D_SIZE 2\nLUT_3D_SIZE 2\nx\n");
  const std::string big = write("big.cube", "LUT_1D_SIZE 65537\n");
  // Nothing is read before the user chose the file: a parse error would quote a line of it.
  const Answer denied = probe(plain);
  ASSERT_EQ(denied.kind, Answer::Kind::Error);
  EXPECT_EQ(denied.text, "FILE_ACCESS_DENIED: " + plain + " was not chosen by the user");
  EXPECT_EQ(probe("relative.cube").text, "FILE_ACCESS_DENIED: the path must be absolute");

  h.grant(dir, true);
  Answer a = probe(plain);
  ASSERT_EQ(a.kind, Answer::Kind::Json) << a.text;
  EXPECT_EQ(a.text, R"({"kind":"3D","path":")" + plain + R"(","size":33,"title":null})");
  a = probe(titled);
  EXPECT_EQ(a.text, R"({"kind":"1D","path":")" + titled + R"(","size":2,"title":"Warm"})");
  EXPECT_EQ(probe(both).text, "LUT data row at line 3 is malformed: expected three floats, found 0 (x)");
  EXPECT_EQ(probe(big).text, "LUT size 65537 is out of the supported range (2 to 65536).");
  std::filesystem::remove(both);
  EXPECT_EQ(write("both.cube", "LUT_1D_SIZE 2\nLUT_3D_SIZE 2\n0 0 0\n"), both);
  EXPECT_EQ(probe(both).text, "LUT file declares both LUT_1D_SIZE and LUT_3D_SIZE \u2014 only one is allowed.");
}

// The file the user picked in the open dialog (a grant of that one file) is what the panel
// probes and the LUT layer then renders with; a file beside it that was not picked is refused.
TEST_F(ProbeCube, APickedFileLoadsIntoTheLutLayer) {
  // Size 2, red fastest: every corner maps to its opposite, so the table inverts.
  const std::string invert = "TITLE \"Invert\"\nLUT_3D_SIZE 2\n1 1 1\n0 1 1\n1 0 1\n0 0 1\n1 1 0\n0 1 0\n1 0 0\n0 0 0\n";
  const std::string picked = write("invert.cube", invert);
  const std::string beside = write("beside.cube", invert);
  h.grant(picked);
  const Answer probed = probe(picked);
  ASSERT_EQ(probed.kind, Answer::Kind::Json) << probed.text;
  EXPECT_EQ(probed.text, R"({"kind":"3D","path":")" + picked + R"(","size":2,"title":"Invert"})");

  fill_canvas(h, 2, 2, {200, 100, 51, 255});
  const auto lut = [&](const std::string& path, const char* strength) {
    return render_args(effect("l", "lut",
                              R"({"preset":"custom","customPath":")" + path + R"(","customInfo":{"title":"Invert","size":2,"kind":"3D"},"strength":)" +
                                  strength + "}"));
  };
  EXPECT_EQ(decode(*h.call("render_effect_stack", lut(picked, "1"))).pixels, solid(4, {55, 155, 204, 255}));
  // Half strength mixes the look with the picture: 127.5, 127.5, 127.5 rounds up.
  EXPECT_EQ(decode(*h.call("render_effect_stack", lut(picked, "0.5"))).pixels, solid(4, {128, 128, 128, 255}));
  const Answer refused = *h.call("render_effect_stack", lut(beside, "1"));
  ASSERT_EQ(refused.kind, Answer::Kind::Error);
  EXPECT_EQ(refused.text, "FILE_ACCESS_DENIED: the LUT file " + beside + " was not chosen by the user");
}

}  // namespace
}  // namespace qv
