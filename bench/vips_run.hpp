// libvips on our own buffer, timed as a user would call it: each iteration runs the operation,
// casts the result back to bytes and writes it to memory. `operation(in, &out)` answers non-zero
// on failure, as vips calls do; the error ends the benchmark with vips' text.
#pragma once

#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <cstdint>

#include "utils/bytes.hpp"

namespace qv::bench {

template <class Operation>
void vips_to_bytes(benchmark::State& state, Bytes& px, std::uint32_t width, std::uint32_t height,
                   Operation&& operation) {
  VipsImage* in = vips_image_new_from_memory(px.data(), px.size(), int(width), int(height), 4, VIPS_FORMAT_UCHAR);
  if (!in) return state.SkipWithError("vips could not wrap the picture");
  for (auto _ : state) {
    VipsImage *out = nullptr, *bytes = nullptr;
    if (operation(in, &out) || vips_cast_uchar(out, &bytes, nullptr)) {
      state.SkipWithError(vips_error_buffer());
      break;
    }
    std::size_t size = 0;
    void* mem = vips_image_write_to_memory(bytes, &size);
    benchmark::DoNotOptimize(mem);
    g_free(mem);
    g_object_unref(bytes);
    g_object_unref(out);
  }
  g_object_unref(in);
}

}  // namespace qv::bench
