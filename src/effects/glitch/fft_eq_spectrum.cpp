// FFT EQ's spectral pass on the CPU: FFTW's complex transforms of the three colour planes, the
// radial band gains and the phase scramble between them.
#include <fftw3.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>

#include "audio/fft.hpp"
#include "effects/glitch/fft_eq.hpp"
#include "effects/render_cancel.hpp"
#include "gpu/image_pass.hpp"
#include "gpu/per_pixel_cpu.hpp"
#include "gpu/triangle_resize.hpp"
#include "utils/pixel_words.hpp"

namespace qv::effects {
namespace {

constexpr float kTau = 6.28318530718f;

// Owns one plane of complex floats from FFTW's allocator, whose alignment the plans rely on. At
// least one element is requested, and copying is disabled because two owners would free the same
// memory twice.
struct PlaneBuffer {
  fftwf_complex* data;
  explicit PlaneBuffer(std::size_t n) : data(fftwf_alloc_complex(std::max<std::size_t>(n, 1))) {}
  ~PlaneBuffer() { fftwf_free(data); }
  PlaneBuffer(const PlaneBuffer&) = delete;
  PlaneBuffer& operator=(const PlaneBuffer&) = delete;
};

// The forward and the inverse unnormalised 2D transform of one w x h plane in place, planned
// once per grid size (estimated: planning by measurement costs seconds at 2048 x 2048).
struct PlanePlans {
  fftwf_plan forward = nullptr, inverse = nullptr;
  std::uint32_t width = 0, height = 0;
  // FFTW's planner, which includes destroying plans, is not thread-safe, so this takes the same
  // lock as planning and as the audio code. The last reference must therefore not be dropped while
  // that lock is held.
  ~PlanePlans() {
    const std::lock_guard guard(audio::fftw_planner_lock());
    if (forward) fftwf_destroy_plan(forward);
    if (inverse) fftwf_destroy_plan(inverse);
  }
};

// Keeps the plans of the latest grid size only, so alternating between two sizes plans again each
// time. Callers hold a shared pointer, so replacing the entry does not destroy plans that are
// still running. The lock and the cache are allocated and not deleted, which keeps them usable
// during program exit.
std::shared_ptr<const PlanePlans> plans_for(std::uint32_t w, std::uint32_t h) {
  static auto* cache_lock = new std::mutex;
  static auto* cache = new std::shared_ptr<const PlanePlans>;
  const std::lock_guard guard(*cache_lock);
  if (*cache && (*cache)->width == w && (*cache)->height == h) return *cache;
  auto plans = std::make_shared<PlanePlans>();
  plans->width = w;
  plans->height = h;
  {
    // The planner lock ends with this block, before the cache is replaced: that assignment may
    // destroy the previous plans, whose destructor takes the same lock.
    const PlaneBuffer probe(std::size_t(w) * h);
    const std::lock_guard planner(audio::fftw_planner_lock());
    // FFTW wants the slowest dimension first, and the planes are stored row by row, hence h before
    // w. The probe is both input and output because the plans are later run in place, and a plan
    // may only be reused on arrays arranged the same way. Estimating does not touch the probe's
    // contents, so they need not be set.
    plans->forward = fftwf_plan_dft_2d(int(h), int(w), probe.data, probe.data, FFTW_FORWARD, FFTW_ESTIMATE);
    plans->inverse = fftwf_plan_dft_2d(int(h), int(w), probe.data, probe.data, FFTW_BACKWARD, FFTW_ESTIMATE);
  }
  *cache = plans;
  return plans;
}

// Wrap-around frequency of the bin as a radius 0..1 of the grid's half diagonal, then its place
// on the band axis 0..bands - 1.
float band_position(const FftEqSettings& s, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  // Bins past the middle stand for negative frequencies: with a width of 8, column 7 has frequency
  // 1, the same as column 1.
  const float fx = float(std::min<std::int64_t>(x, std::int64_t(w) - x));
  const float fy = float(std::min<std::int64_t>(y, std::int64_t(h) - y));
  const float half_w = float(w / 2), half_h = float(h / 2);
  // The lower limit of 1 avoids dividing by zero on a 1 x 1 grid.
  const float r_max = std::max(std::sqrt(half_w * half_w + half_h * half_h), 1.0f);
  const float r = std::clamp(std::sqrt(fx * fx + fy * fy) / r_max, 0.0f, 1.0f);
  // The logarithm gives the low frequencies more of the axis: a radius of 0.1 lands at about 0.48,
  // so with 10 bands it is near band 4.3 instead of 0.9. Both forms map 0 to 0 and 1 to 1.
  const float p = s.use_log_spacing ? std::log(1.0f + 64.0f * r) / std::log(65.0f) : r;
  return p * float(std::max<int>(int(s.band_gains.size()) - 1, 0));
}

// A hard step between band centres, or a linear cross-fade `window_falloff` bands wide centred
// halfway between them.
float band_gain(const FftEqSettings& s, float p) {
  const std::vector<float>& g = s.band_gains;
  const float bc = float(g.size() - 1);
  const float hw = s.window_falloff * 0.5f;
  // The index is clamped, so asking for the band after the last one returns the last gain.
  const auto at = [&](float band) { return g[std::size_t(std::clamp(band, 0.0f, bc))]; };
  if (hw <= 0.0f || g.size() <= 1) return at(std::nearbyint(std::clamp(p, 0.0f, bc)));
  const float lo = std::floor(p), f = p - lo, d = std::abs(f - 0.5f);
  const float lo_gain = at(lo), hi_gain = at(lo + 1.0f);
  if (d >= hw) return f < 0.5f ? lo_gain : hi_gain;
  const float near = f < 0.5f ? lo_gain : hi_gain, far = f < 0.5f ? hi_gain : lo_gain;
  // The nearer band's weight grows from one half at the midpoint to 1 at the edge of the fade, so
  // the curve joins the flat parts without a jump. With a falloff of 0.5 and p at 4.4, d is 0.1
  // and hw 0.25, which gives 0.7 of band 4 and 0.3 of band 5.
  const float k = 0.5f + (d / std::max(hw, 1e-6f)) * 0.5f;
  return far + (near - far) * k;
}

// Applies gains and scramble to all three spectra in place. Each task writes only its own rows, so
// the planes need no lock.
void equalise(const FftEqSettings& s, fftwf_complex* planes[3], std::uint32_t w, std::uint32_t h) {
  const int phase_lo = int(s.phase_low_band) - 1, phase_hi = int(s.phase_high_band) - 1;
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, h), [&](const tbb::blocked_range<std::uint32_t>& rows) {
    for (std::uint32_t y = rows.begin(); y != rows.end(); ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        const float p = band_position(s, x, y, w, h);
        const float g = band_gain(s, p);
        const int band = int(std::nearbyint(p));
        // The bin at (0, 0) is left out because it holds the plane's sum, and turning its phase
        // would shift the average colour. The range is compared with the nearest band, even where
        // the gain is a mix of two.
        const bool scramble = s.phase_scramble > 0.0f && (x | y) != 0 && phase_lo <= band && band <= phase_hi;
        for (std::uint32_t c = 0; c < 3; ++c) {
          fftwf_complex& z = planes[c][std::size_t(y) * w + x];
          float re = z[0] * g, im = z[1] * g;
          const float magnitude = std::sqrt(re * re + im * im);
          if (scramble && magnitude > 0.0f) {
            // The angle depends only on the bin, the channel and the seed, so the result does not
            // vary with how the rows are split among threads. The unsigned products wrap by
            // design, and the division maps the hash to 0..1 of a full turn.
            const float theta = float(gpu::cpu::hash_finish(x * 0x27d4eb2du + y * 0x165667b1u + c * 0x9e3779b9u +
                                                            s.phase_seed * 0x85ebca6bu)) /
                                4294967295.0f * kTau;
            // A straight blend towards a value of equal magnitude at the hashed angle. At full
            // strength the magnitude is kept; in between it can shrink: (1, 0) blended halfway
            // towards (-1, 0) gives 0.
            re = re + (magnitude * std::cos(theta) - re) * s.phase_scramble;
            im = im + (magnitude * std::sin(theta) - im) * s.phase_scramble;
          }
          z[0] = re, z[1] = im;
        }
      }
  });
}

