/*
 * Tests the path from SVG bytes to a parsed document and on to PNG pixels. Most checks call
 * rasterize_svg_asset and decode its PNG again to look at size and colour, while size and refusal
 * checks often stop at parse_svg_document. Two tests work as a pair: one starts this same binary
 * under strace, and the other, run in that child, renders documents full of outside references.
 * The last test measures the pixels against resvg's renderings of the same files.
 */
#include "text/svg_document.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "gzip_fixture.hpp"
#include "image/formats.hpp"
#include "image/png_encode.hpp"
#include "utils/base64.hpp"

namespace qv::text {
namespace {

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Arguments go into the markup unescaped, so callers must pass well-formed attribute values and
// body text. Units such as "1in" are allowed in the sizes.
std::string sized_svg(std::string_view w, std::string_view h, std::string_view body = "") {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::string(w) + "\" height=\"" + std::string(h) +
         "\">" + std::string(body) + "</svg>";
}

// On a decode error this records a failure and answers an empty image. Callers check the pixel
// count before indexing, because the EXPECT here does not stop them.
image::DecodedImage decoded(const Bytes& png) {
  auto image = image::decode_png(png);
  EXPECT_TRUE(image.ok()) << image.error();
  return image.ok() ? std::move(*image) : image::DecodedImage{};
}

// The encoder hands out its output in pieces through the callback, which appends them in order.
// The input is four bytes per pixel, so a 1x1 picture takes exactly four.
Bytes png_of(const Bytes& rgba, std::uint32_t w, std::uint32_t h) {
  Bytes png;
  EXPECT_TRUE(image::write_png_rgba8(rgba, w, h, 6, {}, [&](const std::uint8_t* p, std::size_t n) -> Status<> {
                png.insert(png.end(), p, p + n);
                return ok_unit;
              }).ok());
  return png;
}

TEST(SvgRaster, LongerSideIsBroughtInto1024To4096) {
  // Sides already between 1024 and 4096 are left alone, such as 2000x1000. 10000x2500 shrinks by
  // 0.4096 to 4096x1024. For 1x5000 the width would become 0.82, so it is held at 1, and a
  // document of no size at all gets 1024x1024.
  struct Case {
    const char* w;
    const char* h;
    std::uint32_t out_w, out_h;
  } cases[] = {{"100", "50", 1024, 512},     {"2000", "1000", 2000, 1000}, {"10000", "2500", 4096, 1024},
               {"0", "0", 1024, 1024},       {"50", "3000", 50, 3000},     {"1", "5000", 1, 4096}};
  for (const Case& c : cases) {
    auto png = rasterize_svg_asset(bytes_of(sized_svg(c.w, c.h, "<rect width=\"100%\" height=\"100%\" fill=\"red\"/>")),
                                   "a.svg");
    ASSERT_TRUE(png.ok()) << png.error();
    const image::DecodedImage image = decoded(*png);
    EXPECT_EQ(image.width, c.out_w) << c.w << "x" << c.h;
    EXPECT_EQ(image.height, c.out_h) << c.w << "x" << c.h;
  }
  // The whole raster is painted: the document is scaled, not cropped or padded.
  auto png = rasterize_svg_asset(bytes_of(sized_svg("100", "50", "<rect width=\"100\" height=\"50\" fill=\"#00ff00\"/>")),
                                 "");
  ASSERT_TRUE(png.ok()) << png.error();
  const image::DecodedImage image = decoded(*png);
  ASSERT_EQ(image.pixels.size(), 1024u * 512 * 4);
  // The two offsets are the first pixel and the last one, row 511 and column 1023, four bytes
  // each. Solid green at both corners rules out a margin at either end.
  for (std::size_t at : {std::size_t(0), (std::size_t(511) * 1024 + 1023) * 4})
    EXPECT_EQ(Bytes(image.pixels.begin() + at, image.pixels.begin() + at + 4), (Bytes{0, 255, 0, 255}));
}

TEST(SvgRaster, UnpremultipliesByTheRuleWrittenOut) {
  // Each colour becomes colour * 255 / alpha, rounded: 100 at alpha 200 is 127.5, giving 128, and
  // 50 is 63.75, giving 64. Alpha 255 changes nothing, alpha 0 clears the colour to avoid dividing
  // by zero, and 255 at alpha 1 has to be capped at 255.
  Bytes px{128, 0, 0, 128, 100, 50, 0, 200, 7, 9, 11, 255, 3, 4, 5, 0, 255, 255, 255, 1};
  unpremultiply_rgba8(px);
  EXPECT_EQ(px, (Bytes{255, 0, 0, 128, 128, 64, 0, 200, 7, 9, 11, 255, 0, 0, 0, 0, 255, 255, 255, 1}));
  // Half-transparent red drawn by the rasteriser comes out as straight red.
  auto png = rasterize_svg_asset(bytes_of(sized_svg("2", "1", "<rect width=\"2\" height=\"1\" fill=\"#ff000080\"/>")),
                                 "x.svg");
  ASSERT_TRUE(png.ok()) << png.error();
  const image::DecodedImage image = decoded(*png);
  ASSERT_GE(image.pixels.size(), 4u);
  EXPECT_EQ(Bytes(image.pixels.begin(), image.pixels.begin() + 4), (Bytes{255, 0, 0, 128}));
}

TEST(SvgRaster, OtherBytesPassAndFailuresAreNamed) {
  const Bytes png = png_of(Bytes{1, 2, 3, 4}, 1, 1);
  auto same = rasterize_svg_asset(png, "photo.svg");  // the signature wins over the name
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(*same, png);
  // Bytes that are neither named .svg nor recognised as SVG come back unchanged instead of
  // failing, so a caller can pass mixed files through the same function.
  auto text = rasterize_svg_asset(bytes_of("hello"), "notes.txt");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, bytes_of("hello"));

