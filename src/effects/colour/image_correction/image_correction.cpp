/*
 * Reads the correction record, decides which adjustments do anything, and runs those over a copy
 * of the pixels. The table adjustments are folded into one lookup a channel by tone_tables and go
 * first; the rest become a list of run functions, called in the order they were added. Each
 * *_active test decides both whether a stage is built and whether its settings are logged. The
 * work is split over threads by pixel range, with the tables and the stage list shared for reading
 * only.
 */
#include "effects/colour/image_correction/image_correction.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "effects/colour/image_correction/stages.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"
#include "logging/logging.hpp"

namespace qv::effects {

// The pointer carries no data and is never read; its type alone selects this overload.
const json::RecordDesc& record_desc(const ImageCorrectionParameters*) {
  using R = ImageCorrectionParameters;
  // Built on the first call and kept for later ones; the language initialises it once even when
  // threads arrive together.
  static const json::RecordDesc d = json::record<R>(
      "ImageCorrectionParameters",
      {json::field<&R::exposure>("exposure").defaulted(), json::field<&R::levels>("levels").defaulted(),
       json::field<&R::brightnessContrast>("brightnessContrast").defaulted(),
       json::field<&R::curves>("curves").defaulted(),
       json::field<&R::shadowsHighlights>("shadowsHighlights").defaulted(),
       json::field<&R::channelMixer>("channelMixer").defaulted(),
       json::field<&R::blackAndWhite>("blackAndWhite").defaulted(),
       json::field<&R::hueSaturation>("hueSaturation").defaulted(),
       json::field<&R::colorBalance>("colorBalance").defaulted(),
       json::field<&R::selectiveColor>("selectiveColor").defaulted(), json::field<&R::vibrance>("vibrance").defaulted(),
       json::field<&R::photoFilter>("photoFilter").defaulted()});
  return d;
}

Result<ImageCorrectionParameters, json::JsonError> image_correction_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<ImageCorrectionParameters>(parameters);
}

namespace {

using correction::Bytes3;
using correction::Table;

// The bound itself is outside the tolerance, and NaN compares false, so a NaN setting makes its
// stage active.
bool near(float a, float b) { return std::abs(a - b) < 0.001f; }
bool zero(float v) { return std::abs(v) < 0.001f; }

bool identity_row(const ChannelMixerOutput& o, float r, float g, float b) {
  return near(o.red, r) && near(o.green, g) && near(o.blue, b) && zero(o.constant);
}
bool zero_band(const ColorBalanceBand& b) { return zero(b.cyanRed) && zero(b.magentaGreen) && zero(b.yellowBlue); }
// Note the other form of the test: a value of exactly 0.001 counts as zero here.
bool zero_inks(const SelectiveBand& b) {
  // NaN fails every comparison here and so counts as zero, the opposite of what zero() gives.
  return !(std::abs(b.cyan) > 0.001f || std::abs(b.magenta) > 0.001f || std::abs(b.yellow) > 0.001f ||
           std::abs(b.black) > 0.001f);
}

// Indexed by the channel enum's integer value without a bounds check, so the order must follow the
// enum. Values 0 to 3 are also the channel numbers that ToneTables::then takes.
constexpr const char* kChannelTexts[] = {"rgb", "r", "g", "b", "l"};
// Indexed by the band enum's integer value in the same way.
constexpr const char* kBandTexts[] = {"master", "reds", "yellows", "greens", "cyans", "blues", "magentas"};

std::string target(const char* module) { return std::string("quorvane::effects::image_correction::") + module; }

// Pixels are corrected in runs of this many, each run going through every stage while it is in
// the cache: one pass over the image however many stages run. Every pixel depends on its own
// bytes only, so the bytes are those of the stages run one after another over the whole image.
constexpr std::size_t kRunPixels = 4096;

using RunStage = std::function<void(std::uint8_t* px, std::size_t n)>;

// Steps over RGBA pixels and writes back three bytes, so alpha stays as it was. All three inputs
// are read before the first is overwritten, since each output may depend on all of them.
template <class F>
void pixel_run(const F& f, std::uint8_t* px, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i, px += 4) {
    const Bytes3 o = f(px[0], px[1], px[2]);
    px[0] = o[0], px[1] = o[1], px[2] = o[2];
  }
}

