#include "gpu/per_pixel_kernel.hpp"

#include <cstring>

#include "gpu/pixel_cpu.hpp"

namespace qv::gpu {
namespace {

std::span<const uint8_t> bytes_of(const PerPixelParams& p) { return {reinterpret_cast<const uint8_t*>(&p), sizeof p}; }

uint32_t groups(uint32_t n) { return (n + 15) / 16; }

// Checks the image bindings before anything is allocated, so an oversize never reaches the device.
Status<> check_image_bindings(const GpuContext& ctx, uint64_t bytes) {
  return check_binding_size(ctx, Binding::StorageRead, std::max<uint64_t>(bytes, 4), "quorvane.gpu.per_pixel.out");
}

}  // namespace

Result<GpuLayerBuffer> dispatch_per_pixel_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                 CommandEncoder& encoder, const PerPixelParams& params,
                                                 const BufferHandle& input) {
  const uint64_t bytes = uint64_t(params.width) * params.height * 4;
  if (auto s = check_image_bindings(ctx, bytes); !s.ok()) return Err{s.error()};
  if (auto s = check_layer_input(input, params.width, params.height, "gpu_per_pixel"); !s.ok()) return Err{s.error()};
  auto out = create_buffer(ctx, bytes, kLayerUsage, "quorvane.gpu.per_pixel.out");
  if (!out.ok()) return Err{out.error()};
  auto uniform = create_buffer_init(ctx, bytes_of(params), UNIFORM | COPY_DST, "quorvane.gpu.per_pixel.params");
  if (!uniform.ok()) return Err{uniform.error()};
  auto group = create_bind_group(ctx, pipelines.layout, {*uniform, input, *out}, "quorvane.gpu.per_pixel.bg");
  if (!group.ok()) return Err{group.error()};
  encoder.dispatch(pipelines.entry("main"), *group, groups(params.width), groups(params.height), 1,
                   "quorvane.gpu.per_pixel.pass");
  return GpuLayerBuffer{*out, params.width, params.height};
}

Result<GpuLayerBuffer> encode_per_pixel_resident(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                 const PerPixelParams& params, const BufferHandle& input) {
  auto enc = CommandEncoder::create(ctx, "quorvane.gpu.per_pixel.enc");
  if (!enc.ok()) return Err{enc.error()};
  auto out = dispatch_per_pixel_kernel(pipelines, ctx, *enc, params, input);
  if (!out.ok()) return out;
  if (auto s = submit(ctx, std::move(*enc)); !s.ok()) return Err{s.error()};
  return out;
}

Result<std::vector<uint8_t>> run_per_pixel_kernel(const PerPixelParams& params, std::span<const uint8_t> pixels) {
  if (params.width == 0 || params.height == 0) return std::vector<uint8_t>{};
  const uint64_t expected = uint64_t(params.width) * params.height * 4;
  if (pixels.size() != expected)
    return Err{"gpu_per_pixel: input " + std::to_string(pixels.size()) + " bytes does not match " +
               std::to_string(params.width) + "x" + std::to_string(params.height) + " RGBA (" + std::to_string(expected) +
               " bytes)"};
  const auto& ctx = shared_gpu_device();
  if (!ctx.ok()) return Err{ctx.error()};
  const auto& registry = shared_gpu_registry();
  if (!registry.ok()) return Err{registry.error()};
  const GpuContext& c = **ctx;
  if (auto s = check_image_bindings(c, expected); !s.ok()) return Err{s.error()};
  auto input = create_buffer_init(c, pixels, STORAGE | COPY_DST, "quorvane.gpu.per_pixel.in");
  if (!input.ok()) return Err{input.error()};
  auto enc = CommandEncoder::create(c, "quorvane.gpu.per_pixel.enc");
  if (!enc.ok()) return Err{enc.error()};
  auto out = dispatch_per_pixel_kernel(*(*registry)->find("per_pixel"), c, *enc, params, *input);
  if (!out.ok()) return Err{out.error()};
  const uint64_t staging_size = out->buffer->size();
  auto staging = acquire_staging_buffer(c, staging_size);
  if (!staging.ok()) return Err{staging.error()};
  enc->copy_buffer(out->buffer, 0, *staging, 0, staging_size);
  if (auto s = submit(c, std::move(*enc)); !s.ok()) return Err{s.error()};
  auto bytes = read_back_gpu_buffer(c, *staging, expected, "per_pixel.readback");
  if (!bytes.ok()) {
    log_gpu_readback_fallback("per_pixel.readback", bytes.error());
    return std::vector<uint8_t>(pixels.begin(), pixels.end());
  }
  release_staging_buffer(staging_size, std::move(*staging));
  return bytes;
}

