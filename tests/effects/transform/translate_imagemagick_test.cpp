// Translate against ImageMagick's -distort with point sampling: the same affine and perspective
// transforms, edge pixels held, give the same picture (up to pixels whose source lands within a
// hair of a rounding boundary, where the two programs' arithmetic may differ).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>

#include <unistd.h>

#include "effects/transform/translate.hpp"

namespace qv::effects {
namespace {

constexpr std::uint32_t W = 33, H = 31;

Bytes picture() {
  Bytes b(std::size_t(W) * H * 4);
  for (std::uint32_t i = 0; i < W * H; ++i) {
    b[i * 4] = std::uint8_t(i % W * 7), b[i * 4 + 1] = std::uint8_t(i / W * 8), b[i * 4 + 2] = std::uint8_t(i * 13);
    b[i * 4 + 3] = 255;
  }
  return b;
}

void write_pam(const std::filesystem::path& path, const Bytes& rgba) {
  std::ofstream f(path, std::ios::binary);
  f << "P7\nWIDTH " << W << "\nHEIGHT " << H << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  f.write(reinterpret_cast<const char*>(rgba.data()), std::streamsize(rgba.size()));
}

Bytes read_pam(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::string line;
  while (std::getline(f, line) && line != "ENDHDR") {
  }
  Bytes out(std::size_t(W) * H * 4);
  f.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size()));
  return f ? out : Bytes{};
}

// ImageMagick's picture for `distort` (its method and arguments), nearest sampling, edges held.
Bytes imagemagick(const std::string& distort) {
  const auto dir = std::filesystem::temp_directory_path() / ("qv-translate-im-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  write_pam(dir / "in.pam", picture());
  const std::string command = "convert '" + (dir / "in.pam").string() +
                              "' -virtual-pixel edge -filter point -interpolate nearest-neighbor -distort " + distort +
                              " 'PAM:" + (dir / "out.pam").string() + "' 2>&1";
  const int rc = std::system(command.c_str());
  Bytes out = rc == 0 ? read_pam(dir / "out.pam") : Bytes{};
  std::filesystem::remove_all(dir);
  return out;
}

// Pixels that differ, not counting those whose source lies within 1e-3 of a half.
int differing(const Bytes& ours, const Bytes& theirs, const TranslateMatrix& m) {
  int n = 0;
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      const double X = x + 0.5, Y = y + 0.5, w = m[2][0] * X + m[2][1] * Y + m[2][2];
      const double sx = (m[0][0] * X + m[0][1] * Y + m[0][2]) / w - 0.5,
                   sy = (m[1][0] * X + m[1][1] * Y + m[1][2]) / w - 0.5;
      auto near_half = [](double v) { return std::abs(v - std::floor(v) - 0.5) < 1e-3; };
      if (near_half(sx) || near_half(sy)) continue;
      const std::size_t i = (std::size_t(y) * W + x) * 4;
      n += !std::equal(ours.begin() + i, ours.begin() + i + 4, theirs.begin() + i);
    }
  return n;
}

TEST(TranslateAgainstImageMagick, AffineAndPerspectiveWithPointSampling) {
  TranslateParameters affine;
  affine.transform = {{0.55f, 0.45f}, 25, {1.2f, 0.9f}, {0.5f, 0.5f}};
  // The forward map as ImageMagick's AffineProjection takes it (sx, rx, ry, sy, tx, ty), in
  // image coordinates (pixel edges at whole numbers): about the centre, scale then turn, moved.
  const double a = 25 * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
  const double m00 = c * 1.2, m01 = -s * 0.9, m10 = s * 1.2, m11 = c * 0.9;
  const double px = W * 0.5, py = H * 0.5, gx = 0.05 * W, gy = -0.05 * H;
  const double tx = gx + px - (m00 * px + m01 * py), ty = gy + py - (m10 * px + m11 * py);
  std::ostringstream args;
  args.precision(17);
  args << "AffineProjection '" << m00 << "," << m10 << "," << m01 << "," << m11 << "," << tx << "," << ty << "'";

  TranslateParameters perspective;
  perspective.perspectiveTlX = 0.1f, perspective.perspectiveTlY = 0.05f, perspective.perspectiveTrX = 0.95f;
  perspective.perspectiveBrX = 0.85f, perspective.perspectiveBrY = 0.9f;
  std::ostringstream quad;
  quad.precision(17);
  quad << "Perspective '0,0 " << 0.1f * W << "," << 0.05f * H << "  " << W << ",0 " << 0.95f * W << ",0  0," << H << " 0,"
       << H << "  " << W << "," << H << " " << 0.85f * W << "," << 0.9f * H << "'";

  struct Case {
    const char* name;
    TranslateParameters* p;
    std::string distort;
  } cases[] = {{"affine", &affine, args.str()}, {"perspective", &perspective, quad.str()}};
  for (const auto& k : cases) {
    k.p->boundary = "clamp", k.p->interpolation = "nearest";
    const Bytes theirs = imagemagick(k.distort);
    ASSERT_EQ(theirs.size(), std::size_t(W) * H * 4) << k.name << ": convert failed for " << k.distort;
    const Bytes ours = *translate_image_cpu(picture(), W, H, W, H, *k.p);
    EXPECT_EQ(differing(ours, theirs, build_translate_inverse_matrix(*k.p, W, H, W, H)), 0) << k.name;
  }
}

}  // namespace
}  // namespace qv::effects
