#include "video/native_frames.hpp"

#include <algorithm>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/cpu.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace qv {

// The converter's state holds frames of this type, so it cannot live in the anonymous namespace.
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

namespace {

// A frame over memory the converter owns: libswscale references it rather than copying it.
void keep_memory(void*, std::uint8_t*) {}
Status<> view_frame(AVFrame* frame, AVPixelFormat format, int width, int height, const std::uint8_t* const data[4],
                    const int lines[4], std::size_t bytes) {
  av_frame_unref(frame);
  frame->format = format;
  frame->width = width;
  frame->height = height;
  for (int i = 0; i < 4; ++i) {
    frame->data[i] = const_cast<std::uint8_t*>(data[i]);
    frame->linesize[i] = lines[i];
  }
  frame->buf[0] = av_buffer_create(const_cast<std::uint8_t*>(data[0]), bytes, keep_memory, nullptr, 0);
  if (!frame->buf[0]) return Err{std::string("Failed to allocate video frame buffers")};
  return ok_unit;
}

// Slices of a frame are converted on this many threads unless the caller says otherwise: a batch
// decode waits for its frames, so its conversion no longer holds one core while the decoder
// needs it.
constexpr int kMaxConvertThreads = 4;

FramePtr aligned_frame(AVPixelFormat format, std::uint32_t width, std::uint32_t height) {
  FramePtr frame(av_frame_alloc());
  if (!frame) return nullptr;
  frame->format = format;
  frame->width = int(width);
  frame->height = int(height);
  if (av_frame_get_buffer(frame.get(), kVideoFrameAlign) < 0) return nullptr;
  return frame;
}

// The matrix the scale filter takes for a frame of this colour space: its own where libswscale
// has coefficients for it, else BT.601.
const int* frame_coefficients(const std::string& color_space) {
  int space = color_space.empty() ? int(AVCOL_SPC_UNSPECIFIED) : av_color_space_from_name(color_space.c_str());
  if (space < 1 || space > 10 || space == AVCOL_SPC_YCGCO) space = AVCOL_SPC_BT470BG;
  return sws_getCoefficients(space);
}

}  // namespace

struct NativeFrameConverter::State {
  SwsContext* sws = nullptr;
  FramePtr in, out;
  FramePtr src_view, dst_view;  // the frames handed to libswscale, over `in`/`out` or the caller's memory
  int packed_lines[4] = {};
  std::size_t plane_offsets[4] = {};
  std::uint32_t width = 0, height = 0;
  std::uint8_t* input = nullptr;
  std::size_t input_bytes = 0;
  bool input_aligned = false;  // every plane and row of a packed frame starts aligned
  ~State() {
    sws_freeContext(sws);
    av_free(input);
  }
};

std::optional<NativeFrameFormat> native_frame_format(const VideoMetadata& meta, std::uint32_t width,
                                                     std::uint32_t height) {
  const AVPixelFormat format = meta.pixFmt.empty() ? AV_PIX_FMT_NONE : av_get_pix_fmt(meta.pixFmt.c_str());
  if (format == AV_PIX_FMT_NONE || !sws_isSupportedInput(format)) return std::nullopt;
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL))) return std::nullopt;
  const bool quarter_turn = meta.rotation == 90 || meta.rotation == 270;
  NativeFrameFormat f{meta.pixFmt, quarter_turn ? meta.height : meta.width, quarter_turn ? meta.width : meta.height, 0};
  if (f.width == 0 || f.height == 0) return std::nullopt;
  const int bytes = av_image_get_buffer_size(format, int(f.width), int(f.height), 1);
  if (bytes <= 0 || std::uint64_t(bytes) >= std::uint64_t(width) * height * 4) return std::nullopt;
  f.frame_bytes = std::size_t(bytes);
  return f;
}

NativeFrameConverter::NativeFrameConverter(std::unique_ptr<State> state) : state_(std::move(state)) {}
NativeFrameConverter::~NativeFrameConverter() = default;

