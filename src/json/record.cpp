// The generic record reader and writer: one walk over a record's field table for each source
// (parsed value, buffered content, text) and each writer.
#include <algorithm>
#include <stdexcept>
#include <type_traits>

#include "json/record.hpp"

namespace qv::json {
namespace {

// The node type picks the field's reader at compile time, so the walks below are written once for
// both kinds of tree.
template <class Node>
JsonStatus read_field(const FieldDesc& f, void* obj, const Node& v, Ctx ctx) {
  if constexpr (std::is_same_v<Node, Value>)
    return f.read_value(obj, v, ctx);
  else
    return f.read_content(obj, v, ctx);
}

// An entry set aside for a flattened record, held whole: refused where its text would pass
// the nesting limit.
JsonStatus as_content(const Value& v, Content& out) {
  // Tested before the conversion, so a value that nests too deep is not copied first.
  if (!v.nests_within(TreeLevel::room())) return Err{depth_exceeded()};
  out = to_content(v);
  return ok();
}
JsonStatus as_content(const Content& c, Content& out) {
  out = c;
  return ok();
}

bool recognises(const RecordDesc& d, std::string_view key) { return d.find(key) >= 0; }

// The field of `key`, tried first at `next`: written text names the fields in table order.
int find_from(const RecordDesc& d, std::string_view key, std::size_t& next) {
  int i = -1;
  if (next < d.fields.size()) {
    const FieldDesc& f = d.fields[next];
    // With fields x and y, reading x leaves `next` at 1, and y then matches here without a search.
    // A flattened field is passed over because its name is not a key. Since make_record refuses
    // tables where two fields share a key, a match here is the one find() would give.
    if (!f.flatten && (f.key == key || (!f.alt_key.empty() && f.alt_key == key))) i = static_cast<int>(next);
  }
  if (i < 0) i = d.find(key);
  // An unknown key leaves `next` where it was, so one stray entry does not spoil the guess for the
  // following key.
  if (i >= 0) next = static_cast<std::size_t>(i) + 1;
  return i;
}

// Declared ahead because the calls form a circle: finish_entries calls this, this calls
// read_entries, and that ends in finish_entries for the inner record.
JsonStatus read_flattened(const RecordDesc& d, void* obj, Content::Object& pending, std::vector<bool>& taken);

// After the last entry: flattened records read what was set aside for them, then absent
// fields are judged in declaration order.
JsonStatus finish_entries(const RecordDesc& d, void* obj, const Seen& seen, Content::Object& pending,
                          std::vector<bool>& taken) {
  for (std::size_t i = 0; i < d.fields.size(); ++i) {
    // A flattened field is not marked as seen, since lookups don't return its index; it therefore
    // always reaches the branch below.
    if (seen[i]) continue;
    const FieldDesc& f = d.fields[i];
    if (f.flatten) {
      if (auto st = read_flattened(*f.flatten, f.member(obj), pending, taken); !st) return st;
      continue;
    }
    switch (f.presence) {
      case Presence::Required:
        // The first absent required field in table order is the one reported, whatever order the
        // input had.
        return Err{missing_field(f.key)};
      case Presence::Optional:
        // Clears the member, so a value already in the object does not survive an absent key.
        f.set_none(obj);
        break;
      case Presence::Defaulted:
      case Presence::OptionalDefaulted:
        // The member keeps what the object held before reading, which is its initialiser in a
        // fresh object.
        break;
    }
  }
  return ok();
}

template <class Node, class Entries>
JsonStatus read_entries(const RecordDesc& d, void* obj, const Entries& entries, Ctx ctx, const std::string_view* skip) {
  Seen seen;
  Content::Object pending;  // entries set aside for flattened records
  std::size_t from = 0;
  for (const auto& [k, v] : entries) {
    // Skipped ahead of the lookup, so the key neither counts as unknown under deny_unknown nor is
    // set aside in pending.
    if (skip && k == *skip) continue;
    // A parsed object's keys ascend; buffered content keeps the text's order.
    const int i = std::is_same_v<Entries, Value::Object> ? d.find_ascending(k, from) : d.find(k);
    if (i < 0) {
      // Tested before deny_unknown: with a flattened record present, an unmatched key may belong
      // to that record, so it is kept instead of refused.
      if (d.has_flatten) {
        if (auto st = as_content(v, pending.emplace_back(k, Content()).second); !st) return st;
      } else if (d.flags.deny_unknown) {
        return Err{unknown_field(k, d.keys)};
      }
      continue;
    }
    // Repetition is judged by field, not by spelling: an entry under `key` and another under
    // `alt_key` of the same field clash, and the message names `key`.
    if (seen[static_cast<std::size_t>(i)]) return Err{duplicate_field(d.fields[static_cast<std::size_t>(i)].key)};
    seen[static_cast<std::size_t>(i)] = true;
    if (auto st = read_field(d.fields[static_cast<std::size_t>(i)], obj, v, ctx); !st) return st;
  }
  // Runs parallel to pending and is shared by the flattened records, so an entry goes to the first
  // of them in table order that names it.
  std::vector<bool> taken(pending.size());
  return finish_entries(d, obj, seen, pending, taken);
}

JsonStatus read_flattened(const RecordDesc& d, void* obj, Content::Object& pending, std::vector<bool>& taken) {
  // The entries that name this record's fields, in the order they were met.
  Content::Object mine;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    // The flag is checked first because a taken entry has been moved from and its key can no
    // longer be compared.
    if (taken[i] || !recognises(d, pending[i].first)) continue;
    taken[i] = true;
    mine.push_back(std::move(pending[i]));
  }
  // Runs even when nothing was collected, so that the inner record's absent fields are judged. The
  // entries are Content by now, hence Ctx::Buffered whatever the source was.
  return read_entries<Content>(d, obj, mine, Ctx::Buffered, nullptr);
}

// Reads fields by position. Fields beyond the last element pass if defaulted; a plain Optional one
// fails here, though an object may leave it out.
template <class Node>
JsonStatus read_elements(const RecordDesc& d, void* obj, const Node* elems, std::size_t count, Ctx ctx) {
  const std::size_t n = d.fields.size();
  for (std::size_t i = 0; i < n; ++i) {
    const FieldDesc& f = d.fields[i];
    if (i >= count) {
      if (f.presence == Presence::Defaulted || f.presence == Presence::OptionalDefaulted) continue;
      // The length given is the position of the field that found no element: three required fields
      // and two elements report "invalid length 2".
      return Err{invalid_length(i, struct_with_elements(d.expecting, n))};
    }
    if (auto st = read_field(f, obj, elems[i], ctx); !st) return st;
  }
  // Looked at after the fields are read, so an error inside an element is reported ahead of a
  // surplus.
  if (count > n) return Err{FixedSeq::surplus(count, n, ctx)};
  return ok();
}

template <class Node>
JsonStatus read_tree(const RecordDesc& d, void* obj, const Node& v, Ctx ctx) {
  const auto* o = v.as_object();
  // Without array_form an array counts as a wrong type and fails just like a number would.
  const auto* a = d.flags.array_form ? v.as_array() : nullptr;
  if (!o && !a) return Err{invalid_type(describe_found(v), d.expecting)};
  // A local object that lasts until the return, so the reads of the fields happen while this level
  // is held.
  TreeLevel level;
  if (!level) return Err{depth_exceeded()};
  if (o) return read_entries<Node>(d, obj, *o, ctx, nullptr);
  return read_elements(d, obj, a->data(), a->size(), ctx);
}

// The entries up to the closing brace; `first` is false when entries were read before, and a
// key equal to `refused` fails as a repeated one.
bool read_text_entries(const RecordDesc& d, void* obj, TextReader& r, bool first, std::string_view refused) {
  Seen seen;
  Content::Object pending;
  std::size_t next = 0;
  for (;;) {
    bool has;
    if (!r.map_next_key(first, has)) return false;
    if (!has) break;
    std::string_view key;
    if (!r.parse_key(key)) return false;
    // An empty `refused` means that no key is barred, which is what read_record_text passes.
    if (!refused.empty() && key == refused) return r.fail_with(duplicate_field(refused));
    const int i = find_from(d, key, next);
    if (i < 0) {
      if (d.has_flatten) {
        // The key is only a view, while the entry must last until finish_entries, so it gets its
        // own string before the reader moves on.
        std::string k(key);
        Content c;
        if (!r.parse_object_colon() || !read_content(r, c)) return false;
        pending.emplace_back(std::move(k), std::move(c));
        continue;
      }
      if (d.flags.deny_unknown) return r.fail_with(unknown_field(key, d.keys));
      // The unwanted value must still be consumed, or the next round would look for a key in the
      // middle of it.
      if (!r.parse_object_colon() || !r.ignore_value()) return false;
      continue;
    }
    const auto idx = static_cast<std::size_t>(i);
    if (seen[idx]) return r.fail_with(duplicate_field(d.fields[idx].key));
    seen[idx] = true;
    if (!r.parse_object_colon() || !d.fields[idx].read_text(obj, r)) return false;
  }
  std::vector<bool> taken(pending.size());
  // The shared step reports through a status, which is turned into the reader's own failure here.
  if (auto st = finish_entries(d, obj, seen, pending, taken); !st) return r.fail_with(std::move(st).error());
  return true;
}

bool read_text_elements(const RecordDesc& d, void* obj, TextReader& r) {
  const std::size_t n = d.fields.size();
  bool first = true;
  for (std::size_t i = 0; i < n; ++i) {
    const FieldDesc& f = d.fields[i];
    bool has;
    if (!r.seq_next(first, has)) return false;
    if (!has) {
      // The loop goes on after the last element, so a required field behind a defaulted one is
      // still found missing.
      if (f.presence == Presence::Defaulted || f.presence == Presence::OptionalDefaulted) continue;
      return r.fail_with(invalid_length(i, struct_with_elements(d.expecting, n)));
    }
    if (!f.read_text(obj, r)) return false;
  }
  return true;  // a further element is the closing bracket's "trailing characters"
}

// Shared by the text writer and the tree writer, so both leave out the same fields. A field
// without the matching check is written.
bool omitted(const FieldDesc& f, const void* obj) {
  switch (f.write_policy) {
    case WritePolicy::Always:
      return false;
    case WritePolicy::OmitIfNone:
      return f.is_none && f.is_none(obj);
    case WritePolicy::OmitIfDefault:
      return f.is_default && f.is_default(obj);
    case WritePolicy::Never:
      return true;
  }
  return false;
}

}  // namespace

