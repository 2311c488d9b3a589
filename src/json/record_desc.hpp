// The declarations that drive the generic readers and writers: a record is a struct plus one
// table of fields; plain enums, tagged and untagged unions have tables of their own. A type
// takes part by declaring `record_desc`, `enum_desc` or `union_desc` for a pointer to it (the
// table itself lives in the type's .cpp, built with json/record.hpp). This header stays light:
// only the tables' shapes and the generic functions that walk them.
#pragma once

#include <bitset>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/codec.hpp"

namespace qv::json {

// Required: absent fails ("missing field"). Optional: absent or null is no value, but the
// array form must hold it. Defaulted: absent (or a short array) keeps the default; null is
// refused like any wrong type. OptionalDefaulted: optional whose absence keeps the default.
enum class Presence : std::uint8_t { Required, Optional, Defaulted, OptionalDefaulted };

// Always written; left out when it holds no value; left out at its default; never written.
enum class WritePolicy : std::uint8_t { Always, OmitIfNone, OmitIfDefault, Never };

struct RecordDesc;

struct FieldDesc {
  std::string_view key;
  std::string_view alt_key;  // also accepted when reading; empty when there is none
  Presence presence = Presence::Required;
  WritePolicy write_policy = WritePolicy::Always;
  // A flattened field is a record whose keys stand in the enclosing object.
  const RecordDesc* flatten = nullptr;
  JsonStatus (*read_value)(void* obj, const Value& v, Ctx ctx) = nullptr;
  JsonStatus (*read_content)(void* obj, const Content& v, Ctx ctx) = nullptr;
  bool (*read_text)(void* obj, TextReader& r) = nullptr;
  void (*write)(const void* obj, Writer& w) = nullptr;
  Value (*to_value)(const void* obj) = nullptr;
  bool (*is_none)(const void* obj) = nullptr;     // optional fields
  bool (*is_default)(const void* obj) = nullptr;  // fields written only when not at their default
  void (*set_none)(void* obj) = nullptr;          // optional fields
  void* (*member)(void* obj) = nullptr;           // the field itself (flattened records)
  const void* (*cmember)(const void* obj) = nullptr;

  // Modifiers used when a table is written.
  FieldDesc&& alt(std::string_view k) && {
    alt_key = k;
    return std::move(*this);
  }
  FieldDesc&& defaulted() && {
    presence = presence == Presence::Optional ? Presence::OptionalDefaulted : Presence::Defaulted;
    return std::move(*this);
  }
  FieldDesc&& omit_if_none() && {
    write_policy = WritePolicy::OmitIfNone;
    return std::move(*this);
  }
  FieldDesc&& omit_if_default() && {
    write_policy = WritePolicy::OmitIfDefault;
    return std::move(*this);
  }
  FieldDesc&& never_written() && {
    write_policy = WritePolicy::Never;
    return std::move(*this);
  }
};

struct RecordFlags {
  bool deny_unknown = false;  // an unrecognised key fails ("unknown field")
  bool array_form = true;     // false: an array is the wrong type
};

struct RecordDesc {
  static constexpr std::size_t max_fields = 256;

  std::string name;       // "Transform"
  std::string expecting;  // "struct Transform", "struct variant LinkedProgram::Drift"
  std::vector<FieldDesc> fields;
  std::vector<std::string_view> keys;  // main keys, declaration order (for messages)
  RecordFlags flags;
  bool has_flatten = false;
  // Every key that names a field (main and alternative) in byte order, as parsed objects hold
  // theirs: a lookup is a binary search, and an object's sorted entries meet them in one walk.
  struct KeyField {
    std::string_view key;
    int field;
  };
  std::vector<KeyField> by_key;