  // A cut-off tag, a mismatched closing tag and plain text all count as parse failures under an
  // .svg name. Only the prefix is compared, because the rest is the parser's own wording.
  for (const char* bad : {"<svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect></svg>", "not xml at all"}) {
    auto r = rasterize_svg_asset(bytes_of(bad), "bad.svg");
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().rfind("Couldn't parse SVG: ", 0), 0u) << r.error();
  }
  auto doc = parse_svg_document(bytes_of(sized_svg("10", "10")));
  ASSERT_TRUE(doc.ok());
  // 40000x2 is just 80,000 pixels, so this refusal comes from the length of one side and not from
  // the area. The caller's text becomes the start of the message, followed by the size asked for.
  auto huge = render_svg_document(*doc, 40000, 2, 1, "SVG raster target too large");
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error(), "SVG raster target too large: 40000x2");
}

TEST(SvgDocument, SizeFromUnitsOrTheViewBox) {
  // An inch is 96 CSS pixels, and without width and height the viewBox supplies the size.
  // Fractions survive parsing; rounding to whole pixels is left to later steps.
  struct Case {
    std::string svg;
    float w, h;
  } cases[] = {
      {sized_svg("1in", "48px"), 96, 48},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 30 20\"/>", 30, 20},
      {sized_svg("0.4", "10.5"), 0.4f, 10.5f},
  };
  for (const Case& c : cases) {
    auto doc = parse_svg_document(bytes_of(c.svg));
    ASSERT_TRUE(doc.ok()) << doc.error();
    EXPECT_FLOAT_EQ(doc->width, c.w) << c.svg;
    EXPECT_FLOAT_EQ(doc->height, c.h) << c.svg;
  }
}

std::string data_png_image(std::uint32_t w, std::uint32_t h) {
  // A real header over no pixel data: only the header is ever looked at before the refusal.
  Bytes png = png_of(Bytes(4, 255), 1, 1);
  // PNG stores its integers with the high byte first, so the shifts run 24, 16, 8, 0.
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = std::uint8_t(v >> (24 - 8 * i));
  };
  // Width and height sit at bytes 16 and 20 of a PNG. The checksum at 29 covers the 17 bytes from
  // 12, the chunk type plus 13 bytes of header data. It must be written last, after both sizes are
  // in place, or a reader that verifies it would reject the header for the wrong reason.
  put32(16, w);
  put32(20, h);
  put32(29, std::uint32_t(crc32(0, png.data() + 12, 17)));
  return "data:image/png;base64," + base64_encode(png);
}

