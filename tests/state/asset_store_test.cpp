/*
 * Checks how picture bytes enter an asset store, are decoded on demand and are dropped again. An
 * import names the bytes by their SHA-256, reads type and size from the header and adds an entry;
 * a later load decodes that entry, keeps the result in it and stamps its last use from the store's
 * clock. The trim picks what to free by those stamps. Copies of a store share one locked map, so a
 * failure under that lock shows in the copies too. The hand-built files carry header forms that
 * importer and decoder must read alike.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "../image/fixtures.hpp"
#include "image/decode.hpp"
#include "json/from_value.hpp"
#include "state/asset_store.hpp"
#include "text/svg_asset.hpp"

namespace qv {
namespace {

using testing::pattern_rgba;
using testing::png_bytes;

// Computes the digest apart from the store, so the expected id does not come from the code under
// test. The 32 bytes become 64 lowercase digits, high half first: 0xa7 gives "a7".
std::string sha256_hex(const Bytes& bytes) {
  unsigned char digest[32];
  SHA256(bytes.data(), bytes.size(), digest);
  std::string hex;
  for (unsigned char b : digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// result, not an error.
Bytes file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Appends the low n bytes of v, lowest first, and drops the higher ones: 0x1234 with n = 2 appends
// 34 12.
void put_le(Bytes& out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

// 5 × 3 grey, as libtiff reads it: ImageWidth a BYTE with junk in the rest of its value
// field, ImageLength given twice (the first counts).
Bytes odd_tiff() {
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t value;
  };
  // TIFF wants entries in ascending tag order. Type 1 is a one-byte value held in the lowest byte
  // of its field, so 0x09090905 reads as width 5 and the three 09 bytes are the junk.
  const Entry entries[] = {{256, 1, 0x09090905}, {257, 3, 3}, {257, 3, 9}, {258, 3, 8}, {259, 3, 1},
                           {262, 3, 1},          {273, 4, 0}, {278, 3, 3}, {279, 4, 15}};
  // Header 8, entry count 2, nine entries of 12, then the 4-byte offset of the next directory: the
  // pixels start at 122. A change to the table moves them by itself.
  const std::uint32_t pixels_at = 8 + 2 + 12 * std::size(entries) + 4;
  Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  put_le(out, std::size(entries), 2);
  for (const Entry& e : entries) {
    put_le(out, e.tag, 2);
    put_le(out, e.type, 2);
    put_le(out, 1, 4);
    // The strip offset is 0 in the table because it depends on the table's length; it is filled in
    // here.
    put_le(out, e.tag == 273 ? pixels_at : e.value, 4);
  }
  put_le(out, 0, 4);
  // 15 pixels of one byte match the strip length given under tag 279.
  for (int i = 0; i < 15; ++i) out.push_back(std::uint8_t(i * 16));
  return out;
}

// 5 × 3 at 24 bits with the OS/2 core header, whose sizes are 16-bit.
Bytes core_header_bmp() {
  Bytes out = {'B', 'M'};
  // File size 14 + 12 + 48 = 74, the reserved field, the pixel offset 14 + 12 = 26, and then 12,
  // the length of the core header itself.
  for (std::uint32_t v : {14u + 12u + 48u, 0u, 26u, 12u}) put_le(out, v, 4);
  for (std::uint32_t v : {5u, 3u, 1u, 24u}) put_le(out, v, 2);
  out.resize(out.size() + 48, 0x80);  // three rows of 15 bytes, each padded to 16
  return out;
}

// Leaves the entries' lock poisoned: the exception destroys the guard while the stack unwinds,
// which is how the lock learns that its holder failed. The exception is caught here so that the
// test goes on.
void poison(AssetStore& store) {
  try {
    auto lock = store.entries->lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

TEST(AssetImport, SameBytesShareOneContentIdentifier) {
  AssetStore store;
  const Bytes png = png_bytes(3, 2, pattern_rgba(3, 2));
  auto first = import_image_asset_bytes(store, png, "first.png");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->assetId, "asset-sha256-" + sha256_hex(png));
  EXPECT_EQ(first->mime, "image/png");
  EXPECT_EQ(first->width, 3u);
  EXPECT_EQ(first->height, 2u);
  EXPECT_EQ(first->byteLen, png.size());
  // Fills the cache before the second import, so that the last check can tell a kept entry from a
  // replaced one.
  ASSERT_NE(load_decoded_asset_image(store, first->assetId), nullptr);

  // The second import answers its own file name but keeps the first entry and its cache.
  auto second = import_image_asset_bytes(store, png, "second.png");
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->assetId, first->assetId);
  EXPECT_EQ(second->filename, "second.png");
  // The store keeps the name of the first import, although the second import's answer carried its
  // own.
  EXPECT_EQ(asset_meta_from_store(store, first->assetId)->filename, "first.png");
  EXPECT_EQ(lookup_asset_fingerprint(store, "asset-sha256-unknown"), std::nullopt);
  auto lock = store.entries->lock();
  ASSERT_TRUE(lock.ok());
  // Two dereferences: the first takes the guard out of the lock's result, the second reaches the
  // map.
  EXPECT_EQ((**lock).size(), 1u);
  EXPECT_NE((**lock).at(first->assetId).decoded, nullptr);
}

TEST(AssetImport, SizeAndTypeComeFromTheHeader) {
  testing::TempDir dir;
  const Bytes rgba = pattern_rgba(5, 3);
  testing::write_tiff(dir.path() / "t.tif", 5, 3, rgba);
  // After the first segment, one whose length is below 2, then stray bytes and 0xff00 before
  // the next marker: the decoder takes the first as its length field alone and skips the rest.
  Bytes odd_jpeg = testing::jpeg_bytes(5, 3, rgba);
  // A JPEG starts with a two-byte marker, then the first segment's marker, then its length at
  // offset 4. That length counts its own two bytes, so 4 + length is where the segment ends; a
  // length of 16 puts the insertion at 20.
  odd_jpeg.insert(odd_jpeg.begin() + 4 + (odd_jpeg[4] << 8 | odd_jpeg[5]),
                  {0xff, 0xef, 0x00, 0x00, 0x12, 0xff, 0x00, 0x34});
  struct Case {
    const char* mime;
    Bytes bytes;
  } cases[] = {
      {"image/png", png_bytes(5, 3, rgba)},
      {"image/jpeg", testing::jpeg_bytes(5, 3, rgba)},
      {"image/gif", testing::gif_bytes(5, 3, 5, 3, std::vector<std::uint8_t>(15, 1))},
      {"image/webp", testing::webp_lossless_bytes(5, 3, rgba)},
      {"image/tiff", file_bytes(dir.path() / "t.tif")},
      {"image/bmp", testing::bmp_bytes(5, 3, rgba)},
      {"image/jpeg", odd_jpeg},
      {"image/tiff", odd_tiff()},
      {"image/bmp", core_header_bmp()},
  };
  AssetStore store;
  // The samples differ in their bytes, so each gets its own id and the load below decodes this
  // sample, not an earlier one.
  for (const Case& c : cases) {
    auto meta = import_image_asset_bytes(store, c.bytes, "file");
    ASSERT_TRUE(meta.ok()) << c.mime << ": " << meta.error();
    EXPECT_EQ(meta->mime, c.mime);
    EXPECT_EQ(meta->width, 5u) << c.mime;
    EXPECT_EQ(meta->height, 3u) << c.mime;
    // What the header promised is what decodes.
    auto image = load_decoded_asset_image(store, meta->assetId);
    // Ends the test on a failed decode, since the next lines read through the pointer.
    ASSERT_NE(image, nullptr) << c.mime;
    EXPECT_EQ(image->width, 5u);
    EXPECT_EQ(image->height, 3u);
  }
}

TEST(AssetImport, RefusalsLeaveTheStoreUnchanged) {
  testing::TempDir dir;
  testing::write_exr(dir.path() / "e.exr", 2, 2, 1, 1, 1, 1);
  Bytes farbfeld = testing::farbfeld_header(1, 1);
  // One farbfeld pixel is four 16-bit channels, 8 bytes, so the file is complete and only its
  // format can be the reason for refusal.
  farbfeld.resize(farbfeld.size() + 8);
  const struct Case {
    Bytes bytes;
    // Only the start is compared, because some messages go on with a detail from the parser. 8193
    // × 8192 is 8192 pixels over the area limit while both edges are within theirs, so the area
    // message must come.
    const char* error_start;
  } cases[] = {
      {text_bytes("plain text, no picture"), "Unrecognised image format"},
      {farbfeld, "Unsupported image format: Farbfeld"},
      {file_bytes(dir.path() / "e.exr"), "Unsupported image format: OpenExr"},
      {text_bytes("\x89PNG\r\n\x1a\n"), "Couldn't read image dimensions: "},
      {testing::png_header_only(8193, 8192), "Image dimensions exceed maximum area of 67108864 pixels"},
      {text_bytes("<?xml version=\"1.0\"?><SVG width=\"4\"/>"), "Couldn't parse SVG: "},
  };
  AssetStore store;
  for (const Case& c : cases) {
    auto meta = import_image_asset_bytes(store, c.bytes, "x");
    ASSERT_FALSE(meta.ok()) << c.error_start;
    EXPECT_TRUE(meta.error().starts_with(c.error_start)) << meta.error();
  }
  EXPECT_EQ((**store.entries->lock()).size(), 0u);
  // Exactly 2^26 pixels pass; registration decodes nothing.
  EXPECT_TRUE(import_image_asset_bytes(store, testing::png_header_only(8192, 8192), "big.png").ok());
}

// What no decoder accepts is never registered, so an asset that imports also renders: the
// importer holds the headers to the decoders' size limits and reads each header whole.
TEST(AssetImport, RefusesWhatNoDecoderAccepts) {
  const Bytes rgba = pattern_rgba(1, 1);
  // Works on its own copy, so the shared jpeg stays intact for the other cases. The patch must
  // fit: copying past the end of the vector would be undefined.
  const auto patched = [](Bytes b, std::size_t at, std::initializer_list<std::uint8_t> with) {
    std::copy(with.begin(), with.end(), b.begin() + std::ptrdiff_t(at));
    return b;
  };
  // Keeps the first n bytes; n must not exceed the length.
  const auto cut = [](Bytes b, std::size_t n) { return Bytes(b.begin(), b.begin() + std::ptrdiff_t(n)); };
  const Bytes jpeg = testing::jpeg_bytes(1, 1, rgba);
  // Walks the segments from just after the start marker: 2 for each marker plus the length, which
  // counts itself. It stops at the 0xc0 frame header, where height and width take the four bytes
  // from sof + 5 and the component count is at sof + 9.
  std::size_t sof = 2;
  while (jpeg[sof + 1] != 0xc0) sof += 2 + (jpeg[sof + 2] << 8 | jpeg[sof + 3]);
  const std::string positive = "Image dimensions must be positive";
  // The edge cases have a height of 1, so their area is far below its limit and only the edge rule
  // can refuse them.
  const std::string edge = "Image dimensions exceed maximum edge of 16384 px";
  // Each cut falls at a telling place. A GIF needs 6 + 7 = 13 bytes for its screen size block and
  // gets 12. PNG sizes end at byte 24 and BMP sizes at 26, so there the size is readable but the
  // header is not whole.
  const std::string header = "Couldn't read image dimensions: the image header is truncated";
  // BMP width and height are four bytes each from offset 18. In the TIFF, 18 is the value field of
  // the first entry (8 + 2 + 8), so one zero byte there turns width 5 into 0.
  const struct Case {
    const char* name;
    Bytes bytes;
    std::string error;
  } cases[] = {
      {"png 65536 x 1", testing::png_header_only(65536, 1), edge},
      {"png 16385 x 1", testing::png_header_only(16385, 1), edge},
      {"png 0 x 0", testing::png_header_only(0, 0), positive},
      {"jpeg 0 x 0", patched(jpeg, sof + 5, {0, 0, 0, 0}), positive},
      {"gif 0 x 0", testing::gif_bytes(0, 0, 1, 1, {1}), positive},
      {"bmp 0 x 0", patched(testing::bmp_bytes(1, 1, rgba), 18, {0, 0, 0, 0, 0, 0, 0, 0}), positive},
      {"tiff 0 wide", patched(odd_tiff(), 18, {0}), positive},
      {"gif of 12 bytes", cut(testing::gif_bytes(4, 4, 1, 1, {1}), 12), header},
      {"png cut after its size", cut(testing::png_bytes(2, 2, pattern_rgba(2, 2)), 24), header},
      {"bmp cut after its size", cut(testing::bmp_bytes(2, 2, pattern_rgba(2, 2)), 26), header},
      {"jpeg cut in its frame header", cut(jpeg, sof + 10), header},
  };
  AssetStore store;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto format = image::identify_image_format(c.bytes, "");
    // The format must be recognised first, so that a refusal comes from the size or the cut and
    // not from an unknown signature.
    ASSERT_TRUE(format.has_value());
    // Ties the two sides together: the importer may refuse these only because the decoder refuses
    // them as well.
    EXPECT_FALSE(image::decode_image_bytes(c.bytes, *format).ok());
    auto meta = import_image_asset_bytes(store, c.bytes, "x");
    ASSERT_FALSE(meta.ok()) << meta->width << " x " << meta->height;
    EXPECT_EQ(meta.error(), c.error);
  }
  EXPECT_EQ((**store.entries->lock()).size(), 0u);
}

TEST(AssetImport, SvgRecognition) {
  const Bytes jpeg = testing::jpeg_bytes(1, 1, pattern_rgba(1, 1));
  // 1100 blanks push the tag beyond the part of the text that is searched for it.
  std::string late(1100, ' ');
  late += "<svg/>";
  EXPECT_FALSE(looks_like_svg(jpeg, "photo.svg"));  // the signature wins
  // The .svg extension decides in any letter case, even for text without a tag.
  EXPECT_TRUE(looks_like_svg(text_bytes("anything"), "Drawing.SVG"));
  EXPECT_TRUE(looks_like_svg(text_bytes("<?xml?>\n<SVG xmlns=\"x\">"), ""));
  EXPECT_FALSE(looks_like_svg(text_bytes(late), ""));
  // Holding the tag is not enough when the bytes begin as something else.
  EXPECT_FALSE(looks_like_svg(text_bytes("P6 <svg"), ""));
  // A compressed document by its name, when its bytes are a gzip stream.
  EXPECT_TRUE(looks_like_svg(Bytes{0x1f, 0x8b, 8, 0}, "logo.SVGZ"));
  // Unlike .svg, the name alone does not decide here.
  EXPECT_FALSE(looks_like_svg(text_bytes("plain"), "logo.svgz"));
}

TEST(AssetDecode, CachedOnceAndStampedForEveryKind) {
  AssetStore store;
  auto png = import_image_asset_bytes(store, png_bytes(2, 2, pattern_rgba(2, 2)), "a.png");
  ASSERT_TRUE(png.ok());
  auto first = load_decoded_asset_image(store, png->assetId);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->pixels, pattern_rgba(2, 2));  // the plain decode, no colour conversion
  // Compares pointers: the second load hands out the same object, so nothing was decoded again.
  EXPECT_EQ(load_decoded_asset_image(store, png->assetId), first);

  // The bytes are a valid PNG in all three rounds, so a null answer can only come from the
  // declared type. The type also serves as the asset id.
  for (const char* mime : {"image/svg+xml", "model/gltf-binary", "image/vnd.radiance"}) {
    ASSERT_TRUE(
        register_asset_bytes(store, mime, png_bytes(1, 1, pattern_rgba(1, 1)), "f", mime, 1, 1, false, {}).ok());
    const std::uint64_t before = store.clock->load();
    EXPECT_EQ(load_decoded_asset_image(store, mime), nullptr) << mime;
    // The entry carries the clock value read just before the load, so a load that answers nothing
    // still counts as a use.
    EXPECT_EQ((**store.entries->lock()).at(mime).last_used, before) << mime;
  }
  // Bytes that do not decode answer nothing and stay uncached.
  auto broken = import_image_asset_bytes(store, testing::png_header_only(4, 4), "b.png");
  // The import succeeds because it reads the header alone; the absent pixel data shows only in the
  // load.
  ASSERT_TRUE(broken.ok());
  EXPECT_EQ(load_decoded_asset_image(store, broken->assetId), nullptr);
  EXPECT_EQ((**store.entries->lock()).at(broken->assetId).decoded, nullptr);
  EXPECT_EQ(load_decoded_asset_image(store, "missing"), nullptr);
}

// 128 MiB by its size alone: the trim counts width × height, never the buffer.
SharedAssetImage big_image() { return std::make_shared<const AssetImage>(AssetImage{{}, 8192, 4096}); }

TEST(AssetTrim, EvictsTheLeastRecentlyUsedOtherEntry) {
  AssetMap map;
  // Three images make 384 MiB and two make 256 MiB. One eviction is expected, so the budget must
  // lie between these sums.
  for (const char* id : {"a", "b", "c"}) map[id].decoded = big_image();
  map["a"].last_used = 5;
  map["b"].last_used = 2;
  map["c"].last_used = 1;  // the one just filled, kept although the oldest
  // The trim runs on a bare map, without store or lock, so the stamps can be set by hand.
  trim_asset_caches(map, "c");
  EXPECT_NE(map["a"].decoded, nullptr);
  EXPECT_EQ(map["b"].decoded, nullptr);
  EXPECT_NE(map["c"].decoded, nullptr);

  // Equal stamps: the first in iteration order goes.
  map["b"].decoded = big_image();
  map["a"].last_used = map["b"].last_used = 7;
  // The test finds the first entry by walking the map itself, so it does not depend on what order
  // the map has.
  std::string first;
  for (const auto& [id, e] : map)
    if (id != "c") {
      first = id;
      break;
    }
  trim_asset_caches(map, "c");
  // Exactly one of the two is freed: the comparison is true for the id found above and false for
  // the other.
  for (const char* id : {"a", "b"}) EXPECT_EQ(map[id].decoded == nullptr, id == first) << id;

  // The kept entry alone over the budget stays.
  AssetMap alone;
  // A staged copy instead of a decoded one. 16384 × 16384 at four bytes a pixel is 1 GiB, and the
  // id passed to the trim still protects it.
  alone["huge"].staged =
      StagedAssetImage{CanvasColorSpace::Srgb, std::make_shared<const AssetImage>(AssetImage{{}, 16384, 16384})};
  trim_asset_caches(alone, "huge");
  EXPECT_TRUE(alone["huge"].staged.has_value());
}

TEST(AssetStorePoison, ImportsFailAndLookupsAnswerNothing) {
  AssetStore store;
  auto meta = import_image_asset_bytes(store, png_bytes(1, 1, pattern_rgba(1, 1)), "a.png");
  ASSERT_TRUE(meta.ok());
  // The copy is taken before the failure, so what it sees afterwards can only come through the
  // shared map.
  AssetStore copy = store;  // copies share the entries
  poison(store);
  // A new picture, so the import has to reach the map to add it.
  auto again = import_image_asset_bytes(copy, png_bytes(2, 1, pattern_rgba(2, 1)), "b.png");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "asset store poisoned");
  // The import has an error to return; lookups and loads can only answer nothing, the same as for
  // an unknown id.
  EXPECT_EQ(asset_meta_from_store(copy, meta->assetId), std::nullopt);
  EXPECT_EQ(lookup_asset_bytes(copy, meta->assetId), std::nullopt);
  EXPECT_EQ(load_decoded_asset_image(copy, meta->assetId), nullptr);
}

TEST(AssetMetaRecord, WritesOptionalKeysOnlyWhenPresent) {
  AssetMeta meta{"asset-1", "a.png", "image/png", 3, 2, 40, std::nullopt, {}, {}, {}};
  // The whole text is compared, so the order of the keys is fixed too. Neither the unset warning
  // nor the empty lists leave a key behind.
  EXPECT_EQ(serialize_asset_meta(meta),
            R"({"assetId":"asset-1","filename":"a.png","mime":"image/png","width":3,"height":2,"byteLen":40})");
  meta.warning = "w";
  meta.modelMaterials = {{0, "steel"}, {1, "glass"}};
  EXPECT_EQ(serialize_asset_meta(meta),
            R"({"assetId":"asset-1","filename":"a.png","mime":"image/png","width":3,"height":2,"byteLen":40,)"
            R"("warning":"w","modelMaterials":[{"index":0,"name":"steel"},{"index":1,"name":"glass"}]})");

  // A record may also come as an array with its fields by position. The seventh is the warning,
  // where null means none, and the fields after it may be left out.
  auto read = json::from_text<AssetMeta>(R"(["id","f","m",1,2,3,null])");
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read->warning, std::nullopt);
  auto missing = json::from_text<AssetMeta>(R"({"assetId":"a","filename":"f","mime":"m","width":1,"height":1})");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message.find("missing field `byteLen`"), std::string::npos) << missing.error().message;
  // The -1 is in the width's place, and a negative size is refused.
  EXPECT_FALSE(json::from_text<AssetMeta>(R"(["a","f","m",-1,1,1])").ok());
  // A list differs from the warning: it may be left out, but null is not accepted for it.
  EXPECT_FALSE(
      json::from_text<AssetMeta>(
          R"({"assetId":"a","filename":"f","mime":"m","width":1,"height":1,"byteLen":1,"relatedAssetIds":null})")
          .ok());
}

}  // namespace
}  // namespace qv
