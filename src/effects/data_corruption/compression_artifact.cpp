/*
 * Damages an RGBA picture by real JPEG encodes and decodes on the CPU. The public entry checks the
 * size, shrinks frames longer than 4096 pixels, runs the chosen mode and scales the result back.
 * Settings are resolved first, from a preset or from clamped values, and the mode then selects one
 * round trip, several, a shifted one, one per YCbCr plane, or one after flattening. JPEG holds no
 * alpha, so alpha travels beside the codec and is joined again after each decode. Row work runs in
 * parallel, and the first codec error ends the run.
 */
#include "effects/data_corruption/compression_artifact.hpp"

#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/triangle_resize.hpp"
#include "image/jpeg_round_trip.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"
#include "utils/pixel_words.hpp"

namespace qv::effects {

namespace {

// Limits the value while it is still a float, because converting an out-of-range float to int is
// undefined. So 70.4 gives 70, 0.4 rounds to 0 and becomes 1, and 250 or infinity gives 100.
int quality_of(float q) {
  const float r = std::round(q);
  return r >= 1.0f ? int(std::min(r, 100.0f)) : 1;  // NaN too
}

std::string dimensions(std::uint32_t w, std::uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// `kind` is empty or a word with its own trailing space, since it is joined directly to "JPEG".
// For a size error the message holds the decoded dimensions, so it is placed inside the sentence,
// not at its end.
std::string codec_error(const image::JpegRoundTripError& e, const char* kind, std::uint32_t w, std::uint32_t h) {
  using Stage = image::JpegRoundTripError::Stage;
  if (e.stage == Stage::Size)
    return std::string("Compression: decoded ") + kind + "JPEG had unexpected dimensions " + e.message + ", expected " +
           dimensions(w, h);
  return std::string("Compression: ") + kind +
         (e.stage == Stage::Encode ? "JPEG encode failed: " : "JPEG decode failed: ") + e.message;
}

// The row tasks below run over bands of whole rows; each writes only its own rows.
template <class Rows>
void over_rows(std::uint32_t h, Rows rows) {
  // Returns only when the last band is done, so callers may capture their local buffers by
  // reference. `rows` is called from several threads at once and must not write anything shared
  // between rows.
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, h), [&](const tbb::blocked_range<std::uint32_t>& r) {
    for (std::uint32_t y = r.begin(); y != r.end(); ++y) rows(y);
  });
}

// Rounded half away from zero after clamping, in single precision as the planes' formulas are.
std::uint8_t byte_of(float v) { return std::uint8_t(std::round(std::clamp(v, 0.0f, 255.0f))); }

// The decoded RGB with the source's alpha.
void restore_decoded_alpha_task(Bytes& out, const std::uint8_t* decoded, const Bytes& source, std::uint32_t w,
                                std::uint32_t y) {
  // Pixel i starts at byte i * 3 in the decoded RGB and at i * 4 in the RGBA buffers. The index is
  // widened before multiplying, so it cannot wrap at 32 bits.
  for (std::size_t i = std::size_t(y) * w, end = i + w; i < end; ++i) {
    std::memcpy(&out[i * 4], &decoded[i * 3], 3);
    out[i * 4 + 3] = source[i * 4 + 3];
  }
}

// Full-range BT.601 YCbCr planes of one row; the sums run left to right, 128 added last.
void split_ycbcr_planes_task(std::vector<std::uint8_t> (&planes)[3], const Bytes& source, std::uint32_t w,
                             std::uint32_t y) {
  for (std::size_t i = std::size_t(y) * w, end = i + w; i < end; ++i) {
    const float r = source[i * 4], g = source[i * 4 + 1], b = source[i * 4 + 2];
    // Pure red (255, 0, 0) gives Y 76.2, stored as 76, Cb 84.97, stored as 85, and Cr 255.5, which
    // the clamp holds to 255.
    planes[0][i] = byte_of(std::min(0.299f * r + 0.587f * g + 0.114f * b, 255.0f));
    planes[1][i] = byte_of(-0.168736f * r - 0.331264f * g + 0.5f * b + 128.0f);
    planes[2][i] = byte_of(0.5f * r - 0.418688f * g - 0.081312f * b + 128.0f);
  }
}

void merge_ycbcr_planes_task(Bytes& out, const std::vector<std::uint8_t>& yp, const std::vector<std::uint8_t>& cbp,
                             const std::vector<std::uint8_t>& crp, const Bytes& source, std::uint32_t w,
                             std::uint32_t y) {
  for (std::size_t i = std::size_t(y) * w, end = i + w; i < end; ++i) {
    // Chroma is centred on 128, so that is taken off before the inverse formulas. The red above,
    // stored as (76, 85, 255), becomes chroma -43 and 127 and returns as (254, 0, 0): even without
    // the codec the trip through bytes can lose a level.
    const float l = yp[i], cb = float(cbp[i]) - 128.0f, cr = float(crp[i]) - 128.0f;
    out[i * 4] = byte_of(l + 1.402f * cr);
    out[i * 4 + 1] = byte_of(l - 0.344136f * cb - 0.714136f * cr);
    out[i * 4 + 2] = byte_of(l + 1.772f * cb);
    out[i * 4 + 3] = source[i * 4 + 3];
  }
}

// The round trip shared by all modes but the chroma shift. It drops alpha, codes the RGB as three
// components and puts the alpha of `pixels` back. `pixels` must hold w * h * 4 bytes, as the row
// copies do no checking.
Result<Bytes> jpeg_round_trip_rgba(const Bytes& pixels, std::uint32_t w, std::uint32_t h, int quality) {
  std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3);
  over_rows(h, [&](std::uint32_t y) {
    for (std::size_t i = std::size_t(y) * w, end = i + w; i < end; ++i) std::memcpy(&rgb[i * 3], &pixels[i * 4], 3);
  });
  auto decoded = image::jpeg_round_trip(rgb, w, h, 3, quality);
  if (!decoded.ok()) return Err{codec_error(decoded.error(), "", w, h)};
  Bytes out(pixels.size());
  over_rows(h, [&](std::uint32_t y) { restore_decoded_alpha_task(out, decoded->data(), pixels, w, y); });
  return out;
}