TEST(SvgDocument, EmbeddedPicturesAreHeldToTheDecodeBudget) {
  const std::string refused = "Couldn't parse SVG: embedded pictures exceed the 67 megapixel decode limit";
  // 20000 x 20000 is 400 megapixels, far past the limit, yet the file itself stays tiny because no
  // pixel data of that size exists.
  const std::string bomb = data_png_image(20000, 20000);
  std::string spelled = bomb;  // "data:" written as character references
  // The two references stand for "d" and "a", so a plain search of the text for "data:" finds
  // nothing although the parsed attribute is the same.
  spelled.replace(0, 5, "&#100;&#x61;ta:");
  // Each entry hides the oversized picture in another way, and all must end in the same refusal.
  // In the entity case substr(22) drops "data:image/png;base64,", and the prefix is rebuilt from a
  // nested entity holding "da", so the check has to see the expanded text.
  const std::string cases[] = {
      sized_svg("10", "10", "<image width=\"10\" height=\"10\" href=\"" + bomb + "\"/>"),
      sized_svg("10", "10", "<image width=\"10\" height=\"10\" href=\"" + spelled + "\"/>"),
      // Many pictures under the limit each, over it together.
      sized_svg("10", "10",
                [&] {
                  // One picture is 16 megapixels. Four make 64 and would still fit under 67, but
                  // the fifth brings the total to 80, so the sizes have to be added up over the
                  // whole document.
                  std::string s;
                  for (int i = 0; i < 5; ++i) s += "<image width=\"1\" height=\"1\" href=\"" + data_png_image(4000, 4000) + "\"/>";
                  return s;
                }()),
      // Assembled from the document's own entities.
      "<!DOCTYPE svg [<!ENTITY d \"da\"><!ENTITY img \"&d;ta:image/png;base64," + bomb.substr(22) + "\">]>" +
          sized_svg("10", "10", "<image width=\"1\" height=\"1\" href=\"&img;\"/>"),
      // Inside a document that is itself embedded.
      sized_svg("10", "10",
                "<image width=\"1\" height=\"1\" href=\"data:image/svg+xml;base64," +
                    base64_encode(bytes_of(sized_svg("1", "1", "<image href=\"" + bomb + "\"/>"))) + "\"/>"),
  };
  for (const std::string& svg : cases) {
    auto r = parse_svg_document(bytes_of(svg));
    ASSERT_FALSE(r.ok()) << svg.substr(0, 200);
    EXPECT_EQ(r.error(), refused);
  }
  // A picture whose size its header does not tell is refused rather than decoded blind.
  auto blind = parse_svg_document(
      bytes_of(sized_svg("10", "10", "<image width=\"1\" height=\"1\" href=\"data:image/x-tga;base64,AAACAAAAAAAAAAAA\"/>")));
  ASSERT_FALSE(blind.ok());
  EXPECT_EQ(blind.error(), "Couldn't parse SVG: an embedded picture is of a format whose size cannot be checked");

  // A small embedded picture draws.
  const Bytes blue = png_of(Bytes{0, 0, 255, 255}, 1, 1);
  auto png = rasterize_svg_asset(
      bytes_of(sized_svg("4", "4",
                         "<image width=\"4\" height=\"4\" preserveAspectRatio=\"none\" href=\"data:image/png;base64," +
                             base64_encode(blue) + "\"/>")),
      "");
  ASSERT_TRUE(png.ok()) << png.error();
  const image::DecodedImage image = decoded(*png);
  // The 4x4 document is drawn at 1024x1024 with its single blue pixel stretched over everything.
  // Pixel 520 of the top row is sampled, about midway along the edge, and the size check keeps
  // that read inside the buffer.
  ASSERT_GE(image.pixels.size(), 4u * 600);
  EXPECT_EQ(Bytes(image.pixels.begin() + 4 * 520, image.pixels.begin() + 4 * 521), (Bytes{0, 0, 255, 255}));
}

using qv::testing::gzip;

TEST(SvgDocument, CompressedDocumentsInflateWithinALimit) {
  // The gzip data arrives under a name ending in .svg, and the 10x5 document inside is still
  // scaled to a width of 1024.
  auto small = rasterize_svg_asset(gzip(sized_svg("10", "5", "<rect width=\"10\" height=\"5\"/>")), "a.svgz.svg");
  ASSERT_TRUE(small.ok()) << small.error();
  EXPECT_EQ(decoded(*small).width, 1024u);
  // 80 MiB of spaces inside a comment: a few hundred KiB compressed.
  std::string big = sized_svg("10", "10", "<!--" + std::string(80u << 20, ' ') + "-->");
  const Bytes bomb = gzip(big);
  big.clear();
  // The compressed input is under 1 MiB, so a refusal can only come from what it inflates to: 80
  // MiB of spaces against a limit of 64 MiB.
  ASSERT_LT(bomb.size(), 1u << 20);
  auto r = parse_svg_document(bomb);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Couldn't parse SVG: the compressed document inflates past 64 MiB");
}

