// The strict text reader on arbitrary bytes: it either fails with a positioned error or gives
// a value that both writers give back unchanged, and buffered content reads the same text alike.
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
  const std::string compact = write_compact(*v);
  auto again = parse(compact);
  if (!again.ok() || !(*again == *v) || write_compact(*again) != compact) std::abort();
  auto indented = parse(write_indented(*v));
  if (!indented.ok() || !(*indented == *v)) std::abort();
  (void)describe_found(*v);
  return 0;
}