// ---- CPU twin: the same steps as the shader, in the same order ----
namespace {

using cpu::Rgba;
using cpu::round_byte;

uint32_t payload_uint(float v) { return uint32_t(std::max(v + 0.5f, 0.0f)); }

uint32_t bc_hash(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = x * 0x27d4eb2du + y * 0x9e3779b9u + seed * 0x85ebca6bu;
  h ^= h >> 15;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

float hash_unit(uint32_t h) { return float(h & 0xFFFFu) * (1.0f / 65535.0f); }
float hash_signed(uint32_t h) { return hash_unit(h) * 2.0f - 1.0f; }

float floor_div(float v, float d) {
  float q = std::floor(v / d);
  if ((q + 1.0f) * d <= v) q += 1.0f;
  else if (q * d > v) q -= 1.0f;
  return q;
}

Rgba fetch_pixel(const PerPixelParams& p, const uint32_t* in, int x, int y) {
  x = std::clamp(x, 0, int(p.width) - 1);
  y = std::clamp(y, 0, int(p.height) - 1);
  return cpu::unpack_rgba(in[size_t(y) * p.width + size_t(x)]);
}

float bc_bayer8(uint32_t x, uint32_t y) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < 3; ++i) {
    uint32_t xi = (x >> i) & 1u, yi = (y >> i) & 1u;
    v |= ((yi ^ xi) << (2 * i)) | (xi << (2 * i + 1));
  }
  return float(v) / 64.0f;
}

void rgb_to_ycbcr(float c[3]) {
  float y = 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
  float cb = 128.0f - 0.168736f * c[0] - 0.331264f * c[1] + 0.5f * c[2];
  float cr = 128.0f + 0.5f * c[0] - 0.418688f * c[1] - 0.081312f * c[2];
  c[0] = round_byte(y), c[1] = round_byte(cb), c[2] = round_byte(cr);
}

void ycbcr_to_rgb(float c[3]) {
  float r = c[0] + 1.402f * (c[2] - 128.0f);
  float g = c[0] - 0.344136f * (c[1] - 128.0f) - 0.714136f * (c[2] - 128.0f);
  float b = c[0] + 1.772f * (c[1] - 128.0f);
  c[0] = round_byte(r), c[1] = round_byte(g), c[2] = round_byte(b);
}

float bc_quantise(float v, uint32_t bits, bool round_mode, float dither, float t) {
  uint32_t n = std::clamp(bits, 1u, 8u);
  float levels = float(1u << n);
  if (!round_mode) {
    float step = 256.0f / levels;
    float vq = std::clamp(v + dither * (t - 0.5f) * step, 0.0f, 255.0f);
    return float(uint32_t(vq) & ((0xFFu << (8 - n)) & 0xFFu));
  }
  float l = levels - 1.0f;
  float step = 255.0f / l;
  float u = v / 255.0f + dither * (t - 0.5f) * step / 255.0f;
  float q = std::clamp(std::floor(u * l + 0.5f), 0.0f, l);
  return std::clamp(std::floor(q * step + 0.5f), 0.0f, 255.0f);
}

Rgba bit_crush(const PerPixelParams& p, Rgba c, uint32_t x, uint32_t y) {
  const float* a = p.params_a;
  const float* b = p.params_b;
  float t = bc_bayer8(x, y);
  bool round_mode = a[3] >= 0.5f;
  uint32_t rb = payload_uint(a[0]), gb = payload_uint(a[1]), bb = payload_uint(a[2]);
  float rgb[3] = {c.r, c.g, c.b};
  if (b[1] < 0.5f) {
    rgb[0] = bc_quantise(c.r, rb, round_mode, b[0], t);
    rgb[1] = bc_quantise(c.g, gb, round_mode, b[0], t);
    rgb[2] = bc_quantise(c.b, bb, round_mode, b[0], t);
  } else {
    rgb_to_ycbcr(rgb);
    rgb[0] = bc_quantise(rgb[0], gb, round_mode, b[0], t);
    rgb[1] = bc_quantise(rgb[1], bb, round_mode, b[0], t);
    rgb[2] = bc_quantise(rgb[2], rb, round_mode, b[0], t);
    ycbcr_to_rgb(rgb);
  }
  if (b[2] > 0.0f) {
    uint32_t h = bc_hash(x, y, payload_uint(b[3]));
    if (float(h) < b[2] * 4294967295.0f) {
      uint32_t ch = (h >> 8) % 3, bit = (h >> 16) % 8;
      rgb[ch] = float(uint32_t(rgb[ch]) ^ (1u << bit));
    }
  }
  return {rgb[0], rgb[1], rgb[2], c.a};
}