// Every way a document can name another file or a server, none of which may be followed.
const std::string kHrefDocument =
    "<?xml version=\"1.0\"?>\n"
    "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
    "xmlns:xi=\"http://www.w3.org/2001/XInclude\" width=\"64\" height=\"48\">"
    "<style>@import url(\"http://127.0.0.1:9/a.css\"); rect.r { fill: url(other.svg#g) }</style>"
    "<image href=\"/etc/hostname\" width=\"10\" height=\"10\"/>"
    "<image xlink:href=\"file:///usr/share/pixmaps/debian-logo.png\" width=\"10\" height=\"10\"/>"
    "<image href=\"relative.png\" width=\"10\" height=\"10\"/>"
    "<image href=\"../up.png\" width=\"10\" height=\"10\"/>"
    "<image href=\"http://127.0.0.1:9/a.png\" width=\"10\" height=\"10\"/>"
    "<use href=\"other.svg#shape\"/><use xlink:href=\"http://127.0.0.1:9/b.svg#s\"/>"
    "<g><xi:include href=\"/etc/hostname\" parse=\"text\"/></g>"
    "<filter id=\"f\"><feImage href=\"/etc/hostname\"/></filter>"
    "<rect class=\"r\" width=\"20\" height=\"20\" filter=\"url(#f)\"/>"
    "<rect x=\"30\" width=\"20\" height=\"20\" fill=\"url(file:///etc/x.svg#g)\" stroke=\"#0000ff\"/>"
    "</svg>";

