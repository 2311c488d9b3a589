// How each readable and writable type meets JSON: `Codec<T>` reads T from a parsed value,
// from buffered content and from text, and writes it as text or into a value. Primitives and
// the standard containers are here; records, enums and unions get theirs from their tables.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "json/content.hpp"
#include "json/error.hpp"
#include "json/messages.hpp"
#include "json/text.hpp"
#include "json/text_reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace qv::json {

// Where a tree came from: a parsed value, or content buffered by a tagged or untagged enum,
// whose too-long arrays and unit variants read differently.
enum class Ctx : std::uint8_t { Value, Buffered };

template <class T>
struct Codec;

inline JsonStatus ok() { return ok_unit; }

// One level of arrays and objects entered by the readers of a tree, counted on this thread.
// Text never nests deeper than the text reader's limit, but a value built in code can; its
// readers stop at the same level with the same error, so none recurses without bound.
class TreeLevel {
 public:
  TreeLevel() : within_(++depth_ <= TextReader::max_depth) {}
  ~TreeLevel() { --depth_; }
  TreeLevel(const TreeLevel&) = delete;
  TreeLevel& operator=(const TreeLevel&) = delete;
  explicit operator bool() const { return within_; }
  // The levels a subtree taken whole (an opaque value) may still nest.
  static std::size_t room() { return static_cast<std::size_t>(TextReader::max_depth - depth_); }

 private:
  static inline thread_local int depth_ = 0;
  bool within_;
};

inline JsonError depth_exceeded() { return JsonError{std::string(TextReader::depth_exceeded)}; }

#define QV_JSON_PRIMITIVE_CODEC(T)                             \
  template <>                                                  \
  struct Codec<T> {                                            \
    static JsonStatus read(const Value& v, T& out, Ctx ctx);   \
    static JsonStatus read(const Content& v, T& out, Ctx ctx); \
    static bool read_text(TextReader& r, T& out);              \
    static void write(Writer& w, const T& v);                  \
    static Value to_value(const T& v);                         \
  };

QV_JSON_PRIMITIVE_CODEC(bool)
QV_JSON_PRIMITIVE_CODEC(std::uint8_t)
QV_JSON_PRIMITIVE_CODEC(std::uint16_t)
QV_JSON_PRIMITIVE_CODEC(std::uint32_t)
QV_JSON_PRIMITIVE_CODEC(std::uint64_t)
QV_JSON_PRIMITIVE_CODEC(std::int8_t)
QV_JSON_PRIMITIVE_CODEC(std::int16_t)
QV_JSON_PRIMITIVE_CODEC(std::int32_t)
QV_JSON_PRIMITIVE_CODEC(std::int64_t)
QV_JSON_PRIMITIVE_CODEC(float)
QV_JSON_PRIMITIVE_CODEC(double)
QV_JSON_PRIMITIVE_CODEC(std::string)
QV_JSON_PRIMITIVE_CODEC(Value)

#undef QV_JSON_PRIMITIVE_CODEC

// Optional: null (or an absent key) is no value; anything else is read as T.
template <class T>
struct Codec<std::optional<T>> {
  template <class Node>
  static JsonStatus read(const Node& v, std::optional<T>& out, Ctx ctx) {
    if (v.is_null()) {
      out.reset();
      return ok();
    }
    T item{};
    if (auto st = Codec<T>::read(v, item, ctx); !st) return st;
    out = std::move(item);
    return ok();
  }
  static bool read_text(TextReader& r, std::optional<T>& out) {
    if (r.skip_ws() == 'n') {
      r.eat();
      if (!r.parse_ident("ull")) return false;
      out.reset();
      return true;
    }
    T item{};
    if (!Codec<T>::read_text(r, item)) return false;
    out = std::move(item);
    return true;
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v)
      Codec<T>::write(w, *v);
    else
      w.null();
  }
  static Value to_value(const std::optional<T>& v) { return v ? Codec<T>::to_value(*v) : Value(); }
};

// Reads the bracketed body of an array from text with `body`, then its closing bracket.
template <class Body>
bool read_text_seq(TextReader& r, std::string_view expected, Body&& body) {
  const int c = r.skip_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c != '[') return r.fail_invalid_type(expected);
  if (!r.enter()) return false;
  r.eat();
  const bool ok = body();
  r.leave();
  return r.close_seq(ok);
}

template <class Body>
bool read_text_map(TextReader& r, std::string_view expected, Body&& body) {
  const int c = r.skip_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c != '{') return r.fail_invalid_type(expected);
  if (!r.enter()) return false;
  r.eat();
  const bool ok = body();
  r.leave();
  return r.close_map(ok);
}

template <class Node>
const typename Node::Array* array_or_fail(const Node& v, std::string_view expected, JsonStatus& st) {
  const auto* a = v.as_array();
  if (!a) st = Err{invalid_type(describe_found(v), expected)};
  return a;
}

// The room a list reserves before its elements are read. An array's length says nothing of its
// elements, and T may be far wider than an element of the tree: the rest grows as elements read.
inline constexpr std::size_t kSequenceReserveBytes = 64 * 1024;

