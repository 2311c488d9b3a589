#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../app/support.hpp"

namespace qv {
namespace {

using testing::Harness;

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

}  // namespace
}  // namespace qv