  // The field a key names (main or alternative key), or -1.
  int find(std::string_view key) const;
  // The same for keys asked in ascending order: `from` starts at 0 and keeps the place.
  int find_ascending(std::string_view key, std::size_t& from) const;
};

using Seen = std::bitset<RecordDesc::max_fields>;

// Plain enums: variants written as texts, declared in the order of the enum's values 0..N-1.
struct EnumDesc {
  std::string name;
  std::vector<std::string_view> texts;
  // Where a table says so, an unsigned integer reads as the variant at that position: from
  // every source, or only from buffered content.
  enum class Position : std::uint8_t { Never, Always, Buffered } accepts_position = Position::Never;
  int find(std::string_view text) const;
};

enum class Tagging : std::uint8_t { Internal, Adjacent, Untagged };

// One variant of a union (a struct derived from std::variant). For tagged unions `record`
// is the variant's fields (none for a variant without fields); the other operations read and
// write the alternative as a whole.
struct VariantDesc {
  std::string_view name;  // the tag text
  const RecordDesc* record = nullptr;
  bool unit = false;                      // a variant without fields
  void* (*emplace)(void* obj) = nullptr;  // holds this alternative now; its address
  const void* (*get)(const void* obj) = nullptr;
  JsonStatus (*read_value)(void* alt, const Value& v, Ctx ctx) = nullptr;
  JsonStatus (*read_content)(void* alt, const Content& v, Ctx ctx) = nullptr;
  bool (*read_text)(void* alt, TextReader& r) = nullptr;
  void (*write)(const void* alt, Writer& w) = nullptr;
  Value (*to_value)(const void* alt) = nullptr;
};

struct UnionDesc {
  std::string name;
  std::string expecting;  // "internally tagged enum X", "adjacently tagged enum X"
  Tagging tagging = Tagging::Internal;
  std::string_view tag, content;  // keys of tagged unions
  bool deny_unknown = false;      // adjacently tagged: keys other than tag and content fail
  std::vector<VariantDesc> variants;
  std::vector<std::string_view> names;
  std::size_t (*index)(const void* obj) = nullptr;  // the alternative the union holds
  int find(std::string_view text) const;
};

// The generic walkers (record.cpp, union.cpp).
JsonStatus read_record(const RecordDesc& d, void* obj, const Value& v, Ctx ctx);
JsonStatus read_record(const RecordDesc& d, void* obj, const Content& v, Ctx ctx);
bool read_record_text(const RecordDesc& d, void* obj, TextReader& r);
void write_record(const RecordDesc& d, const void* obj, Writer& w);
void write_record_fields(const RecordDesc& d, const void* obj, Writer& w);
Value record_to_value(const RecordDesc& d, const void* obj);
void record_fields_to_value(const RecordDesc& d, const void* obj, Value::Object& out);

// A tagged union's variant record: the object's entries without the tag key, or the elements
// after the tag.
JsonStatus read_record_entries(const RecordDesc& d, void* obj, const Value::Object& o, std::string_view skip, Ctx ctx);
JsonStatus read_record_entries(const RecordDesc& d, void* obj, const Content::Object& o, std::string_view skip,
                               Ctx ctx);
JsonStatus read_record_elements(const RecordDesc& d, void* obj, const Value* elems, std::size_t n, Ctx ctx);
// From text: the entries after the object's first one, up to (not including) its closing
// brace; the key `refused` fails as a repeated field.
bool read_record_text_rest(const RecordDesc& d, void* obj, TextReader& r, std::string_view refused);
JsonStatus read_record_elements(const RecordDesc& d, void* obj, const Content* elems, std::size_t n, Ctx ctx);

JsonStatus read_enum(const EnumDesc& d, int& out, const Value& v, Ctx ctx);

JsonStatus read_enum(const EnumDesc& d, int& out, const Content& v, Ctx ctx);
bool read_enum_text(const EnumDesc& d, int& out, TextReader& r);

JsonStatus read_union(const UnionDesc& d, void* obj, const Value& v, Ctx ctx);
JsonStatus read_union(const UnionDesc& d, void* obj, const Content& v, Ctx ctx);
bool read_union_text(const UnionDesc& d, void* obj, TextReader& r);
void write_union(const UnionDesc& d, const void* obj, Writer& w);
Value union_to_value(const UnionDesc& d, const void* obj);

template <class T>
concept DeclaredRecord = requires(const T* p) {
  { record_desc(p) } -> std::same_as<const RecordDesc&>;
};
template <class T>
concept DeclaredEnum = std::is_enum_v<T> && requires(const T* p) {
  { enum_desc(p) } -> std::same_as<const EnumDesc&>;
};
template <class T>
concept DeclaredUnion = requires(const T* p) {
  { union_desc(p) } -> std::same_as<const UnionDesc&>;
};

template <DeclaredRecord T>
struct Codec<T> {
  static const RecordDesc& desc() { return record_desc(static_cast<const T*>(nullptr)); }
  static JsonStatus read(const Value& v, T& out, Ctx ctx) { return read_record(desc(), &out, v, ctx); }
  static JsonStatus read(const Content& v, T& out, Ctx ctx) { return read_record(desc(), &out, v, ctx); }
  static bool read_text(TextReader& r, T& out) { return read_record_text(desc(), &out, r); }
  static void write(Writer& w, const T& v) { write_record(desc(), &v, w); }
  static Value to_value(const T& v) { return record_to_value(desc(), &v); }
};

template <DeclaredEnum T>
struct Codec<T> {
  static const EnumDesc& desc() { return enum_desc(static_cast<const T*>(nullptr)); }
  template <class Node>
  static JsonStatus read(const Node& v, T& out, Ctx ctx) {
    int i = 0;
    if (auto st = read_enum(desc(), i, v, ctx); !st) return st;
    out = static_cast<T>(i);
    return ok();
  }
  static bool read_text(TextReader& r, T& out) {
    int i = 0;
    if (!read_enum_text(desc(), i, r)) return false;
    out = static_cast<T>(i);
    return true;
  }
  static void write(Writer& w, const T& v) { w.string(desc().texts.at(static_cast<std::size_t>(v))); }
  static Value to_value(const T& v) { return Value(desc().texts.at(static_cast<std::size_t>(v))); }
};

template <DeclaredUnion T>
struct Codec<T> {
  static const UnionDesc& desc() { return union_desc(static_cast<const T*>(nullptr)); }
  static JsonStatus read(const Value& v, T& out, Ctx ctx) { return read_union(desc(), &out, v, ctx); }
  static JsonStatus read(const Content& v, T& out, Ctx ctx) { return read_union(desc(), &out, v, ctx); }
  static bool read_text(TextReader& r, T& out) { return read_union_text(desc(), &out, r); }
  static void write(Writer& w, const T& v) { write_union(desc(), &v, w); }
  static Value to_value(const T& v) { return union_to_value(desc(), &v); }
};

}  // namespace qv::json
