#include <webp/decode.h>
#include <webp/demux.h>

#include "image/formats.hpp"

namespace qv::image {

// The first frame of an animated file; the ICCP chunk of the container, when present.
Result<DecodedImage> decode_webp(std::span<const std::uint8_t> data) {
  WebPBitstreamFeatures features{};
  const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features);
  if (status != VP8_STATUS_OK)
    return decode_failure("invalid WebP header (status " + std::to_string(int(status)) + ")");
  if (auto s = check_decoded_size(features.width, features.height); !s.ok()) return Err{s.error()};

  DecodedImage out;
  const WebPData whole{data.data(), data.size()};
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
  out.width = canvas_w;
  out.height = canvas_h;
  out.pixels = new_pixels(canvas_w, canvas_h);
  const std::size_t stride = std::size_t(canvas_w) * 4;
  std::uint8_t* at = out.pixels.data() + std::size_t(frame.y_offset) * stride + std::size_t(frame.x_offset) * 4;
  const bool decoded = WebPDecodeRGBAInto(frame.fragment.bytes, frame.fragment.size, at,
                                          out.pixels.size() - (at - out.pixels.data()), int(stride));
  WebPDemuxReleaseIterator(&frame);
  WebPDemuxDelete(demux);
  if (!decoded) return decode_failure("corrupt or truncated WebP data");
  return out;
}

}  // namespace qv::image