// List of T: an array, each element read as T.
template <class T>
struct Codec<std::vector<T>> {
  template <class Node>
  static JsonStatus read(const Node& v, std::vector<T>& out, Ctx ctx) {
    JsonStatus st = ok();
    const auto* a = array_or_fail(v, "a sequence", st);
    if (!a) return st;
    TreeLevel level;
    if (!level) return Err{depth_exceeded()};
    std::vector<T> items;
    items.reserve(std::min(a->size(), kSequenceReserveBytes / sizeof(T)));
    for (const Node& e : *a)
      if (auto s = Codec<T>::read(e, items.emplace_back(), ctx); !s) return s;
    out = std::move(items);
    return ok();
  }
  static bool read_text(TextReader& r, std::vector<T>& out) {
    std::vector<T> items;
    if (!read_text_seq(r, "a sequence", [&] {
          bool first = true;
          for (;;) {
            bool has;
            if (!r.seq_next(first, has)) return false;
            if (!has) return true;
            if (!Codec<T>::read_text(r, items.emplace_back())) return false;
          }
        }))
      return false;
    out = std::move(items);
    return true;
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const T& e : v) {
      w.element();
      Codec<T>::write(w, e);
    }
    w.end_array();
  }
  static Value to_value(const std::vector<T>& v) {
    Value::Array items;
    items.reserve(v.size());
    for (const T& e : v) items.push_back(Codec<T>::to_value(e));
    return Value(std::move(items));
  }
};

// The shared frame of fixed-length arrays and tuples: exactly `n` elements, each read before
// the length is judged; too few names the expectation, too many depends on the source.
struct FixedSeq {
  template <class Node, class Elem>
  static JsonStatus read(const Node& v, std::size_t n, std::string_view expected, Ctx ctx, Elem&& elem) {
    JsonStatus st = ok();
    const auto* a = array_or_fail(v, expected, st);
    if (!a) return st;
    TreeLevel level;
    if (!level) return Err{depth_exceeded()};
    for (std::size_t i = 0; i < n; ++i) {
      if (i >= a->size()) return Err{invalid_length(i, expected)};
      if (auto s = elem(i, (*a)[i]); !s) return s;
    }
    if (a->size() > n) return Err{surplus(a->size(), n, ctx)};
    return ok();
  }
  template <class Elem>
  static bool read_text(TextReader& r, std::size_t n, std::string_view expected, Elem&& elem) {
    return read_text_seq(r, expected, [&] {
      bool first = true;
      for (std::size_t i = 0; i < n; ++i) {
        bool has;
        if (!r.seq_next(first, has)) return false;
        if (!has) return r.fail_with(invalid_length(i, expected));
        if (!elem(i)) return false;
      }
      return true;
    });
  }
  // Elements beyond the last wanted one: "fewer elements in array" from a parsed value,
  // "<n> elements in sequence" from buffered content.
  static JsonError surplus(std::size_t len, std::size_t n, Ctx ctx) {
    return invalid_length(len, ctx == Ctx::Value ? std::string("fewer elements in array") : elements_in_sequence(n));
  }
};

std::string array_expectation(std::size_t n);  // "an array of length N"
std::string tuple_expectation(std::size_t n);  // "a tuple of size N"

template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  template <class Node>
  static JsonStatus read(const Node& v, std::array<T, N>& out, Ctx ctx) {
    std::array<T, N> items{};
    if (auto st = FixedSeq::read(v, N, array_expectation(N), ctx,
                                 [&](std::size_t i, const Node& e) { return Codec<T>::read(e, items[i], ctx); });
        !st)
      return st;
    out = std::move(items);
    return ok();
  }
  static bool read_text(TextReader& r, std::array<T, N>& out) {
    std::array<T, N> items{};
    if (!FixedSeq::read_text(r, N, array_expectation(N),
                             [&](std::size_t i) { return Codec<T>::read_text(r, items[i]); }))
      return false;
    out = std::move(items);
    return true;
  }
  static void write(Writer& w, const std::array<T, N>& v) {
    w.begin_array();
    for (const T& e : v) {
      w.element();
      Codec<T>::write(w, e);
    }
    w.end_array();
  }
  static Value to_value(const std::array<T, N>& v) {
    Value::Array items;
    for (const T& e : v) items.push_back(Codec<T>::to_value(e));
    return Value(std::move(items));
  }
};

template <class... Ts>
struct Codec<std::tuple<Ts...>> {
  static constexpr std::size_t N = sizeof...(Ts);
  using Tuple = std::tuple<Ts...>;

