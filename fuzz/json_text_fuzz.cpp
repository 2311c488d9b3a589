// The strict text reader on arbitrary bytes: it either fails with a positioned error or gives
// a value that both writers give back unchanged, and buffered content reads the same text alike.
// A lone float or escape-free string is also checked against a plain reading of its bytes.
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/content.hpp"
#include "json/text.hpp"
#include "json/text_reader.hpp"

using namespace qv::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = parse(text);
  TextReader r(text);
  Content c;
  const bool content_ok = read_content(r, c) && r.end();
  if (content_ok != v.ok()) std::abort();
  if (!v.ok()) {
    if (v.error().line == 0 || v.error().message.empty()) std::abort();
    return 0;
  }
  if (!(content_to_value(c) == *v)) std::abort();
  const std::size_t from = text.find_first_not_of(" \t\n\r");
  const std::string_view bare = text.substr(from, text.find_last_not_of(" \t\n\r") + 1 - from);
  if (v->is_f64()) {
    double d = 0;
    const auto res = std::from_chars(bare.data(), bare.data() + bare.size(), d);
    if (res.ec == std::errc() && std::bit_cast<std::uint64_t>(d) != std::bit_cast<std::uint64_t>(*v->as_f64()))
      std::abort();
  }
  if (v->is_string() && bare.find('\\') == std::string_view::npos && *v->as_string() != bare.substr(1, bare.size() - 2))
    std::abort();
  const std::string compact = write_compact(*v);
  auto again = parse(compact);
  if (!again.ok() || !(*again == *v) || write_compact(*again) != compact) std::abort();
  auto indented = parse(write_indented(*v));
  if (!indented.ok() || !(*indented == *v)) std::abort();
  (void)describe_found(*v);
  return 0;
}
