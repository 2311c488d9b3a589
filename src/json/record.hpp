// Builders for the tables of records, enums and unions. Include this only in the .cpp that
// holds a type's table: it instantiates the readers and writers of every field type there.
//
//   const RecordDesc& record_desc(const Vec2*) {
//     static const RecordDesc d = record<Vec2>("Vec2", {field<&Vec2::x>("x"), field<&Vec2::y>("y")});
//     return d;
//   }
#pragma once

#include <initializer_list>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "json/lenient.hpp"
#include "json/record_desc.hpp"

namespace qv::json {

template <auto M>
struct MemberOf;
template <class C, class F, F C::*M>
struct MemberOf<M> {
  using Class = C;
  using Type = F;
};

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

// Whether a field's value can be compared with its default (std::variant compares only
// when all its alternatives do, which its operator== does not say).
template <class T>
inline constexpr bool comparable_v = std::equality_comparable<T>;
template <DeclaredUnion T>
inline constexpr bool comparable_v<T> = false;
template <class T>
inline constexpr bool comparable_v<std::optional<T>> = comparable_v<T>;
template <class T>
inline constexpr bool comparable_v<std::vector<T>> = comparable_v<T>;

// One default record a type, which its fields' default checks share: a copy in each field's
// check built the whole record's initialisers into every one of them.
template <class C>
const C& record_defaults() {
  static const C defaults{};
  return defaults;
}

// The operations of one field, generated for the member's type; `R` reads it (Codec<F> or a
// lenient reader).
template <auto M, class R>
FieldDesc field_with(std::string_view key) {
  using C = typename MemberOf<M>::Class;
  using F = typename MemberOf<M>::Type;
  FieldDesc d;
  d.key = key;
  d.presence = is_optional_v<F> ? Presence::Optional : Presence::Required;
  d.read_value = [](void* o, const Value& v, Ctx ctx) { return R::read(v, static_cast<C*>(o)->*M, ctx); };
  d.read_content = [](void* o, const Content& v, Ctx ctx) { return R::read(v, static_cast<C*>(o)->*M, ctx); };
  d.read_text = [](void* o, TextReader& r) { return R::read_text(r, static_cast<C*>(o)->*M); };
  d.write = [](const void* o, Writer& w) { Codec<F>::write(w, static_cast<const C*>(o)->*M); };
  d.to_value = [](const void* o) { return Codec<F>::to_value(static_cast<const C*>(o)->*M); };
  if constexpr (is_optional_v<F>) {
    d.is_none = [](const void* o) { return !(static_cast<const C*>(o)->*M).has_value(); };
    d.set_none = [](void* o) { (static_cast<C*>(o)->*M).reset(); };
  }
  if constexpr (comparable_v<F>)
    d.is_default = [](const void* o) { return static_cast<const C*>(o)->*M == record_defaults<C>().*M; };
  d.member = [](void* o) -> void* { return &(static_cast<C*>(o)->*M); };
  d.cmember = [](const void* o) -> const void* { return &(static_cast<const C*>(o)->*M); };
  return d;
}

// A field read and written by its type's own rules. Presence starts as Required (Optional for
// std::optional members); `.defaulted()` makes an absent key keep the member's initialiser.
template <auto M>
FieldDesc field(std::string_view key) {
  return field_with<M, Codec<typename MemberOf<M>::Type>>(key);
}

// A field read by the lenient number rules (u8, u32, u64, and optional u32 and u64 members).
template <auto M>
FieldDesc lenient(std::string_view key) {
  return field_with<M, Lenient<typename MemberOf<M>::Type>>(key);
}

// A record member whose keys stand in the enclosing object.
template <auto M>
FieldDesc flattened(std::string_view name) {
  FieldDesc d = field<M>(name);
  d.flatten = &Codec<typename MemberOf<M>::Type>::desc();
  d.presence = Presence::Defaulted;
  return d;
}

RecordDesc make_record(std::string name, std::string expecting, std::vector<FieldDesc> fields, RecordFlags flags);

template <class C>
RecordDesc record(std::string_view name, std::vector<FieldDesc> fields, RecordFlags flags = {}) {
  return make_record(std::string(name), "struct " + std::string(name), std::move(fields), flags);
}

// The record of a struct variant: named "struct variant <Union>::<Variant>" in messages.
template <class C>
RecordDesc variant_record(std::string_view union_name, std::string_view variant, std::vector<FieldDesc> fields,
                          RecordFlags flags = {}) {
  return make_record(std::string(variant), "struct variant " + std::string(union_name) + "::" + std::string(variant),
                     std::move(fields), flags);
}

EnumDesc make_enum(std::string_view name, std::initializer_list<std::string_view> texts,
                   EnumDesc::Position accepts_position = EnumDesc::Position::Never);

// One alternative of a union. For a tagged union, a record alternative brings its fields'
// table and an empty struct is a variant without fields; an untagged union may also hold
// other readable types.
template <class U, class A>
VariantDesc variant(std::string_view name) {
  VariantDesc d;
  d.name = name;
  d.emplace = [](void* o) -> void* { return &static_cast<U*>(o)->template emplace<A>(); };
  d.get = [](const void* o) -> const void* { return std::get_if<A>(static_cast<const U*>(o)); };
  if constexpr (DeclaredRecord<A>) d.record = &Codec<A>::desc();
  if constexpr (std::is_empty_v<A> && !DeclaredRecord<A>) {
    d.unit = true;
  } else {
    d.read_value = [](void* a, const Value& v, Ctx ctx) { return Codec<A>::read(v, *static_cast<A*>(a), ctx); };
    d.read_content = [](void* a, const Content& v, Ctx ctx) { return Codec<A>::read(v, *static_cast<A*>(a), ctx); };
    d.read_text = [](void* a, TextReader& r) { return Codec<A>::read_text(r, *static_cast<A*>(a)); };
    d.write = [](const void* a, Writer& w) { Codec<A>::write(w, *static_cast<const A*>(a)); };
    d.to_value = [](const void* a) { return Codec<A>::to_value(*static_cast<const A*>(a)); };
  }
  return d;
}

struct UnionSpec {
  Tagging tagging = Tagging::Internal;
  std::string_view tag = {};
  std::string_view content = {};
  bool deny_unknown = false;
};

UnionDesc make_union(std::string_view name, UnionSpec spec, std::vector<VariantDesc> variants);

template <class U>
UnionDesc union_of(std::string_view name, UnionSpec spec, std::vector<VariantDesc> variants) {
  UnionDesc d = make_union(name, spec, std::move(variants));
  d.index = [](const void* o) { return static_cast<const U*>(o)->index(); };
  return d;
}

}  // namespace qv::json