template <class F>
RunStage pixel_stage(F f) {
  // The closure owns the stage's constants, so it outlives the block that built them. It is not
  // mutable, so threads can call it at the same time, and the indirect call costs once a run
  // rather than once a pixel.
  return [f = std::move(f)](std::uint8_t* px, std::size_t n) { pixel_run(f, px, n); };
}

// A stage with a lane form, N pixels at a time, the rest one by one.
template <int N, class F>
void lane_run(const F& f, std::uint8_t* px, std::size_t n) {
  using L = lanes::Lanes<N>;
  // Kept outside the loop because the leftover pixels start where it stops: with N = 8 and n = 10,
  // one lane set covers pixels 0 to 7 and the last two go through pixel_run.
  std::size_t i = 0;
  for (; i + N <= n; i += N) {
    L c[4];
    lanes::load_rgba(px + i * 4, c);
    const std::array<L, 3> o = f.apply(c[0], c[1], c[2]);
    // c[3] is not assigned, so alpha is stored back as it was loaded.
    c[0] = o[0], c[1] = o[1], c[2] = o[2];
    lanes::store_rgba(px + i * 4, c);
  }
  pixel_run(f, px + i * 4, n - i);
}

// Eight pixels at a time where the processor has AVX2 (chosen at run time: the build targets
// plain x86-64); everything it calls is inlined into it and so compiled for AVX2.
template <class F>
[[gnu::target("avx2"), gnu::flatten]] void lane_run_avx2(const F& f, std::uint8_t* px, std::size_t n) {
  lane_run<8>(f, px, n);
}

template <class F>
RunStage lane_stage(F f) {
  // The stage may refuse lanes for its settings, as HueSaturation does for a hue shift of a full
  // turn or more; the one-pixel form then does the work.
  if (!f.runs_on_lanes()) return pixel_stage(std::move(f));
  // Asked once when the stage is built, not for every run.
  if (lanes::has_avx2())
    return [f = std::move(f)](std::uint8_t* px, std::size_t n) { lane_run_avx2(f, px, n); };
  return [f = std::move(f)](std::uint8_t* px, std::size_t n) { lane_run<4>(f, px, n); };
}

}  // namespace

bool exposure_active(const ExposureParameters& p) { return !(zero(p.exposure) && zero(p.offset)); }
bool levels_active(const LevelsParameters& p) {
  // The byte settings are compared exactly, and gamma has a much tighter tolerance than the other
  // stages use.
  return !(p.inBlack == 0 && p.inWhite == 255 && std::abs(p.gamma - 1) < 0.000001f && p.outBlack == 0 &&
           p.outWhite == 255);
}
bool brightness_contrast_active(const BrightnessContrastParameters& p) {
  return !(zero(p.brightness) && zero(p.contrast));
}
bool curves_active(const CurvesParameters& p) {
  const auto& q = p.points;
  // Only the two end points, in this order, count as identity. An empty list, a reversed pair or
  // an extra point on the diagonal makes the stage active. The size test comes first because it
  // guards the indexing.
  return !(q.size() == 2 && zero(q[0].x) && zero(q[0].y) && near(q[1].x, 255) && near(q[1].y, 255));
}
bool shadows_highlights_active(const ShadowsHighlightsParameters& p) {
  return !(zero(p.shadows) && zero(p.highlights));
}
bool channel_mixer_active(const ChannelMixerParameters& p) {
  // Monochrome alone is enough, whatever the rows hold; outputMono is not looked at.
  return p.monochrome || !identity_row(p.outputRed, 100, 0, 0) || !identity_row(p.outputGreen, 0, 100, 0) ||
         !identity_row(p.outputBlue, 0, 0, 100);
}
bool black_and_white_active(const BlackAndWhiteParameters& p) {
  // At these weights without a tint the stage is skipped, so the picture keeps its colours. A tint
  // colour other than black makes it active even at zero strength.
  return !(near(p.reds, 40) && near(p.yellows, 60) && near(p.greens, 40) && near(p.cyans, 60) && near(p.blues, 20) &&
           near(p.magentas, 80) && zero(p.tintStrength) && p.tintRed == 0 && p.tintGreen == 0 && p.tintBlue == 0);
}
bool hue_saturation_active(const HueSaturationParameters& p) {
  return !(zero(p.hue) && zero(p.saturation) && zero(p.lightness));
}
bool color_balance_active(const ColorBalanceParameters& p) {
  // preserveLuminosity is left out because with no shift there is no luminance to restore.
  return !(zero_band(p.shadows) && zero_band(p.midtones) && zero_band(p.highlights));
}
bool selective_color_active(const SelectiveColorParameters& p) {
  for (const SelectiveBand* b :
       {&p.reds, &p.yellows, &p.greens, &p.cyans, &p.blues, &p.magentas, &p.whites, &p.neutrals, &p.blacks})
    if (!zero_inks(*b)) return true;
  return false;
}
bool vibrance_active(const VibranceParameters& p) { return !(zero(p.vibrance) && zero(p.saturation)); }
// A negative density counts as active, but PhotoFilter clamps it to 0 and the bytes come out
// unchanged.
bool photo_filter_active(const PhotoFilterParameters& p) { return !zero(p.density); }

