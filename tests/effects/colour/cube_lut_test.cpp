// The .cube parser's grammar and texts, the LUT effect's lookups against a plain reimplementation
// written here, the built-in looks, and the effect's file rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "effects/colour/lut.hpp"
#include "effects/colour/lut/apply.hpp"
#include "effects/colour/lut/looks.hpp"
#include "state/file_grants.hpp"

namespace qv::effects {
namespace {

// Folds success and failure into one string, so a single table can compare accepted texts and
// error texts alike. An accepted 2-per-axis cube without a title becomes `3D 2 rows 8 title
// (none)`.
std::string parsed(const std::string& text) {
  auto lut = parse_cube_lut(text);
  if (!lut.ok()) return format_cube_lut_error(lut.error());
  return std::string(lut->kind == CubeLutKind::Cube3d ? "3D " : "1D ") + std::to_string(lut->size) + " rows " +
         std::to_string(lut->rows.size()) + " title " + lut->title.value_or("(none)");
}

// Gives n identical, valid data rows, each ended by a newline, so a case can put exactly the row
// count it needs after a header.
std::string rows(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "0.1 0.2 0.3\n";
  return out;
}

// Successful cases pin what the grammar tolerates: keywords in either case, a leading plus sign,
// indentation, blank and comment lines, CRLF endings, a last row without a newline and extra
// tokens after three floats. A later empty TITLE clears an earlier one. A DOMAIN_MIN line with
// only two numbers, or an unknown keyword, is read as a data row, and tokens that are no floats
// are not counted, hence `found 2`. The value 1e39 is refused as non-finite because it exceeds the
// float range of about 3.4e38.
TEST(CubeParser, GrammarAndErrorTexts) {
  const std::string em = "\u2014";
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"LUT_3D_SIZE 2\n" + rows(8), "3D 2 rows 8 title (none)"},
      {"title \"Warm look\"\nLUT_3D_SIZE 2\n" + rows(8), "3D 2 rows 8 title Warm look"},
      {"Title \"\"\nLUT_3D_SIZE 2\n" + rows(8), "3D 2 rows 8 title (none)"},
      {"TITLE a\nTITLE  \nLUT_3D_SIZE 2\n" + rows(8), "3D 2 rows 8 title (none)"},
      {"# made by hand\n\n  LUT_1D_SIZE +3 \n0 0 0\n\t0.5 .5 5e-1 extra\n1 1 1", "1D 3 rows 3 title (none)"},
      {"LUT_3D_SIZE 2\r\n# c\r\n\r\n" +
           std::string("1 1 1\r\n1 1 1\r\n1 1 1\r\n1 1 1\r\n1 1 1\r\n1 1 1\r\n1 1 1\r\n1 1 1\r\n"),
       "3D 2 rows 8 title (none)"},
      {"LUT_3D_SIZE 65\n" + rows(65 * 65 * 65), "3D 65 rows 274625 title (none)"},
      {"LUT_1D_SIZE 65536\n" + rows(65536), "1D 65536 rows 65536 title (none)"},
      {"LUT_3D_SIZE 2\n" + rows(7), "LUT file ended early " + em + " expected 8 data rows, found 7."},
      {"LUT_3D_SIZE 2\n" + rows(9),
       "LUT file has more data rows than its size header allows " + em + " expected 8, found at least 9."},
      {"LUT_3D_SIZE 66\n", "LUT size 66 is out of the supported range (2 to 65)."},
      {"LUT_3D_SIZE 1\n", "LUT size 1 is out of the supported range (2 to 65)."},
      {"LUT_1D_SIZE 1\n", "LUT size 1 is out of the supported range (2 to 65536)."},
      {"LUT_1D_SIZE 65537\n", "LUT size 65537 is out of the supported range (2 to 65536)."},
      // A huge claimed size is refused at its header, before any row is expected or reserved.
      {"LUT_3D_SIZE 4294967295\n" + rows(3), "LUT size 4294967295 is out of the supported range (2 to 65)."},
      {"LUT_3D_SIZE 4294967296\n",
       "LUT header at line 1 is malformed: expected an integer after `LUT_3D_SIZE`: number too large to fit in target "
       "type (LUT_3D_SIZE 4294967296)"},
      {"LUT_3D_SIZE 33 # comment\n",
       "LUT header at line 1 is malformed: expected an integer after `LUT_3D_SIZE`: invalid digit found in string "
       "(LUT_3D_SIZE 33 # comment)"},
      {"\n lut_3d_size\n",
       "LUT header at line 2 is malformed: expected an integer after `lut_3d_size`: cannot parse integer from empty "
       "string (lut_3d_size)"},
      {"LUT_3D_SIZE -2\n",
       "LUT header at line 1 is malformed: expected an integer after `LUT_3D_SIZE`: invalid digit found in string "
       "(LUT_3D_SIZE -2)"},
      {"LUT_3D_SIZE 2\n0 0\n", "LUT data row at line 2 is malformed: expected three floats, found 2 (0 0)"},
      {"LUT_3D_SIZE 2\n0 zero 0 x\n",
       "LUT data row at line 2 is malformed: expected three floats, found 2 (0 zero 0 x)"},
      {"LUT_3D_SIZE 2\nnan 0 0\n", "LUT data row at line 2 is malformed: non-finite value `nan` (nan 0 0)"},
      {"LUT_3D_SIZE 2\n0 1e39 0\n", "LUT data row at line 2 is malformed: non-finite value `1e39` (0 1e39 0)"},
      {"LUT_3D_SIZE 2\n0 -Infinity 0\n",
       "LUT data row at line 2 is malformed: non-finite value `-Infinity` (0 -Infinity 0)"},
      {"DOMAIN_MIN 0 0\n", "LUT data row at line 1 is malformed: expected three floats, found 2 (DOMAIN_MIN 0 0)"},
      {"LUT_3D_SIZE 2\nLUT_1D_SIZE 2\n" + rows(2),
       "LUT file declares both LUT_1D_SIZE and LUT_3D_SIZE " + em + " only one is allowed."},
      {"", "LUT file is missing a LUT_1D_SIZE or LUT_3D_SIZE header."},
      {rows(3), "LUT file is missing a LUT_1D_SIZE or LUT_3D_SIZE header."},
      {"LUT_3D_INPUT_RANGE 0 1\n",
       "LUT data row at line 1 is malformed: expected three floats, found 2 (LUT_3D_INPUT_RANGE 0 1)"},
  };
  // The failure message carries only the first 80 characters, because the largest text here holds
  // 274625 rows of 12 bytes, over 3 MB.
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.text.substr(0, 80);

