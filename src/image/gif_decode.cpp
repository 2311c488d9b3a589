#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "image/formats.hpp"
#include "image/image_types.hpp"

namespace qv::image {

namespace {

struct GifSource {
  std::span<const std::uint8_t> data;
  std::size_t at = 0;
  bool ran_out = false;  // a read wanted more than the file holds
};

int on_read(GifFileType* gif, GifByteType* out, int n) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  const std::size_t take = std::min<std::size_t>(std::size_t(n), src->data.size() - src->at);
  if (take < std::size_t(n)) src->ran_out = true;
  std::memcpy(out, src->data.data() + src->at, take);
  src->at += take;
  return int(take);
}

std::string error_text(int code) {
  const char* text = GifErrorString(code);
  return text ? text : "GIF error " + std::to_string(code);
}

struct GifCloser {
  GifFileType* gif;
  ~GifCloser() {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};

// Reads the records after the first frame up to the trailer, skipping their compressed
// blocks, so that a file whose later frames end early is refused too; a file may leave out
// the trailer after its last whole record. The answer is giflib's error code.
int check_rest_of_gif(GifFileType* gif, const GifSource& src) {
  for (;;) {
    if (src.at == src.data.size()) return D_GIF_SUCCEEDED;
    GifRecordType record;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) return gif->Error;
    if (record == TERMINATE_RECORD_TYPE) return D_GIF_SUCCEEDED;
    GifByteType* block = nullptr;
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return gif->Error;
      while (block)
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return gif->Error;
    } else if (record == IMAGE_DESC_RECORD_TYPE) {
      int code_size = 0;
      if (DGifGetImageDesc(gif) == GIF_ERROR || DGifGetCode(gif, &code_size, &block) == GIF_ERROR) return gif->Error;
      while (block)
        if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return gif->Error;
    }
  }
}

}  // namespace

// The first frame over a transparent logical screen, read line by line so that only the
// screen buffer and one frame row are ever allocated.
Result<DecodedImage> decode_gif(std::span<const std::uint8_t> data) {
  GifSource src{data};
  int error = 0;
  GifFileType* gif = DGifOpen(&src, on_read, &error);
  if (!gif) return decode_failure(src.ran_out ? "truncated GIF data" : error_text(error));
  GifCloser closer{gif};
  const auto gif_error = [&] { return decode_failure(src.ran_out ? "truncated GIF data" : error_text(gif->Error)); };
  if (auto s = check_decoded_size(std::uint32_t(std::max(gif->SWidth, 0)), std::uint32_t(std::max(gif->SHeight, 0)));
      !s.ok())
    return Err{s.error()};
  const std::uint32_t w = gif->SWidth, h = gif->SHeight;
  int transparent = -1;
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) return gif_error();
    if (record == TERMINATE_RECORD_TYPE) return decode_failure("GIF file holds no image");
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return gif_error();
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4 && (ext[1] & 1)) transparent = ext[4];
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return gif_error();
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return gif_error();
    const GifImageDesc& d = gif->Image;
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map) return decode_failure("GIF image has no colour table");
    if (d.Width <= 0 || d.Height <= 0) return decode_failure("invalid GIF frame size");
    // A frame larger than any image would cost its every line to read, whatever the screen.
    if (auto s = check_image_size("GIF frame", std::uint32_t(d.Width), std::uint32_t(d.Height)); !s.ok())
      return Err{s.error()};
    DecodedImage out{new_pixels(w, h), w, h, std::nullopt, std::nullopt};
    std::vector<GifPixelType> line(std::size_t(d.Width));
    // Interlaced frames arrive in four passes.
    std::vector<int> order;
    if (d.Interlace) {
      for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
        for (int y = start; y < d.Height; y += step) order.push_back(y);
    }
    for (int i = 0; i < d.Height; ++i) {
      if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) return gif_error();
      const int y = (d.Interlace ? order[std::size_t(i)] : i) + d.Top;
      if (y < 0 || std::uint32_t(y) >= h) continue;
      for (int x = 0; x < d.Width; ++x) {
        const int sx = x + d.Left;
        if (sx < 0 || std::uint32_t(sx) >= w || line[std::size_t(x)] == transparent) continue;
        const int index = line[std::size_t(x)];
        if (index >= map->ColorCount) continue;
        std::uint8_t* p = out.pixels.data() + (std::size_t(y) * w + std::size_t(sx)) * 4;
        p[0] = map->Colors[index].Red;
        p[1] = map->Colors[index].Green;
        p[2] = map->Colors[index].Blue;
        p[3] = 255;
      }
    }
    if (const int rest = check_rest_of_gif(gif, src); rest != D_GIF_SUCCEEDED)
      return decode_failure(src.ran_out ? "truncated GIF data" : error_text(rest));
    return out;
  }
}

}  // namespace qv::image
