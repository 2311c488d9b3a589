/*
 * Keeps one optional canvas image behind a lock and creates, resizes, recolours, copies and
 * rescales it. New images are decoded or filled before the lock is taken and go in through store,
 * while extending and swapping pixels work on the loaded image under the lock. Those changes stamp
 * the image with a fresh number from a shared counter; clearing it or moving its pixels out does
 * not. Readers get copies, so what they hold stays unchanged by later edits.
 */
#include "state/image_state.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "image/color_convert.hpp"
#include "image/decode.hpp"

namespace qv {

namespace {

// A zeroed buffer of w × h pixels, or nothing when its byte size cannot be had.
std::optional<Bytes> allocate_pixels(std::uint64_t w, std::uint64_t h) {
  // The product may wrap at 64 bits, so it is divided back and compared: sides of 2^31 give 2^64,
  // which wraps to 0, and 0 does not match h. The width must not be zero, since the check divides
  // by it.
  const std::uint64_t n = w * h * 4;
  if (n / 4 / w != h || n > std::numeric_limits<std::size_t>::max()) return std::nullopt;
  try {
    return Bytes(static_cast<std::size_t>(n), 0);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

// Source offset along one axis for an anchor letter (start, centre, end).
std::int64_t anchor_offset(char c, char start, char end, std::int64_t old_side, std::int64_t new_side) {
  // The offset is added to a canvas position to get a source position. Growing 100 to 140 centred
  // gives -20, so 20 columns of padding come first; shrinking 100 to 60 gives 20, which crops. Odd
  // differences round towards zero: 100 to 103 gives -1, leaving one column before and two after.
  if (c == start) return 0;
  if (c == end) return old_side - new_side;
  return (old_side - new_side) / 2;
}

// Reflects a position into 0..side-1 with the edge pixel repeated. For side 4 the period is 8: 4
// maps to 3, 5 to 2, and -1 becomes 7 and then 0. The remainder of a negative number is negative
// in C++, hence the added period.
std::int64_t mirror(std::int64_t v, std::int64_t side) {
  const std::int64_t period = 2 * side;
  std::int64_t m = v % period;
  if (m < 0) m += period;
  return m >= side ? period - 1 - m : m;
}

}  // namespace

Status<> ImageStateManager::store(CanvasImage image) {
  // Drawn before the lock, so a failed lock merely skips a number, and two racing stores may land
  // in either order. Compare generations for equality, not for age. The first number is 1, which
  // leaves 0 to mean no image.
  image.generation = generation_.fetch_add(1) + 1;
  auto lock = image_.lock();
  if (!lock.ok()) return Err{lock.error()};
  **lock = std::move(image);
  return ok_unit;
}

Result<ImageSize> ImageStateManager::create_blank_canvas_image(std::uint32_t width, std::uint32_t height,
                                                               CanvasColorSpace space, std::optional<Rgba8> fill) {
  if (auto s = check_image_size("Blank canvas", width, height); !s.ok()) return Err{s.error()};
  auto pixels = allocate_pixels(width, height);
  if (!pixels) return Err{"Failed to allocate blank canvas"};
  // Without a fill the buffer keeps its zeros, which is fully transparent.
  if (fill)
    for (std::size_t i = 0; i < pixels->size(); i += 4) std::memcpy(pixels->data() + i, fill->data(), 4);
  // The 0 is a placeholder generation that store overwrites. The fill is kept beside the pixels as
  // the background colour.
  CanvasImage image{std::move(*pixels), width, height, 0, space, fill};
  if (auto s = store(std::move(image)); !s.ok()) return Err{s.error()};
  return ImageSize{width, height};
}

Result<ImageSize> ImageStateManager::decode_image_file_rgba(const std::string& path) {
  return stored_decoded(image::decode_image_file(path));
}

Result<ImageSize> ImageStateManager::decode_image_file_rgba(int fd, const std::string& name) {
  return stored_decoded(image::decode_image_file(fd, name));
}

Result<ImageSize> ImageStateManager::stored_decoded(Result<image::DecodedImage> decoded) {
  if (!decoded.ok()) return Err{decoded.error()};
  auto& d = *decoded;
  // A cicp description takes precedence over the ICC profile when the decoder supplies one. Either
  // conversion rewrites d.pixels, which are then moved into the image, so a failure here leaves
  // the loaded image alone.
  Status<> converted = d.cicp ? image::convert_rgba_from_cicp(d.pixels, *d.cicp, CanvasColorSpace::DisplayP3)
                              : image::convert_rgba_from_icc_profile(d.pixels, d.icc, CanvasColorSpace::DisplayP3);
  if (!converted.ok()) return Err{converted.error()};
  const ImageSize size{d.width, d.height};
  CanvasImage image{std::move(d.pixels), d.width, d.height, 0, CanvasColorSpace::DisplayP3, std::nullopt};
  if (auto s = store(std::move(image)); !s.ok()) return Err{s.error()};
  return size;
}

// Builds the new canvas in a second buffer, tracing each output pixel back to a source position,
// and swaps it in at the end; a refused call therefore changes nothing. The lock is held
// throughout so size and pixels stay in step. The image's own fill_color is not touched by the
// fill given here.
Result<ImageSize> ImageStateManager::extend_canvas_image(std::uint32_t width, std::uint32_t height,
                                                         std::string_view anchor, std::string_view fill_mode,
                                                         std::optional<Rgba8> fill) {
  if (width == 0 || height == 0) return Err{"Canvas dimensions must be positive"};
  if (width > kMaxImageEdge || height > kMaxImageEdge)
    return Err{"Canvas dimensions exceed maximum of " + std::to_string(kMaxImageEdge) + " px"};
  auto lock = image_.lock();
  if (!lock.ok()) return Err{lock.error()};
  auto& state = **lock;
  if (!state) return Err{"No image loaded"};
  // The first letter is vertical and the second horizontal, so "tr" is top right and "cc" is
  // centred. The length test comes first because both letters are indexed.
  const bool anchor_ok = anchor.size() == 2 && std::string_view("tcb").find(anchor[0]) != std::string_view::npos &&
                         std::string_view("lcr").find(anchor[1]) != std::string_view::npos;
  if (!anchor_ok) return Err{"Unknown anchor position: " + std::string(anchor)};
  enum class Fill { Transparent, Solid, Clamp, Mirror } mode;
  if (fill_mode == "transparent")
    mode = Fill::Transparent;
  else if (fill_mode == "solid")
    mode = Fill::Solid;
  else if (fill_mode == "clamp")
    mode = Fill::Clamp;
  else if (fill_mode == "mirror")
    mode = Fill::Mirror;
  else
    return Err{"Unknown fill mode: " + std::string(fill_mode)};
  // The other modes ignore the colour; this one dereferences it in the pixel loop.
  if (mode == Fill::Solid && !fill) return Err{"Solid fill mode requires a fill_color"};
  if (std::uint64_t(width) * height > kMaxImageArea)
    return Err{"Canvas dimensions exceed maximum area of " + std::to_string(kMaxImageArea) + " pixels"};

  // Signed 64-bit copies, because positions outside the source go negative.
  const std::int64_t w = state->width, h = state->height, W = width, H = height;
  const std::int64_t ox = anchor_offset(anchor[1], 'l', 'r', w, W);
  const std::int64_t oy = anchor_offset(anchor[0], 't', 'b', h, H);
  auto out = allocate_pixels(width, height);
  if (!out) return Err{"Failed to allocate resized canvas"};
  const Bytes& src = state->pixels;
  for (std::int64_t y = 0; y < H; ++y) {
    for (std::int64_t x = 0; x < W; ++x) {
      std::int64_t sx = x + ox, sy = y + oy;
      const bool inside = sx >= 0 && sx < w && sy >= 0 && sy < h;
      std::uint8_t* dst = out->data() + static_cast<std::size_t>((y * W + x) * 4);
      if (!inside) {
        // The buffer starts zeroed, so skipping the pixel leaves it transparent.
        if (mode == Fill::Transparent) continue;
        if (mode == Fill::Solid) {
          std::memcpy(dst, fill->data(), 4);
          continue;
        }
        if (mode == Fill::Clamp) {
          // Each axis is clamped on its own, so a corner region repeats the corner pixel.
          sx = std::clamp<std::int64_t>(sx, 0, w - 1);
          sy = std::clamp<std::int64_t>(sy, 0, h - 1);
        } else {
          // Growing 4 columns to 10 centred gives offset -3, so column 0 asks for -3 and mirrors
          // to source column 2.
          sx = mirror(sx, w);
          sy = mirror(sy, h);
        }
      }
      std::memcpy(dst, src.data() + static_cast<std::size_t>((sy * w + sx) * 4), 4);
    }
  }
  // src refers to this same buffer, so the swap has to wait until the loops are done.
  state->pixels = std::move(*out);
  state->width = width;
  state->height = height;
  state->generation = generation_.fetch_add(1) + 1;
  return ImageSize{width, height};
}

// The counter is not reset, so the next image cannot reuse the number of the one cleared here.
Status<> ImageStateManager::clear_loaded_image() {
  auto lock = image_.lock();
  if (!lock.ok()) return Err{lock.error()};
  (**lock).reset();
  return ok_unit;
}

Status<> ImageStateManager::set_background_color(std::optional<Rgba8> color) {
  auto lock = image_.lock();
  if (!lock.ok()) return Err{lock.error()};
  auto& img = **lock;
  if (!img) return Err{std::string("No image loaded")};
  if (img->fill_color != color) {
    // Just the stored colour changes; the pixels are not repainted.
    img->fill_color = color;
    img->generation = generation_.fetch_add(1) + 1;
  }
  return ok_unit;
}

Result<std::optional<ImageSize>> ImageStateManager::image_dimensions() {
  auto lock = image_.lock();
  if (!lock.ok()) return Err{lock.error()};
  const auto& img = **lock;
  if (!img) return std::optional<ImageSize>{};
  return std::optional<ImageSize>{ImageSize{img->width, img->height}};
}

Result<std::uint64_t> ImageStateManager::image_generation() {
  auto lock = image_.lock();
  if (!lock.ok()) return Err{lock.error()};
  const auto& img = **lock;
  return img ? img->generation : std::uint64_t{0};
}

Result<std::optional<CanvasColorSpace>> ImageStateManager::image_color_space() {
  auto lock = image_.lock();
  if (!lock.ok()) return Err{lock.error()};
  const auto& img = **lock;
  if (!img) return std::optional<CanvasColorSpace>{};
  return std::optional<CanvasColorSpace>{img->color_space};
}

// None can mean either that no image is loaded or that the image has no colour.
Result<std::optional<Rgba8>> ImageStateManager::blank_canvas_fill_color() {
  auto lock = image_.lock();
  if (!lock.ok()) return Err{lock.error()};
  const auto& img = **lock;
  if (!img) return std::optional<Rgba8>{};
  return img->fill_color;
}

Result<ImageCopy> ImageStateManager::image_snapshot() {
  auto lock = image_.lock();
  if (!lock.ok()) return Err{lock.error()};
  const auto& img = **lock;
  if (!img) return Err{"No image loaded"};
  return ImageCopy{img->pixels, img->width, img->height};
}

Result<ImageCopy> ImageStateManager::image_pixels_at_scale(float scale) {
  // The copy is made under the lock, and the slow resampling runs after its release.
  auto snap = image_snapshot();
  if (!snap.ok() || std::fabs(scale - 1.0f) < 0.001f) return snap;
  const ImageCopy& s = *snap;
  const auto scaled_side = [&](std::uint32_t side) {
    // NaN and tiny scales take the lower bound of one pixel.
    const double v = std::floor(double(scale) * side);
    // Capping before the cast keeps a huge or infinite scale within the integer's range. Fractions
    // are dropped: side 5 at scale 0.5 gives 2.
    return static_cast<std::uint32_t>(v >= 1.0 ? std::min(v, double(kMaxImageEdge) * 4) : 1.0);
  };
  const std::uint32_t W = scaled_side(s.width), H = scaled_side(s.height);
  // An upscale keeps to the pixel budget of an extended canvas.
  if (std::uint64_t(W) * H > kMaxImageArea * 4) return Err{"Scaled image exceeds maximum area"};
  auto out = allocate_pixels(W, H);
  if (!out) return Err{"Failed to allocate scaled image"};
  // Source pixels per output pixel, taken from the rounded sides rather than from scale, so the
  // output spans the whole source: 5 to 2 gives 2.5.
  const double fx = double(s.width) / W, fy = double(s.height) / H;
  const auto px = [&](std::int64_t x, std::int64_t y) { return s.pixels.data() + (y * s.width + x) * 4; };
  for (std::uint32_t y = 0; y < H; ++y) {
    for (std::uint32_t x = 0; x < W; ++x) {
      std::uint8_t* dst = out->data() + (std::size_t(y) * W + x) * 4;
      if (scale < 1.0f) {
        // Shrinking picks the one source pixel under the output pixel's centre. From 5 to 2,
        // centres 1.25 and 3.75 pick columns 1 and 3.
        const auto sx = std::min<std::int64_t>(std::int64_t((x + 0.5) * fx), s.width - 1);
        const auto sy = std::min<std::int64_t>(std::int64_t((y + 0.5) * fy), s.height - 1);
        std::memcpy(dst, px(sx, sy), 4);
        continue;
      }
      // Bilinear between the four source pixels around the sample centre.
      const double cx = std::max(0.0, (x + 0.5) * fx - 0.5), cy = std::max(0.0, (y + 0.5) * fy - 0.5);
      const auto x0 = std::min<std::int64_t>(std::int64_t(cx), s.width - 1);
      const auto y0 = std::min<std::int64_t>(std::int64_t(cy), s.height - 1);
      const auto x1 = std::min<std::int64_t>(x0 + 1, s.width - 1), y1 = std::min<std::int64_t>(y0 + 1, s.height - 1);
      const double tx = cx - x0, ty = cy - y0;
      for (int c = 0; c < 4; ++c) {
        const double top = px(x0, y0)[c] * (1 - tx) + px(x1, y0)[c] * tx;
        const double bottom = px(x0, y1)[c] * (1 - tx) + px(x1, y1)[c] * tx;
        // The weights sum to one, so the rounded result stays within a byte.
        dst[c] = static_cast<std::uint8_t>(std::lround(top * (1 - ty) + bottom * ty));
      }
    }
  }
  return ImageCopy{std::move(*out), W, H};
}

// The generation copied here is the one replace_pixels_if_current compares against.
Result<std::optional<CanvasImage>> ImageStateManager::canvas_header() {
  auto lock = image_.lock();
  if (!lock.ok()) return Err{lock.error()};
  const auto& img = **lock;
  if (!img) return std::optional<CanvasImage>{};
  return std::optional<CanvasImage>{
      CanvasImage{{}, img->width, img->height, img->generation, img->color_space, img->fill_color}};
}

Result<std::optional<Bytes>> ImageStateManager::take_pixels() {
  auto lock = image_.lock();
  if (!lock.ok()) return Err{lock.error()};
  auto& img = **lock;
  if (!img) return std::optional<Bytes>{};
  // The image stays loaded with its size and generation; only its bytes leave. A later replacement
  // naming that generation can therefore still succeed.
  return std::optional<Bytes>{std::move(img->pixels)};
}

Result<std::optional<ImageCopy>> ImageStateManager::replace_pixels_if_current(std::uint64_t generation, Bytes pixels) {
  auto lock = image_.lock();
  if (!lock.ok()) return Err{lock.error()};
  auto& img = **lock;
  // A mismatch is answered with nothing, not an error, and the offered pixels are dropped. The
  // size test keeps the buffer in step with width and height.
  if (!img || img->generation != generation || pixels.size() != std::size_t(img->width) * img->height * 4)
    return std::optional<ImageCopy>{};
  img->pixels = std::move(pixels);
  // The old number is now spent, so a second replacement naming it gets nothing.
  img->generation = generation_.fetch_add(1) + 1;
  return std::optional<ImageCopy>{ImageCopy{img->pixels, img->width, img->height}};
}

std::shared_ptr<ImageStateManager> new_image_state_manager() { return std::make_shared<ImageStateManager>(); }

}  // namespace qv
