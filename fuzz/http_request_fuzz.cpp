// The automation endpoint's request reader. The first byte chooses how the rest arrives: in
// receives of 1 to 256 bytes, the sizes drawn from a small generator seeded by that byte. Read
// whole or in pieces, the request must end the same way, with the same text, headers and body;
// a complete request's body is exactly the announced length and never over the limit.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mcp/http_request.hpp"

using qv::mcp::HttpRequestReader;
using State = HttpRequestReader::State;

namespace {

State read(HttpRequestReader& r, std::string_view input, std::uint32_t seed) {
  State s = State::NeedHeaders;
  for (std::size_t at = 0; at < input.size();) {
    std::size_t n = input.size();
    if (seed != 0) {
      seed = seed * 1103515245u + 12345u;
      n = 1 + (seed >> 16) % 256;
    }
    s = r.feed(input.substr(at, n));
    at += n;
    if (s == State::HeadersDone) s = r.begin_body();
    if (s != State::NeedHeaders && s != State::NeedBody) break;
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  HttpRequestReader whole, pieces;
  State a = read(whole, input, 0);
  State b = read(pieces, input, data[0] + 1u);
  if (a != b || whole.error() != pieces.error()) std::abort();
  if ((a == State::Malformed || a == State::Dropped) && whole.error().empty()) std::abort();
  if (a != State::Complete) return 0;
  if (whole.body() != pieces.body() || whole.body().size() != whole.content_length()) std::abort();
  if (whole.content_length() > qv::mcp::kMaxRequestBody || whole.headers().size() != pieces.headers().size())
    std::abort();
  for (const auto& h : whole.headers()) {
    if (h.name.empty()) std::abort();
    for (char c : h.name)
      if (c >= 'A' && c <= 'Z') std::abort();
    for (char c : h.value)
      if (c == '\r' || c == '\n' || c == '\0') std::abort();
  }
  return 0;
}
