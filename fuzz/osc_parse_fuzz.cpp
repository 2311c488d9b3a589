// The input as one OSC datagram: a parse either refuses it with a text or gives at most 128
// messages, each a supported address with a finite value; it never reads past the input.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "control_input/osc.hpp"

using namespace qv::control_input;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto r = parse_osc_packet(std::span<const std::uint8_t>(data, size));
  if (!r.ok()) {
    if (r.error().empty()) std::abort();
    return 0;
  }
  if (r->size() > 128) std::abort();
  for (const OscMessage& m : *r) {
    if (!std::isfinite(m.value) || !m.address.starts_with("/quorvane/")) std::abort();
    if (m.address.starts_with("/quorvane/transport/") && m.value != 1) std::abort();
  }
  return 0;
}
