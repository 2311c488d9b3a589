/*
 * Smooths an RGBA image over one or more passes, each deriving a structure tensor from the current
 * pixels and feeding it to a sector filter. Parameters are first resolved against the frame size
 * into one settings value, which the GPU and CPU routes share. The whole-image entry checks the
 * buffer size, tries the GPU and falls back to the CPU on failure; the resident entry records the
 * same GPU passes into the caller's encoder and hands errors back.
 */
#include "effects/filter/anisotropic_kuwahara.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

#include "effects/filter/structure_tensor.hpp"
#include "effects/length_units.hpp"
#include "gpu/image_pass.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"
#include "logging/logging.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const AnisotropicKuwaharaParameters*) {
  using R = AnisotropicKuwaharaParameters;
  // Built once, on the first call; as a static it outlives the call, so the returned reference
  // stays valid.
  static const json::RecordDesc d = json::record<R>(
      "AnisotropicKuwaharaParameters",
      {json::field<&R::kernelRadius>("kernelRadius").defaulted(),
       json::field<&R::kernelRadiusUnit>("kernelRadiusUnit").defaulted(),
       json::field<&R::sharpness>("sharpness").defaulted(),
       json::field<&R::tensorBlurSigma>("tensorBlurSigma").defaulted(),
       json::field<&R::tensorBlurSigmaUnit>("tensorBlurSigmaUnit").defaulted(),
       json::field<&R::eccentricity>("eccentricity").defaulted(),
       json::field<&R::oilStrength>("oilStrength").defaulted(), json::field<&R::strokeScale>("strokeScale").defaulted(),
       json::field<&R::bristleContrast>("bristleContrast").defaulted(),
       json::field<&R::impastoDepth>("impastoDepth").defaulted(),
       json::field<&R::specularIntensity>("specularIntensity").defaulted(),
       json::field<&R::ambientLight>("ambientLight").defaulted(),
       json::lenient<&R::iterations>("iterations").defaulted()});
  return d;
}

Result<AnisotropicKuwaharaParameters, json::JsonError> anisotropic_kuwahara_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<AnisotropicKuwaharaParameters>(parameters);
}

namespace {

// Chains the passes by handing each output buffer to the next pass as input. It relies on at least
// one iteration, which the resolver guarantees: with zero, the caller would get its own input
// buffer back.
Result<gpu::GpuLayerBuffer> record_passes(const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx,
                                          gpu::CommandEncoder& enc, const gpu::BufferHandle& input,
                                          const KuwaharaSettings& s) {
  gpu::GpuLayerBuffer current{input, s.block.width, s.block.height};
  for (std::uint32_t pass = 0; pass < s.iterations; ++pass) {
    // The tensor is recomputed in every pass because the previous one changed the pixels whose
    // structure it describes.
    auto fields = gpu::encode_kuwahara_structure_tensor(registry, ctx, enc, current.buffer, s.block.width,
                                                        s.block.height, s.tensor_sigma);
    if (!fields.ok()) return Err{fields.error()};
    auto out = gpu::dispatch_kuwahara_kernel(registry, ctx, enc, s.block, *fields, current.buffer);
    if (!out.ok()) return out;
    current = std::move(*out);
  }
  return current;
}

}  // namespace