// Binary search over by_key, which make_record sorts by the same comparison. It holds both
// spellings of a field, so either gives the same index; -1 means unknown.
int RecordDesc::find(std::string_view key) const {
  const auto it = std::lower_bound(by_key.begin(), by_key.end(), key,
                                   [](const KeyField& k, std::string_view key) { return k.key < key; });
  return it != by_key.end() && it->key == key ? it->field : -1;
}

int RecordDesc::find_ascending(std::string_view key, std::size_t& from) const {
  // Moves `from` forward and never back, so a whole object costs one pass; the keys must therefore
  // come in ascending order. With table keys a, c, d, looking up b stops at c and returns -1, and
  // c is then found at once.
  for (; from < by_key.size(); ++from)
    if (const int c = key_order(by_key[from].key, key); c >= 0) return c == 0 ? by_key[from].field : -1;
  return -1;
}

RecordDesc make_record(std::string name, std::string expecting, std::vector<FieldDesc> fields, RecordFlags flags) {
  // A faulty table is an error in the program and not in the input, so it throws here instead of
  // yielding a JsonError.
  if (fields.size() > RecordDesc::max_fields) throw std::logic_error("record table too long: " + name);
  RecordDesc d;
  d.name = std::move(name);
  d.expecting = std::move(expecting);
  d.flags = flags;
  // A key names one field at most, so a field may be looked for where the last one ended.
  for (std::size_t i = 0; i < fields.size(); ++i)
    for (std::size_t j = 0; j < i; ++j) {
      const FieldDesc &a = fields[i], &b = fields[j];
      if (a.flatten || b.flatten) continue;
      for (std::string_view k : {a.key, a.alt_key})
        if (!k.empty() && (k == b.key || k == b.alt_key))
          throw std::logic_error("two fields read the key " + std::string(k) + ": " + name);
    }
  for (const FieldDesc& f : fields) {
    // is_default is set just for comparable member types; refusing the table here keeps omitted()
    // from writing such a field every time.
    if (f.write_policy == WritePolicy::OmitIfDefault && !f.is_default)
      throw std::logic_error("field compared with its default, but its type does not compare: " + std::string(f.key));
    if (f.flatten) {
      d.has_flatten = true;
      // A flattened record's keys have no positions of their own, so the array form is switched
      // off whatever the flags asked for.
      d.flags.array_form = false;
    } else {
      // This list feeds the "expected" part of unknown-field messages, so alternative spellings do
      // not appear there.
      d.keys.push_back(f.key);
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].flatten) continue;
    for (std::string_view k : {fields[i].key, fields[i].alt_key})
      if (!k.empty()) d.by_key.push_back({k, static_cast<int>(i)});
  }
  std::sort(d.by_key.begin(), d.by_key.end(),
            [](const RecordDesc::KeyField& a, const RecordDesc::KeyField& b) { return a.key < b.key; });
  // Moved last, as the loops above still read the vector.
  d.fields = std::move(fields);
  return d;
}

