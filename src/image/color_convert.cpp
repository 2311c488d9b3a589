/*
 * Converts RGBA8 pixels to sRGB or Display P3 from a built-in space, an embedded ICC profile or a
 * cICP code. A cICP code or a missing profile is first reduced to a built-in space, and pairs of
 * built-in spaces go through a MatrixShaper8 in parallel chunks. Other ICC profiles go through an
 * lcms2 transform on the calling thread. Errors are returned before the first pixel is written, so
 * a failed call leaves the pixels as they were.
 */
#include "image/color_convert.hpp"

#include <lcms2.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "image/matrix_shaper.hpp"

namespace qv::image {

namespace {

struct ProfileCloser {
  void operator()(void* p) const { cmsCloseProfile(p); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;
struct TransformCloser {
  void operator()(void* t) const { cmsDeleteTransform(t); }
};
using Transform = std::unique_ptr<void, TransformCloser>;

constexpr cmsUInt32Number kIntent = INTENT_RELATIVE_COLORIMETRIC;
// lcms2 transforms the colour channels only; this flag has it carry the extra alpha byte across as
// well.
constexpr cmsUInt32Number kFlags = cmsFLAGS_COPY_ALPHA;
// Pieces converted in parallel; whole pixels.
constexpr std::size_t kChunkBytes = 262144;
// Grey with one extra (alpha) byte.
constexpr cmsUInt32Number kGrayAlpha8 = COLORSPACE_SH(PT_GRAY) | EXTRA_SH(1) | CHANNELS_SH(1) | BYTES_SH(1);

Profile make_builtin(CanvasColorSpace space) {
  if (space == CanvasColorSpace::Srgb) return Profile(cmsCreate_sRGBProfile());
  // Display P3: DCI-P3 primaries, D65 white, the sRGB curve.
  const Primaries& p3 = kDisplayP3Primaries;
  const cmsCIExyY white{kD65x, kD65y, 1.0};
  const cmsCIExyYTRIPLE primaries{{p3.x[0], p3.y[0], 1.0}, {p3.x[1], p3.y[1], 1.0}, {p3.x[2], p3.y[2], 1.0}};
  // The order is g, a, b, c, d of lcms2's parametric type 4: (aX + b)^g from d upward and cX below
  // it. At X = 1, a + b is 1.055 / 1.055, so full white stays 1.
  const cmsFloat64Number srgb_curve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb_curve);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
  // All three entries are the same pointer, so it is freed once; the profile keeps its own copy.
  cmsFreeToneCurve(curve);
  if (p) cmsSetProfileVersion(p, 4.3);
  return Profile(p);
}

// The handler is global to lcms2, so it is set once per process. Callers learn of failures from
// null results instead.
void silence_lcms() {
  static std::once_flag once;
  std::call_once(once, [] { cmsSetLogErrorHandler([](cmsContext, cmsUInt32Number, const char*) {}); });
}

// The conversion between the two built-in profiles, from `from` to the other one.
const MatrixShaper8& builtin_conversion(CanvasColorSpace from) {
  // Both directions are built on the first call and then shared by all threads. Equal spaces must
  // be handled by the caller, since neither table is an identity.
  static const MatrixShaper8 from_srgb(kSrgbPrimaries, kDisplayP3Primaries),
      from_p3(kDisplayP3Primaries, kSrgbPrimaries);
  return from == CanvasColorSpace::Srgb ? from_srgb : from_p3;
}

Status<> require_whole_pixels(std::span<const std::uint8_t> pixels) {
  if (pixels.size() % 4 != 0) return Err{"Colour conversion requires whole RGBA pixels"};
  return ok_unit;
}

}  // namespace

// Both profiles are serialised on the first call and live as long as the process, so the reference
// stays valid. The result is empty if lcms2 fails to build or save the profile.
const Bytes& builtin_profile_bytes(CanvasColorSpace space) {
  static const auto serialise = [](CanvasColorSpace s) {
    Bytes out;
    Profile p = make_builtin(s);
    // The name readers show for an embedded profile.
    if (cmsMLU* description = p ? cmsMLUalloc(nullptr, 1) : nullptr) {
      cmsMLUsetASCII(description, "en", "US", s == CanvasColorSpace::Srgb ? "sRGB IEC61966-2.1" : "Display P3");
      cmsWriteTag(p.get(), cmsSigProfileDescriptionTag, description);
      cmsMLUfree(description);
    }
    // The first save, without a buffer, only reports the size; the second fills the buffer.
    cmsUInt32Number n = 0;
    if (!p || !cmsSaveProfileToMem(p.get(), nullptr, &n)) return out;
    out.resize(n);
    if (!cmsSaveProfileToMem(p.get(), out.data(), &n)) return Bytes{};
    // lcms2 stamps the current time; a fixed date keeps the bytes stable for comparison.
    constexpr std::uint8_t date[12] = {0x07, 0xe8, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};  // 2024-01-01 00:00:00
    // An ICC header holds its creation date in bytes 24 to 35 as six big-endian 16-bit numbers, so
    // 0x07 0xe8 reads as 2024.
    if (out.size() >= 36) std::copy(std::begin(date), std::end(date), out.begin() + 24);
    return out;
  };
  static const Bytes srgb = serialise(CanvasColorSpace::Srgb), p3 = serialise(CanvasColorSpace::DisplayP3);
  return space == CanvasColorSpace::Srgb ? srgb : p3;
}

Status<> convert_rgba_color_space(Bytes& pixels, CanvasColorSpace from, CanvasColorSpace to) {
  // The explicit span selects the overload below; passing the Bytes on would call this one again.
  return convert_rgba_color_space(std::span<std::uint8_t>(pixels), from, to);
}

Status<> convert_rgba_color_space(std::span<std::uint8_t> pixels, CanvasColorSpace from, CanvasColorSpace to) {
  return convert_rgba_color_space(std::span<const std::uint8_t>(pixels), pixels, from, to);
}

// `into` may be the very buffer of `pixels`, as the in-place overload passes it.
Status<> convert_rgba_color_space(std::span<const std::uint8_t> pixels, std::span<std::uint8_t> into,
                                  CanvasColorSpace from, CanvasColorSpace to) {
  if (auto s = require_whole_pixels(pixels); !s.ok()) return s;
  if (into.size() != pixels.size()) return Err{"Colour conversion needs a buffer of the pixels' size"};
  // Empty input ends here, so there is at least one chunk below.
  if (from == to || pixels.empty()) {
    if (into.data() != pixels.data()) std::copy(pixels.begin(), pixels.end(), into.begin());
    return ok_unit;
  }
  const MatrixShaper8& conversion = builtin_conversion(from);
  // Rounds up: 600000 bytes give 3 chunks, two of 262144 and a last one of 75712. The chunk size
  // is a multiple of 4, so no pixel is split between two tasks.
  const std::size_t chunks = (pixels.size() + kChunkBytes - 1) / kChunkBytes;
  const auto convert = [&](std::size_t i) {
    const std::size_t at = i * kChunkBytes, n = std::min(kChunkBytes, pixels.size() - at);
    conversion.apply(pixels.data() + at, into.data() + at, n / 4);
  };
  if (chunks == 1)
    convert(0);
  else
    tbb::parallel_for(std::size_t(0), chunks, convert);
  return ok_unit;
}

Status<> convert_rgba_from_icc_profile(Bytes& pixels, const std::optional<Bytes>& profile, CanvasColorSpace to) {
  if (auto s = require_whole_pixels(pixels); !s.ok()) return s;
  if (!profile) return convert_rgba_color_space(pixels, CanvasColorSpace::Srgb, to);
  // A profile identical byte for byte to the target's needs no conversion; this relies on the
  // fixed date in the built-in bytes.
  if (*profile == builtin_profile_bytes(to)) return ok_unit;
  silence_lcms();
  Profile src(cmsOpenProfileFromMem(profile->data(), cmsUInt32Number(profile->size())));
  if (!src) return Err{"Malformed or unsupported image ICC profile"};
  Profile dst = make_builtin(to);
  const auto count = cmsUInt32Number(pixels.size() / 4);
  switch (cmsGetColorSpace(src.get())) {
    case cmsSigRgbData: {
      Transform t(cmsCreateTransform(src.get(), TYPE_RGBA_8, dst.get(), TYPE_RGBA_8, kIntent, kFlags));
      if (!t) return Err{"Unsupported RGB ICC colour transform"};
      if (count) cmsDoTransform(t.get(), pixels.data(), pixels.data(), count);
      return ok_unit;
    }
    case cmsSigGrayData: {
      Transform t(cmsCreateTransform(src.get(), kGrayAlpha8, dst.get(), TYPE_RGBA_8, kIntent, kFlags));
      if (!t) return Err{"Unsupported grayscale ICC colour transform"};
      // Grey pixels arrive with the value in every channel; the red one carries it.
      Bytes grey(std::size_t(count) * 2);
      // Each pixel grows from two bytes to four, so the grey input needs a buffer of its own: (90,
      // 90, 90, 255) goes in as 90, 255.
      for (std::size_t i = 0; i < count; ++i) {
        grey[2 * i] = pixels[4 * i];
        grey[2 * i + 1] = pixels[4 * i + 3];
      }
      if (count) cmsDoTransform(t.get(), grey.data(), pixels.data(), count);
      return ok_unit;
    }
    default:
      return Err{"Unsupported image ICC colour model"};
  }
}

Status<> convert_rgba_from_cicp(Bytes& pixels, const Cicp& c, CanvasColorSpace to) {
  // Accepts full-range RGB (matrix 0) with the sRGB curve (transfer 13). Primaries 1 select sRGB
  // and 12 Display P3, while a PQ image with transfer 16 is refused.
  const bool supported =
      c.full_range == 1 && c.matrix == 0 && c.transfer == 13 && (c.primaries == 1 || c.primaries == 12);
  if (!supported) return Err{"Unsupported PNG cICP colour encoding; only SDR sRGB and Display P3 RGB are supported"};
  return convert_rgba_color_space(pixels, c.primaries == 1 ? CanvasColorSpace::Srgb : CanvasColorSpace::DisplayP3, to);
}

}  // namespace qv::image