// An external entity is refused as undefined, without being read.
const std::string kExternalEntityDocument =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE svg [<!ENTITY ext SYSTEM \"file:///etc/hostname\">]>\n"
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\"><desc>&ext;</desc></svg>";

// Opening this path leaves its name in the strace log, even if the open fails. The log is split
// there into warm-up and the part under test.
constexpr const char* kMarker = "/qv-svg-href-test-marker";

// Run by the test below, under strace, in a process of its own.
TEST(SvgHrefs, RenderInTracedChild) {
  // The variable is set by the parent's command line. In an ordinary run this test would prove
  // nothing, as nobody is watching its system calls.
  if (!std::getenv("QV_SVG_HREF_CHILD")) GTEST_SKIP() << "runs only inside the traced child";
  // The same paths first with nothing to refuse, so that libraries loaded on first use are loaded.
  const Bytes dot = png_of(Bytes{9, 9, 9, 255}, 1, 1);
  const std::string warm =
      sized_svg("8", "8",
                "<filter id=\"f\"><feGaussianBlur stdDeviation=\"1\"/></filter><rect width=\"4\" height=\"4\" "
                "filter=\"url(#f)\"/><image width=\"2\" height=\"2\" href=\"data:image/png;base64," +
                    base64_encode(dot) + "\"/>");
  ASSERT_TRUE(rasterize_svg_asset(bytes_of(warm), "").ok());
  ::close(::open(kMarker, O_RDONLY));
  // Outside references must not make the document fail: the render succeeds without them. The
  // decode further down also happens after the marker, so it too must open no file.
  auto png = rasterize_svg_asset(bytes_of(kHrefDocument), "");
  ASSERT_TRUE(png.ok()) << png.error();
  auto entity = rasterize_svg_asset(bytes_of(kExternalEntityDocument), "");
  ASSERT_FALSE(entity.ok());
  EXPECT_EQ(entity.error().rfind("Couldn't parse SVG: ", 0), 0u) << entity.error();
  // The rectangle that names no file still draws.
  const image::DecodedImage image = decoded(*png);
  EXPECT_GT(image.width, 0u);
}

TEST(SvgHrefs, OpenNoFileAndNoSocket) {
  // Within the child this test steps aside, so a traced run cannot start another traced run.
  if (std::getenv("QV_SVG_HREF_CHILD")) GTEST_SKIP();
  if (std::system("command -v strace >/dev/null") != 0) GTEST_SKIP() << "strace is not installed";
  // The process id keeps the logs of test runs going on at the same time apart.
  const auto log = std::filesystem::temp_directory_path() / ("qv-svg-strace-" + std::to_string(::getpid()));
  // The link is resolved here because /proc/self inside the shell command would name a different
  // process.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  // The -f option follows threads and child processes as well, so an open made on a helper thread
  // is also logged. The child's own output is thrown away, which is why failures below print the
  // trace.
  const std::string cmd = "QV_SVG_HREF_CHILD=1 strace -f -qq -e trace=openat,open,connect,socket -o " + log.string() +
                          " " + self + " --gtest_filter=SvgHrefs.RenderInTracedChild >/dev/null 2>&1";
  const int rc = std::system(cmd.c_str());
  std::ifstream in(log);
  std::stringstream all;
  all << in.rdbuf();
  // The log is removed before the assertions, since a failing ASSERT returns at once and would
  // leave it behind.
  std::filesystem::remove(log);
  // strace ends with its child's exit status, so this also reports failures inside the child. A
  // child that merely skipped would exit with 0 too, and the missing marker then catches it.
  ASSERT_EQ(rc, 0) << all.str().substr(0, 4000);
  const std::string trace = all.str();
  const std::size_t marker = trace.find(kMarker);
  ASSERT_NE(marker, std::string::npos) << trace.substr(0, 2000);
  // Checking starts on the line after the marker's own open, which would otherwise be counted as a
  // violation.
  const std::string after = trace.substr(trace.find('\n', marker) + 1);
  std::istringstream lines(after);
  for (std::string line; std::getline(lines, line);) {
    // Searching for "open" covers both open and openat.
    const bool touches = line.find("open") != std::string::npos || line.find("connect(") != std::string::npos ||
                         line.find("socket(") != std::string::npos;
    EXPECT_FALSE(touches) << line;
  }
}

// Twenty small documents against resvg, over white, at the size the rule gives them (x16).
TEST(SvgRaster, MatchesResvgOnTwentyDocuments) {
  const std::filesystem::path cases = QV_SVG_CASES;
  const auto out = std::filesystem::temp_directory_path() / ("qv-resvg-" + std::to_string(::getpid()));
  std::filesystem::create_directories(out);
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(cases)) files.push_back(e.path());
  // Directory order is unspecified, so sorting gives the command line and the failure reports a
  // fixed order.
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 20u);
  // All files go to the reference renderer in one process. Its scale of 16 agrees with the 1024
  // minimum for documents whose longer side is 64, and the size checks below depend on that
  // agreement.
  std::string cmd = std::string(QV_NODE) + " " + QV_RESVG_RENDER + " " + QV_UI_DIR + " " + out.string() + " 16";
  for (const auto& f : files) cmd += " " + f.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  for (const auto& f : files) {
    std::ifstream svg_in(f, std::ios::binary);
    const Bytes svg((std::istreambuf_iterator<char>(svg_in)), {});
    auto ours = rasterize_svg_asset(svg, f.filename().string());
    ASSERT_TRUE(ours.ok()) << f << ": " << ours.error();
    std::ifstream ref_in(out / (f.filename().string() + ".png"), std::ios::binary);
    const Bytes ref_png((std::istreambuf_iterator<char>(ref_in)), {});
    const image::DecodedImage a = decoded(*ours), b = decoded(ref_png);
    ASSERT_EQ(a.width, b.width) << f;
    ASSERT_EQ(a.height, b.height) << f;
    double se = 0;
    for (std::size_t i = 0; i < a.pixels.size(); i += 4)
      for (int c = 0; c < 3; ++c) {
        // Pixels are blended over white before comparing, so colour hidden under zero alpha does
        // not count. Black at alpha 128, for instance, becomes 127.
        auto over_white = [&](const Bytes& p) { return p[i + c] * (p[i + 3] / 255.0) + 255 * (1 - p[i + 3] / 255.0); };
        const double d = over_white(a.pixels) - over_white(b.pixels);
        se += d * d;
      }
    const double mse = se / (a.pixels.size() / 4 * 3);
    // Identical pictures would divide by zero, so they score 99. The bound of 35 dB allows a mean
    // squared error of about 20.6, or roughly 4.5 levels per channel.
    const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    EXPECT_GE(psnr, 35) << f.filename();
  }
  std::filesystem::remove_all(out);
}

}  // namespace
}  // namespace qv::text