  // Domain lines may come before the size header, and each channel keeps its own bound. The fourth
  // number of the first data row, 9, is dropped, not taken as the start of the next row.
  auto lut = parse_cube_lut("DOMAIN_MIN -1 0 0.5\nDOMAIN_MAX 2 2 2\nLUT_1D_SIZE 2\n0 0 0 9\n1 1 1\n");
  // The checks below dereference the result, so a parse failure has to end the test here.
  ASSERT_TRUE(lut.ok());
  EXPECT_EQ(lut->domain_min, (CubeRow{-1, 0, 0.5f}));
  EXPECT_EQ(lut->domain_max, (CubeRow{2, 2, 2}));
  EXPECT_EQ(lut->rows[0], (CubeRow{0, 0, 0}));
}

// A plain reading of the lookup: clamped coordinates, floor and neighbour, then the corners
// mixed one axis at a time, in double precision.
std::array<int, 3> reference(const CubeLut& lut, std::array<int, 3> px, double strength) {
  // Entries along one axis: a 1D table has n rows, a cube n * n * n.
  const int n = int(lut.size);
  double f[3], d[3];
  int lo[3], hi[3];
  for (int c = 0; c < 3; ++c) {
    // Scales a byte to a table position between 0 and n - 1. With n = 3, byte 64 gives about
    // 0.502, so it lies between entries 0 and 1 with a fraction of 0.502. The table's domain is
    // not applied here, so this reference only fits tables that keep the default domain.
    f[c] = px[c] / 255.0 * (n - 1);
    lo[c] = std::min(int(f[c]), n - 1);
    // Byte 255 lands on the last entry, where the next neighbour would be past the end of the
    // table. Clamping makes both neighbours the same entry, and the fraction is 0 there anyway.
    hi[c] = std::min(lo[c] + 1, n - 1);
    d[c] = f[c] - lo[c];
  }
  std::array<int, 3> out{};
  for (int c = 0; c < 3; ++c) {
    double v = 0;
    if (lut.kind == CubeLutKind::Lut1d) {
      // In a 1D table each output channel depends on its own input channel alone, read from its
      // own column.
      v = lut.rows[lo[c]][c] * (1 - d[c]) + lut.rows[hi[c]][c] * d[c];
    } else {
      // The three bits of `corner` choose the low or high neighbour for red, green and blue in
      // that order. Corner 5 is high red, low green, high blue.
      for (int corner = 0; corner < 8; ++corner) {
        const int ri = corner & 1 ? hi[0] : lo[0], gi = corner & 2 ? hi[1] : lo[1], bi = corner & 4 ? hi[2] : lo[2];
        // The weight is the product of the three per-axis shares, so the eight weights sum to 1.
        const double w =
            (corner & 1 ? d[0] : 1 - d[0]) * (corner & 2 ? d[1] : 1 - d[1]) * (corner & 4 ? d[2] : 1 - d[2]);
        // Red varies fastest and blue slowest. With n = 2, red 1, green 0, blue 1 is row 1 + 2 *
        // (0 + 2 * 1) = 5.
        v += w * lut.rows[std::size_t(ri + n * (gi + n * bi))][c];
      }
    }
    // Strength mixes from the source value towards the looked-up one. Adding 0.5 before the
    // truncating cast rounds to nearest, and the clamp handles table values outside 0 to 1: an
    // entry of 1.2 at full strength would otherwise give 306.
    const double x = px[c] / 255.0;
    out[c] = int(std::clamp((x + (v - x) * strength) * 255 + 0.5, 0.0, 255.0));
  }
  return out;
}

