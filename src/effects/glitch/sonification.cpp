/*
 * Runs an RGBA picture through one audio process and returns a picture of the same size. With a
 * GPU device the record becomes a kernel block and one image round trip does the work; without one
 * the bytes go through FFmpeg on the CPU. On the CPU path a scan at angle zero uses the picture's
 * bytes as they lie. For any other angle the picture is turned into a larger frame, the pixels
 * that came from it are packed into one stream, filtered, put back in the same order, and the
 * frame is turned back. The packing and the unpacking must walk the same mask in the same order.
 */
#include "effects/glitch/sonification.hpp"

#include <cmath>
#include <numbers>

#include "document/field_index.hpp"
#include "effects/glitch/sonification_canvas.hpp"
#include "effects/glitch/sonification_filter.hpp"
#include "effects/glitch/sonification_gpu.hpp"
#include "gpu/context.hpp"
#include "gpu/image_pass.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"
#include "utils/process.hpp"

namespace qv::effects {

// The order of the fields is part of the contract: a field's position is its index for
// identify_sonification_field and its place in the array form. `effectType` is 0 and `speedUnit`
// is 32, so inserting or moving a line renumbers those after it. `effectType` is the one field
// without a default.
const json::RecordDesc& record_desc(const SonificationParameters*) {
  using R = SonificationParameters;
  static const json::RecordDesc d =
      json::record<R>("SonificationParameters", {json::field<&R::effectType>("effectType"),
                                                 json::field<&R::scanDirection>("scanDirection").defaulted(),
                                                 json::field<&R::ignoreAlpha>("ignoreAlpha").defaulted(),
                                                 json::field<&R::phase>("phase").defaulted(),
                                                 json::field<&R::processingMode>("processingMode").defaulted(),
                                                 json::field<&R::inGain>("inGain").defaulted(),
                                                 json::field<&R::outGain>("outGain").defaulted(),
                                                 json::field<&R::delay>("delay").defaulted(),
                                                 json::field<&R::decay>("decay").defaulted(),
                                                 json::field<&R::gain>("gain").defaulted(),
                                                 json::field<&R::depth>("depth").defaulted(),
                                                 json::field<&R::regen>("regen").defaulted(),
                                                 json::field<&R::width>("width").defaulted(),
                                                 json::field<&R::speed>("speed").defaulted(),
                                                 json::field<&R::shape>("shape").defaulted(),
                                                 json::field<&R::freq>("freq").defaulted(),
                                                 json::field<&R::levelIn>("levelIn").defaulted(),
                                                 json::field<&R::levelOut>("levelOut").defaulted(),
                                                 json::field<&R::amount>("amount").defaulted(),
                                                 json::field<&R::tempo>("tempo").defaulted(),
                                                 json::field<&R::attack>("attack").defaulted(),
                                                 json::field<&R::softKnee>("softKnee").defaulted(),
                                                 json::field<&R::threshold>("threshold").defaulted(),
                                                 json::field<&R::ratio>("ratio").defaulted(),
                                                 json::field<&R::makeup>("makeup").defaulted(),
                                                 json::field<&R::frequency>("frequency").defaulted(),
                                                 json::field<&R::bits>("bits").defaulted(),
                                                 json::field<&R::mix>("mix").defaulted(),
                                                 json::field<&R::delayUnit>("delayUnit").defaulted(),
                                                 json::field<&R::depthUnit>("depthUnit").defaulted(),
                                                 json::field<&R::freqUnit>("freqUnit").defaulted(),
                                                 json::field<&R::frequencyUnit>("frequencyUnit").defaulted(),
                                                 json::field<&R::speedUnit>("speedUnit").defaulted()});
  return d;
}

Result<SonificationParameters, json::JsonError> sonification_parameters_from_value(const json::Value& parameters) {
  return json::from_value<SonificationParameters>(parameters);
}

std::size_t identify_sonification_field(std::string_view key) {
  return document::field_index<SonificationParameters>(key);
}

namespace {

// The pixel stream through the process: three signals of one channel each, or one interleaved.
Result<Bytes> sonify_channels(const Bytes& stream, const SonificationParameters& p, std::uint32_t width,
                              std::uint32_t height, std::uint32_t row_length, bool per_channel,
                              const std::optional<std::string>& ffmpeg, std::string_view gpu_reason) {
  // Interleaved: the samples of a pixel follow each other in one signal, so a delay shorter than a
  // pixel mixes its channels. Ignoring alpha leaves three samples a pixel instead of four, which
  // changes every length converted to time.
  if (!per_channel) {
    const auto settings =
        resolve_sonification_settings(p, width, height, p.ignoreAlpha, row_length, p.ignoreAlpha ? 3 : 4);
    return sonify_byte_stream(stream, settings, ffmpeg, gpu_reason);
  }
  // Per channel: a plane holds one sample a pixel, so lengths convert with 1. The alpha split
  // stays off whatever `ignoreAlpha` says, because a plane has no alpha bytes to take out.
  const auto settings = resolve_sonification_settings(p, width, height, false, row_length, 1);
  const std::size_t pixels = stream.size() / 4;
  // Starting from a copy carries alpha through, as the loop writes colour bytes only.
  Bytes out = stream;
  // Each colour plane is a separate run, so no filter state passes from one channel to the next.
  // The first failure ends the effect and no partly filtered picture is returned.
  for (int c = 0; c < 3; ++c) {
    Bytes plane(pixels);
    for (std::size_t i = 0; i < pixels; ++i) plane[i] = stream[i * 4 + c];
    auto processed = sonify_byte_stream(plane, settings, ffmpeg, gpu_reason);
    if (!processed.ok()) return processed;
    // The result has the plane's length even when the process stretches time, so this index stays
    // in range.
    for (std::size_t i = 0; i < pixels; ++i) out[i * 4 + c] = (*processed)[i];
  }
  return out;
}

}  // namespace

Result<Bytes> run_sonification_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                      const SonificationParameters& parameters) {
  // The name is checked before the size, so an unknown process fails even for an empty picture.
  if (!is_sonification_effect_type(parameters.effectType)) return Err{"Unknown effect type: " + parameters.effectType};
  if (pixels.empty() || width == 0 || height == 0) return Bytes{};
  // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits.
  if (pixels.size() != std::uint64_t(width) * height * 4)
    return Err{std::string("Sonification input dimensions do not match its RGBA buffer")};
  // With a device the rack is the effect, and its failure is the answer; FFmpeg only without one.
  const auto& device = gpu::shared_gpu_device();
  if (device.ok()) {
    auto block = build_sonification_gpu_params(parameters, width, height);
    if (!block.ok()) return Err{block.error()};
    return gpu::run_image_round_trip("quorvane.gpu.sonification", pixels, width, height,
                                     [&](const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx,
                                         gpu::CommandEncoder& encoder, const gpu::BufferHandle& input) {
                                       return gpu::run_gpu_sonification(registry, ctx, encoder, *block, input, width,
                                                                        height);
                                     });
  }
  const std::string gpu_reason = device.error();
  const std::optional<std::string> ffmpeg = find_on_path("ffmpeg");
  // fmod keeps the sign, so -90 stays -90 and becomes 270 below, while 450 becomes 90. An infinite
  // or NaN direction gives NaN here and then counts as 0.
  double angle = std::fmod(double(parameters.scanDirection.value_or(0)), 360.0);
  if (!std::isfinite(angle)) angle = 0;
  if (angle < 0) angle += 360;
  const bool per_channel = parameters.processingMode == "per_channel";
  // Without rotation nothing is resampled, and a scan row is simply a picture row.
  if (angle == 0) return sonify_channels(pixels, parameters, width, height, width, per_channel, ffmpeg, gpu_reason);

  // The frame is the bounding box of the turned picture, rounded up so that no corner is cut: 100
  // x 100 at 45 degrees needs 141.42 and becomes 142 x 142. The absolute values make the box right
  // in all four quadrants.
  const double a = angle * std::numbers::pi / 180.0, c = std::abs(std::cos(a)), n = std::abs(std::sin(a));
  const auto frame_width = std::uint32_t(std::ceil(c * width + n * height));
  const auto frame_height = std::uint32_t(std::ceil(n * width + c * height));
  // Frame pixels the scan does not read hold the picture at their clamped point, so that on the
  // way back the picture's edges mix with the picture, not with transparent black.
  RotatedCanvas frame =
      rotate_into_canvas(pixels, width, height, frame_width, frame_height, -a, OutsideSource::Clamped);
  // Only pixels that came from the picture enter the signal, in the frame's row order.
  Bytes compact;
  // A first capacity only: the number of frame pixels that land in the picture need not equal its
  // pixel count.
  compact.reserve(pixels.size());
  for (std::size_t i = 0; i < frame.mask.size(); ++i)
    if (frame.mask[i]) compact.insert(compact.end(), frame.pixels.begin() + i * 4, frame.pixels.begin() + i * 4 + 4);
  // The picture's own size still goes in, since percent lengths are measured on it, but the row
  // length is the frame's, since the phase shift is a fraction of a scan row.
  auto processed = sonify_channels(compact, parameters, width, height, frame_width, per_channel, ffmpeg, gpu_reason);
  if (!processed.ok()) return processed;
  std::size_t next = 0;
  // The n-th packed pixel returns to the n-th marked place. The bound on `next` stops the copy
  // before it could read past the end of the processed bytes.
  for (std::size_t i = 0; i < frame.mask.size() && next + 4 <= processed->size(); ++i)
    if (frame.mask[i]) {
      std::copy_n(processed->begin() + next, 4, frame.pixels.begin() + i * 4);
      next += 4;
    }
  // The opposite angle about the same centres undoes the first turn. Points outside the frame are
  // left zero here and marked in the mask, so the loop below can find them.
  RotatedCanvas back = rotate_into_canvas(frame.pixels, frame_width, frame_height, width, height, a);
  // A pixel the frame does not reach keeps its own value; alpha that is no sample stays its own.
  const bool alpha_kept = per_channel || parameters.ignoreAlpha;
  // Two bilinear turns soften alpha even when no filter touched it, so where alpha was no sample
  // the original byte is written over the resampled one.
  for (std::size_t i = 0; i < back.mask.size(); ++i) {
    if (!back.mask[i]) std::copy_n(pixels.begin() + i * 4, 4, back.pixels.begin() + i * 4);
    if (alpha_kept) back.pixels[i * 4 + 3] = pixels[i * 4 + 3];
  }
  // A member of a local is not moved implicitly on return; without the move the whole picture
  // would be copied.
  return std::move(back.pixels);
}

}  // namespace qv::effects
