/*
 * Checks how a font cache is filled and how it answers lookups. Fonts come from the built-in set,
 * from scanned folders or from bytes registered directly, and a lookup by family, slope and weight
 * returns the font bytes with a face index. The helpers open that pair again as a FontFace, so the
 * tests compare what the font itself says. Several tests need the DejaVu or Liberation fonts
 * installed on the machine.
 */
#include "text/font_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>

#include "text/font_builtin.hpp"
#include "text_fixtures.hpp"

namespace qv::text {
namespace {

namespace fs = std::filesystem;
using testing::read_font;

// Gives an empty string when the face does not open or has no style, so a comparison fails instead
// of crashing.
std::string face_family(const CachedFont& f) {
  auto face = FontFace::open(f.data, f.face_index);
  return face.ok() && face->style() ? face->style()->family : std::string();
}

// Unlike face_family this checks nothing: the face must open and have a style.
FontFaceStyle face_style(const CachedFont& f) { return *FontFace::open(f.data, f.face_index)->style(); }

TEST(FontCache, BuiltinsAreTwelveNamedFacesListedWithoutRegardToCase) {
  const FontCache cache = FontCache::build({});
  std::vector<std::string> names;
  for (const BuiltinFont& f : builtin_fonts()) {
    auto face = FontFace::open(FontBytes{nullptr, f.bytes}, 0);
    ASSERT_TRUE(face.ok()) << f.family;
    EXPECT_EQ(face->style()->family, f.family);
    EXPECT_EQ(face->style()->weight, 400) << f.family;
    EXPECT_FALSE(face->style()->italic) << f.family;
    names.emplace_back(f.family);
  }
  // Uses the same case-blind order that families() is expected to return, since a plain sort would
  // put capitals before small letters.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return std::tolower(x) < std::tolower(y); });
  });
  EXPECT_EQ(cache.families(), names);
  EXPECT_EQ(cache.source_count(), 12u);
  // The lookup ignores case, but the display name keeps the font's own spelling.
  auto archivo = cache.find("ARCHIVO BLACK", false, 400);
  ASSERT_TRUE(archivo);
  EXPECT_EQ(archivo->display_name, "Archivo Black");
  EXPECT_FALSE(cache.find("No Such Family", false, 400));
}

// Liberation Sans comes in four files whose names sort Bold, BoldItalic, Italic, Regular.
TEST(FontCache, ChoosesTheNearestWeightOfTheAskedSlopeEarlierFaceOnTies) {
  // The false leaves out the built-in fonts, so only the files of this folder can answer.
  const FontCache cache = FontCache::build({"/usr/share/fonts/truetype/liberation2"}, false);
  struct Case {
    std::string family;
    bool italic;
    std::uint32_t weight;
    std::uint16_t weight_found;
    bool italic_found;
  };
  // The nearest weight wins: 0 gives 400 and 1000 gives 700. A request for 550 is 150 away from
  // both, so the face registered first decides. Arial and Helvetica are not in the folder and are
  // answered by Liberation Sans.
  for (const Case& c : std::vector<Case>{{"Liberation Sans", false, 0, 400, false},
                                         {"liberation sans", false, 1000, 700, false},
                                         {"Liberation Sans", false, 550, 700, false},  // Bold registered first
                                         {"Liberation Sans", true, 400, 400, true},
                                         {"Liberation Sans", true, 900, 700, true},
                                         {"Arial", false, 400, 400, false},
                                         {"Helvetica", true, 700, 700, true}}) {
    auto found = cache.find(c.family, c.italic, c.weight);
    ASSERT_TRUE(found) << c.family;
    EXPECT_EQ(found->display_name, "Liberation Sans");
    const FontFaceStyle style = face_style(*found);
    EXPECT_EQ(style.weight, c.weight_found) << c.family << " " << c.weight;
    EXPECT_EQ(style.italic, c.italic_found) << c.family << " " << c.weight;
  }
  // Each lookup shares the file's one buffer.
  EXPECT_EQ(cache.find("Liberation Sans", false, 400)->data.bytes.data(),
            cache.find("Liberation Sans", false, 400)->data.bytes.data());
}