Rgba channel_swap(const PerPixelParams& p, const uint32_t* in, Rgba c, uint32_t x, uint32_t y) {
  const float* a = p.params_a;
  const float* b = p.params_b;
  const uint32_t orientation = payload_uint(a[3]), seed = payload_uint(b[2]);
  const float band = a[2];
  const uint32_t ra = uint32_t(int(floor_div(float(orientation == 0 ? y : x), band)));
  const uint32_t rb = orientation == 2 ? uint32_t(int(floor_div(float(y), band))) : 0u;
  const uint32_t hk = bc_hash(ra, rb, seed);
  if (!(hash_unit(hk) < a[0])) return c;
  const float shift = hash_signed(bc_hash(ra, rb, seed ^ 0x55AAu)) * b[0] * band;
  const int off = int(shift);
  const Rgba tap = orientation == 1 ? fetch_pixel(p, in, int(x), int(y) + off) : fetch_pixel(p, in, int(x) + off, int(y));
  float t[3] = {tap.r, tap.g, tap.b};
  if (b[1] >= 0.5f) {
    rgb_to_ycbcr(t);
    std::swap(t[1], t[2]);
    ycbcr_to_rgb(t);
    return {t[0], t[1], t[2], c.a};
  }
  uint32_t mode = payload_uint(a[1]);
  if (mode == 0) mode = 1 + hk % 5;
  // Source channel of each output channel, by mode.
  static constexpr int order[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  const auto& o = order[mode <= 5 ? mode : 0];
  return {t[o[0]], t[o[1]], t[o[2]], c.a};
}

uint32_t bit_plane_channel(uint32_t v, uint32_t mode, uint32_t plane) {
  switch (mode) {
    case 0: return ((v >> plane) & 1u) ? 255u : 0u;
    case 1: return v ^ (1u << plane);
    case 2: return v & ((0xFFu << plane) & 0xFFu);
    case 3: return v ^ (v >> 1);
    case 4: {
      uint32_t r = 0;
      for (int i = 0; i < 8; ++i) r |= ((v >> i) & 1u) << (7 - i);
      return r;
    }
    default: return v;
  }
}

Rgba bit_plane(const PerPixelParams& p, Rgba c) {
  const uint32_t mode = payload_uint(p.params_a[0]), plane = std::min(payload_uint(p.params_a[1]), 7u);
  return {float(bit_plane_channel(uint32_t(c.r), mode, plane)), float(bit_plane_channel(uint32_t(c.g), mode, plane)),
          float(bit_plane_channel(uint32_t(c.b), mode, plane)), c.a};
}

int floor_div4(int v) { return v >= 0 ? v / 4 : -((-v + 3) / 4); }

Rgba byte_stride(const PerPixelParams& p, const uint32_t* in, Rgba c, uint32_t x, uint32_t y) {
  const float* a = p.params_a;
  if (payload_uint(a[0]) == 1) {
    const uint32_t n[3] = {std::clamp(payload_uint(a[2]), 1u, 8u), std::clamp(payload_uint(a[3]), 1u, 8u),
                           std::clamp(payload_uint(p.params_b[0]), 1u, 8u)};
    const uint32_t v[3] = {uint32_t(c.r), uint32_t(c.g), uint32_t(c.b)};
    float r[3];
    for (int i = 0; i < 3; ++i) r[i] = float((v[i] & ((0xFFu << (8 - n[i])) & 0xFFu)) | (v[i] >> n[i]));
    return {r[0], r[1], r[2], c.a};
  }
  const int byte_index = 4 * int(y * p.width + x) + int(a[1] + 0.5f);
  const int src = std::clamp(floor_div4(byte_index), 0, int(p.width * p.height) - 1);
  const int k = (byte_index - 4 * floor_div4(byte_index)) % 3;
  const Rgba t = cpu::unpack_rgba(in[size_t(src)]);
  const float ch[3] = {t.r, t.g, t.b};
  return {ch[k], ch[(k + 1) % 3], ch[(k + 2) % 3], c.a};
}

}  // namespace

void per_pixel_cpu_rows(const PerPixelParams& params, const uint32_t* in, uint32_t* out, uint32_t y0, uint32_t y1) {
  for (uint32_t y = y0; y < y1; ++y) {
    for (uint32_t x = 0; x < params.width; ++x) {
      const size_t i = size_t(y) * params.width + x;
      Rgba c = cpu::unpack_rgba(in[i]);
      Rgba o = c;
      switch (KernelId(params.kernel_id)) {
        case KernelId::BitCrush: o = bit_crush(params, c, x, y); break;
        case KernelId::ChannelSwap: o = channel_swap(params, in, c, x, y); break;
        case KernelId::BitPlane: o = bit_plane(params, c); break;
        case KernelId::ByteStride: o = byte_stride(params, in, c, x, y); break;
        case KernelId::Greyscale: {
          float v = round_byte(0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b);
          o = {v, v, v, c.a};
        } break;
        default: break;
      }
      out[i] = cpu::pack_rgba(o);
    }
  }
}

}  // namespace qv::gpu
