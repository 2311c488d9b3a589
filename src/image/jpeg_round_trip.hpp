// Baseline JPEG in memory, 4:4:4 (no chroma subsampling) with the standard quantisation tables
// scaled by the usual quality rule: an encoder, and the encode-decode round trip that shows the
// compression effect the damage a lossy codec does to a picture.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::image {

// `samples` holds width x height x components bytes (1: grey, 3: RGB); a non-empty `icc_profile`
// is embedded in APP2 markers. The file's bytes, or the encoder's message.
Result<Bytes> jpeg_encode(const std::uint8_t* samples, std::uint32_t width, std::uint32_t height, int components,
                          int quality, std::span<const std::uint8_t> icc_profile = {});

// The same shape as `samples` after a round trip, or the encoder's or decoder's message.
struct JpegRoundTripError {
  enum class Stage { Encode, Decode, Size } stage;
  std::string message;  // the codec's; for Size, "<w>x<h>" of the decoded picture
};
Result<std::vector<std::uint8_t>, JpegRoundTripError> jpeg_round_trip(const std::vector<std::uint8_t>& samples,
                                                                      std::uint32_t width, std::uint32_t height,
                                                                      int components, int quality);

}  // namespace qv::image