// Codes one plane as a single-component picture, which lets luma and chroma have different
// qualities.
Result<std::vector<std::uint8_t>> jpeg_round_trip_plane(const std::vector<std::uint8_t>& plane, std::uint32_t w,
                                                        std::uint32_t h, int quality) {
  auto decoded = image::jpeg_round_trip(plane, w, h, 1, quality);
  if (!decoded.ok()) return Err{codec_error(decoded.error(), "grayscale ", w, h)};
  return std::move(*decoded);
}

// Splits the picture into three full-size planes and codes each as its own grayscale JPEG, luma at
// `quality` and both chroma planes at `chroma_quality`. Alpha is copied from the source in the
// merge.
Result<Bytes> chroma_shift(const Bytes& pixels, std::uint32_t w, std::uint32_t h, const CompressionSettings& s) {
  const std::size_t count = std::size_t(w) * h;
  std::vector<std::uint8_t> planes[3];
  for (auto& p : planes) p.resize(count);
  over_rows(h, [&](std::uint32_t y) { split_ycbcr_planes_task(planes, pixels, w, y); });
  // Placeholder errors only give the array a starting value. Each slot is overwritten before it is
  // read, since the parallel call below waits for both tasks.
  Result<std::vector<std::uint8_t>> decoded[3] = {Err{std::string()}, Err{std::string()}, Err{std::string()}};
  // Luma is one task and the two chroma planes, coded one after the other, are the second. They
  // write different slots, so no lock is needed.
  tbb::parallel_invoke([&] { decoded[0] = jpeg_round_trip_plane(planes[0], w, h, s.quality); },
                       [&] {
                         decoded[1] = jpeg_round_trip_plane(planes[1], w, h, s.chroma_quality);
                         decoded[2] = jpeg_round_trip_plane(planes[2], w, h, s.chroma_quality);
                       });
  // Checked in the order Y, Cb, Cr, so when several planes fail the reported error does not depend
  // on which task ended first.
  for (auto& d : decoded)
    if (!d.ok()) return Err{d.error()};
  Bytes out(pixels.size());
  over_rows(
      h, [&](std::uint32_t y) { merge_ycbcr_planes_task(out, *decoded[0], *decoded[1], *decoded[2], pixels, w, y); });
  return out;
}