JsonStatus read_record(const RecordDesc& d, void* obj, const Value& v, Ctx ctx) { return read_tree(d, obj, v, ctx); }
JsonStatus read_record(const RecordDesc& d, void* obj, const Content& v, Ctx ctx) { return read_tree(d, obj, v, ctx); }

// The parts of a tagged union's reader that read a variant's record from an object without
// its tag, or from the elements after the tag.
JsonStatus read_record_entries(const RecordDesc& d, void* obj, const Value::Object& o, std::string_view skip, Ctx ctx) {
  // Goes past read_tree: the caller already has the object, so no kind is checked and no TreeLevel
  // is taken here.
  return read_entries<Value>(d, obj, o, ctx, &skip);
}
JsonStatus read_record_entries(const RecordDesc& d, void* obj, const Content::Object& o, std::string_view skip,
                               Ctx ctx) {
  return read_entries<Content>(d, obj, o, ctx, &skip);
}
// Here `n` counts from `elems` on, so lengths in messages leave out whatever stands before it.
JsonStatus read_record_elements(const RecordDesc& d, void* obj, const Value* elems, std::size_t n, Ctx ctx) {
  return read_elements(d, obj, elems, n, ctx);
}
JsonStatus read_record_elements(const RecordDesc& d, void* obj, const Content* elems, std::size_t n, Ctx ctx) {
  return read_elements(d, obj, elems, n, ctx);
}