  template <class Node>
  static JsonStatus read(const Node& v, Tuple& out, Ctx ctx) {
    Tuple items{};
    if (auto st = FixedSeq::read(v, N, tuple_expectation(N), ctx,
                                 [&](std::size_t i, const Node& e) {
                                   return at(items, i, [&](auto& x) {
                                     return Codec<std::decay_t<decltype(x)>>::read(e, x, ctx);
                                   });
                                 });
        !st)
      return st;
    out = std::move(items);
    return ok();
  }
  static bool read_text(TextReader& r, Tuple& out) {
    Tuple items{};
    if (!FixedSeq::read_text(r, N, tuple_expectation(N), [&](std::size_t i) {
          return at(items, i, [&](auto& x) { return Codec<std::decay_t<decltype(x)>>::read_text(r, x); });
        }))
      return false;
    out = std::move(items);
    return true;
  }
  static void write(Writer& w, const Tuple& v) {
    w.begin_array();
    std::apply([&](const auto&... x) { ((w.element(), Codec<std::decay_t<decltype(x)>>::write(w, x)), ...); }, v);
    w.end_array();
  }
  static Value to_value(const Tuple& v) {
    Value::Array items;
    std::apply([&](const auto&... x) { (items.push_back(Codec<std::decay_t<decltype(x)>>::to_value(x)), ...); }, v);
    return Value(std::move(items));
  }

 private:
  // Applies `f` to the i-th element.
  template <std::size_t I = 0, class F>
  static auto at(Tuple& t, std::size_t i, F&& f) -> decltype(f(std::get<0>(t))) {
    if constexpr (I + 1 < N) {
      if (i != I) return at<I + 1>(t, i, f);
    }
    return f(std::get<I>(t));
  }
};

// The maps: an object, each value read as T; where text repeats a key, the later entry wins.
// `Keys` turns a key from and into its text.
template <class Map, class Keys>
struct MapCodec {
  using K = typename Map::key_type;
  using T = typename Map::mapped_type;

  template <class Node>
  static JsonStatus read(const Node& v, Map& out, Ctx ctx) {
    const auto* o = v.as_object();
    if (!o) return Err{invalid_type(describe_found(v), "a map")};
    TreeLevel level;
    if (!level) return Err{depth_exceeded()};
    Map items;
    for (const auto& [k, e] : *o) {
      K key{};
      if (auto st = Keys::from_tree(k, key); !st) return st;
      T item{};
      if (auto st = Codec<T>::read(e, item, ctx); !st) return st;
      items.insert_or_assign(std::move(key), std::move(item));
    }
    out = std::move(items);
    return ok();
  }
  static bool read_text(TextReader& r, Map& out) {
    Map items;
    if (!read_text_map(r, "a map", [&] {
          bool first = true;
          for (;;) {
            bool has;
            if (!r.map_next_key(first, has)) return false;
            if (!has) return true;
            K key{};
            if (!Keys::read_text(r, key)) return false;
            if (!r.parse_object_colon()) return false;
            T item{};
            if (!Codec<T>::read_text(r, item)) return false;
            items.insert_or_assign(std::move(key), std::move(item));
          }
        }))
      return false;
    out = std::move(items);
    return true;
  }
  static void write(Writer& w, const Map& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(Keys::text(k));
      Codec<T>::write(w, e);
    }
    w.end_object();
  }
  static Value to_value(const Map& v) {
    Value::Object entries;
    for (const auto& [k, e] : v) entries.insert_or_assign(Keys::text(k), Codec<T>::to_value(e));
    return Value(std::move(entries));
  }
};

// Keys as they stand; written in the map's own (byte) order.
struct TextKeys {
  static JsonStatus from_tree(std::string_view text, std::string& out) {
    out = std::string(text);
    return ok();
  }
  // The key string, its quote peeked.
  static bool read_text(TextReader& r, std::string& out) {
    std::string_view key;
    if (!r.parse_key(key)) return false;
    out = std::string(key);
    return true;
  }
  static const std::string& text(const std::string& k) { return k; }
};

template <class T>
struct Codec<std::map<std::string, T, std::less<>>> : MapCodec<std::map<std::string, T, std::less<>>, TextKeys> {};

inline constexpr std::string_view expected_numeric_key = "invalid value: expected key to be a number in quotes";

// Integer keys: each key is the number's text in quotes; written in ascending key order.
template <std::integral K>
struct NumericKeys {
  // A key of a parsed value or of buffered content: the whole text is the number.
  static JsonStatus from_tree(std::string_view text, K& out) {
    if (text.empty() || (text[0] != '-' && (text[0] < '0' || text[0] > '9')))
      return Err{JsonError{std::string(expected_numeric_key)}};
    TextReader kr(text);
    if (!Codec<K>::read_text(kr, out)) return Err{kr.take_error()};
    if (kr.peek() >= 0) return Err{JsonError{std::string(expected_numeric_key)}};
    return ok();
  }
  static bool read_text(TextReader& r, K& out) {
    r.eat();  // the key's opening quote
    const int c = r.peek();
    if (c != '-' && (c < '0' || c > '9')) return r.fail(expected_numeric_key);
    if (!Codec<K>::read_text(r, out)) return false;
    if (r.peek() != '"') return r.fail_peek("expected `\"`");
    r.eat();
    return true;
  }
  static std::string text(K k) { return std::to_string(k); }
};

template <std::integral K, class T>
requires(!std::same_as<K, bool>) struct Codec<std::map<K, T>> : MapCodec<std::map<K, T>, NumericKeys<K>> {
};

}  // namespace qv::json