// Builds a folder of files that could hang, exhaust or confuse a scan, mixed with a few good
// fonts.
class HostileFontFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart, and the removal clears
    // what an earlier run with the same id left behind.
    root = fs::temp_directory_path() / ("qv_fonts_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "nested");
    fs::create_symlink("..", root / "nested" / "loop");       // a link back up: a loop
    fs::create_symlink(root, root / "nested" / "again");      // and one to the top
    ASSERT_EQ(::mkfifo((root / "x.ttf").c_str(), 0600), 0);   // would block a reading open
    const int fd = ::open((root / "huge.ttf").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(2) << 30), 0);  // 2 GB, sparse
    ::close(fd);
    std::ofstream(root / "empty.ttc").flush();
    // The explicit length of 12 keeps the zero bytes, which would otherwise end the string. The
    // header announces five fonts, but the file stops before their offsets.
    std::ofstream(root / "truncated.ttc") << std::string("ttcf\0\2\0\0\0\0\0\5", 12);
    std::ofstream(root / "notes.txt") << "not a font";
    // The capital extension shows that extensions are matched without regard to case.
    fs::copy_file(testing::kDejaVuSans, root / "nested" / "DEJAVU.TTF");
    fs::copy_file(testing::kDejaVuSans, root / ".ttf");
    fs::create_symlink(testing::kLiberationSans, root / "linked.ttf");
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

TEST_F(HostileFontFolder, ScanEndsQuicklyWithTheGoodFontsOnly) {
  const auto start = std::chrono::steady_clock::now();
  const FontCache cache = FontCache::build({root.string()});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  const auto families = cache.families();
  EXPECT_EQ(std::count(families.begin(), families.end(), "DejaVu Sans"), 1);
  EXPECT_EQ(std::count(families.begin(), families.end(), "Liberation Sans"), 1);
  // Twelve built-in families plus DejaVu Sans and Liberation Sans. The copy named .ttf would add
  // no new family even if it were read, so only the source count below can show that it is left
  // out.
  EXPECT_EQ(families.size(), 14u);
  // Built-ins, the capitalised DejaVu once (the loop does not walk the folder again), the linked
  // file and the truncated collection (which registers no face but counts as read).
  EXPECT_EQ(cache.source_count(), 12u + 1 + 1 + 1);
  ASSERT_TRUE(cache.find("dejavu sans", false, 400));
  EXPECT_EQ(cache.find("dejavu sans", false, 400)->face_index, 0u);
}

TEST(FontCache, CollectionsRegisterTheirFacesUpToTheFirstBrokenOne) {
  const FontBytes dejavu = read_font(testing::kDejaVuSans);
  // A collection of three entries pointing at the one face, then a header past the end.
  std::vector<std::uint8_t> ttc = {'t', 't', 'c', 'f', 0, 2, 0, 0, 0, 0, 0, 4};
  // The collection header is 12 bytes followed by four 4-byte offsets, so the face starts at byte
  // 28. That fits the last byte of each big-endian offset.
  const std::uint32_t base = 12 + 4 * 4;
  for (int i = 0; i < 3; ++i) ttc.insert(ttc.end(), {0, 0, 0, std::uint8_t(base)});
  // The fourth offset, 0x7f000000, lies far beyond the end of the data.
  ttc.insert(ttc.end(), {0x7f, 0, 0, 0});
  // The face's table offsets are relative to the file: shift them by the header.
  std::vector<std::uint8_t> face(dejavu.bytes.begin(), dejavu.bytes.end());
  // Bytes 4 and 5 hold the table count, big-endian. The table records follow the 12-byte font
  // header, 16 bytes each, with the offset at byte 8 of a record.
  const std::size_t tables = std::size_t(face[4]) << 8 | face[5];
  for (std::size_t t = 0; t < tables; ++t) {
    std::uint8_t* off = face.data() + 12 + 16 * t + 8;
    std::uint32_t v = std::uint32_t(off[0]) << 24 | off[1] << 16 | off[2] << 8 | off[3];
    v += base;
    off[0] = std::uint8_t(v >> 24), off[1] = std::uint8_t(v >> 16), off[2] = std::uint8_t(v >> 8), off[3] = std::uint8_t(v);
  }
  ttc.insert(ttc.end(), face.begin(), face.end());
  auto owned = std::make_shared<std::vector<std::uint8_t>>(std::move(ttc));
  FontCache cache = FontCache::build({}, false);
  // Succeeds despite the broken fourth entry, because three faces were registered before it.
  EXPECT_TRUE(cache.register_font_data(FontBytes{owned, *owned}, "ttc"));
  ASSERT_TRUE(cache.find("DejaVu Sans", false, 400));
  EXPECT_EQ(face_family(*cache.find("DejaVu Sans", false, 400)), "DejaVu Sans");
  EXPECT_EQ(cache.face_count(), 3u);
  EXPECT_EQ(cache.find("DejaVu Sans", false, 400)->face_index, 0u);  // equal faces: the first is kept
  // The first 40 bytes hold the 28-byte collection header and just 12 bytes of the face, so there
  // is no face to register.
  EXPECT_FALSE(cache.register_font_data(FontBytes{owned, std::span(*owned).first(40)}, "ttf"));
}

}  // namespace
}  // namespace qv::text
