// The relinking checks through the dispatcher: which media files can be read, and whether a
// replacement is the right kind of file and, with its saved checksum, the original one.
#include <gtest/gtest.h>

#include <fstream>

#include "../app/support.hpp"
#include "../image/fixtures.hpp"
#include "commands/media_references.hpp"
#include "json/text.hpp"
#include "json_quoted.hpp"

namespace qv {
namespace {

using testing::Harness;
using testing::TempDir;

using testing::quoted;

// One call takes six paths, good and bad together. A bad path must be reported in its own entry,
// without failing the call or shifting the entries after it.
TEST(ProjectRelink, InspectReportsEachPathInOrder) {
  Harness h;
  TempDir dir;
  h.grant(dir.path(), true);
  std::filesystem::create_directories(dir.path() / "folder");
  const std::string empty = dir.file("empty.png", {}).string();
  const std::string fine = dir.file("fine.png", Bytes{1, 2, 3}).string();
  const std::string missing = (dir.path() / "missing.png").string();
  // This second folder is never granted, so its file exists and has content but is refused for
  // access alone.
  TempDir other;
  const std::string elsewhere = other.file("elsewhere.png", Bytes{1}).string();
  // The good file is listed twice on purpose: repeated paths are answered each time, not merged.
  auto a = h.call("inspect_project_media_paths", R"({"paths":[)" + quoted((dir.path() / "folder").string()) + "," +
                                                     quoted(empty) + "," + quoted(missing) + "," + quoted(fine) + "," +
                                                     quoted(elsewhere) + "," + quoted(fine) + "]}");
  ASSERT_EQ(a->kind, Answer::Kind::Json) << a->text;
  auto parsed = json::parse(a->text);
  ASSERT_TRUE(parsed.ok()) << a->text;
  const json::Value list = *parsed;
  ASSERT_EQ(list.as_array()->size(), 6u);
  // In the order of the paths above, with null for an available file. They are compared as
  // prefixes because the text for a missing file goes on after the colon.
  const char* errors[] = {"Select a media file, not a folder or device",
                          "The media file is empty",
                          "Cannot access media file: ",
                          nullptr,
                          "FILE_ACCESS_DENIED",
                          nullptr};
  for (std::size_t i = 0; i < 6; ++i) {
    const auto& e = (*list.as_array())[i];
    EXPECT_EQ(*e.find("available"), json::Value(errors[i] == nullptr)) << i;
    if (errors[i]) {
      // The error is read only where one is expected; an available file must lack the key
      // altogether, not carry an empty text.
      EXPECT_TRUE(e.find("error")->as_string()->starts_with(errors[i])) << *e.find("error")->as_string();
    } else {
      EXPECT_EQ(e.find("error"), nullptr) << "an available file has no error key";
    }
  }
  EXPECT_TRUE(a->text.starts_with(R"([{"path":)")) << a->text;
}

TEST(ProjectRelink, ChecksumsKindsAndTheirTexts) {
  Harness h;
  TempDir dir;
  h.grant(dir.path(), true);
  const Bytes png = testing::png_bytes(3, 2, testing::pattern_rgba(3, 2));
  const std::string image = dir.file("photo.png", png).string();
  // Taken from the same bytes that were written to the file, so it is the checksum a project would
  // have saved for this picture.
  const std::string digest = commands::media_checksum(png);
  std::string upper = digest;
  // The cast matters because toupper is undefined for negative char values.
  for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  // A table of size 2 needs 2 * 2 * 2 = 8 rows, with red changing fastest. These rows map each
  // corner to itself.
  const std::string cube = "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
  const std::string lut = dir.file("look.cube", Bytes(cube.begin(), cube.end())).string();
  const std::string broken = dir.file("broken.cube", Bytes{'x', '\n'}).string();
  const std::string junk = dir.file("junk.png", Bytes{'n', 'o', 't'}).string();
  // An empty checksum leaves the key out of the request, which skips the identity check.
  auto call = [&](const std::string& path, const char* kind, const std::string& checksum = "") {
    return *h.call("validate_project_relink", R"({"path":)" + quoted(path) + R"(,"kind":")" + kind + '"' +
                                                  (checksum.empty() ? "" : R"(,"checksum":)" + quoted(checksum)) + "}");
  };
  EXPECT_EQ(call(image, "image").text,
            R"({"path":)" + quoted(image) + R"(,"filename":"photo.png","width":3,"height":2})");
  EXPECT_EQ(call(image, "image", upper).kind, Answer::Kind::Json) << "letter case does not matter";
  // A lookup table has no sides, so its answer ends after the file name, unlike the picture's.
  EXPECT_EQ(call(lut, "lut").text, R"({"path":)" + quoted(lut) + R"(,"filename":"look.cube"})");
  // The first two checksums are malformed, one a character short and one of full length with a
  // letter that is no hex digit. The third is well formed but belongs to the picture, so it gets
  // the mismatch text instead. An empty error accepts any message, and an unknown kind is refused
  // as a bad argument.
  struct Case {
    std::string path;
    const char* kind;
    std::string checksum;
    const char* error;
  } cases[] = {
      {image, "image", digest.substr(1), "The saved media checksum is invalid; its identity cannot be verified"},
      {image, "image", "g" + digest.substr(1), "The saved media checksum is invalid; its identity cannot be verified"},
      {lut, "lut", digest, "This file does not match the saved source checksum. Choose the original media file"},
      {junk, "image", "", ""},
      {broken, "lut", "", ""},
      {image, "video", "", "The media file has no valid duration; its saved range cannot be verified"},
      {image, "model", "", "invalid args `kind` for command `validate_project_relink`"},
      {"/etc/hostname", "image", "", "FILE_ACCESS_DENIED"},
  };
  for (const auto& c : cases) {
    auto a = call(c.path, c.kind, c.checksum);
    // The kind is asserted first because an empty prefix would match a successful answer too.
    ASSERT_EQ(a.kind, Answer::Kind::Error) << c.path << " " << c.kind << ": " << a.text;
    EXPECT_TRUE(a.text.starts_with(c.error)) << a.text;
  }
}

}  // namespace
}  // namespace qv
