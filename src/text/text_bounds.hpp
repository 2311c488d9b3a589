// The laid-out text block's size told to the page: after each render of a text effect (the
// "quorvane:text-bounds" event) and on request. The page builds the same fingerprint from the
// parameters it shows and compares the two texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/text_raster.hpp"

namespace qv {
class AppHandle;
}

namespace qv::text {

// Thirteen fields joined by tabs; floats with four decimals, flags as 1 or 0.
std::string text_params_fingerprint(const TextParameters& p);

// The event's payload (compact JSON), without a measurement all zero and an empty fingerprint.
std::string text_bounds_payload(std::string_view effect_id, std::uint32_t width, std::uint32_t height,
                                const TextParameters& p, const std::optional<TextMeasurement>& measurement);

// Sends the event to every window; without an application (tests, the headless runner) or on a
// failed send it does nothing.
void emit_text_bounds(AppHandle* app, std::string_view effect_id, std::uint32_t width, std::uint32_t height,
                      const TextParameters& p, const std::optional<TextMeasurement>& measurement);

}  // namespace qv::text
