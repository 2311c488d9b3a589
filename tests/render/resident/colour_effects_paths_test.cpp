// The colour effects with kernels of their own (gradient map, LUT, colour replace, vignette) on
// the CPU dispatcher and on the resident path: both within one step of bytes computed here from
// the effects' rules, and of each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "effects/colour/lut.hpp"
#include "effects/colour/lut/apply.hpp"
#include "effects/effect_registry.hpp"
#include "gpu/colour/colour_kernels.hpp"
#include "gpu/context.hpp"
#include "gpu/encoder.hpp"
#include "gpu/kernel_pass.hpp"
#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"
#include "render/resident_dispatch.hpp"
#include "resident_fixture.hpp"
#include "state/file_grants.hpp"
#include "state/layer_images.hpp"

namespace qv {
namespace {

using gpu::testing::GpuTest;
using Px = std::array<std::uint8_t, 4>;

// Dark, mid, bright, saturated and grey pixels, alpha 0, between and 255; 5 x 3.
const std::vector<Px> kFixture = {
    {10, 20, 30, 255},    {128, 128, 128, 255}, {240, 230, 220, 255}, {255, 0, 0, 255},    {0, 200, 60, 0},
    {200, 140, 100, 255}, {60, 90, 250, 128},   {0, 0, 0, 255},       {255, 255, 255, 0},  {90, 40, 170, 255},
    {255, 128, 0, 7},     {30, 160, 160, 255},  {250, 10, 10, 255},   {128, 128, 128, 64}, {0, 0, 255, 255},
};
// The product must equal the number of pixels in kFixture, because positions are derived from the
// index and this width.
constexpr std::uint32_t kW = 5, kH = 3;

Bytes fixture_bytes() {
  Bytes out;
  for (const Px& p : kFixture) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A failed dispatch is reported here and answered with empty bytes, so callers that compare sizes
// or contents fail as well instead of reading a missing result. ASSERT_TRUE cannot be used, as it
// needs a function returning void.
Bytes on_cpu(const char* type, const json::Value& parameters, const Bytes& input, std::uint32_t w, std::uint32_t h) {
  auto out = dispatch_effect_cpu(CpuEffectCall{
      .effect_type = type, .pixels = input, .width = w, .height = h, .parameters = parameters, .effect_id = "e"});
  EXPECT_TRUE(out.ok()) << type << ": " << out.error();
  return out.ok() ? out->pixels : Bytes();
}

Bytes on_gpu(const char* type, const json::Value& parameters, const Bytes& input, std::uint32_t w, std::uint32_t h) {
  // Eligibility is checked apart from the dispatch, so every record sent through here must be one
  // the registry accepts for the resident path.
  EXPECT_TRUE(effects::effect_resident_eligible(type, parameters)) << type;
  const LayerImage image = make_cpu_layer_image(input, w, h);
  EffectCache cache;
  ResidentBatch batch;
  auto out = dispatch_effect_resident(ResidentEffectCall{.effect_type = type,
                                                         .input = image,
                                                         .parameters = parameters,
                                                         .effect_id = "e",
                                                         .batch = batch,
                                                         .effect_cache = &cache});
  EXPECT_EQ(out.kind, ResidentOutcome::Kind::Image) << type << ": " << out.error;
  if (out.kind != ResidentOutcome::Kind::Image) return {};
  // The image's bytes are only read once the batch that produces them has been submitted.
  EXPECT_TRUE(flush_resident_batch(batch, &cache).ok());
  return testing::image_bytes(out.image);
}

using Rule = std::function<Px(Px, std::uint32_t x, std::uint32_t y)>;

// Both paths against the rule, pixel by pixel, and against each other; the largest difference.
int check_both(const char* type, const std::string& record, const Rule& rule) {
  const Bytes input = fixture_bytes();
  const json::Value parameters = json::parse(record).value();
  const Bytes cpu = on_cpu(type, parameters, input, kW, kH);
  const Bytes gpu = on_gpu(type, parameters, input, kW, kH);
  int most = 0;
  for (const auto* path : {&cpu, &gpu}) {
    EXPECT_EQ(path->size(), input.size()) << record;
    // The pixel loop below would read past the end of a short result, so a wrong size ends the
    // check at once with the largest possible difference.
    if (path->size() != input.size()) return 255;
    for (std::size_t i = 0; i < kFixture.size(); ++i) {
      // Pixels are stored row by row: index 7 is x = 7 % 5 = 2, y = 7 / 5 = 1.
      const Px want = rule(kFixture[i], std::uint32_t(i % kW), std::uint32_t(i / kW));
      for (int c = 0; c < 4; ++c) {
        const int d = std::abs(int((*path)[i * 4 + c]) - int(want[c]));
        EXPECT_LE(d, 1) << record << (path == &cpu ? " CPU" : " GPU") << " pixel " << i << " channel " << c << ": "
                        << int((*path)[i * 4 + c]) << " vs " << int(want[c]);
        most = std::max(most, d);
      }
    }
  }
  // Being within one step of the rule is not enough for this: one path a step above and the other
  // a step below would be two apart. Sizes are known to be equal by now.
  for (std::size_t i = 0; i < cpu.size(); ++i) most = std::max(most, std::abs(int(cpu[i]) - int(gpu[i])));
  EXPECT_LE(most, 1) << record;
  return most;
}

// Halves round up, 54.5 to 55, and results outside a byte are clamped, so rules can pass unrounded
// values straight in.
std::uint8_t byte_of(double v) { return std::uint8_t(std::clamp(std::floor(v + 0.5), 0.0, 255.0)); }
// Pure red gives 0.2126 * 255 = 54.2, so 54. The rounded byte, not the exact luminance, picks the
// gradient entry.
int luminance_byte(Px p) { return std::min(int(std::round(0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2])), 255); }

TEST_F(GpuTest, GradientMapFollowsItsRuleOnBothPaths) {
  // Red to blue with alpha falling from 1 to 0: entry L is (255 - L, 0, L) with alpha 255 - L.
  const std::string stops =
      R"("preset":"custom","colorSpace":"rgb","stops":[{"position":0,"color":"#ff0000ff","interp":"linear"},)"
      R"({"position":1,"color":"#0000ff00"}])";
  for (const double strength : {1.0, 0.5, 0.25}) {
    for (const bool cutout : {false, true}) {
      const std::string record = "{" + stops + ",\"strength\":" + std::to_string(strength) + ",\"alphaMode\":\"" +
                                 (cutout ? "cutout" : "opacity") + "\"}";
      check_both("gradient_map", record, [&](Px p, auto...) {
        // Pure red at strength 1 has l = 54, so its entry is (201, 0, 54) and q = 201 / 255 =
        // 0.788. In opacity mode q weakens the blend, giving (212, 0, 43) with alpha kept.
        const int l = luminance_byte(p);
        const double mapped[3] = {255.0 - l, 0, double(l)}, q = (255.0 - l) / 255;
        const double k = cutout ? strength : strength * q;
        Px out = p;
        for (int c = 0; c < 3; ++c) out[c] = byte_of(p[c] + (mapped[c] - p[c]) * k);
        // Cutout blends colour by strength alone and lets the entry's alpha cut the pixel's own:
        // the same red pixel becomes (201, 0, 54) with alpha 255 * 0.788 = 201.
        if (cutout) out[3] = byte_of(p[3] * (1 - strength * (1 - q)));
        return out;
      });
    }
  }
  // A named palette as a preset: four equal bands by luminance, colour replaced, alpha kept.
  check_both("gradient_map", R"({"preset":"gameboy"})", [](Px p, auto...) {
    static const Px bands[4] = {{0x0f, 0x38, 0x0f}, {0x30, 0x62, 0x30}, {0x8b, 0xac, 0x0f}, {0x9b, 0xbc, 0x0f}};
    // Each band spans 64 levels: 54 falls in band 0 and 128 in band 2, while 255 / 64 = 3 keeps
    // the index within the table.
    Px out = bands[luminance_byte(p) / 64];
    out[3] = p[3];
    return out;
  });
}

TEST_F(GpuTest, ColorReplaceFollowsItsRuleOnBothPaths) {
  // A global selection of the reds around the seed (pixel 3, pure red) within 40 levels.
  const auto selected = [](Px p, auto...) {
    // The squared distance in RGB is compared with the squared tolerance, and alpha is ignored.
    // Pixel 12, (250, 10, 10), gives 25 + 100 + 100 = 225, well under 1600; (255, 128, 0) gives
    // 16384. So just pixels 3 and 12 are selected, though they do not touch.
    const int d = (p[0] - 255) * (p[0] - 255) + p[1] * p[1] + p[2] * p[2];
    return d <= 40 * 40;
  };
  // Seed x 0.75 lands on column 3 of 5 whether it is scaled by the width (3.75, rounded down) or
  // by the last column (3).
  const std::string seed = R"("hasSeed":true,"seedX":0.75,"seedY":0,"tolerance":40,"contiguous":false,)";
  check_both("filter", R"({"effectType":"color_replace",)" + seed + R"("mode":"solid","replaceColor":"#2040c0"})",
             [&](Px p, auto...) {
               return selected(p) ? Px{0x20, 0x40, 0xc0, p[3]} : p;
             });
  // Red turned by 120 degrees is green: (255, 0, 0) -> (0, 255, 0), (250, 10, 10) -> (10, 250, 10).
  check_both("filter", R"({"effectType":"color_replace",)" + seed + R"("mode":"hue_shift","hueShift":120})",
             [&](Px p, auto...) {
               // A turn by a third of the colour circle just moves each channel to the next one,
               // so the expected bytes need no hue conversion. This shortcut would not hold for
               // other angles.
               return selected(p) ? Px{p[2], p[0], p[1], p[3]} : p;
             });
  // Colorize with pure blue at each pixel's lightness: (255, 0, 0) has lightness 0.5 -> (0, 0, 255).
  check_both("filter", R"({"effectType":"color_replace",)" + seed + R"("mode":"colorize","replaceColor":"0000ff"})",
             [&](Px p, auto...) {
               if (!selected(p)) return p;
               const int mx = std::max({p[0], p[1], p[2]}), mn = std::min({p[0], p[1], p[2]});
               // Pixel 12 has l = 260 / 510 = 0.51, so q = 1 and low = 2 * l - 1 = 0.02, which
               // gives (5, 5, 255). Below lightness 0.5 low is 0 and only blue is left.
               const double l = (mx + mn) / 510.0;  // fully saturated blue at lightness l
               const double q = l < 0.5 ? 2 * l : 1, low = 2 * l - q;
               return Px{byte_of(low * 255), byte_of(low * 255), byte_of(q * 255), p[3]};
             });
  // Without a seed nothing changes on either path.
  check_both("filter", R"({"effectType":"color_replace","mode":"solid"})", [](Px p, auto...) { return p; });
}

TEST_F(GpuTest, ColorReplaceFeatherAgreesAcrossPathsAndContiguousRunsOnTheCpu) {
  const LayerImage image = testing::cpu_image(33, 31, 7);
  const Bytes input = testing::image_bytes(image);
  // There is no separate rule for feathered edges here, so the two paths are only compared with
  // each other, from a hard edge at 0 up to a feather of 3.
  for (const char* feather : {"0", "1", "3"}) {
    const json::Value parameters =
        json::parse(std::string(R"({"effectType":"color_replace","hasSeed":true,"contiguous":false,"tolerance":120,)"
                                R"("seedX":0.3,"seedY":0.6,"mode":"hue_shift","hueShift":45,"feather":)") +
                    feather + "}")
            .value();
    const Bytes cpu = on_cpu("filter", parameters, input, 33, 31);
    const Bytes gpu = on_gpu("filter", parameters, input, 33, 31);
    ASSERT_EQ(cpu.size(), gpu.size());
    int most = 0;
    for (std::size_t i = 0; i < cpu.size(); ++i) most = std::max(most, std::abs(int(cpu[i]) - int(gpu[i])));
    EXPECT_LE(most, 1) << "feather " << feather;
    // If the seed selected nothing, both paths would return the input and agree without testing
    // anything.
    EXPECT_NE(cpu, input);
  }
  // The first record leaves contiguous out and is still not eligible, so a connected selection is
  // the default and stays off the resident path. An unknown mode and a huge feather are turned
  // away too.
  for (const char* record : {R"({"effectType":"color_replace","hasSeed":true})",
                             R"({"effectType":"color_replace","hasSeed":true,"contiguous":false,"mode":"swap"})",
                             R"({"effectType":"color_replace","hasSeed":true,"contiguous":false,"feather":100000})"})
    EXPECT_FALSE(effects::effect_resident_eligible("filter", json::parse(record).value())) << record;
  // Without a seed there is nothing to select, so the contiguous default does not matter and the
  // effect is eligible again.
  EXPECT_TRUE(effects::effect_resident_eligible("filter", json::parse(R"({"effectType":"color_replace"})").value()));
}

// Pairs a record with the values it should resolve to. Those the record leaves out are the
// effect's defaults, such as amount 0.6 and softness 0.7, so the cases check defaults and clamping
// along with the drawing.
struct VignetteCase {
  std::string record;
  double amount, softness, radius;
  bool percent, rect;
  double cx, cy, bias;
  Px colour;
};

TEST_F(GpuTest, VignetteFollowsItsRuleOnBothPaths) {
  // The first case has no softness and a radius that reaches beyond the corners, so no pixel
  // changes. In the last, centerY -3 is expected to act as -1, which puts the centre above the
  // image.
  const VignetteCase cases[] = {
      {R"({"amount":1,"softness":0})", 1, 0, 50, true, false, 0.5, 0.5, 0, {0, 0, 0, 255}},
      {R"({"radius":50})", 0.6, 0.7, 50, true, false, 0.5, 0.5, 0, {0, 0, 0, 255}},
      {R"({"amount":0.8,"vignetteShape":"rect","colour":[255,128,0,0],"centerX":0.2,"radius":30})",
       0.8,
       0.7,
       30,
       true,
       true,
       0.2,
       0.5,
       0,
       {255, 128, 0, 0}},
      {R"({"amount":0.5,"aspectBias":0.5,"radius":2,"radiusUnit":"px","centerY":-3})",
       0.5,
       0.7,
       2,
       false,
       false,
       0.5,
       -1,
       0.5,
       {0, 0, 0, 255}},
  };
  for (const VignetteCase& v : cases) {
    // Dropping the record's opening brace lets its fields follow effectType in one object, so each
    // record must start with a brace and hold at least one field.
    check_both("surface", R"({"effectType":"vignette",)" + v.record.substr(1),
               [&](Px p, std::uint32_t x, std::uint32_t y) {
                 const double w = kW, h = kH;
                 // A percentage is taken of the image diagonal: 50 percent of hypot(5, 3) = 5.83
                 // is 2.92.
                 const double r = v.percent ? v.radius * std::hypot(w, h) / 100 : v.radius;
                 const double hw = std::max(w / 2, 1.0), hh = std::max(h / 2, 1.0);
                 // The radius is measured against half the distance from centre to corner: 2.92 /
                 // 1.46 = 2, so without bias the half sides 2.5 and 1.5 become radii 5 and 3. The
                 // lower limits keep tiny images from dividing by almost nothing.
                 const double k = r / std::max(std::sqrt(hw * hw + hh * hh) / 2, 1.0);
                 // A positive bias narrows the shape across and a negative one narrows it
                 // vertically: 0.5 halves rx and leaves ry alone. The floor of 0.001 keeps a full
                 // bias from making a radius zero.
                 const double rx = hw * k * (v.bias >= 0 ? std::max(1 - v.bias, 0.001) : 1);
                 const double ry = hh * k * (v.bias < 0 ? std::max(1 + v.bias, 0.001) : 1);
                 // Distances are measured from pixel centres, hence the 0.5. Pixel 0 with radii 5
                 // and 3 gives nx = -0.4, ny = -0.33 and d = 0.52 for the ellipse.
                 const double nx = (x + 0.5 - w * v.cx) / rx, ny = (y + 0.5 - h * v.cy) / ry;
                 const double d = v.rect ? std::max(std::abs(nx), std::abs(ny)) : std::hypot(nx, ny);
                 const double inner = 1 - v.softness;
                 double m = d >= 1 ? 1 : 0;
                 // With softness 0 the inner edge is at 1 and the division below would be by zero,
                 // so the hard step from the line above stands. Otherwise, d = 0.52 with softness
                 // 0.7 gives t = 0.32 and m = 0.24.
                 if (inner < 1) {
                   const double t = std::clamp((d - inner) / (1 - inner), 0.0, 1.0);
                   m = t * t * (3 - 2 * t);
                 }
                 const double s = m * v.amount;
                 Px out;
                 // Alpha is blended towards the colour's alpha like any other channel, so the case
                 // with colour alpha 0 also makes pixels more transparent.
                 for (int c = 0; c < 4; ++c) out[c] = byte_of((1 - s) * p[c] + s * v.colour[c]);
                 return out;
               });
  }
  // amount 0 is the input on both paths.
  const Bytes input = fixture_bytes();
  const json::Value none = json::parse(R"({"effectType":"vignette","amount":0})").value();
  // At amount 0 the bytes must be equal, without the one step of tolerance used above.
  EXPECT_EQ(on_cpu("surface", none, input, kW, kH), input);
  EXPECT_EQ(on_gpu("surface", none, input, kW, kH), input);
}

// The kernel against the CPU application on random 1D and cube tables of several sizes and
// strengths, on an odd-sized random image; then every built-in look through both dispatchers.
// The two compute the same rule, so their bytes are identical, not merely close.
TEST_F(GpuTest, LutKernelMatchesTheCpuApplication) {
  const auto& ctx = **gpu::shared_gpu_device();
  const auto* pipelines = (*gpu::shared_gpu_registry())->find("lut");
  ASSERT_NE(pipelines, nullptr);
  const LayerImage image = testing::cpu_image(33, 31, 3);
  const Bytes input = testing::image_bytes(image);
  // The fixed seed makes a failure repeatable. Table values reach a little below 0 and above 1, so
  // clamping of the results is covered as well.
  std::mt19937 random(11);
  std::uniform_real_distribution<float> unit(-0.1f, 1.1f);
  for (const auto& [kind, size] :
       std::vector<std::pair<effects::CubeLutKind, std::uint32_t>>{{effects::CubeLutKind::Cube3d, 2},
                                                                   {effects::CubeLutKind::Cube3d, 5},
                                                                   {effects::CubeLutKind::Cube3d, 17},
                                                                   {effects::CubeLutKind::Lut1d, 2},
                                                                   {effects::CubeLutKind::Lut1d, 300}}) {
    effects::CubeLut lut{.kind = kind, .size = size};
    // A cube needs size cubed rows, 4913 for size 17, while a 1D table needs one row per entry.
    const std::size_t rows = kind == effects::CubeLutKind::Cube3d ? std::size_t(size) * size * size : size;
    for (std::size_t i = 0; i < rows; ++i) lut.rows.push_back({unit(random), unit(random), unit(random)});
    for (const float strength : {1.0f, 0.4f}) {
      // The CPU application works in place, so it gets a copy; the untouched input is needed again
      // for the next strength.
      Bytes cpu = input;
      effects::apply_lut_pixels(cpu, lut, strength);
      auto buffer = layer_image_to_gpu(image, ctx);
      ASSERT_TRUE(buffer.ok());
      auto enc = gpu::CommandEncoder::create(ctx, "test");
      ASSERT_TRUE(enc.ok());
      const gpu::LutParams params{33, 31, size, kind == effects::CubeLutKind::Lut1d ? 1u : 0u, strength};
      auto out =
          gpu::dispatch_lut_kernel(*pipelines, ctx, *enc, params, (*buffer)->buffer, effects::lut_entries_to_rgba(lut));
      ASSERT_TRUE(out.ok()) << out.error();
      // Submitting uses up the encoder, and it must happen before the output buffer is read. The
      // input buffer stays alive until after this point.
      ASSERT_TRUE(gpu::submit(ctx, std::move(*enc)).ok());
      // The local named gpu does not get in the way of gpu:: in its own initializer, since a name
      // before :: is looked up only among namespaces, types and templates.
      const Bytes gpu = testing::image_bytes(make_gpu_layer_image(std::make_shared<const gpu::GpuLayerBuffer>(*out)));
      ASSERT_EQ(gpu.size(), cpu.size());
      int differing = 0;
      for (std::size_t i = 0; i < cpu.size(); ++i) differing += cpu[i] != gpu[i];
      EXPECT_EQ(differing, 0) << "size " << size << " strength " << strength;
    }
  }
  for (const char* look : {"kodakPortra400", "kodakTriX400", "fujiVelvia50", "fujiPro400H", "lomoColor100",
                           "bleachBypass", "cinestill800T", "vintageCyanotype", "polaroid600", "dayForNight"}) {
    const json::Value parameters = json::parse(std::string(R"({"preset":")") + look + R"(","strength":0.8})").value();
    // Both dispatchers resolve the look from its name, so this covers the preset tables and the
    // strength handling on top of the kernel tested above.
    const Bytes cpu = on_cpu("lut", parameters, input, 33, 31);
    const Bytes gpu = on_gpu("lut", parameters, input, 33, 31);
    EXPECT_EQ(cpu, gpu) << look;
    EXPECT_NE(cpu, input) << look;
  }
  // Nothing to do at strength 0 or for a custom LUT without a path; an unknown preset (or a file
  // not granted) is left to the CPU entry, which answers its error.
  for (const char* record : {R"({"preset":"nope","strength":0})", R"({"preset":"custom","customPath":"  "})"})
    EXPECT_EQ(on_gpu("lut", json::parse(record).value(), input, 33, 31), input) << record;
  // A granted file runs on the kernel, its domain rescaling included (2 2 2 halves the values).
  const std::filesystem::path cube = std::filesystem::temp_directory_path() / "qv-colour-paths-test.cube";
  // The temporary stream is closed at the end of this statement, so the file is complete before it
  // is read. Input 1 lies halfway along the domain of 0 to 2, where the table gives 1; without the
  // rescaling it would hit the entry 2.
  std::ofstream(cube) << "LUT_3D_SIZE 2\nDOMAIN_MAX 2 2 2\n0 0 0\n2 0 0\n0 2 0\n2 2 0\n0 0 2\n2 0 2\n0 2 2\n2 2 2\n";
  FileGrants granted;
  // The custom path is only read with a grant, so both calls below must be handed this object.
  granted.grant_file(cube.string());
  const json::Value custom = json::parse(R"({"preset":"custom","customPath":")" + cube.string() + R"("})").value();
  auto cpu = dispatch_effect_cpu(CpuEffectCall{.effect_type = "lut",
                                               .pixels = input,
                                               .width = 33,
                                               .height = 31,
                                               .parameters = custom,
                                               .grants = &granted,
                                               .effect_id = "e"});
  ASSERT_TRUE(cpu.ok()) << cpu.error();
  EXPECT_EQ(cpu->pixels, input);  // the identity once rescaled
  {
    // The dispatch is written out because on_gpu has no way to pass the grants.
    EffectCache cache;
    ResidentBatch batch;
    auto out = dispatch_effect_resident(ResidentEffectCall{.effect_type = "lut",
                                                           .input = image,
                                                           .parameters = custom,
                                                           .grants = &granted,
                                                           .effect_id = "e",
                                                           .batch = batch,
                                                           .effect_cache = &cache});
    ASSERT_EQ(out.kind, ResidentOutcome::Kind::Image) << out.error;
    ASSERT_TRUE(flush_resident_batch(batch, &cache).ok());
    EXPECT_EQ(testing::image_bytes(out.image), input);
  }
  // The file may go only now, as both dispatches above read it.
  std::filesystem::remove(cube);
  for (const char* record : {R"({"preset":"nope"})", R"({"preset":"custom","customPath":"/etc/passwd"})"}) {
    EffectCache cache;
    ResidentBatch batch;
    const json::Value parameters = json::parse(record).value();
    auto out = dispatch_effect_resident(ResidentEffectCall{.effect_type = "lut",
                                                           .input = image,
                                                           .parameters = parameters,
                                                           .effect_id = "e",
                                                           .batch = batch,
                                                           .effect_cache = &cache});
    // No grants are passed, so the custom path is turned down just like the unknown preset. A
    // declined call has no image to read, so the batch is not flushed.
    EXPECT_EQ(out.kind, ResidentOutcome::Kind::Declined) << record << out.error;
  }
}

}  // namespace
}  // namespace qv
