/*
 * Turns WebP bytes into RGBA pixels and picks up the colour profile if the container has one.
 * decode_webp checks the header and size, opens a demuxer and takes the first frame. A frame that
 * fills the canvas may be decoded straight to a smaller size through webp_reduction and
 * decode_webp_scaled; otherwise it is decoded at full size into its place on the canvas. The
 * demuxer is deleted on every path out once it is open, after the frame iterator has been
 * released.
 */
#include <webp/decode.h>
#include <webp/demux.h>

#include "image/formats.hpp"

namespace qv::image {

namespace {

// The smallest halving (down to an eighth) of w × h that covers the asked size; 1 for none.
std::uint32_t webp_reduction(int w, int h, std::uint32_t min_width, std::uint32_t min_height) {
  if (min_width == 0 && min_height == 0) return 1;
  // The strongest reduction is tried first, so the first match is the smallest picture. A 4000 ×
  // 3000 image asked for 600 × 300 fails at 8 (500 × 375) and passes at 4 (1000 × 750). Division
  // rounds up, as decode_webp does when it sizes the output.
  for (const std::uint32_t denom : {8u, 4u, 2u})
    if ((std::uint32_t(w) + denom - 1) / denom >= min_width && (std::uint32_t(h) + denom - 1) / denom >= min_height)
      return denom;
  return 1;
}

// libwebp's own rescaler averages the areas while decoding, so the full picture never exists.
bool decode_webp_scaled(const WebPIterator& frame, DecodedImage& out) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return false;
  config.options.use_scaling = 1;
  config.options.scaled_width = int(out.width);
  config.options.scaled_height = int(out.height);
  config.output.colorspace = MODE_RGBA;
  // The decoder writes straight into out.pixels, so width, height and pixels must be set before
  // the call. WebPFreeDecBuffer leaves external memory alone.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = out.pixels.data();
  config.output.u.RGBA.stride = int(out.width * 4);
  config.output.u.RGBA.size = out.pixels.size();
  const bool ok = WebPDecode(frame.fragment.bytes, frame.fragment.size, &config) == VP8_STATUS_OK;
  WebPFreeDecBuffer(&config.output);
  return ok;
}

}  // namespace

// The first frame of an animated file; the ICCP chunk of the container, when present.
Result<DecodedImage> decode_webp(std::span<const std::uint8_t> data, std::uint32_t min_width, std::uint32_t min_height) {
  WebPBitstreamFeatures features{};
  const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features);
  if (status != VP8_STATUS_OK)
    return decode_failure("invalid WebP header (status " + std::to_string(int(status)) + ")");
  if (auto s = check_decoded_size(features.width, features.height); !s.ok()) return Err{s.error()};

  DecodedImage out;
  const WebPData whole{data.data(), data.size()};
  // The demuxer borrows the caller's bytes, so data must stay valid until it is deleted.
  WebPDemuxer* demux = WebPDemux(&whole);
  if (!demux) return decode_failure("invalid WebP container");
  WebPChunkIterator chunk{};
  if (WebPDemuxGetChunk(demux, "ICCP", 1, &chunk)) {
    out.icc = Bytes(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
    WebPDemuxReleaseChunkIterator(&chunk);
  }
  const auto canvas_w = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH),
             canvas_h = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
  WebPIterator frame{};
  if (!WebPDemuxGetFrame(demux, 1, &frame)) {
    WebPDemuxDelete(demux);
    return decode_failure("WebP file holds no frame");
  }
  int fw = 0, fh = 0;
  const bool fits = WebPGetInfo(frame.fragment.bytes, frame.fragment.size, &fw, &fh) &&
                    frame.x_offset + fw <= int(canvas_w) && frame.y_offset + fh <= int(canvas_h);
  if (!fits) {
    WebPDemuxReleaseIterator(&frame);
    WebPDemuxDelete(demux);
    return decode_failure("WebP frame lies outside the canvas");
  }
  // Only a frame that fills the canvas is read reduced; placing a scaled partial frame is not worth it.
  const bool fills = frame.x_offset == 0 && frame.y_offset == 0 && fw == int(canvas_w) && fh == int(canvas_h);
  if (const std::uint32_t denom = fills ? webp_reduction(fw, fh, min_width, min_height) : 1; denom > 1) {
    out.width = (canvas_w + denom - 1) / denom;
    out.height = (canvas_h + denom - 1) / denom;
    out.pixels = new_pixels(out.width, out.height);
    const bool decoded = decode_webp_scaled(frame, out);
    // The result is held in a flag so that both outcomes pass through the same cleanup, and the
    // frame's bytes are no longer needed here.
    WebPDemuxReleaseIterator(&frame);
    WebPDemuxDelete(demux);
    if (!decoded) return decode_failure("corrupt or truncated WebP data");
    return out;
  }
  out.width = canvas_w;
  out.height = canvas_h;
  out.pixels = new_pixels(canvas_w, canvas_h);
  const std::size_t stride = std::size_t(canvas_w) * 4;
  // Address of the frame's top-left pixel. On a canvas 100 pixels wide the stride is 400, so a
  // frame at (10, 2) starts at byte 2 × 400 + 10 × 4 = 840, and the size passed to the decoder
  // shrinks by the same 840.
  std::uint8_t* at = out.pixels.data() + std::size_t(frame.y_offset) * stride + std::size_t(frame.x_offset) * 4;
  const bool decoded = WebPDecodeRGBAInto(frame.fragment.bytes, frame.fragment.size, at,
                                          out.pixels.size() - (at - out.pixels.data()), int(stride));
  WebPDemuxReleaseIterator(&frame);
  WebPDemuxDelete(demux);
  if (!decoded) return decode_failure("corrupt or truncated WebP data");
  return out;
}

}  // namespace qv::image
