/*
 * Makes a matte from a picture and the pins placed on it, using an encoder and a decoder model.
 * The picture is scaled and made planar, the encoder turns it into an embedding, the decoder joins
 * that with the pins and yields one chosen mask, and the last step makes that mask a grey matte of
 * the requested size. The decoder needs only the embedding and the encoder's picture size, so new
 * pins do not call for another encoder run. Both runs use the sessions in runtime.slot and must
 * hold the runtime's lock while they do.
 */
#include "smart_mask/pinned.hpp"

#include <cmath>

#include "smart_mask/automatic.hpp"
#include "smart_mask/sessions.hpp"

namespace qv::smart_mask {

namespace {

constexpr std::string_view kSamOnnx = "SMART_MASK_SAM_ONNX:";
// Joins code, step and cause into one text, such as "SMART_MASK_SAM_ONNX:encoder inference failed:
// " followed by the session's error.
std::string sam_onnx(std::string_view what, const std::string& error) {
  return std::string(kSamOnnx) + std::string(what) + error;
}

}  // namespace

SamEncoderInput prepare_efficientsam_input(const Bytes& rgba, std::uint32_t width, std::uint32_t height,
                                           std::uint32_t max_input_dimension) {
  const std::uint32_t w = std::max(width, 1u), h = std::max(height, 1u), m = std::max(max_input_dimension, 1u);
  const std::uint32_t longest = std::max(w, h);
  // Pictures are only ever scaled down. With a limit of 1536, 3072x1024 is halved to 1536x512,
  // while 800x600 stays as it is.
  const float scale = m < longest ? float(m) / float(longest) : 1.0f;
  SamEncoderInput in;
  // The short side of a very long picture may round to 0: 5000x1 under a limit of 1536 gives 0.31,
  // which is raised to 1.
  in.width = std::max(std::uint32_t(std::round(float(w) * scale)), 1u);
  in.height = std::max(std::uint32_t(std::round(float(h) * scale)), 1u);
  Bytes source = rgba;
  // As a zero side counts as 1, the buffer is refilled with zero bytes so that it holds the w x h
  // pixels the resize expects.
  if (width == 0 || height == 0) source.assign(std::size_t(w) * h * 4, 0);
  const Bytes scaled = resize_rgba(source, w, h, in.width, in.height);
  const std::size_t plane = std::size_t(in.width) * in.height;
  auto values = std::make_shared<std::vector<float>>(plane * 3);
  // Interleaved RGBA becomes three planes in 0..1. Alpha is dropped, so transparent pixels keep
  // their colour here, and there is neither padding nor mean and std as in the automatic model's
  // input.
  for (std::size_t i = 0; i < plane; ++i)
    for (int c = 0; c < 3; ++c) (*values)[c * plane + i] = float(scaled[i * 4 + c]) / 255.0f;
  in.values = std::move(values);
  return in;
}

Result<ModelOutputTensor> run_efficientsam_encoder(SmartMaskSamRuntime& runtime, const SmartMaskSamModelManifest& m,
                                                   const std::filesystem::path& encoder,
                                                   const std::filesystem::path& decoder, const SamEncoderInput& input,
                                                   const std::shared_ptr<SmartMaskCancelToken>& token) {
  // One batch of three planes, height before width; the size follows the scaled picture and is not
  // fixed.
  auto image = inference::make_tensor({1, 3, input.height, input.width}, input.values);
  if (!image.ok()) return Err{sam_onnx("failed to create image tensor: ", image.error())};
  auto options = create_sam_run_options(token);
  if (!options.ok()) return Err{std::move(options).error()};
  // The lock must be held before the slot is read or its sessions are built. It stays in scope
  // until the return, so it also covers the run and the conversion of its output.
  auto held = lock_sam_runtime(runtime, token.get());
  if (!held.ok()) return Err{std::move(held).error()};
  if (auto s = ensure_sam_sessions(runtime.slot, m, encoder, decoder); !s.ok()) return Err{std::move(s).error()};
  if (!runtime.slot.encoder) return Err{std::string("SMART_MASK_SAM_ONNX:sessions failed to initialise")};
  const inference::Session::Input in[] = {{m.imageInputTensor, std::move(*image)}};
  const std::string out[] = {m.embeddingTensor};
  auto ran = runtime.slot.encoder->run(*options, in, out);
  if (!ran.ok()) {
    // When the token is cancelled, a failed run is reported as a cancellation and not as an
    // inference error. A run that succeeds still gives its result, even if the token was cancelled
    // meanwhile.
    if (token && token->is_cancelled()) return Err{std::string(kCancelledText)};
    return Err{sam_onnx("encoder inference failed: ", ran.error())};
  }
  if (!(*ran)[0]) return Err{"SMART_MASK_SAM_ONNX:encoder did not return `" + m.embeddingTensor + "`"};
  return to_model_output(*(*ran)[0]);
}

std::vector<float> sam_prompt_coordinates(const std::vector<effects::SmartMaskSamPrompt>& prompts,
                                          std::uint32_t encoder_width, std::uint32_t encoder_height) {
  // Pins are fractions of the picture, and 1.0 must land on the last pixel, not one past it: at
  // width 1024, 0.5 gives 511.5 and 1.0 gives 1023. The signed subtraction keeps a width of 0 from
  // wrapping, and a one-pixel side uses a factor of 1.
  const float sx = float(std::max<std::int64_t>(std::int64_t(encoder_width) - 1, 1));
  const float sy = float(std::max<std::int64_t>(std::int64_t(encoder_height) - 1, 1));
  std::vector<float> out;
  out.reserve(prompts.size() * 2);
  for (const auto& p : prompts) {
    out.push_back(std::clamp(p.x, 0.0f, 1.0f) * sx);
    out.push_back(std::clamp(p.y, 0.0f, 1.0f) * sy);
  }
  return out;
}

std::size_t best_iou_index(const std::vector<float>& iou) {
  std::size_t best = 0;
  // On a tie the later mask wins: scores 0.5, 0.9, 0.9 give index 2. An empty list gives 0.
  for (std::size_t i = 1; i < iou.size(); ++i)
    if (iou[i] >= iou[best]) best = i;
  return best;
}

Result<ModelOutputTensor> select_sam_mask(const ModelOutputTensor& masks, std::size_t index) {
  const auto& s = masks.shape;
  if (s.size() <= 2 || s[s.size() - 1] <= 0 || s[s.size() - 2] <= 0)
    return Err{"SMART_MASK_SAM_ONNX:unsupported SAM mask shape " + inference::format_shape(s)};
  const std::uint64_t H = std::uint64_t(s[s.size() - 2]), W = std::uint64_t(s.back()), P = H * W;
  const std::size_t count = masks.values ? masks.values->size() : 0;
  std::uint64_t n = 1;
  // With five dimensions the third is the number of masks, so {1, 1, 3, 256, 256} holds three.
  // With fewer, the number comes from how many whole planes the values fill.
  if (s.size() >= 5)
    n = std::max<std::int64_t>(s[2], 1);
  else if (count >= P)
    n = std::max<std::uint64_t>(count / P, 1);
  // An index past the end falls back to the last mask: 5 out of three masks becomes 2.
  const std::uint64_t at = std::min<std::uint64_t>(n - 1, index);
  // This also catches missing values, whose count is 0, before the iterators below are formed.
  if (count < P * (at + 1))
    return Err{"SMART_MASK_SAM_ONNX:mask tensor shape " + inference::format_shape(s) + " exceeds value count " +
               std::to_string(count)};
  // Copies just the chosen plane, so the result does not keep the other masks in memory.
  auto plane = std::make_shared<std::vector<float>>(masks.values->begin() + std::ptrdiff_t(P * at),
                                                    masks.values->begin() + std::ptrdiff_t(P * (at + 1)));
  return ModelOutputTensor{{1, 1, std::int64_t(H), std::int64_t(W)}, std::move(plane)};
}

Result<ModelOutputTensor> run_efficientsam_decoder(SmartMaskSamRuntime& runtime, const SmartMaskSamModelManifest& m,
                                                   const std::filesystem::path& encoder,
                                                   const std::filesystem::path& decoder,
                                                   const SamImageEmbedding& embedding,
                                                   const std::vector<effects::SmartMaskSamPrompt>& prompts,
                                                   const std::shared_ptr<SmartMaskCancelToken>& token) {
  if (embedding.shape.size() != 4)
    return Err{"SMART_MASK_SAM_ONNX:unsupported embedding shape " + inference::format_shape(embedding.shape)};
  auto emb = inference::make_tensor(embedding.shape, embedding.values);
  if (!emb.ok()) return Err{sam_onnx("failed to create embedding tensor: ", emb.error())};
  // Without pins there is nothing to ask the decoder, so this returns before the lock is taken or
  // a session is built.
  if (prompts.empty()) return Err{std::string(kNeedsPin)};
  const std::int64_t n = std::int64_t(prompts.size());
  // Pins are placed in the encoder's scaled picture, not in the source, so the embedding has to
  // carry the size it was made from. Each pin fills one x, y pair.
  auto coords = inference::make_tensor(
      {1, 1, n, 2}, std::make_shared<const std::vector<float>>(
                        sam_prompt_coordinates(prompts, embedding.encoderWidth, embedding.encoderHeight)));
  if (!coords.ok()) return Err{sam_onnx("failed to create prompt coords tensor: ", coords.error())};
  // Every pin is a foreground point; its operation is the page's bookkeeping.
  auto labels = inference::make_tensor({1, 1, n}, std::make_shared<const std::vector<float>>(prompts.size(), 1.0f));
  if (!labels.ok()) return Err{sam_onnx("failed to create prompt labels tensor: ", labels.error())};
  // The size is an integer input; OpenCV's blobs carry it as floats, which hold it exactly.
  auto size = inference::make_tensor(
      {2}, std::make_shared<const std::vector<float>>(
               std::vector<float>{float(embedding.encoderHeight), float(embedding.encoderWidth)}));
  if (!size.ok()) return Err{sam_onnx("failed to create image-size tensor: ", size.error())};
  auto options = create_sam_run_options(token);
  if (!options.ok()) return Err{std::move(options).error()};
  // The same order as in the encoder run: lock first, then the slot. The sessions are ensured
  // again on this call instead of being assumed from an earlier encoder run.
  auto held = lock_sam_runtime(runtime, token.get());
  if (!held.ok()) return Err{std::move(held).error()};
  if (auto s = ensure_sam_sessions(runtime.slot, m, encoder, decoder); !s.ok()) return Err{std::move(s).error()};
  if (!runtime.slot.decoder) return Err{std::string("SMART_MASK_SAM_ONNX:sessions failed to initialise")};
  // Inputs are matched by the manifest's tensor names. The size tensor gives height before width,
  // whereas the pins are x before y.
  const inference::Session::Input in[] = {{m.embeddingTensor, std::move(*emb)},
                                          {m.pointCoordsTensor, std::move(*coords)},
                                          {m.pointLabelsTensor, std::move(*labels)},
                                          {m.origImageSizeTensor, std::move(*size)}};
  const std::string out[] = {m.outputMasksTensor, m.iouPredictionsTensor};
  auto ran = runtime.slot.decoder->run(*options, in, out);
  if (!ran.ok()) {
    if (token && token->is_cancelled()) return Err{std::string(kCancelledText)};
    return Err{sam_onnx("decoder inference failed: ", ran.error())};
  }
  if (!(*ran)[0]) return Err{"SMART_MASK_SAM_ONNX:decoder did not return `" + m.outputMasksTensor + "`"};
  // The scores are optional, and without them the first mask is taken; the mask output itself is
  // required.
  const std::size_t index = (*ran)[1] ? best_iou_index(*(*ran)[1]->values) : 0;
  return select_sam_mask(to_model_output(*(*ran)[0]), index);
}

// Applies the sigmoid to each raw mask value and then resizes the resulting bytes. A value of 0
// sits on the boundary: it becomes 0.5, then 127.5, and is stored as 128. Positive values come out
// brighter and negative ones darker.
Result<Matte> sam_mask_to_matte(const ModelOutputTensor& mask, std::uint32_t width, std::uint32_t height) {
  const auto& s = mask.shape;
  if (s.size() <= 2 || s[s.size() - 1] <= 0 || s[s.size() - 2] <= 0)
    return Err{"SMART_MASK_SAM_ONNX:unsupported SAM mask shape " + inference::format_shape(s)};
  const std::uint32_t H = std::uint32_t(s[s.size() - 2]), W = std::uint32_t(s.back());
  const std::size_t count = mask.values ? mask.values->size() : 0;
  Matte m{Bytes(std::size_t(W) * H), W, H};
  for (std::size_t i = 0; i < m.values.size(); ++i) {
    const float v = i < count ? (*mask.values)[i] : 0.0f;
    m.values[i] = unit_to_byte(1.0f / (1.0f + std::exp(-v)));
  }
  // The mask comes in the decoder's own size, so this brings it to the size the caller asked for,
  // with a zero side raised to 1.
  return resize_matte(m, width, height);
}

}  // namespace qv::smart_mask