// A circular shift by (dx, dy): out(x, y) = in((x - dx) mod w, (y - dy) mod h).
Bytes shifted(const Bytes& in, std::uint32_t w, std::uint32_t h, std::uint32_t dx, std::uint32_t dy) {
  Bytes out(in.size());
  // Adding h and w before subtracting keeps the unsigned values from wrapping below zero, which
  // requires dx <= w and dy <= h. With w = 10 and dx = 3, column 0 reads (0 + 10 - 3) % 10 = 7.
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      std::memcpy(&out[(std::size_t(y) * w + x) * 4], &in[(std::size_t((y + h - dy) % h) * w + (x + w - dx) % w) * 4],
                  4);
  return out;
}

// Every b x b block (smaller at the right and bottom) replaced by its truncated channel means.
Bytes flattened(const Bytes& in, std::uint32_t w, std::uint32_t h, std::uint32_t b) {
  Bytes out(in.size());
  // The block side must not be zero or the loops would not advance; the resolved settings keep it
  // at 4 or more.
  for (std::uint32_t by = 0; by < h; by += b)
    for (std::uint32_t bx = 0; bx < w; bx += b) {
      const std::uint32_t ex = std::min(bx + b, w), ey = std::min(by + b, h);
      std::uint64_t sum[4] = {0, 0, 0, 0};
      for (std::uint32_t y = by; y < ey; ++y)
        for (std::uint32_t x = bx; x < ex; ++x)
          for (int c = 0; c < 4; ++c) sum[c] += in[(std::size_t(y) * w + x) * 4 + c];
      // Counts the pixels really inside the frame, so cut-off edge blocks get a true mean. It is
      // at least 1, because both block corners lie inside the picture. Two pixels of 1 and 2 give
      // 3 / 2 = 1.
      const std::uint64_t n = std::uint64_t(ex - bx) * (ey - by);
      for (std::uint32_t y = by; y < ey; ++y)
        for (std::uint32_t x = bx; x < ex; ++x)
          for (int c = 0; c < 4; ++c) out[(std::size_t(y) * w + x) * 4 + c] = std::uint8_t(sum[c] / n);
    }
  return out;
}

// Expects a non-empty picture of exactly w * h * 4 bytes, which its caller ensures: the jitter
// branch takes remainders by w and h.
Result<Bytes> run_compression_effect(const Bytes& pixels, std::uint32_t w, std::uint32_t h,
                                     const CompressionArtifactParameters& parameters) {
  const CompressionSettings s = resolve_compression_settings(parameters);
  if (s.mode == "repeat") {
    // Each pass codes the output of the one before, so losses build up. Alpha is carried through
    // unchanged by every pass.
    Bytes current = pixels;
    for (std::uint32_t pass = 0; pass < s.passes; ++pass) {
      auto next = jpeg_round_trip_rgba(current, w, h, s.quality);
      if (!next.ok()) return next;
      current = std::move(*next);
    }
    return current;
  }
  // A jitter of 0 would shift nothing, so that case falls through to the plain round trip at the
  // end.
  if (s.mode == "block_jitter" && s.jitter > 0) {
    // Reduced to the picture's own size as `shifted` requires: a jitter of 5 on a picture 3 pixels
    // wide becomes 2.
    const std::uint32_t dx = s.jitter % w, dy = s.jitter % h;
    auto decoded = jpeg_round_trip_rgba(shifted(pixels, w, h, dx, dy), w, h, s.quality);
    if (!decoded.ok()) return decoded;
    // Shifting by the complement undoes the first shift, and the outer remainder turns w - 0 back
    // into 0. The picture ends where it began, but the codec's grid does not: with dx = 5 a block
    // edge at coded column 8 falls on picture column 3.
    return shifted(*decoded, w, h, (w - dx) % w, (h - dy) % h);
  }
  if (s.mode == "jpeg_chroma_shift") return chroma_shift(pixels, w, h, s);
  if (s.mode == "block_size_override") {
    // The flattened alpha (the block means) is what the round trip keeps.
    return jpeg_round_trip_rgba(flattened(pixels, w, h, s.block_size), w, h, s.quality);
  }
  // Mode "jpeg" ends here, and so does any name not matched above, so an unknown mode is not an
  // error.
  return jpeg_round_trip_rgba(pixels, w, h, s.quality);
}

}  // namespace

const json::RecordDesc& record_desc(const CompressionArtifactParameters*) {
  using R = CompressionArtifactParameters;
  static const json::RecordDesc d = json::record<R>(
      "CompressionArtifactParameters",
      {json::field<&R::mode>("mode").defaulted(), json::field<&R::preset>("preset").defaulted(),
       json::field<&R::quality>("quality").defaulted(), json::field<&R::chromaQuality>("chromaQuality").defaulted(),
       json::lenient<&R::iterations>("iterations").defaulted(),
       json::lenient<&R::blockJitter>("blockJitter").defaulted(),
       json::lenient<&R::blockSize>("blockSize").defaulted()});
  return d;
}

