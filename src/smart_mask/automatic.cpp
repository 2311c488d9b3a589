/*
 * Letterboxes an RGBA picture into the planar, normalised floats the automatic model takes, and
 * turns the model's output back into a grey matte of the source's size. The two functions are the
 * halves of one trip: the content size and offsets stored in BirefnetInput by the first tell the
 * second where the padding lies. Both therefore need the same manifest, and the second needs the
 * very struct the first returned for that picture.
 */
#include "smart_mask/automatic.hpp"

#include <cmath>

#include "inference/session.hpp"

namespace qv::smart_mask {

BirefnetInput prepare_birefnet_input(const Bytes& rgba, std::uint32_t width, std::uint32_t height,
                                     const SmartMaskModelManifest& m) {
  const std::uint32_t W = std::max(m.inputWidth, 1u), H = std::max(m.inputHeight, 1u);
  const std::uint32_t w = std::max(width, 1u), h = std::max(height, 1u);
  // The smaller ratio lets the whole picture fit: 1920x1080 into 1024x1024 scales by 0.533, giving
  // content of 1024x576 at offsets 0 and 224.
  const float scale = std::min(float(W) / float(w), float(H) / float(h));
  // Rounding may give 0 for a very thin picture, so each side is held within 1..limit.
  const auto fit = [](float v, std::uint32_t limit) {
    auto r = std::uint32_t(std::min<double>(std::round(v), limit));
    return std::clamp(r, 1u, limit);
  };
  BirefnetInput in;
  in.contentWidth = fit(float(w) * scale, W);
  in.contentHeight = fit(float(h) * scale, H);
  in.offsetX = (W - in.contentWidth) / 2;
  in.offsetY = (H - in.contentHeight) / 2;
  Bytes source = rgba;
  // A zero side was raised to 1 above, so the buffer is refilled with zero bytes to match the w x
  // h the resize reads.
  if (width == 0 || height == 0) source.assign(std::size_t(w) * h * 4, 0);
  const Bytes content = resize_rgba(source, w, h, in.contentWidth, in.contentHeight);
  const std::size_t plane = std::size_t(W) * H;
  auto values = std::make_shared<std::vector<float>>(plane * 3);
  float fill[3];
  // Padding is black after normalisation, not plain 0, so it equals what a fully transparent pixel
  // becomes below.
  for (int c = 0; c < 3; ++c) fill[c] = (0.0f - m.mean[c]) / m.std[c];
  for (int c = 0; c < 3; ++c) std::fill_n(values->data() + c * plane, plane, fill[c]);
  for (std::uint32_t y = 0; y < in.contentHeight; ++y)
    for (std::uint32_t x = 0; x < in.contentWidth; ++x) {
      const std::uint8_t* p = content.data() + (std::size_t(y) * in.contentWidth + x) * 4;
      const std::size_t at = std::size_t(y + in.offsetY) * W + x + in.offsetX;
      for (int c = 0; c < 3; ++c) {
        // Over opaque black: transparent stays black, partial alpha scales the colour.
        float v;
        if (p[3] == 0)
          v = 0;
        else if (p[3] == 255)
          v = p[c];
        else
          v = std::floor(255.0f * (float(p[3]) / 255.0f) * (float(p[c]) / 255.0f));
        (*values)[c * plane + at] = (v / 255.0f - m.mean[c]) / m.std[c];
      }
    }
  in.values = std::move(values);
  return in;
}

Result<Matte> birefnet_output_to_matte(const ModelOutputTensor& out, const BirefnetInput& in,
                                       const SmartMaskModelManifest& m, std::uint32_t source_width,
                                       std::uint32_t source_height) {
  const std::size_t count = out.values ? out.values->size() : 0;
  if (count == 0) return Err{std::string("SMART_MASK_ONNX:model returned an empty output tensor")};
  std::uint64_t mw = 0, mh = 0;
  // An exact value count settles the size and the reported shape is not consulted. Otherwise the
  // last two dimensions are taken as height and width, and values beyond that first plane are
  // ignored.
  if (count == std::uint64_t(m.inputWidth) * m.inputHeight) {
    mw = m.inputWidth;
    mh = m.inputHeight;
  } else if (out.shape.size() >= 2 && out.shape.back() > 0 && out.shape[out.shape.size() - 2] > 0 &&
             count >= std::uint64_t(out.shape.back()) * std::uint64_t(out.shape[out.shape.size() - 2])) {
    mw = std::uint64_t(out.shape.back());
    mh = std::uint64_t(out.shape[out.shape.size() - 2]);
  } else {
    return Err{"SMART_MASK_ONNX:unsupported output tensor shape " + inference::format_shape(out.shape)};
  }
  const bool sigmoid = m.outputActivation == "sigmoid";
  Matte mask{Bytes(mw * mh), std::uint32_t(mw), std::uint32_t(mh)};
  for (std::size_t i = 0; i < mask.values.size(); ++i) {
    float v = i < count ? (*out.values)[i] : 0.0f;
    // With another activation name the values are used as they come; unit_to_byte clamps them to
    // 0..1.
    if (sigmoid) v = 1.0f / (1.0f + std::exp(-v));
    mask.values[i] = unit_to_byte(v);
  }
  // The output may be coarser than the input: for a 1024 input and a 512 output the offset 224
  // becomes 112 and the content 576 becomes 288.
  const double sx = double(mw) / std::max(m.inputWidth, 1u), sy = double(mh) / std::max(m.inputHeight, 1u);
  const auto span = [](double s, std::uint32_t offset, std::uint32_t content, std::uint64_t size) {
    // Rounding could push the range over the edge, so the start stays inside the plane and the
    // length within 1..size - at, which keeps the row copies in bounds.
    std::uint64_t at = std::min<std::uint64_t>(std::uint64_t(std::round(s * offset)), size > 0 ? size - 1 : 0);
    std::uint64_t len = std::uint64_t(std::round(s * content));
    len = len == 0 ? 1 : std::min<std::uint64_t>(len, std::max<std::uint64_t>(size - at, 1));
    len = std::min<std::uint64_t>(len, size - at);
    return std::pair{at, len};
  };
  const auto [x, cw] = span(sx, in.offsetX, in.contentWidth, mw);
  const auto [y, ch] = span(sy, in.offsetY, in.contentHeight, mh);
  Matte cut{Bytes(cw * ch), std::uint32_t(cw), std::uint32_t(ch)};
  for (std::uint64_t r = 0; r < ch; ++r)
    std::copy_n(mask.values.data() + (y + r) * mw + x, cw, cut.values.data() + r * cw);
  return resize_matte(cut, source_width, source_height);
}

}  // namespace qv::smart_mask
