// Plain enums: a string naming the variant, or an object whose one key names it with a null
// value (an empty object too, in buffered content).
#include <fmt/format.h>

#include "json/record.hpp"

namespace qv::json {
namespace {

std::string index_expectation(std::size_t n) { return fmt::format("variant index 0 <= i < {}", n); }

// Shared by parsed values and buffered content. The result is assigned only once the whole input
// has been accepted, so on an error out keeps its old value.
template <class Node>
JsonStatus read_enum_tree(const EnumDesc& d, int& out, const Node& v, Ctx ctx) {
  if (const auto* s = v.as_string()) {
    const int i = d.find(*s);
    if (i < 0) return Err{unknown_variant(*s, d.texts)};
    out = i;
    return ok();
  }
  if (const auto* o = v.as_object()) {
    // The level is taken before the entries are counted, so an object nested too deep reports the
    // depth whatever it holds.
    TreeLevel level;
    if (!level) return Err{depth_exceeded()};
    // An empty object fails here, and so does buffered content that repeats one key, as it keeps
    // both entries.
    if (o->size() != 1) return Err{invalid_value(found_map, "map with a single key")};
    const auto& [key, val] = *o->begin();
    const int i = d.find(key);
    if (i < 0) return Err{unknown_variant(key, d.texts)};
    const auto* inner = val.as_object();
    const bool unit = val.is_null() || (ctx == Ctx::Buffered && inner && inner->empty());
    if (!unit) return Err{invalid_type(describe_found(val), "unit")};
    out = i;
    return ok();
  }
  // Only a number in the unsigned form can be an index; a negative or fractional one ends in the
  // type error below.
  const bool by_position = d.accepts_position == EnumDesc::Position::Always ||
                           (d.accepts_position == EnumDesc::Position::Buffered && ctx == Ctx::Buffered);
  if (by_position && v.kind() == Value::Kind::U64) {
    const std::uint64_t n = *v.as_u64();
    // Compared in 64 bits before the narrowing to int: 4294967296 would otherwise become index 0.
    if (n >= d.texts.size()) return Err{invalid_value(found_u64(n), index_expectation(d.texts.size()))};
    out = static_cast<int>(n);
    return ok();
  }
  return Err{invalid_type(describe_found(v), "string or map")};
}

}  // namespace

// Exact byte match by linear scan. The position found is what the readers store as the enum's
// number, and -1 means no match.
int EnumDesc::find(std::string_view text) const {
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (texts[i] == text) return static_cast<int>(i);
  return -1;
}

// The name is copied but the texts are kept as views, so their characters must outlive the
// descriptor, as string literals do.
EnumDesc make_enum(std::string_view name, std::initializer_list<std::string_view> texts,
                   EnumDesc::Position accepts_position) {
  return EnumDesc{std::string(name), std::vector<std::string_view>(texts), accepts_position};
}

JsonStatus read_enum(const EnumDesc& d, int& out, const Value& v, Ctx ctx) { return read_enum_tree(d, out, v, ctx); }
JsonStatus read_enum(const EnumDesc& d, int& out, const Content& v, Ctx ctx) { return read_enum_tree(d, out, v, ctx); }

// Chooses the form by the next non-blank character, which skip_ws leaves unread. In the object
// form out is handed over before the null and the closing brace are checked, so after a false
// return its value must not be used.
bool read_enum_text(const EnumDesc& d, int& out, TextReader& r) {
  const int c = r.skip_ws();
  if (c == '"') return r.parse_variant_name(d.texts, out);
  if (c == '{') {
    if (!r.enter()) return false;
    r.eat();
    if (!r.parse_variant_name(d.texts, out) || !r.parse_object_colon()) return false;
    // The variant's value must be null.
    const int u = r.skip_ws();
    if (u < 0) return r.fail_peek("EOF while parsing a value");
    if (u != 'n') return r.fail_invalid_type("unit");
    r.eat();
    if (!r.parse_ident("ull")) return false;
    r.leave();
    const int end = r.skip_ws();
    if (end == '}') {
      r.eat();
      return true;
    }
    // A comma ends up here as well, so a second key is refused.
    return end < 0 ? r.fail("EOF while parsing an object") : r.fail("expected value");
  }
  if (d.accepts_position == EnumDesc::Position::Always && c >= '0' && c <= '9') {
    TextNumber n;
    if (!r.parse_number(true, n)) return false;
    if (n.kind == TextNumber::Kind::U64 && n.u < d.texts.size()) {
      out = static_cast<int>(n.u);
      return true;
    }
    // With three texts, 3 is reported as a value out of range and 1.5 as a wrong type.
    JsonError e = n.kind == TextNumber::Kind::U64 ? invalid_value(found_u64(n.u), index_expectation(d.texts.size()))
                                                  : invalid_type(found_f64(n.f), "string or map");
    r.fix_position(e);
    return r.fail_with(std::move(e));
  }
  return c < 0 ? r.fail_peek("EOF while parsing a value") : r.fail_peek("expected value");
}

}  // namespace qv::json