Result<Bytes> apply_image_correction(const Bytes& pixels, const ImageCorrectionParameters& p) {
  // The loops below step four bytes at a time and rely on this. An empty buffer passes and comes
  // back empty.
  if (pixels.size() % 4 != 0)
    return Err{"Image Correction: buffer length " + std::to_string(pixels.size()) + " is not a multiple of 4"};
  std::vector<RunStage> stages;
  // This block and the next two only log; tone_tables repeats the same tests and does the work.
  if (exposure_active(p.exposure)) {
    log::debug(target("exposure"), "applying exposure",
               {{"exposure", double(p.exposure.exposure)}, {"offset", double(p.exposure.offset)}});
  }
  if (levels_active(p.levels)) {
    const auto& l = p.levels;
    log::debug(target("levels"), "applying levels",
               {{"channel", kChannelTexts[int(l.channel)]},
                {"in_black", unsigned(l.inBlack)},
                {"in_white", unsigned(l.inWhite)},
                {"gamma", double(l.gamma)},
                {"out_black", unsigned(l.outBlack)},
                {"out_white", unsigned(l.outWhite)}});
  }
  if (brightness_contrast_active(p.brightnessContrast)) {
    log::debug(
        target("brightness_contrast"), "applying brightness/contrast",
        {{"brightness", double(p.brightnessContrast.brightness)}, {"contrast", double(p.brightnessContrast.contrast)}});
  }
  if (curves_active(p.curves)) {
    log::debug(target("curves"), "applying curves",
               {{"channel", kChannelTexts[int(p.curves.channel)]}, {"point_count", p.curves.points.size()}});
    // The luminosity rule needs all three channels at once, so it cannot join the tables. As the
    // first entry in the list it still runs straight after them, which keeps curves in fourth
    // place.
    if (p.curves.channel == document::CurvesChannel::L) {
      // Built once here and captured by value, because the stage runs after this block has ended.
      const Table t = correction::build_curve_lut(correction::prepare_curve_points(p.curves.points));
      stages.push_back(pixel_stage(
          [t](std::uint8_t r, std::uint8_t g, std::uint8_t b) { return correction::curve_luminosity(t, r, g, b); }));
    }
  }
  if (shadows_highlights_active(p.shadowsHighlights)) {
    log::debug(
        target("shadows_highlights"), "applying shadows/highlights",
        {{"shadows", double(p.shadowsHighlights.shadows)}, {"highlights", double(p.shadowsHighlights.highlights)}});
    stages.push_back(pixel_stage(correction::ShadowsHighlights(p.shadowsHighlights)));
  }
  if (channel_mixer_active(p.channelMixer)) {
    log::debug(target("channel_mixer"), "applying channel mixer", {{"monochrome", p.channelMixer.monochrome}});
    stages.push_back(pixel_stage(correction::ChannelMixer(p.channelMixer)));
  }
  if (black_and_white_active(p.blackAndWhite)) {
    log::debug(target("black_and_white"), "applying black & white",
               {{"tint_strength", double(p.blackAndWhite.tintStrength)}});
    stages.push_back(pixel_stage(correction::BlackAndWhite(p.blackAndWhite)));
  }
  if (hue_saturation_active(p.hueSaturation)) {
    const auto& h = p.hueSaturation;
    log::debug(target("hue_saturation"), "applying hue/saturation",
               {{"band", kBandTexts[int(h.band)]},
                {"hue", double(h.hue)},
                {"saturation", double(h.saturation)},
                {"lightness", double(h.lightness)}});
    stages.push_back(lane_stage(correction::HueSaturation(h)));
  }
  if (color_balance_active(p.colorBalance)) {
    log::debug(target("color_balance"), "applying color balance",
               {{"preserve_luminosity", p.colorBalance.preserveLuminosity}});
    stages.push_back(pixel_stage(correction::ColorBalance(p.colorBalance)));
  }
  if (selective_color_active(p.selectiveColor)) {
    log::debug(target("selective_color"), "applying selective color");
    stages.push_back(pixel_stage(correction::SelectiveColor(p.selectiveColor)));
  }
  if (vibrance_active(p.vibrance)) {
    log::debug(target("vibrance"), "applying vibrance",
               {{"vibrance", double(p.vibrance.vibrance)}, {"saturation", double(p.vibrance.saturation)}});
    stages.push_back(lane_stage(correction::Vibrance(p.vibrance)));
  }
  if (photo_filter_active(p.photoFilter)) {
    log::debug(target("photo_filter"), "applying photo filter",
               {{"density", double(p.photoFilter.density)}, {"preserve_luminosity", p.photoFilter.preserveLuminosity}});
    stages.push_back(pixel_stage(correction::PhotoFilter(p.photoFilter)));
  }
  const correction::ToneTables tables = correction::tone_tables(p);
  Bytes px = pixels;
  // With nothing active the caller gets an exact copy of the input.
  if (!tables.on && stages.empty()) return px;
  // The captures by reference hold because parallel_for returns only when all ranges are done.
  // Ranges do not overlap, so no two threads write the same pixel.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, px.size() / 4, kRunPixels),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      // The grain size does not cap a range, so a large one is cut again here:
                      // 10000 pixels starting at 0 give runs of 4096, 4096 and 1808.
                      for (std::size_t i = r.begin(); i < r.end(); i += kRunPixels) {
                        std::uint8_t* run = px.data() + i * 4;
                        const std::size_t n = std::min(kRunPixels, r.end() - i);
                        // Tables must come before the list, since the listed stages expect
                        // tone-corrected bytes.
                        if (tables.on) tables.apply(run, n);
                        for (const RunStage& stage : stages) stage(run, n);
                      }
                    });
  return px;
}

