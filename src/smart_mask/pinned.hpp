// The point-prompted model: the image encoded once into an embedding, and masks decoded from
// the embedding and the pins.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "effects/parameter_lists.hpp"
#include "smart_mask/matte_io.hpp"
#include "smart_mask/models.hpp"
#include "smart_mask/runtime.hpp"

namespace qv::smart_mask {

// The size is that of the prepared planes and may differ from the source image. The render path
// copies it into the embedding beside the source size, so the two must be kept apart.
struct SamEncoderInput {
  std::shared_ptr<const std::vector<float>> values;  // planes R, G, B in 0..1
  std::uint32_t width = 0, height = 0;
};

// The return type cannot carry an error, so the buffer must be checked before the call;
// render_smart_mask_matte makes sure it holds width * height * 4 bytes.
SamEncoderInput prepare_efficientsam_input(const Bytes& rgba, std::uint32_t width, std::uint32_t height,
                                           std::uint32_t max_input_dimension);
// Takes the decoder's path too, because ensure_sam_sessions caches both models as one pair matched
// on both paths.
Result<ModelOutputTensor> run_efficientsam_encoder(SmartMaskSamRuntime& runtime, const SmartMaskSamModelManifest& m,
                                                   const std::filesystem::path& encoder,
                                                   const std::filesystem::path& decoder, const SamEncoderInput& input,
                                                   const std::shared_ptr<SmartMaskCancelToken>& token);
// The chosen mask, [1, 1, H, W].
Result<ModelOutputTensor> run_efficientsam_decoder(SmartMaskSamRuntime& runtime, const SmartMaskSamModelManifest& m,
                                                   const std::filesystem::path& encoder,
                                                   const std::filesystem::path& decoder,
                                                   const SamImageEmbedding& embedding,
                                                   const std::vector<effects::SmartMaskSamPrompt>& prompts,
                                                   const std::shared_ptr<SmartMaskCancelToken>& token);

// The pins in encoder pixels, x then y for each: [1, 1, N, 2].
std::vector<float> sam_prompt_coordinates(const std::vector<effects::SmartMaskSamPrompt>& prompts,
                                          std::uint32_t encoder_width, std::uint32_t encoder_height);
std::size_t best_iou_index(const std::vector<float>& iou);
Result<ModelOutputTensor> select_sam_mask(const ModelOutputTensor& masks, std::size_t index);
// The size is that of the wanted matte, not of the encoder input: the render path passes its own
// width and height.
Result<Matte> sam_mask_to_matte(const ModelOutputTensor& mask, std::uint32_t width, std::uint32_t height);

// Error code, colon, then readable text, as in the other error texts here. A render without pins
// does not get this far: render_smart_mask_matte answers an empty optional first.
inline constexpr const char* kNeedsPin = "SMART_MASK_SAM_PROMPTS:Pin selection needs at least one pin";

}  // namespace qv::smart_mask
