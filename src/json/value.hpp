// A parsed JSON value: null, boolean, three number forms, string, array, and an object whose
// keys are kept in byte order (each key once). A value built in code may nest without limit:
// copying, comparing and destroying one never needs stack in proportion to its depth.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/flat_object.hpp"

namespace qv::json {

class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };
  using Array = std::vector<Value>;
  using Object = FlatObject<Value>;

  Value() {}
  Value(std::nullptr_t) {}
  Value(bool b) : kind_(Kind::Bool) { b_ = b; }
  // Integers keep the form a parser would give them: non-negative ones are unsigned.
  Value(std::uint64_t n) : kind_(Kind::U64) { u_ = n; }
  Value(std::int64_t n) { set_signed(n); }
  Value(int n) { set_signed(n); }
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) Value(I n) {
    if constexpr (std::is_signed_v<I>) {
      set_signed(static_cast<std::int64_t>(n));
    } else {
      kind_ = Kind::U64;
      u_ = n;
    }
  }
  Value(double d) : kind_(Kind::F64) { d_ = d; }
  Value(std::string s) : kind_(Kind::String) { new (&s_) std::string(std::move(s)); }
  Value(std::string_view s) : kind_(Kind::String) { new (&s_) std::string(s); }
  Value(const char* s) : kind_(Kind::String) { new (&s_) std::string(s); }
  Value(Array a) : kind_(Kind::Array) { new (&a_) Array(std::move(a)); }
  Value(Object o) : kind_(Kind::Object) { new (&o_) Object(std::move(o)); }

  Value(const Value& other) { copy_from(other); }
  Value(Value&& other) noexcept : kind_(other.kind_) { move_from(std::move(other)); }
  Value& operator=(const Value& other) {
    if (this != &other) {
      Value copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      reset();
      kind_ = other.kind_;
      move_from(std::move(other));
    }
    return *this;
  }
  ~Value() { reset(); }

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_bool() const { return kind_ == Kind::Bool; }
  bool is_u64() const { return kind_ == Kind::U64; }
  bool is_i64() const { return kind_ == Kind::I64; }
  bool is_f64() const { return kind_ == Kind::F64; }
  bool is_number() const { return is_u64() || is_i64() || is_f64(); }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_object() const { return kind_ == Kind::Object; }

  // Typed access: nullptr / nullopt when the value is of another kind.
  const std::string* as_string() const { return kind_ == Kind::String ? &s_ : nullptr; }
  std::string* as_string() { return kind_ == Kind::String ? &s_ : nullptr; }
  const Array* as_array() const { return kind_ == Kind::Array ? &a_ : nullptr; }
  Array* as_array() { return kind_ == Kind::Array ? &a_ : nullptr; }
  const Object* as_object() const { return kind_ == Kind::Object ? &o_ : nullptr; }
  Object* as_object() { return kind_ == Kind::Object ? &o_ : nullptr; }
  std::optional<bool> as_bool() const { return kind_ == Kind::Bool ? std::optional<bool>(b_) : std::nullopt; }
  // The unsigned form only.
  std::optional<std::uint64_t> as_u64() const {
    return kind_ == Kind::U64 ? std::optional<std::uint64_t>(u_) : std::nullopt;
  }
  // The signed form, or an unsigned one that fits.
  std::optional<std::int64_t> as_i64() const {
    if (kind_ == Kind::I64) return i_;
    if (kind_ == Kind::U64 && u_ <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u_);
    return std::nullopt;
  }
  // Any number, as a double.
  std::optional<double> as_f64() const {
    if (kind_ == Kind::F64) return d_;
    if (kind_ == Kind::U64) return static_cast<double>(u_);
    if (kind_ == Kind::I64) return static_cast<double>(i_);
    return std::nullopt;
  }

  // Object member, or nullptr (also when this is not an object).
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);

  // Whether arrays and objects nest at most `levels` deep here (a scalar nests 0 deep).
  bool nests_within(std::size_t levels) const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  void set_signed(std::int64_t n) {
    if (n >= 0) {
      kind_ = Kind::U64;
      u_ = static_cast<std::uint64_t>(n);
    } else {
      kind_ = Kind::I64;
      i_ = n;
    }
  }
  void reset() {
    if (kind_ >= Kind::String) destroy();
    kind_ = Kind::Null;
  }
  // Leaves `other` null, so that destroying it (as a parser's scratch values are, by the
  // hundred thousand) costs nothing. A string or vector moved from owns no memory: its
  // storage is reused without running its destructor.
  void move_from(Value&& other) noexcept {
    switch (kind_) {
      case Kind::String:
        new (&s_) std::string(std::move(other.s_));
        break;
      case Kind::Array:
        new (&a_) Array(std::move(other.a_));
        break;
      case Kind::Object:
        new (&o_) Object(std::move(other.o_));
        break;
      default:
        u_ = other.u_;
    }
    other.kind_ = Kind::Null;
  }
  // Copying, destroying and comparing recurse up to `recursion_budget` levels; below that,
  // containers wait in a list on the heap.
  static constexpr int recursion_budget = 64;
  using CopyList = std::vector<std::pair<Value*, const Value*>>;
  void copy_from(const Value& other);   // into a null value
  void shallow_from(const Value& src);  // src's scalar or string, or an empty container
  // Copies src's children into this empty container of src's kind, its containers empty.
  void fill_from(const Value& src, CopyList& pending);
  void destroy();
  // Moves the children that are non-empty arrays or objects to `out`.
  void take_nested(std::vector<Value>& out);
  using CompareList = std::vector<std::pair<const Value*, const Value*>>;
  static bool equal(const Value& x, const Value& y, int levels, CompareList& pending);

  Kind kind_ = Kind::Null;
  union {
    bool b_;
    std::uint64_t u_ = 0;
    std::int64_t i_;
    double d_;
    std::string s_;
    Array a_;
    Object o_;
  };
};

}  // namespace qv::json
