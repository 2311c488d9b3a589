// The page's native frame hand-off as outside input: the two identity headers and the two
// body layouts. A parse either refuses with a text or describes pixels that lie inside the
// body and are exactly width x height x 4 bytes (none for an acknowledgement).
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string_view>

#include "live/native_present_handoff.hpp"
#include "logging/logging.hpp"
#include "render_context/render_perf.hpp"

using namespace qv;

// The hand-off's lifecycle logs; the parsers fuzzed here never do, and the target links none of
// the logging's files and sinks: its lines go nowhere, and its periodic summaries are off.
void qv::log::write(Level, std::string_view, std::string_view, std::span<const Field>) {}
bool qv::perf_logging_enabled() { return false; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> body(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      // Two header values, split at the first newline; a missing second one stays missing.
      const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
      const auto split = text.find('\n');
      const std::string_view session = text.substr(0, split);
      const std::optional<std::string_view> nonce =
          split == std::string_view::npos ? std::nullopt : std::optional(text.substr(split + 1));
      auto r = read_native_present_handoff_headers([&](std::string_view name) -> std::optional<std::string_view> {
        return name == kNativePresentSessionHeader ? std::optional(session) : nonce;
      });
      if (r.ok() ? (r->session == 0 || r->handoff_nonce == 0) : r.error().empty()) std::abort();
      return 0;
    }
    default: {
      auto r = data[0] % 3 == 1 ? parse_native_present_frame_body(body) : parse_native_present_render_payload(body);
      if (!r.ok()) {
        if (r.error().empty()) std::abort();
        return 0;
      }
      if (r->width == 0 || r->height == 0 || r->pixels_at + r->pixel_bytes > body.size()) std::abort();
      if (r->pixel_bytes != 0 && r->pixel_bytes != std::uint64_t{r->width} * r->height * 4) std::abort();
      return 0;
    }
  }
}
