// Records read from arbitrary text, directly, through a parsed value and as buffered content:
// every kind of field, enum and union the framework has. Nothing may crash or leak; a record
// that reads is written and read again.
#include <cstdint>
#include <string_view>

#include "fixtures.hpp"
#include "json/from_value.hpp"
#include "json/text.hpp"
#include "json/transform.hpp"

using namespace qv::json;
using namespace qv::json::testing;

namespace {

template <class T>
void read_all_ways(std::string_view text, const qv::Result<Value, JsonError>& value, const Content* content) {
  if (auto r = from_text<T>(text); r.ok()) {
    (void)from_text<T>(to_compact(*r));
    (void)from_value<T>(to_value(*r));
    (void)to_indented(*r);
  } else if (r.error().message.empty()) {
    __builtin_trap();
  }
  if (value.ok()) (void)from_value<T>(*value);
  if (content) {
    T out{};
    (void)Codec<T>::read(*content, out, Ctx::Buffered);
  }
}

template <class... Ts>
void read_each(std::string_view text) {
  const auto value = parse(text);
  TextReader r(text);
  Content c;
  const bool buffered = read_content(r, c) && r.end();
  (read_all_ways<Ts>(text, value, buffered ? &c : nullptr), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  read_each<ParamRange, Numbers, Lenients, Layered, Media, MotionShape, LinkedProgram, ProductEvent, StrictEvent,
            Amount, Layer, Item, ObjectOnly, Holder, Programs, Transform>(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