// The order of the then calls is the order of the stages: if exposure maps 10 to 20 and levels
// maps 20 to 35, the composed table maps 10 to 35. Exposure and brightness/contrast use channel 0
// and so change all three colours.
correction::ToneTables correction::tone_tables(const ImageCorrectionParameters& p) {
  ToneTables t;
  if (exposure_active(p.exposure)) t.then(build_exposure_lut(p.exposure), 0);
  if (levels_active(p.levels)) t.then(build_levels_lut(p.levels), int(p.levels.channel));
  if (brightness_contrast_active(p.brightnessContrast)) t.then(build_brightness_contrast_lut(p.brightnessContrast), 0);
  // L is excluded because apply_image_correction runs it as a pixel stage; taking it here too
  // would apply the curve twice.
  if (curves_active(p.curves) && p.curves.channel != document::CurvesChannel::L)
    t.then(build_curve_lut(prepare_curve_points(p.curves.points)), int(p.curves.channel));
  return t;
}

// The size is unnamed because no stage looks at a pixel's position or neighbours.
Result<Bytes> run_image_correction_effect(const Bytes& pixels, std::uint32_t, std::uint32_t,
                                          const ImageCorrectionParameters& params) {
  return apply_image_correction(pixels, params);
}

}  // namespace qv::effects