Result<CompressionArtifactParameters, json::JsonError> compression_artifact_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<CompressionArtifactParameters>(parameters);
}

// A known preset name replaces all of the record's other values, the mode included. Any other
// name, such as the default "custom", uses the record's own values after limiting them.
CompressionSettings resolve_compression_settings(const CompressionArtifactParameters& p) {
  struct Preset {
    const char* name;
    const char* mode;
    int quality, chroma;
    std::uint32_t passes, jitter;
  };
  // The numbers are quality, chroma quality, passes and jitter; each preset gets a block size of
  // 8. Chroma quality is read only by the "jpeg_chroma_shift" mode, so in the other rows it has no
  // effect.
  static constexpr Preset kPresets[] = {
      {"pristine", "jpeg", 95, 95, 1, 0},
      {"cd_quality", "jpeg", 70, 70, 1, 0},
      {"floppy_disk", "jpeg", 25, 25, 1, 0},
      {"low_bitrate", "jpeg", 8, 8, 1, 0},
      {"extreme", "repeat", 2, 2, 4, 0},
      {"phase_glitch", "block_jitter", 20, 20, 1, 5},
      {"chroma_drift", "jpeg_chroma_shift", 40, 5, 1, 0},
  };
  for (const Preset& preset : kPresets)
    if (p.preset == preset.name) return {preset.mode, preset.quality, preset.chroma, preset.passes, preset.jitter, 8};
  return {p.mode,
          quality_of(p.quality),
          quality_of(p.chromaQuality),
          std::clamp(p.iterations, 1u, 20u),
          std::min(p.blockJitter, 7u),
          std::clamp(p.blockSize, 4u, 64u)};
}

Result<Bytes> apply_compression_artifacts(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                          const CompressionArtifactParameters& parameters) {
  // Comes before the size check, so a picture without area gives an empty result whatever the
  // buffer holds, and the divisions below never see a zero side.
  if (width == 0 || height == 0) return Bytes{};
  // Computed in 64 bits, because 32768 x 32768 x 4 already wraps to 0 in 32.
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() != expected)
    return Err{"Compression input size mismatch: expected " + std::to_string(expected) + " bytes (" +
               dimensions(width, height) + " RGBA), got " + std::to_string(pixels.size())};
  // The longer side decides and the scale never exceeds 1, so small pictures are not enlarged.
  // 8192 x 4096 gives 0.5 and is damaged at 4096 x 2048.
  const float scale = std::min(4096.0f / float(std::max(width, height)), 1.0f);
  if (scale >= 1.0f) return run_compression_effect(pixels, width, height, parameters);

  // A very thin picture could round to nothing: 10000 x 1 has the scale 0.4096, its height rounds
  // to 0 and is held to 1.
  const std::uint32_t sw = std::max(1u, std::uint32_t(std::round(float(width) * scale)));
  const std::uint32_t sh = std::max(1u, std::uint32_t(std::round(float(height) * scale)));
  const std::vector<std::uint32_t> in = words_of(pixels);
  std::vector<std::uint32_t> small(std::size_t(sw) * sh);
  gpu::triangle_resize_cpu({width, height, sw, sh}, in.data(), small.data());
  Bytes small_bytes(small.size() * 4);
  std::memcpy(small_bytes.data(), small.data(), small_bytes.size());
  auto damaged = run_compression_effect(small_bytes, sw, sh, parameters);
  if (!damaged.ok()) return damaged;
  // The resize below reads sw * sh whole pixels, so a shorter buffer must be stopped here.
  if (damaged->size() < small_bytes.size()) return Err{std::string("Compression: pipeline produced invalid buffer")};
  const std::vector<std::uint32_t> back = words_of(*damaged);
  std::vector<std::uint32_t> full(std::size_t(width) * height);
  // The output is built entirely from the small picture, so on this path alpha is resampled too
  // and need not match the input byte for byte.
  gpu::triangle_resize_cpu({sw, sh, width, height}, back.data(), full.data());
  Bytes out(pixels.size());
  std::memcpy(out.data(), full.data(), out.size());
  return out;
}

}  // namespace qv::effects
