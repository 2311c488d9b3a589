/*
 * Validates JSON values against a schema in two steps. `compile_at` walks the schema once and
 * confirms that each keyword it knows has the right shape; `check` then walks schema and instance
 * together and returns the first broken rule as text. `check` dereferences keyword values without
 * testing them again, so a schema that failed to compile must not reach it. Compiling keeps no
 * result: the same schema value is passed to both steps, and patterns are built anew when used.
 */
#include "mcp/json_schema.hpp"

#include <cmath>
#include <regex>
#include <string_view>

#include "json/text.hpp"
#include "mcp/text_length.hpp"

namespace qv::mcp {
namespace {

using json::Value;

// Must agree with `has_type`, which matches nothing for a name it does not know.
constexpr std::string_view kTypeNames[] = {"null", "boolean", "object", "array", "number", "string", "integer"};

// Writes compact JSON for the messages, so strings appear in quotes and a large value appears in
// full.
std::string shown(const Value& v) { return json::write_compact(v); }

bool is_integral(const Value& v) {
  if (v.is_u64() || v.is_i64()) return true;
  if (!v.is_f64()) return false;
  double d = *v.as_f64();
  // 2.0 counts as an integer and 2.5 does not. Infinity equals its own floor, hence the separate
  // finite test.
  return std::isfinite(d) && d == std::floor(d);
}

// Numbers compare exactly across their forms; doubles are only reached for fractions or big values.
int compare_numbers(const Value& a, const Value& b) {
  // The comparison after the colon yields 1 or 0, so the result is -1, 0 or 1. Staying in integers
  // keeps 9007199254740992 and 9007199254740993 apart, which would be equal as doubles.
  if (a.is_u64() && b.is_u64()) return *a.as_u64() < *b.as_u64() ? -1 : *a.as_u64() > *b.as_u64();
  if (a.is_i64() && b.is_i64()) return *a.as_i64() < *b.as_i64() ? -1 : *a.as_i64() > *b.as_i64();
  if (a.is_i64() && b.is_u64()) return -1;  // I64 holds only negatives
  if (a.is_u64() && b.is_i64()) return 1;
  double x = *a.as_f64(), y = *b.as_f64();
  return x < y ? -1 : x > y;
}

bool has_type(const Value& v, std::string_view type) {
  if (type == "null") return v.is_null();
  if (type == "boolean") return v.is_bool();
  if (type == "object") return v.is_object();
  if (type == "array") return v.is_array();
  if (type == "number") return v.is_number();
  if (type == "string") return v.is_string();
  if (type == "integer") return is_integral(v);
  return false;
}

bool known_type(const Value& v) {
  const std::string* s = v.as_string();
  if (!s) return false;
  for (auto name : kTypeNames)
    if (*s == name) return true;
  return false;
}

// The integral test must come first: it is false for non-numbers, which have no double to
// dereference. 3 and 3.0 pass; -1 and 2.5 do not.
bool non_negative_integer(const Value& v) { return is_integral(v) && *v.as_f64() >= 0; }

// std::regex reports a bad pattern by throwing; turning that into an empty optional lets
// `compile_at` name the place and `check` treat it as no match.
std::optional<std::regex> compile_pattern(const std::string& pattern) {
  try {
    return std::regex(pattern, std::regex::ECMAScript);
  } catch (const std::regex_error&) {
    return std::nullopt;
  }
}

// Recurses into subschemas and stops at the first fault, with `where` growing into a path. A wrong
// type name for property "size" is reported as "#/properties/size/type must be a type name or a
// list of them". A key without a branch below, such as const, is accepted with whatever value it
// has.
Status<> compile_at(const Value& schema, const std::string& where) {
  if (schema.is_bool()) return ok_unit;
  if (!schema.is_object()) return Err{where + " is not a schema"};
  auto bad = [&](std::string_view key, std::string_view what) {
    return Err{where + "/" + std::string(key) + " must be " + std::string(what)};
  };
  for (const auto& [key, value] : *schema.as_object()) {
    const std::string at = where + "/" + key;
    if (key == "type") {
      bool ok = known_type(value);
      // An array fails `known_type`, so `ok` is worked out again here: an empty list is refused,
      // and a single unknown name spoils the list.
      if (const auto* list = value.as_array()) {
        ok = !list->empty();
        for (const auto& t : *list) ok = ok && known_type(t);
      }
      if (!ok) return bad(key, "a type name or a list of them");
    } else if (key == "properties") {
      if (!value.is_object()) return bad(key, "an object");
      for (const auto& [name, sub] : *value.as_object())
        if (auto r = compile_at(sub, at + "/" + name); !r.ok()) return r;
    } else if (key == "required") {
      if (!value.is_array()) return bad(key, "a list of names");
      for (const auto& n : *value.as_array())
        if (!n.is_string()) return bad(key, "a list of names");
    } else if (key == "dependentRequired") {
      if (!value.is_object()) return bad(key, "an object of name lists");
      for (const auto& [name, list] : *value.as_object()) {
        if (!list.is_array()) return bad(key, "an object of name lists");
        for (const auto& n : *list.as_array())
          if (!n.is_string()) return bad(key, "an object of name lists");
      }
    } else if (key == "additionalProperties" || key == "items" || key == "if" || key == "then" || key == "else") {
      if (auto r = compile_at(value, at); !r.ok()) return r;
    } else if (key == "allOf") {
      if (!value.is_array() || value.as_array()->empty()) return bad(key, "a non-empty list of schemas");
      for (std::size_t i = 0; i < value.as_array()->size(); ++i)
        if (auto r = compile_at((*value.as_array())[i], at + "/" + std::to_string(i)); !r.ok()) return r;
    } else if (key == "enum") {
      // An empty list is accepted here; `check` then finds no option equal to the value and
      // rejects each instance.
      if (!value.is_array()) return bad(key, "a list");
    } else if (key == "minimum" || key == "maximum") {
      if (!value.is_number()) return bad(key, "a number");
    } else if (key == "minLength" || key == "maxLength" || key == "minItems" || key == "maxItems" ||
               key == "maxProperties") {
      if (!non_negative_integer(value)) return bad(key, "a non-negative integer");
    } else if (key == "uniqueItems") {
      if (!value.is_bool()) return bad(key, "a boolean");
    } else if (key == "pattern") {
      if (!value.is_string()) return bad(key, "a string");
      // Built only to learn whether it compiles, then thrown away.
      if (!compile_pattern(*value.as_string())) return bad(key, "a valid regular expression");
    }
  }
  return ok_unit;
}

std::uint64_t count_of(const Value& bound) {
  double d = *bound.as_f64();
  // Casting a double of 2^64 or more to a 64-bit integer is undefined. The cut at 1.8e19 lies just
  // below 2^64, about 1.845e19, so the cast stays in range and larger bounds become the maximum.
  return d >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(d);
}

// Declared ahead because `check_object` and `check_array` call back into it for members and items.
std::optional<std::string> check(const Value& schema, const Value& v);

std::optional<std::string> check_object(const Value& s, const Value& v) {
  const auto& o = *v.as_object();
  if (const Value* max = s.find("maxProperties"); max && o.size() > count_of(*max))
    return shown(v) + " has too many properties";
  if (const Value* required = s.find("required"))
    for (const auto& name : *required->as_array())
      if (!v.find(*name.as_string())) return shown(name) + " is a required property";
  if (const Value* deps = s.find("dependentRequired"))
    for (const auto& [name, list] : *deps->as_object()) {
      // A dependency counts only when its own key is present. With {"a": ["b"]}, the object {"a":
      // 1} fails, while {"b": 1} and {} pass.
      if (!v.find(name)) continue;
      for (const auto& needed : *list.as_array())
        if (!v.find(*needed.as_string()))
          return shown(needed) + " is a dependency of " + shown(Value(std::string_view(name)));
    }
  const Value* properties = s.find("properties");
  const Value* additional = s.find("additionalProperties");
  for (const auto& [key, member] : o) {
    // A null `sub` means `properties` does not list the key; only such keys fall under
    // additionalProperties.
    const Value* sub = properties && properties->is_object() ? properties->find(key) : nullptr;
    if (sub) {
      if (auto e = check(*sub, member)) return e;
    } else if (additional) {
      // A plain false is caught here so that the message names the unexpected key; the general
      // check would show only its value.
      if (additional->is_bool() && !*additional->as_bool())
        return "Additional properties are not allowed ('" + key + "' was unexpected)";
      if (auto e = check(*additional, member)) return e;
    }
  }
  return std::nullopt;
}

std::optional<std::string> check_array(const Value& s, const Value& v) {
  const auto& a = *v.as_array();
  if (const Value* min = s.find("minItems"); min && a.size() < count_of(*min)) return shown(v) + " is too short";
  if (const Value* max = s.find("maxItems"); max && a.size() > count_of(*max)) return shown(v) + " is too long";
  // Compares each pair once, so the cost grows with the square of the length. [1, 1.0] has a
  // duplicate, since equality is by value.
  if (const Value* unique = s.find("uniqueItems"); unique && *unique->as_bool())
    for (std::size_t i = 0; i < a.size(); ++i)
      for (std::size_t j = i + 1; j < a.size(); ++j)
        if (json_schema_equal(a[i], a[j])) return shown(v) + " has non-unique elements";
  if (const Value* items = s.find("items"))
    for (const auto& item : a)
      if (auto e = check(*items, item)) return e;
  return std::nullopt;
}

// The order of the tests decides which error is reported when several rules are broken. Bounds
// apply only to their own kind of value: `minimum` says nothing about a string, so a schema that
// wants a number must also state `type`.
std::optional<std::string> check(const Value& schema, const Value& v) {
  if (schema.is_bool()) {
    if (*schema.as_bool()) return std::nullopt;
    return "False schema does not allow " + shown(v);
  }
  const Value& s = schema;
  if (const Value* type = s.find("type")) {
    bool ok = false;
    if (type->is_string()) ok = has_type(v, *type->as_string());
    else
      for (const auto& t : *type->as_array()) ok = ok || has_type(v, *t.as_string());
    if (!ok) {
      // Lists the accepted types: 5 against ["string","null"] gives 5 is not of type "string",
      // "null".
      std::string names;
      if (type->is_string()) names = shown(*type);
      else
        for (const auto& t : *type->as_array()) names += (names.empty() ? "" : ", ") + shown(t);
      return shown(v) + " is not of type " + names;
    }
  }
  if (const Value* c = s.find("const"); c && !json_schema_equal(*c, v)) return shown(*c) + " was expected";
  if (const Value* e = s.find("enum")) {
    bool found = false;
    for (const auto& option : *e->as_array()) found = found || json_schema_equal(option, v);
    if (!found) return shown(v) + " is not one of " + shown(*e);
  }
  if (v.is_number()) {
    if (const Value* min = s.find("minimum"); min && compare_numbers(v, *min) < 0)
      return shown(v) + " is less than the minimum of " + shown(*min);
    if (const Value* max = s.find("maximum"); max && compare_numbers(v, *max) > 0)
      return shown(v) + " is greater than the maximum of " + shown(*max);
  }
  if (const std::string* text = v.as_string()) {
    // The length comes from `code_point_count`, not from the string's size in bytes.
    std::size_t length = code_point_count(*text);
    if (const Value* min = s.find("minLength"); min && length < count_of(*min))
      return shown(v) + (length == 0 ? " should be non-empty" : " is too short");
    if (const Value* max = s.find("maxLength"); max && length > count_of(*max)) return shown(v) + " is too long";
    if (const Value* pattern = s.find("pattern")) {
      auto re = compile_pattern(*pattern->as_string());
      // A match anywhere in the text is enough, so a pattern that must cover the whole string
      // needs ^ and $.
      if (!re || !std::regex_search(*text, *re)) return shown(v) + " does not match " + shown(*pattern);
    }
  }
  if (v.is_object())
    if (auto e = check_object(s, v)) return e;
  if (v.is_array())
    if (auto e = check_array(s, v)) return e;
  if (const Value* all = s.find("allOf"))
    for (const auto& sub : *all->as_array())
      if (auto e = check(sub, v)) return e;
  if (const Value* condition = s.find("if")) {
    // `check` returns an error when the condition fails, so a true result here selects `else`.
    // That error is dropped, as a failed condition is not a fault. A missing branch passes, and
    // without `if` the other two keywords have no effect.
    const Value* branch = check(*condition, v) ? s.find("else") : s.find("then");
    if (branch)
      if (auto e = check(*branch, v)) return e;
  }
  return std::nullopt;
}

}  // namespace

Status<> compile_json_schema(const json::Value& schema) { return compile_at(schema, "#"); }

std::optional<std::string> first_schema_error(const json::Value& schema, const json::Value& instance) {
  return check(schema, instance);
}

// Numbers are compared before the kinds, because 1 and 1.0 are of different kinds and must still
// be equal.
bool json_schema_equal(const json::Value& a, const json::Value& b) {
  if (a.is_number() && b.is_number()) return compare_numbers(a, b) == 0;
  if (a.kind() != b.kind()) return false;
  if (const auto* x = a.as_array()) {
    const auto& y = *b.as_array();
    if (x->size() != y.size()) return false;
    for (std::size_t i = 0; i < x->size(); ++i)
      if (!json_schema_equal((*x)[i], y[i])) return false;
    return true;
  }
  if (const auto* x = a.as_object()) {
    const auto& y = *b.as_object();
    if (x->size() != y.size()) return false;
    // Walks both objects side by side, so ignoring member order rests on the container giving
    // equal key sets in the same sequence. The size test above keeps `j` from running past the
    // end.
    for (auto i = x->begin(), j = y.begin(); i != x->end(); ++i, ++j)
      if (i->first != j->first || !json_schema_equal(i->second, j->second)) return false;
    return true;
  }
  // Only values of one kind that are not numbers, arrays or objects get here.
  return a == b;
}

}  // namespace qv::mcp
