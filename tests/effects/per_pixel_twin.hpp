// The per-pixel kernel's CPU twin over a whole frame from an effect's set-up: the input itself
// where the set-up leaves the picture unchanged or fails (a failure is the test's).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "effects/effect_entry.hpp"
#include "gpu/per_pixel_kernel.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::testing {

inline Bytes per_pixel_twin(const Result<effects::PerPixelSetup>& setup, const Bytes& in) {
  EXPECT_TRUE(setup.ok()) << setup.error();
  if (!setup.ok() || setup->kind == effects::PerPixelSetup::Kind::Unchanged) return in;
  Bytes out(in.size());
  gpu::per_pixel_cpu_rows(setup->params, reinterpret_cast<const std::uint32_t*>(in.data()),
                          reinterpret_cast<std::uint32_t*>(out.data()), 0, setup->params.height);
  return out;
}

}  // namespace qv::testing