Result<std::unique_ptr<NativeFrameConverter>> NativeFrameConverter::create(const VideoMetadata& meta,
                                                                           const NativeFrameFormat& format,
                                                                           std::uint32_t width, std::uint32_t height,
                                                                           int threads) {
  const AVPixelFormat in_format = av_get_pix_fmt(format.pix_fmt.c_str());
  if (in_format == AV_PIX_FMT_NONE) return Err{"unknown video pixel format " + format.pix_fmt};
  auto s = std::make_unique<State>();
  s->width = width;
  s->height = height;
  s->sws = sws_alloc_context();
  if (!s->sws) return Err{std::string("Failed to allocate the video frame converter")};
  // What ffmpeg's scale filter sets for one progressive frame.
  av_opt_set_int(s->sws, "srcw", format.width, 0);
  av_opt_set_int(s->sws, "srch", format.height, 0);
  av_opt_set_int(s->sws, "src_format", in_format, 0);
  av_opt_set_int(s->sws, "dstw", width, 0);
  av_opt_set_int(s->sws, "dsth", height, 0);
  av_opt_set_int(s->sws, "dst_format", AV_PIX_FMT_RGBA, 0);
  av_opt_set_int(s->sws, "sws_flags", SWS_BICUBIC, 0);
  av_opt_set_double(s->sws, "param0", SWS_PARAM_DEFAULT, 0);
  av_opt_set_double(s->sws, "param1", SWS_PARAM_DEFAULT, 0);
  av_opt_set_int(s->sws, "src_h_chr_pos", -513, 0);
  av_opt_set_int(s->sws, "src_v_chr_pos", in_format == AV_PIX_FMT_YUV420P ? 128 : -513, 0);
  av_opt_set_int(s->sws, "dst_h_chr_pos", -513, 0);
  av_opt_set_int(s->sws, "dst_v_chr_pos", -513, 0);
  av_opt_set_int(s->sws, "threads", threads > 0 ? threads : std::clamp(av_cpu_count(), 1, kMaxConvertThreads), 0);
  if (sws_init_context(s->sws, nullptr, nullptr) < 0)
    return Err{"Failed to set up the video frame converter for " + format.pix_fmt};
  int *inv_table = nullptr, *table = nullptr, in_full = 0, out_full = 0, brightness = 0, contrast = 0, saturation = 0;
  sws_getColorspaceDetails(s->sws, &inv_table, &in_full, &table, &out_full, &brightness, &contrast, &saturation);
  const int* coefficients = frame_coefficients(meta.colorSpace);
  const int range = meta.colorRange.empty() ? int(AVCOL_RANGE_UNSPECIFIED) : av_color_range_from_name(meta.colorRange.c_str());
  if (range == AVCOL_RANGE_JPEG || range == AVCOL_RANGE_MPEG) in_full = range == AVCOL_RANGE_JPEG;
  sws_setColorspaceDetails(s->sws, coefficients, in_full, coefficients, out_full, brightness, contrast, saturation);

  s->in = aligned_frame(in_format, format.width, format.height);
  s->out = aligned_frame(AV_PIX_FMT_RGBA, width, height);
  s->src_view.reset(av_frame_alloc());
  s->dst_view.reset(av_frame_alloc());
  if (!s->in || !s->out || !s->src_view || !s->dst_view) return Err{std::string("Failed to allocate video frame buffers")};
  // rawvideo packs the planes one after another, rows unpadded.
  std::size_t sizes[4] = {};
  ptrdiff_t lines[4] = {};
  if (av_image_fill_linesizes(s->packed_lines, in_format, int(format.width)) < 0)
    return Err{"Failed to lay out a " + format.pix_fmt + " frame"};
  for (int i = 0; i < 4; ++i) lines[i] = s->packed_lines[i];
  if (av_image_fill_plane_sizes(sizes, in_format, int(format.height), lines) < 0)
    return Err{"Failed to lay out a " + format.pix_fmt + " frame"};
  for (int i = 1; i < 4; ++i) s->plane_offsets[i] = s->plane_offsets[i - 1] + sizes[i - 1];
  s->input_aligned = true;
  for (int i = 0; i < 4; ++i)
    s->input_aligned = s->input_aligned && s->packed_lines[i] % kVideoFrameAlign == 0 && s->plane_offsets[i] % kVideoFrameAlign == 0;
  s->input_bytes = format.frame_bytes;
  s->input = static_cast<std::uint8_t*>(av_malloc(format.frame_bytes));
  if (!s->input) return Err{std::string("Failed to allocate video frame buffers")};
  return std::unique_ptr<NativeFrameConverter>(new NativeFrameConverter(std::move(s)));
}

std::span<std::uint8_t> NativeFrameConverter::input() { return {state_->input, state_->input_bytes}; }

Status<> NativeFrameConverter::convert(const std::uint8_t* native, std::uint8_t* rgba) {
  State& s = *state_;
  const std::uint8_t* packed[4] = {};
  for (int i = 0; i < 4; ++i)
    if (s.packed_lines[i]) packed[i] = native + s.plane_offsets[i];
  // A frame laid out as ffmpeg's own buffers are is read where it lies; others are copied into
  // an aligned frame first.
  const bool read_in_place = s.input_aligned && reinterpret_cast<std::uintptr_t>(native) % kVideoFrameAlign == 0;
  if (!read_in_place)
    av_image_copy(s.in->data, s.in->linesize, packed, s.packed_lines, AVPixelFormat(s.in->format), s.in->width,
                  s.in->height);
  const std::uint8_t* const* in = read_in_place ? packed : s.in->data;
  const int* in_lines = read_in_place ? s.packed_lines : s.in->linesize;
  const std::size_t in_bytes = read_in_place ? s.input_bytes : std::size_t(s.in->buf[0]->size);
  // Rows already as aligned as ffmpeg's own are written in place; others pass through an
  // aligned frame, so libswscale takes the code path it takes in ffmpeg.
  const int row = int(s.width) * 4;
  const bool in_place = row % kVideoFrameAlign == 0 && reinterpret_cast<std::uintptr_t>(rgba) % 16 == 0;
  const std::uint8_t* out[4] = {in_place ? rgba : s.out->data[0]};
  const int out_lines[4] = {in_place ? row : s.out->linesize[0]};
  const std::size_t out_bytes = in_place ? std::size_t(row) * s.height : std::size_t(s.out->buf[0]->size);
  if (auto v = view_frame(s.src_view.get(), AVPixelFormat(s.in->format), s.in->width, s.in->height, in, in_lines, in_bytes); !v.ok())
    return v;
  if (auto v = view_frame(s.dst_view.get(), AV_PIX_FMT_RGBA, int(s.width), int(s.height), out, out_lines, out_bytes); !v.ok())
    return v;
  const int converted = sws_scale_frame(s.sws, s.dst_view.get(), s.src_view.get());
  av_frame_unref(s.src_view.get());
  av_frame_unref(s.dst_view.get());
  if (converted < 0) return Err{std::string("Video frame conversion failed")};
  if (!in_place) av_image_copy_plane(rgba, row, s.out->data[0], s.out->linesize[0], row, int(s.height));
  return ok_unit;
}

}  // namespace qv