KuwaharaSettings resolve_anisotropic_kuwahara(const AnisotropicKuwaharaParameters& p, std::uint32_t width,
                                              std::uint32_t height) {
  KuwaharaSettings s;
  gpu::AnisotropicParams& b = s.block;
  b.width = width;
  b.height = height;
  // At 1920x1080 the default 0.6% of the shorter side gives 6.48 px; at 200x200 it gives 1.2 px,
  // which the lower bound raises to 2.
  b.kernel_radius =
      std::clamp(percent_length_to_pixels(p.kernelRadiusUnit, 0, width, height, p.kernelRadius), 2.0f, 32.0f);
  // Rounded up so the whole-pixel reach covers a fractional radius: 6.48 becomes 7. It follows the
  // clamp, so it also stays within 2..32.
  b.radius_i = std::int32_t(std::ceil(b.kernel_radius));
  b.sector_count = 8;
  b.sharpness = std::clamp(p.sharpness, 0.0f, 32.0f);
  b.eccentricity = std::clamp(p.eccentricity, 0.0f, 4.0f);
  b.oil_strength = std::clamp(p.oilStrength, 0.0f, 1.0f);
  b.stroke_scale = std::clamp(p.strokeScale, 1.0f, 48.0f);
  b.bristle_contrast = std::clamp(p.bristleContrast, 0.0f, 2.0f);
  b.impasto_depth = std::clamp(p.impastoDepth, 0.0f, 1.0f);
  b.specular_intensity = std::clamp(p.specularIntensity, 0.0f, 1.0f);
  b.ambient_light = std::clamp(p.ambientLight, 0.0f, 1.0f);
  s.tensor_sigma =
      std::clamp(percent_length_to_pixels(p.tensorBlurSigmaUnit, 0, width, height, p.tensorBlurSigma), 0.1f, 10.0f);
  // A requested count of 0 becomes one pass, and the cap of 8 bounds the cost, since every pass
  // repeats both stages.
  s.iterations = std::clamp<std::uint32_t>(p.iterations, 1, 8);
  return s;
}

// The settings must have been resolved for this image's size, because width and height come from
// them and not from the byte count.
Bytes anisotropic_kuwahara_cpu_pass(const Bytes& pixels, const KuwaharaSettings& s) {
  const std::uint32_t w = s.block.width, h = s.block.height;
  const StructureTensor t = compute_structure_tensor(pixels, w, h, s.tensor_sigma);
  Bytes out(pixels.size());
  const auto* in = reinterpret_cast<const std::uint32_t*>(pixels.data());
  auto* words = reinterpret_cast<std::uint32_t*>(out.data());
  // Rows can run in parallel because the tensor is complete and the result goes to a separate
  // buffer, so no task reads filtered pixels.
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, h), [&](const tbb::blocked_range<std::uint32_t>& r) {
    gpu::kuwahara_cpu_rows(s.block, t.gxx.data(), t.gxy.data(), t.gyy.data(), in, words, r.begin(), r.end());
  });
  return out;
}

Result<Bytes> run_anisotropic_kuwahara_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                              const AnisotropicKuwaharaParameters& params) {
  // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits.
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() != expected)
    return Err{"Image data size mismatch: expected " + std::to_string(expected) + " bytes (" + std::to_string(width) +
               "x" + std::to_string(height) + " RGBA), got " + std::to_string(pixels.size()) + " bytes"};
  // Past the size check, a zero dimension means the buffer is empty, so the empty image is
  // returned.
  if (width == 0 || height == 0) return pixels;
  const KuwaharaSettings s = resolve_anisotropic_kuwahara(params, width, height);
  log::trace("skelvarin::anisotropic_kuwahara", "resolved anisotropic kuwahara spatial units",
             {{"kernel_radius", std::to_string(s.block.kernel_radius)},
              {"tensor_blur_sigma", std::to_string(s.tensor_sigma)}});
  auto gpu = gpu::run_image_round_trip(
      "quorvane.gpu.kuwahara", pixels, width, height,
      [&](const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx, gpu::CommandEncoder& enc,
          const gpu::BufferHandle& input) { return record_passes(registry, ctx, enc, input, s); });
  if (gpu.ok()) return std::move(*gpu);
  // No GPU, or its passes could not be recorded: the CPU, without a word.
  Bytes current = pixels;
  // Starts again from the original pixels with the same settings, so nothing from a failed GPU
  // attempt carries over.
  for (std::uint32_t pass = 0; pass < s.iterations; ++pass) current = anisotropic_kuwahara_cpu_pass(current, s);
  return current;
}

// Unlike the whole-image entry, this has no CPU fallback: a failed pass returns its error to the
// caller.
Result<gpu::GpuLayerBuffer> record_anisotropic_kuwahara_kernel(const AnisotropicKuwaharaParameters& params,
                                                               const ResidentKernelCall& call) {
  return record_passes(call.registry, call.ctx, call.encoder, call.input,
                       resolve_anisotropic_kuwahara(params, call.width, call.height));
}

}  // namespace qv::effects