TEST(LutApplication, AgreesWithAPlainReimplementationOnRandomTables) {
  // The fixed seed makes a failing round come back on the next run.
  std::mt19937 rng(7);
  // Reaches beyond 0 to 1 on both sides, so clamping of the output is exercised too.
  std::uniform_real_distribution<float> value(-0.2f, 1.2f);
  for (int round = 0; round < 24; ++round) {
    CubeLut lut;
    lut.kind = round % 3 == 0 ? CubeLutKind::Lut1d : CubeLutKind::Cube3d;
    // Sizes start at 2, the smallest the parser accepts, and go up to 301 for 1D tables and 21 for
    // cubes.
    lut.size = lut.kind == CubeLutKind::Lut1d ? 2 + rng() % 300 : 2 + rng() % 20;
    const std::size_t count = lut.kind == CubeLutKind::Lut1d ? lut.size : std::size_t(lut.size) * lut.size * lut.size;
    for (std::size_t i = 0; i < count; ++i) lut.rows.push_back({value(rng), value(rng), value(rng)});
    // Every fourth round runs at full strength; the others draw from 0 to 1 with both ends
    // possible, since 999 / 999 is 1.
    const float strength = round % 4 == 0 ? 1.0f : float(rng() % 1000) / 999;
    Bytes px(400 * 4);
    for (auto& b : px) b = std::uint8_t(rng());
    // Pins one black and one white pixel, so both ends of the table are read in each round and not
    // left to chance. Their alpha stays random.
    px[0] = px[1] = px[2] = 0, px[4] = px[5] = px[6] = 255;
    // The effect writes in place, so the reference needs an untouched copy of the input.
    const Bytes in = px;
    apply_lut_pixels(px, lut, strength);
    for (std::size_t p = 0; p < 400; ++p) {
      const auto e = reference(lut, {in[p * 4], in[p * 4 + 1], in[p * 4 + 2]}, strength);
      // One step of difference is allowed, since the reference works in double precision and a
      // value close to a half can round the other way. Alpha, checked next, must match exactly.
      for (int c = 0; c < 3; ++c) ASSERT_LE(std::abs(int(px[p * 4 + c]) - e[c]), 1) << "round " << round << " px " << p;
      ASSERT_EQ(px[p * 4 + 3], in[p * 4 + 3]);
    }
  }
}