// The transform on a grid of w x h packed words; alpha comes from the grid's own input.
std::vector<std::uint32_t> equalise_grid(const FftEqSettings& s, const std::vector<std::uint32_t>& in, std::uint32_t w,
                                         std::uint32_t h) {
  const std::size_t count = std::size_t(w) * h;
  PlaneBuffer red(count), green(count), blue(count);
  fftwf_complex* planes[3] = {red.data, green.data, blue.data};
  tbb::parallel_for(std::size_t(0), count, [&](std::size_t i) {
    // The low three bytes become the real parts in 0..1. The imaginary parts must be cleared,
    // since the buffers start uninitialised.
    for (int c = 0; c < 3; ++c) planes[c][i][0] = float((in[i] >> (8 * c)) & 0xFFu) / 255.0f, planes[c][i][1] = 0.0f;
  });
  float* const floats[3] = {planes[0][0], planes[1][0], planes[2][0]};
  fft_eq_transform_planes(floats, w, h, false);
  equalise(s, planes, w, h);
  fft_eq_transform_planes(floats, w, h, true);
  // A forward and an inverse transform without normalisation multiply everything by the number of
  // bins, 16 on a 4 x 4 grid; this undoes it.
  const float scale = 1.0f / float(count);
  std::vector<std::uint32_t> out(count);
  tbb::parallel_for(std::size_t(0), count, [&](std::size_t i) {
    std::uint32_t word = in[i] & 0xFF000000u;
    // Only the real part is used. The overall gain is applied here and not to each bin, then the
    // value is clamped and rounded: 0.5 becomes 128.
    for (int c = 0; c < 3; ++c)
      word |= std::uint32_t(std::clamp(planes[c][i][0] * scale * s.gain, 0.0f, 1.0f) * 255.0f + 0.5f) << (8 * c);
    out[i] = word;
  });
  return out;
}

}  // namespace

