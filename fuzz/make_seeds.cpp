// Writes the seed corpora: a tiny valid file of every decoded format, written by the test
// fixtures' encoders, the fixtures' ICC profiles and the 3D tests' models. Usage: qv_fuzz_make_seeds <folder>.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <tuple>

#include "fixtures.hpp"
#include "gltf_fixtures.hpp"

using namespace qv;
using namespace qv::testing;
using namespace std::literals;
namespace fs = std::filesystem;

namespace {

void write(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes str(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  const Bytes rgba = pattern_rgba(3, 2);
  const Bytes bmp = bmp_bytes(3, 2, rgba);
  Bytes farbfeld = farbfeld_header(1, 1);
  farbfeld.insert(farbfeld.end(), {0xff, 0xff, 0x80, 0x00, 0x00, 0x00, 0xff, 0xff});
  // An icon directory of one 3 × 2 BMP entry (the DIB without its file header).
  Bytes ico = {0, 0, 1, 0, 1, 0, 3, 2, 0, 0, 1, 0, 32, 0};
  const std::uint32_t dib_size = std::uint32_t(bmp.size() - 14), dib_at = 22;
  for (std::uint32_t v : {dib_size, dib_at})
    for (int i = 0; i < 4; ++i) ico.push_back(std::uint8_t(v >> (8 * i)));
  ico.insert(ico.end(), bmp.begin() + 14, bmp.end());
  TempDir tmp;
  write_tiff(tmp.path() / "a.tif", 3, 2, rgba);
  write_exr(tmp.path() / "a.exr", 2, 2, 0.5f, 0.25f, 1.0f, 1.0f);

  const std::pair<std::string, Bytes> files[] = {
      {"png", png_bytes(3, 2, rgba)},
      {"png_icc", png_bytes(3, 2, rgba, rec2020_profile_bytes())},
      {"png_cicp", png_bytes(3, 2, rgba, std::nullopt, Bytes{12, 13, 0, 1})},
      {"jpeg", jpeg_bytes(3, 2, rgba)},
      {"jpeg_cmyk", jpeg_bytes(3, 2, rgba, true)},
      {"webp", webp_lossless_bytes(3, 2, rgba)},
      {"gif", gif_bytes(3, 2, 2, 2, {0, 1, 1, 0})},
      {"tiff", read(tmp.path() / "a.tif")},
      {"exr", read(tmp.path() / "a.exr")},
      {"bmp", bmp},
      {"ico", ico},
      {"farbfeld", farbfeld},
      {"pnm", str("P6\n2 1\n255\n\x01\x02\x03\x04\x05\x06")},
      {"pgm", str("P2\n2 1\n9\n3 7\n")},
      {"hdr", str("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 2\n\x80\x40\x20\x81\x10\x20\x40\x82")},
      // 8 wide, so run-length scanlines: a run of 8 for each of R, G, B and E.
      {"hdr_rle", str("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 8\n\x02\x02\x00\x08"
                      "\x88\x80\x88\x40\x88\x20\x88\x81"sv)},
      // No magic: the first byte picks TGA (format 8), then a 2 × 1 uncompressed true-colour file.
      {"tga", Bytes{8, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 24, 0, 1, 2, 3, 4, 5, 6}},
  };
  for (const auto& [name, bytes] : files) {
    write(root / "image_decode" / name, bytes);
    if (name == "png" || name == "jpeg" || name == "webp" || name == "gif" || name == "tiff" || name == "bmp")
      write(root / "asset_header" / name, bytes);
  }
  // The first byte picks BMP (0), TGA (1), PNM (2) or HDR (3).
  const std::tuple<std::string, std::uint8_t, Bytes> stb_files[] = {
      {"bmp", 0, bmp},
      {"tga", 1, tga_bytes(3, 2, rgba, false)},
      {"tga_rle", 1, tga_bytes(3, 2, rgba, true)},
      {"ppm", 2, ppm_bytes(3, 2, rgba)},
      {"pgm", 2, str("P5\n2 1\n255\n\x07\x09")},
      {"hdr", 3, hdr_bytes(3, 2, rgba, false)},
      {"hdr_rle", 3, hdr_bytes(8, 2, pattern_rgba(8, 2), true)},
  };
  for (const auto& [name, format, bytes] : stb_files) {
    Bytes seed{format};
    seed.insert(seed.end(), bytes.begin(), bytes.end());
    write(root / "stb_decode" / name, seed);
  }
  write(root / "asset_header" / "svg", str("<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>"));
  write(root / "icc_convert" / "gray", gray_profile_bytes());
  write(root / "icc_convert" / "srgb", srgb_profile_bytes());
  write(root / "icc_convert" / "rec2020", rec2020_profile_bytes());
  write(root / "icc_convert" / "lab", lab_profile_bytes());
  for (const auto& model : scene3d::fixtures::valid_models()) write(root / "gltf_model" / (model.name + ".glb"), model.glb);
  return 0;
}