// Each look is a cube of 17 entries per axis, and 17 * 17 * 17 = 4913 rows.
TEST(LutLooks, EveryLookIsAFullCubeInRange) {
  for (const auto& look : kBuiltinLooks) {
    const CubeLut* lut = builtin_lut_look(look.preset);
    ASSERT_NE(lut, nullptr) << look.preset;
    EXPECT_EQ(lut->rows.size(), 4913u);
    EXPECT_EQ(lut->size, 17u);
    EXPECT_EQ(lut->title.value_or(""), look.title);
    for (const auto& row : lut->rows)
      for (float v : row) ASSERT_TRUE(v >= 0 && v <= 1) << look.preset;
    // Compares pointers, not contents: a second request must hand back the same table, so callers
    // can hold on to it without a rebuild.
    EXPECT_EQ(builtin_lut_look(look.preset), lut) << "generated once";
  }
  const CubeLut& trix = *builtin_lut_look("kodakTriX400");
  // A monochrome look needs equal channels in every row, whatever colour goes in.
  for (const auto& row : trix.rows) ASSERT_TRUE(row[0] == row[1] && row[1] == row[2]);
  // The black entry sits at the foot of a tanh curve: tanh(-1.55) is about -0.9138, which gives
  // 0.0431. The white entry mirrors it at 1 - 0.0431 = 0.9569, so neither end reaches pure black
  // or white.
  EXPECT_NEAR(trix.rows.front()[0], 0.5 + 0.5 * std::tanh(-1.55), 1e-6);
  EXPECT_NEAR(trix.rows.front()[0], 0.0431, 1e-4);
  EXPECT_NEAR(trix.rows.back()[0], 0.9569, 1e-4);
  // Index 8 of 0 to 16 is the middle of each axis, so this is row 2456, the entry for mid grey,
  // and the look must leave it at 0.5.
  const auto& grey = builtin_lut_look("bleachBypass")->rows[(8 * 17 + 8) * 17 + 8];
  for (float v : grey) EXPECT_NEAR(v, 0.5, 1e-6);
  // Names are matched with their case, and an unknown or empty name gives a null pointer.
  EXPECT_EQ(builtin_lut_look("KodakPortra400"), nullptr);
  EXPECT_EQ(builtin_lut_look(""), nullptr);
}

// Gives each test its own temporary folder and an empty set of grants. GoogleTest builds a new
// fixture object per test, so a grant made in one test is not seen by another.
class LutEffect : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable array
    // and not a pointer to a literal.
    char name[] = "/tmp/qv-lut-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
  }
  std::string write(const std::string& file, const std::string& text) {
    const std::string path = dir + "/" + file;
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // path is returned.
    std::ofstream(path) << text;
    return path;
  }
  Result<Bytes> run(const Bytes& px, std::uint32_t w, std::uint32_t h, LutParameters p) {
    // Passes the fixture's grants by address, so a grant added between two calls counts for the
    // second.
    return apply_lut_effect(px, w, h, p, &grants);
  }
  std::string dir;
  FileGrants grants;
};

TEST_F(LutEffect, PresetsStrengthsAndLengths) {
  const Bytes px{10, 128, 250, 9, 0, 0, 0, 0};
  // At strength 0 the pixels come back as they are, and even an unknown preset name raises no
  // error.
  EXPECT_EQ(run(px, 2, 1, {.preset = "nothing", .strength = 0}).value(), px);
  // A custom preset with a blank or absent path means no LUT is chosen, so the image passes
  // through without an error.
  EXPECT_EQ(run(px, 2, 1, {.preset = "custom", .customPath = "   ", .strength = 1}).value(), px);
  EXPECT_EQ(run(px, 2, 1, {.preset = "custom"}).value(), px);
  EXPECT_EQ(run(px, 2, 1, {.preset = ""}).error(), "Unknown LUT preset ``.");
  // Six bytes fail both length checks for a 1x1 image; the message shows that the multiple of 4 is
  // tested first.
  EXPECT_EQ(run(Bytes(6), 1, 1, {}).error(), "LUT: buffer length 6 is not a multiple of 4");
  EXPECT_EQ(run(px, 3, 1, {}).error(), "LUT: buffer length 8 does not match 3x1 RGBA (12 bytes)");
  // A zero side needs zero bytes, so an empty buffer is valid and comes back empty.
  EXPECT_EQ(run({}, 0, 4, {}).value(), Bytes{});
  for (const auto& look : kBuiltinLooks) {
    auto out = run(px, 2, 1, {.preset = std::string(look.preset)});
    ASSERT_TRUE(out.ok()) << look.preset;
    EXPECT_EQ((*out)[3], 9);
    EXPECT_NE(*out, px) << look.preset;
  }
}