void fft_eq_transform_planes(float* const planes[3], std::uint32_t w, std::uint32_t h, bool inverse) {
  // Holding the shared pointer to the end keeps the plans alive if another thread replaces the
  // cached entry meanwhile.
  const auto plans = plans_for(w, h);
  const fftwf_plan plan = inverse ? plans->inverse : plans->forward;
  tbb::parallel_for(0, 3, [&](int c) {
    auto* plane = reinterpret_cast<fftwf_complex*>(planes[c]);
    // Running one plan on several arrays at once is allowed in FFTW, so the three planes share it.
    fftwf_execute_dft(plan, plane, plane);
  });
}

// Does not check the buffer's size; run_fft_eq_effect does so before it gets here.
Bytes fft_eq_cpu(const Bytes& pixels, std::uint32_t width, std::uint32_t height, const FftEqSettings& settings) {
  std::uint32_t gw = 0, gh = 0;
  gpu::fft_eq_grid(width, height, gw, gh);
  const std::vector<std::uint32_t> in = words_of(pixels);
  std::vector<std::uint32_t> out;
  if (gw == width && gh == height) {
    out = equalise_grid(settings, in, width, height);
  } else {
    std::vector<std::uint32_t> grid(std::size_t(gw) * gh);
    gpu::triangle_resize_cpu({width, height, gw, gh}, in.data(), grid.data());
    const std::vector<std::uint32_t> done = equalise_grid(settings, grid, gw, gh);
    // The result is stretched back to the input's own size, so the caller does not see the smaller
    // grid.
    out.resize(in.size());
    gpu::triangle_resize_cpu({gw, gh, width, height}, done.data(), out.data());
  }
  return bytes_of(out);
}

Result<Bytes> run_fft_eq_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                const FftEqParameters& parameters) {
  if (width == 0 || height == 0) return Bytes{};
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() != expected)
    return Err{"FFT EQ input size mismatch: expected " + std::to_string(expected) + ", got " +
               std::to_string(pixels.size())};
  if (current_render_cancelled()) return pixels;  // the render reports the cancellation
  const FftEqSettings settings = fft_eq_preset_params(parameters);
  // Returning the input also spares it the rounding and resampling that the transform would bring.
  if (settings.is_identity()) return pixels;
  // Without a device, or with a grid it cannot bind, FFTW's transform on the CPU.
  auto gpu_out = gpu::run_image_round_trip(
      "quorvane.fft_eq", pixels, width, height,
      [&](const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx, gpu::CommandEncoder& encoder,
          const gpu::BufferHandle& input) {
        return gpu::encode_fft_eq(registry, ctx, encoder, fft_eq_gpu_block(settings), input, width, height);
      });
  // A GPU error is not reported: it leads to the CPU path, and so does an empty result.
  if (gpu_out.ok() && !gpu_out->empty()) return Bytes(std::move(*gpu_out));
  return fft_eq_cpu(pixels, width, height, settings);
}

}  // namespace qv::effects
