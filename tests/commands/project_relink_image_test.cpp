// Relinking the canvas image through the dispatcher: the preview decode and the commit that
// replaces the canvas only while the open project and the canvas stay the same.
#include <gtest/gtest.h>

#include "../app/support.hpp"
#include "../image/fixtures.hpp"
#include "document/project.hpp"
#include "image/color_convert.hpp"
#include "json/text.hpp"
#include "json_quoted.hpp"
#include "state/image_state.hpp"
#include "state/project_state.hpp"

namespace qv {
namespace {

using testing::Harness;
using testing::TempDir;

const Bytes kProjectRelinkImageP3{12, 13, 0, 1};  // a cICP chunk: Display P3 pixels decode unconverted

using testing::quoted;

// A w x h picture in Display P3 whose pixel (x, y) is (x, y, 9, 255).
Bytes grid(std::uint32_t w, std::uint32_t h) {
  // Coordinates are cut to eight bits, so the pattern repeats after 256 columns or rows. The
  // picture 16385 wide is used for its size alone, while the compared pictures stay far below
  // that.
  Bytes rgba;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) rgba.insert(rgba.end(), {std::uint8_t(x), std::uint8_t(y), 9, 255});
  return rgba;
}

// Project and canvas are set directly in the application state, while the commit goes through the
// dispatcher as a request. Each test has its own harness and folder, so generations and grants do
// not carry over from one test to the next.
struct RelinkImage : ::testing::Test {
  Harness h;
  TempDir dir;
  ImageStateManager& canvas() { return h.app.state().get<ImageStateManager>(); }
  // The file is granted as it is made, so a later refusal of it is not about access.
  std::string picture(const char* name, std::uint32_t w, std::uint32_t hgt) {
    return h.grant(dir.file(name, testing::png_bytes(w, hgt, grid(w, hgt), std::nullopt, kProjectRelinkImageP3)));
  }
  // A failed assertion here leaves only this helper; the test goes on and fails at its own checks.
  void open_project(const char* id) {
    document::QuorvaneProject p;
    p.id = id;
    ASSERT_TRUE(set_current_project(h.app.state().get<ProjectManager>(), p, std::nullopt).ok());
  }
  void blank_canvas(std::uint32_t w, std::uint32_t hgt, CanvasColorSpace space) {
    ASSERT_TRUE(canvas().create_blank_canvas_image(w, hgt, space, std::nullopt).ok());
  }
  // A null project id is sent as a JSON null, not left out of the arguments.
  Answer commit(const std::string& path, const char* project_id) {
    return *h.call("commit_project_relink_image", R"({"path":)" + quoted(path) + R"(,"projectId":)" +
                                                      (project_id ? quoted(project_id) : "null") + "}");
  }
};

// The nine bytes before the pixels: width and height as 32-bit little-endian numbers, then the
// colour space, 1 for Display P3 and 0 for sRGB. A 3 x 2 picture in Display P3 gives 3 0 0 0, 2 0
// 0 0, 1. The upper two bytes of each side are fixed at zero, so sides must stay below 65536.
Bytes header(std::uint32_t w, std::uint32_t h, std::uint8_t space) {
  return {std::uint8_t(w), std::uint8_t(w >> 8), 0, 0, std::uint8_t(h), std::uint8_t(h >> 8), 0, 0, space};
}

TEST_F(RelinkImage, PreviewIsTheDecodedFileInDisplayP3) {
  auto a = h.call("read_project_relink_image", R"({"path":)" + quoted(picture("new.png", 3, 2)) + "}");
  ASSERT_EQ(a->kind, Answer::Kind::Bytes) << a->text;
  Bytes expected = header(3, 2, 1);
  const Bytes pixels = grid(3, 2);
  expected.insert(expected.end(), pixels.begin(), pixels.end());
  EXPECT_EQ(a->bytes, expected);
  EXPECT_EQ(*canvas().image_generation(), 0u) << "the preview loads nothing";
}

TEST_F(RelinkImage, CommitConvertsToTheCanvasSpaceAndFitsItsSize) {
  open_project("p1");
  // Size and colour space both match the file, so the pixels must come through untouched.
  blank_canvas(3, 2, CanvasColorSpace::DisplayP3);
  auto a = commit(picture("same.png", 3, 2), "p1");
  ASSERT_EQ(a.kind, Answer::Kind::Bytes) << a.text;
  EXPECT_EQ(Bytes(a.bytes.begin(), a.bytes.begin() + 9), header(3, 2, 1));
  EXPECT_EQ(Bytes(a.bytes.begin() + 9, a.bytes.end()), grid(3, 2));

  // The same file on an sRGB canvas: now only the colour conversion can alter the bytes.
  blank_canvas(3, 2, CanvasColorSpace::Srgb);
  a = commit(picture("same.png", 3, 2), "p1");
  ASSERT_EQ(a.kind, Answer::Kind::Bytes) << a.text;
  Bytes srgb = grid(3, 2);
  ASSERT_TRUE(image::convert_rgba_color_space(srgb, CanvasColorSpace::DisplayP3, CanvasColorSpace::Srgb).ok());
  // Without this check the comparison below would also pass if the conversion did nothing.
  ASSERT_NE(srgb, grid(3, 2));
  EXPECT_EQ(Bytes(a.bytes.begin(), a.bytes.begin() + 9), header(3, 2, 0));
  EXPECT_EQ(Bytes(a.bytes.begin() + 9, a.bytes.end()), srgb);
  // The canvas itself must hold the converted pixels, not just the answer sent back.
  EXPECT_EQ(canvas().image_snapshot()->pixels, srgb);

  // 20 x 10 onto 16 x 14: columns 2 to 17 of the replacement between two transparent rows above
  // and below.
  blank_canvas(16, 14, CanvasColorSpace::DisplayP3);
  // Read after the blank canvas is made, so that the increase checked below belongs to the commit.
  const auto before = *canvas().image_generation();
  a = commit(picture("wide.png", 20, 10), "p1");
  ASSERT_EQ(a.kind, Answer::Kind::Bytes) << a.text;
  ASSERT_EQ(a.bytes.size(), 9u + 16 * 14 * 4);
  // Skips the nine header bytes, then counts four bytes a pixel: (3, 2) starts at 9 + (2 * 16 + 3)
  // * 4 = 149.
  const auto px = [&](int x, int y) { return a.bytes.data() + 9 + (y * 16 + x) * 4; };
  for (int y = 0; y < 14; ++y)
    for (int x = 0; x < 16; ++x) {
      // The picture is centred without scaling: (14 - 10) / 2 = 2 empty rows on each side, and (20
      // - 16) / 2 = 2 columns cut from each side. Canvas pixel (0, 2) therefore shows pixel (2, 0)
      // of the file.
      const bool band = y < 2 || y >= 12;
      EXPECT_EQ(px(x, y)[3], band ? 0 : 255) << x << "," << y;
      if (!band) EXPECT_EQ(px(x, y)[0], x + 2) << x << "," << y;
      if (!band) EXPECT_EQ(px(x, y)[1], y - 2) << x << "," << y;
    }
  EXPECT_GT(*canvas().image_generation(), before);
  EXPECT_FALSE(**h.app.state().get<ProjectManager>().dirty.lock()) << "the page marks its own document";
}

TEST_F(RelinkImage, RefusalsLeaveTheCanvasAlone) {
  open_project("p1");
  const std::string fine = picture("fine.png", 3, 2);
  // One pixel over the longest edge allowed.
  const std::string edge = picture("edge.png", 16385, 1);
  std::filesystem::create_directories(dir.path() / "folder");
  // The folder is granted, so its refusal is about being a folder and not about access.
  h.grant(dir.path() / "folder", true);
  const std::string folder = (dir.path() / "folder").string();
  {
    // The project is checked before the canvas: with no project open the first call stops there,
    // and once one with the matching id is set, the second gets as far as the missing canvas.
    Harness empty;  // no canvas at all
    document::QuorvaneProject p;
    EXPECT_EQ(
        empty.call("commit_project_relink_image", R"({"path":)" + quoted(empty.grant(fine)) + R"(,"projectId":""})")
            ->text,
        "The project changed while relinking. Choose the source again");
    ASSERT_TRUE(set_current_project(empty.app.state().get<ProjectManager>(), p, std::nullopt).ok());
    EXPECT_EQ(empty.call("commit_project_relink_image", R"({"path":)" + quoted(fine) + R"(,"projectId":""})")->text,
              "No project canvas is loaded");
  }
  blank_canvas(4, 4, CanvasColorSpace::DisplayP3);
  const auto generation = *canvas().image_generation();
  // The folder is sent without a project id and still gets the folder text, so the file is looked
  // at before the project. An empty error accepts any message; for the junk file only the refusal
  // counts.
  struct Case {
    std::string path;
    const char* project;
    const char* error;
  } cases[] = {
      {folder, nullptr, "Select a media file, not a folder or device"},
      {fine, nullptr, "The project changed while relinking. Choose the source again"},
      {fine, "p0", "The project changed while relinking. Choose the source again"},
      // The import into the throw-away store already holds the limits, under its own subject.
      {edge, "p1", "Image dimensions exceed maximum edge of 16384 px"},
      {h.grant(dir.file("junk.png", {'n', 'o'})), "p1", ""},
      {"/etc/hostname", "p1", "FILE_ACCESS_DENIED"},
  };
  for (const auto& c : cases) {
    auto a = commit(c.path, c.project);
    ASSERT_EQ(a.kind, Answer::Kind::Error) << c.path;
    EXPECT_TRUE(a.text.starts_with(c.error)) << a.text;
    // The generation moves when pixels are replaced, so an equal number shows that the canvas was
    // not touched.
    EXPECT_EQ(*canvas().image_generation(), generation) << c.path;
  }
}

TEST(CanvasReplacement, OnlyTheGenerationItWasChosenForIsReplaced) {
  ImageStateManager state;
  ASSERT_TRUE(state.create_blank_canvas_image(2, 1, CanvasColorSpace::Srgb, std::nullopt).ok());
  const auto chosen = *state.image_generation();
  // The size stays 2 x 1, so eight bytes would still fit; only the generation can tell that the
  // canvas has changed since the choice.
  ASSERT_TRUE(state.extend_canvas_image(2, 1, "cc", "transparent", std::nullopt).ok());  // a resize
  // Refusal is an empty optional inside a successful result, not an error, so the arrow here looks
  // through the result first.
  EXPECT_FALSE(state.replace_pixels_if_current(chosen, Bytes(8, 1))->has_value());
  const auto now = *state.image_generation();
  // The generation is current this time, but 2 x 1 pixels need 8 bytes and 4 hold just one pixel.
  EXPECT_FALSE(state.replace_pixels_if_current(now, Bytes(4, 1))->has_value()) << "a size other than the canvas's";
  auto replaced = state.replace_pixels_if_current(now, Bytes(8, 1));
  ASSERT_TRUE(replaced->has_value());
  EXPECT_EQ((*replaced)->pixels, Bytes(8, 1));
  // A replacement moves the generation as well, so the number it was made with is out of date
  // afterwards.
  EXPECT_GT(*state.image_generation(), now);
  EXPECT_EQ(**state.image_color_space(), CanvasColorSpace::Srgb);
}

}  // namespace
}  // namespace qv