TEST_F(LutEffect, CustomFilesOnlyWhereTheUserGrantedThem) {
  const std::string identity =
      write("id.cube", "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
  // The first row is white and the second black, so each channel becomes 255 - v: 10 to 245, 128
  // to 127, 250 to 5, with alpha 9 kept.
  const std::string invert = write("inv.cube", "LUT_1D_SIZE 2\n1 1 1\n0 0 0\n");
  // Over a domain of 0 to 2, byte 128 (0.502) sits a quarter of the way, at 0.251. The rows run
  // from 0 to 2, so the lookup gives 0.502 again. Ignoring the domain would double it.
  const std::string halved = write("half.cube", "DOMAIN_MAX 2 2 2\nLUT_1D_SIZE 2\n0 0 0\n2 2 2\n");
  const Bytes px{10, 128, 250, 9};
  const auto custom = [](const std::string& path, float strength = 1) {
    return LutParameters{.preset = "custom", .customPath = path, .strength = strength};
  };
  EXPECT_EQ(run(px, 1, 1, custom(identity)).error(),
            "FILE_ACCESS_DENIED: the LUT file " + identity + " was not chosen by the user");
  grants.grant_file(identity);
  EXPECT_EQ(run(px, 1, 1, custom(identity)).value(), px);
  EXPECT_FALSE(run(px, 1, 1, custom(invert)).ok()) << "a grant of one file covers no other";
  // A folder grant covers the files in it, including the one just refused.
  grants.grant_folder(dir);
  EXPECT_EQ(run(px, 1, 1, custom(invert)).value(), (Bytes{245, 127, 5, 9}));
  EXPECT_EQ(run(px, 1, 1, custom(halved)).value(), px);  // the domain halves 0..2 into 0..1
  // This path leaves the folder through `..` and comes back into it, so it names the granted
  // inv.cube and has to be accepted.
  EXPECT_EQ(run(px, 1, 1, custom(dir + "/../" + std::filesystem::path(dir).filename().string() + "/inv.cube")).value(),
            (Bytes{245, 127, 5, 9}));
  // A missing file in a granted folder is the user's own folder: its load error is shown.
  EXPECT_EQ(run(px, 1, 1, custom(dir + "/missing.cube")).error(),
            "LUT file at " + dir + "/missing.cube couldn't be loaded: Couldn't read LUT file: " + dir +
                "/missing.cube: No such file or directory");
  const std::string bad = write("bad.cube", "LUT_3D_SIZE 66\n");
  EXPECT_EQ(run(px, 1, 1, custom(bad)).error(),
            "LUT file at " + bad + " couldn't be loaded: LUT size 66 is out of the supported range (2 to 65).");
  // An oversize file is refused from its size, before a byte of it is read.
  const std::string huge = dir + "/huge.cube";
  { std::ofstream(huge) << "LUT_3D_SIZE 2\n"; }
  // Grows the file to one byte over the limit of 67108864 without writing that much text. The
  // braces above have already closed the stream.
  std::filesystem::resize_file(huge, kCubeFileLimit + 1);
  EXPECT_EQ(run(px, 1, 1, custom(huge)).error(),
            "LUT file at " + huge + " couldn't be loaded: Couldn't read LUT file: " + huge +
                ": file is 67108865 bytes, more than the 67108864 a LUT file may have");
  // In UTF-8 the byte E9 opens a three-byte sequence, and the letter t cannot continue it. The
  // rest of the file is a valid table, so only the encoding can make it fail.
  const std::string latin = write("latin.cube", "TITLE \xe9t\xe9\nLUT_1D_SIZE 2\n0 0 0\n1 1 1\n");
  EXPECT_EQ(run(px, 1, 1, custom(latin)).error(), "LUT file at " + latin +
                                                      " couldn't be loaded: Couldn't read LUT file: " + latin +
                                                      ": stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace qv::effects
