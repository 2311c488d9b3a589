/*
 * Runs the bit plane effect on four-byte pixels, either at once or as a set-up for a per-pixel
 * kernel. Parameters are read from JSON, reduced to an operation number and a bit index, and
 * packed into kernel parameters by one function that both entry points share. The direct path
 * tries the GPU first and falls back to the CPU twin with the same packed parameters.
 */
#include "effects/bit_plane.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "effects/parameter_error.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "gpu/per_pixel_kernel.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

namespace {

// Its parameter errors use the registry's name, so both dispatchers' texts come from one table.
std::string_view message_name() { return find_effect("data_corruption", "bit_plane")->message_name; }

// The kernel's own CPU twin over row bands, so both passes share one rule.
Bytes bit_plane_cpu_pass(const Bytes& pixels, const gpu::PerPixelParams& params) {
  // Widened before the multiplication so a large picture does not wrap at 32 bits. One word is one
  // pixel.
  const std::size_t words = std::size_t(params.width) * params.height;
  std::vector<std::uint32_t> in(words), out(words);
  // Copied into words rather than cast, which avoids alignment and aliasing trouble. The caller
  // must already have checked that pixels holds words * 4 bytes.
  std::memcpy(in.data(), pixels.data(), words * 4);
  // Bands share the read-only input and write separate rows of the output, so they need no
  // locking.
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, params.height), [&](const tbb::blocked_range<std::uint32_t>& r) {
    gpu::per_pixel_cpu_rows(params, in.data(), out.data(), r.begin(), r.end());
  });
  Bytes result(words * 4);
  std::memcpy(result.data(), out.data(), words * 4);
  return result;
}

}  // namespace

const json::RecordDesc& record_desc(const BitPlaneParameters*) {
  using R = BitPlaneParameters;
  // The plane is lenient, the mode a plain field; the mode's text is not checked until
  // bit_plane_mode_and_bit.
  static const json::RecordDesc d = json::record<R>(
      "BitPlaneParameters",
      {json::field<&R::bitPlaneMode>("bitPlaneMode").defaulted(), json::lenient<&R::plane>("plane").defaulted()});
  return d;
}

Result<BitPlaneParameters, json::JsonError> bit_plane_parameters_from_value(const json::Value& parameters) {
  return json::from_value<BitPlaneParameters>(parameters);
}

// Turns the free text into the kernel's operation number. The match is exact and case-sensitive,
// and any other text, such as "Invert", gives operation 0 instead of an error.
BitPlaneModeAndBit bit_plane_mode_and_bit(const BitPlaneParameters& p) {
  float operation = 0;
  if (p.bitPlaneMode == "invert") operation = 1;
  else if (p.bitPlaneMode == "clear") operation = 2;
  else if (p.bitPlaneMode == "gray") operation = 3;
  else if (p.bitPlaneMode == "reverse") operation = 4;
  // An 8-bit channel has bits 0 to 7, so a plane of 12 becomes 7.
  return {std::min(p.plane, 7u), operation};
}

gpu::PerPixelParams bit_plane_per_pixel_params(const BitPlaneParameters& parameters, std::uint32_t width,
                                               std::uint32_t height) {
  const BitPlaneModeAndBit mb = bit_plane_mode_and_bit(parameters);
  return gpu::per_pixel_params(gpu::BitPlaneParams{.operation = mb.operation, .plane = float(mb.plane)}, width, height);
}

Result<Bytes> run_bit_plane_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                   const BitPlaneParameters& parameters) {
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  // Checked before anything copies from the buffer, since the CPU pass reads the full computed
  // size.
  if (pixels.size() != expected)
    return Err{"Bit plane: image size mismatch (" + std::to_string(pixels.size()) + " vs " + std::to_string(expected) + ")"};
  // An empty picture has no work, so neither the GPU nor the CPU pass sees a zero size.
  if (width == 0 || height == 0) return pixels;
  const gpu::PerPixelParams params = bit_plane_per_pixel_params(parameters, width, height);
  // A GPU failure is dropped here, not returned; the CPU pass below then gives the result.
  if (auto gpu_bytes = gpu::run_per_pixel_kernel(params, pixels); gpu_bytes.ok()) return std::move(*gpu_bytes);
  return bit_plane_cpu_pass(pixels, params);
}

// Parameter errors are wrapped with the registry's name, while image errors pass through as they
// are. The size never changes.
Result<CpuEffectOutput> bit_plane_cpu(const CpuEffectCall& call) {
  auto parameters = bit_plane_parameters_from_value(call.parameters);
  if (!parameters.ok()) return Err{invalid_parameters_error(message_name(), parameters.error())};
  auto pixels = run_bit_plane_effect(call.pixels, call.width, call.height, *parameters);
  if (!pixels.ok()) return Err{std::move(pixels).error()};
  return CpuEffectOutput{std::move(*pixels), call.width, call.height};
}

// Only prepares the work: no pixels are seen, so no size check happens here. The unnamed float is
// ignored because neither the mode nor the plane is a length.
Result<PerPixelSetup> bit_plane_per_pixel(const json::Value& parameters, std::uint32_t width, std::uint32_t height,
                                          float) {
  auto record = bit_plane_parameters_from_value(parameters);
  if (!record.ok()) return Err{invalid_parameters_error(message_name(), record.error())};
  return PerPixelSetup{PerPixelSetup::Kind::Run, bit_plane_per_pixel_params(*record, width, height)};
}

}  // namespace qv::effects