bool read_record_text(const RecordDesc& d, void* obj, TextReader& r) {
  const int c = r.skip_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c == '{') {
    if (!r.enter()) return false;
    r.eat();
    // The result is held back so that leave() balances enter() on failure as well, and is then
    // handed to close_map.
    const bool ok = read_text_entries(d, obj, r, true, {});
    r.leave();
    return r.close_map(ok);
  }
  if (c == '[' && d.flags.array_form) {
    if (!r.enter()) return false;
    r.eat();
    const bool ok = read_text_elements(d, obj, r);
    r.leave();
    return r.close_seq(ok);
  }
  // Also reached by '[' when the record has no array form.
  return r.fail_invalid_type(d.expecting);
}

// For a caller that has opened the object and read entries from it; the closing brace is left to
// that caller.
bool read_record_text_rest(const RecordDesc& d, void* obj, TextReader& r, std::string_view refused) {
  return read_text_entries(d, obj, r, false, refused);
}

void write_record_fields(const RecordDesc& d, const void* obj, Writer& w) {
  for (const FieldDesc& f : d.fields) {
    if (f.flatten) {
      // Recurses without opening an object, so the inner keys land among the enclosing record's,
      // at the member's place in the table.
      write_record_fields(*f.flatten, f.cmember(obj), w);
      continue;
    }
    if (omitted(f, obj)) continue;
    w.key(f.key);
    f.write(obj, w);
  }
}

void write_record(const RecordDesc& d, const void* obj, Writer& w) {
  w.begin_object();
  write_record_fields(d, obj, w);
  w.end_object();
}

void record_fields_to_value(const RecordDesc& d, const void* obj, Value::Object& out) {
  for (const FieldDesc& f : d.fields) {
    if (f.flatten) {
      record_fields_to_value(*f.flatten, f.cmember(obj), out);
      continue;
    }
    if (omitted(f, obj)) continue;
    // Should a key already be in `out`, the later field replaces its value.
    out.insert_or_assign(std::string(f.key), f.to_value(obj));
  }
}

Value record_to_value(const RecordDesc& d, const void* obj) {
  Value::Object out;
  record_fields_to_value(d, obj, out);
  return Value(std::move(out));
}

}  // namespace qv::json
