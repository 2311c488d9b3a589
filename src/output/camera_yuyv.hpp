// The camera's YUYV: BT.709 limited range, each pair of pixels sharing the mean of their chroma.
#pragma once

#include <cstdint>
#include <span>

namespace qv {

// Width is even.
void bgra_to_yuyv(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height,
                  std::span<std::uint8_t> yuyv);

// One row of `width` (even) BGRA pixels into width * 2 bytes of YUYV.
void bgra_row_to_yuyv(const std::uint8_t* bgra, std::uint32_t width, std::uint8_t* yuyv);
// The same from RGBA pixels.
void rgba_row_to_yuyv(const std::uint8_t* rgba, std::uint32_t width, std::uint8_t* yuyv);

}  // namespace qv
