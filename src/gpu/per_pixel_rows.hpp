// What the CPU twin's two row units share: a pass prepared once for its rows (a byte table, or a
// kernel's own rows) and run through one call a band, in the form chosen once per process from
// the CPU, with the rows' own loops inlined into it. per_pixel_cpu_rows.cpp holds the kernels'
// pixel loops and tables, per_pixel_kernel_rows.cpp the kernels' own rows: apart, they compile
// side by side.
#pragma once

#include <cstdint>
#include <memory>

#include "gpu/kernel_params.hpp"

namespace qv::gpu::per_pixel_rows {

inline bool cpu_has_avx2() {
#if defined(__x86_64__)
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                          __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
  return has;
#else
  return false;
#endif
}

template <class Prepared>
[[gnu::flatten]] void prepared_rows_base(const void* prepared, const uint32_t* in, uint32_t* out, uint32_t y0,
                                         uint32_t y1) {
  static_cast<const Prepared*>(prepared)->rows(in, out, y0, y1);
}

#if defined(__x86_64__)
template <class Prepared>
[[gnu::flatten, gnu::target("avx2,bmi,bmi2,popcnt")]] void prepared_rows_avx2(const void* prepared, const uint32_t* in,
                                                                              uint32_t* out, uint32_t y0, uint32_t y1) {
  static_cast<const Prepared*>(prepared)->rows(in, out, y0, y1);
}
#endif

struct Preparation {
  std::shared_ptr<const void> prepared;
  void (*rows)(const void*, const uint32_t*, uint32_t*, uint32_t, uint32_t) = nullptr;
};

template <class Prepared, class... Args>
Preparation prepare(const Args&... args) {
  Preparation p{std::make_shared<const Prepared>(args...), &prepared_rows_base<Prepared>};
#if defined(__x86_64__)
  if (cpu_has_avx2()) p.rows = &prepared_rows_avx2<Prepared>;
#endif
  return p;
}

// The kernel's own rows where it has them, else none (per_pixel_kernel_rows.cpp).
Preparation prepare_kernel_rows(const PerPixelParams& params);

// The kernels whose own rows serve every block, so that their pixel loops never run and
// per_pixel_cpu_rows.cpp builds none. per_pixel_kernel_rows.cpp checks the list against its rows.
constexpr bool own_rows_always(KernelId kernel) {
  switch (kernel) {
    case KernelId::RgbShift:
    case KernelId::BitCrush:
    case KernelId::GlitchBlocks:
    case KernelId::ChannelSwap:
    case KernelId::ChromaCrush:
    case KernelId::HsvDesync:
    case KernelId::ByteStride:
    case KernelId::BrokenScan:
    case KernelId::Teletext:
    case KernelId::SpectralBarcode:
    case KernelId::Noise:
    case KernelId::SixteenBitGrid:
      return true;
    default:
      return false;
  }
}

}  // namespace qv::gpu::per_pixel_rows
