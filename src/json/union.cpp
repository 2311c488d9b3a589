// Tagged and untagged unions. An internally tagged union sets its tag aside and reads the
// variant from the rest as buffered content; an adjacently tagged one reads its content key
// directly when the tag came first; an untagged one tries each variant on buffered content.
#include <fmt/format.h>

#include "json/record.hpp"

namespace qv::json {
namespace {

// Turns a tag into an index that is good for both `names` and `variants`, which make_union fills
// in the same order. `out` is written only on success, so callers must check the status before
// using it.
template <class Node>
JsonStatus identify(const UnionDesc& d, const Node& tag, std::size_t& out) {
  if (const auto* s = tag.as_string()) {
    const int i = d.find(*s);
    if (i < 0) return Err{unknown_variant(*s, d.names)};
    out = static_cast<std::size_t>(i);
    return ok();
  }
  return Err{invalid_type(describe_found(tag), "variant identifier")};
}

// The text counterpart of identify: the error stays in the reader instead of being returned, and
// `out` is again left alone on failure.
bool identify_text(const UnionDesc& d, TextReader& r, std::size_t& out) {
  int i = 0;
  if (!r.parse_variant_name(d.names, i)) return false;
  out = static_cast<std::size_t>(i);
  return true;
}

// ---- internally tagged ----------------------------------------------------------------------

template <class Object>
JsonStatus internal_entries(const UnionDesc& d, void* obj, std::size_t which, const Object& o) {
  const VariantDesc& var = d.variants[which];
  // The variant is put into `obj` before its fields are read, so a failure after this point leaves
  // `obj` changed.
  void* alt = var.emplace(obj);
  if (var.unit) return ok();  // a variant without fields ignores the other keys
  // The tag's name goes along because `o` may still hold the tag entry: read_internal passes the
  // whole object, while read_internal_buffered has already left the tag out.
  return read_record_entries(*var.record, alt, o, d.tag, Ctx::Buffered);
}

// `elems` starts after the tag, so `n` does not count it. For a unit variant "a", ["a"] fits, and
// ["a", 1] fails with a reported length of 1.
template <class Node>
JsonStatus internal_elements(const UnionDesc& d, void* obj, std::size_t which, const Node* elems, std::size_t n) {
  const VariantDesc& var = d.variants[which];
  void* alt = var.emplace(obj);
  if (var.unit) return n == 0 ? ok() : JsonStatus(Err{invalid_length(n, elements_in_sequence(0))});
  return read_record_elements(*var.record, alt, elems, n, Ctx::Buffered);
}

template <class Node>
JsonStatus read_internal(const UnionDesc& d, void* obj, const Node& v) {
  if (!v.as_object() && !v.as_array()) return Err{invalid_type(describe_found(v), d.expecting)};
  TreeLevel level;
  if (!level) return Err{depth_exceeded()};
  if (const auto* o = v.as_object()) {
    // The tag is judged where it stands among the entries; the rest waits for the variant.
    const Node* tag = nullptr;
    std::size_t which = 0;
    // The loop goes on past the tag to catch a second one. An unknown variant name still wins over
    // a later duplicate, because identify runs as soon as the first tag is met.
    for (const auto& [k, e] : *o) {
      if (k != d.tag) continue;
      if (tag) return Err{duplicate_field(d.tag)};
      tag = &e;
      if (auto st = identify(d, e, which); !st) return st;
    }
    if (!tag) return Err{missing_field(d.tag)};
    return internal_entries(d, obj, which, *o);
  }
  const auto* a = v.as_array();
  if (a->empty()) return Err{missing_field(d.tag)};
  std::size_t which = 0;
  if (auto st = identify(d, (*a)[0], which); !st) return st;
  // The empty array was refused above, so the subtraction cannot wrap. For ["a", 1, 2] the variant
  // gets the elements 1 and 2, with a count of 2.
  return internal_elements(d, obj, which, a->data() + 1, a->size() - 1);
}

// The tag may stand anywhere: the other entries wait as buffered content for the variant.
bool read_internal_buffered(const UnionDesc& d, void* obj, TextReader& r, int c) {
  std::size_t which = 0;
  JsonStatus st = ok();
  if (c == '{') {
    if (!r.enter()) return false;
    r.eat();
    Content::Object rest;
    bool tagged = false;
    bool first = true;
    // This flag hides the ok() function for the rest of the block; `st` took its success value
    // before it.
    bool ok = true;
    for (;;) {
      bool has;
      // The loop has two kinds of exit: a failure leaves `ok` false, and the end of the object
      // leaves `ok` true with `has` false. The code after the loop tells them apart by `ok` alone.
      if (!(ok = r.map_next_key(first, has)) || !has) break;
      std::string_view key;
      if (!(ok = r.parse_key(key))) break;
      if (key == d.tag) {
        if (tagged) {
          ok = r.fail_with(duplicate_field(d.tag));
          break;
        }
        tagged = true;
        if (!(ok = r.parse_object_colon() && identify_text(d, r, which))) break;
        continue;
      }
      // The key may be a view of the reader's scratch buffer, which the next string with escapes
      // overwrites, so it is copied before the value is read.
      std::string k(key);
      Content value;
      if (!(ok = r.parse_object_colon() && read_content(r, value))) break;
      rest.emplace_back(std::move(k), std::move(value));
    }
    if (ok && !tagged) ok = r.fail_with(missing_field(d.tag));
    // Runs after a failure too, to balance enter(). The failure then goes through close_map, which
    // gives an error without a position its place; returning early would skip that.
    r.leave();
    if (!r.close_map(ok)) return false;
    st = internal_entries(d, obj, which, rest);
  } else if (c == '[') {
    if (!r.enter()) return false;
    r.eat();
    Content::Array rest;
    bool first = true;
    bool has = false;
    bool ok = r.seq_next(first, has);
    if (ok && !has) ok = r.fail_with(missing_field(d.tag));
    if (ok) ok = identify_text(d, r, which);
    while (ok) {
      if (!(ok = r.seq_next(first, has)) || !has) break;
      // The element is added first and filled in place. If reading it fails, the unfinished
      // element goes away with `rest`, because close_seq then makes the function return.
      ok = read_content(r, rest.emplace_back());
    }
    r.leave();
    if (!r.close_seq(ok)) return false;
    st = internal_elements(d, obj, which, rest.data(), rest.size());
  } else {
    return r.fail_invalid_type(d.expecting);
  }
  // The variant is read after the whole value: its failure has no position of its own.
  if (!st) return r.fail_with(std::move(st).error());
  return true;
}

// The common shape, an object whose first key is the tag of a variant with fields, read
// straight from text into the variant. Any failure leaves the reader anywhere inside it.
bool read_internal_straight(const UnionDesc& d, void* obj, TextReader& r) {
  // The failure returns below skip leave(). That is sound because the mark taken by
  // read_internal_text holds the nesting count as well as the offset, and the rewind restores
  // both.
  if (!r.enter()) return false;
  r.eat();
  bool first = true;
  bool has = false;
  std::string_view key;
  std::size_t which = 0;
  // Some of these conditions fail without setting an error, such as a first key that is not the
  // tag. A false result therefore means "read it again", and the reader's error must not be
  // reported from here.
  if (!r.map_next_key(first, has) || !has || !r.parse_key(key) || key != d.tag || !r.parse_object_colon() ||
      !identify_text(d, r, which))
    return false;
  const VariantDesc& var = d.variants[which];
  // A unit variant ignores its other keys, which the buffered read handles; the check comes before
  // emplace, so `obj` is still untouched.
  if (var.unit) return false;
  if (!read_record_text_rest(*var.record, var.emplace(obj), r, d.tag)) return false;
  r.leave();
  return r.end_map();
}

// Buffered content has texts of its own (positions, key order, surplus elements, unit
// variants), so the straight read serves only when it succeeds: on a failure the outermost
// straight read in progress reads its whole value again through buffered content, which gives
// the failure its text. Where the straight read succeeds, the buffered one reads the same
// (but for a 32-bit float, which text rounds once from its digits and content through a double).
bool read_internal_text(const UnionDesc& d, void* obj, TextReader& r) {
  const int c = r.skip_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c == '{') {
    // Taken after the blanks were skipped, so that after the rewind the reader stands on the '{'
    // that `c` still describes when the buffered read starts.
    const TextReader::Mark start = r.mark();
    bool ok;
    {
      // The inner braces end this attempt before tentative() is asked below, so that the answer
      // counts enclosing attempts alone. Without them it would be true every time and the buffered
      // read could not follow.
      TextReader::Tentative attempt(r);
      ok = read_internal_straight(d, obj, r);
    }
    if (ok) return true;
    // With three such unions nested, a failure in the innermost would otherwise be read through
    // buffered content at each of the three levels; this way only the outermost does it.
    if (r.tentative()) return false;
    r.rewind(start);
  }
  return read_internal_buffered(d, obj, r, c);
}

// ---- adjacently tagged ----------------------------------------------------------------------

std::string tag_or_content(const UnionDesc& d) { return fmt::format("\"{}\" or \"{}\"", d.tag, d.content); }

template <class Node>
JsonStatus read_adjacent_content(const UnionDesc& d, void* obj, std::size_t which, const Node& content, Ctx ctx) {
  const VariantDesc& var = d.variants[which];
  void* alt = var.emplace(obj);
  if (var.unit) {
    // A unit variant may spell out its missing content as null, so {"t": "a", "c": null} reads
    // like {"t": "a"} when the tag and content keys are "t" and "c".
    if (content.is_null()) return ok();
    return Err{invalid_type(describe_found(content), fmt::format("unit variant {}::{}", d.name, var.name))};
  }
  if constexpr (std::is_same_v<Node, Value>)
    return var.read_value(alt, content, ctx);
  else
    return var.read_content(alt, content, ctx);
}

// None means that the object has ended. An unrelated key is not reported as None; it is skipped or
// refused first.
enum class Key { Tag, Content, None };

// Walks the entries once and stops on a tag or content entry without stepping past it. The caller
// takes the value from `it` and must advance `it` itself, or the next call returns the same entry.
// The iterators point into the object, which has to outlive the cursor.
template <class Object>
struct EntryCursor {
  const UnionDesc& d;
  typename Object::const_iterator it, end;

  // The next entry that is the tag or the content, skipping (or refusing) the others.
  JsonStatus next(Key& key) {
    for (; it != end; ++it) {
      if (it->first == d.tag) {
        key = Key::Tag;
        return ok();
      }
      if (it->first == d.content) {
        key = Key::Content;
        return ok();
      }
      if (d.deny_unknown) return Err{invalid_value(found_string(it->first), tag_or_content(d))};
    }
    key = Key::None;
    return ok();
  }
};

// Entries are judged in the object's own order, so the first problem met usually decides the
// error. With the tag first, the content is read at once under the caller's `ctx`; with the
// content first, it is read as buffered.
template <class Node>
JsonStatus read_adjacent(const UnionDesc& d, void* obj, const Node& v, Ctx ctx) {
  if (!v.as_object() && !v.as_array()) return Err{invalid_type(describe_found(v), d.expecting)};
  TreeLevel level;
  if (!level) return Err{depth_exceeded()};
  if (const auto* o = v.as_object()) {
    using Object = std::remove_cvref_t<decltype(*o)>;
    EntryCursor<Object> cur{d, o->begin(), o->end()};
    Key key;
    if (auto st = cur.next(key); !st) return st;
    if (key == Key::None) return Err{missing_field(d.tag)};
    if (key == Key::Tag) {
      std::size_t which = 0;
      if (auto st = identify(d, cur.it->second, which); !st) return st;
      ++cur.it;
      if (auto st = cur.next(key); !st) return st;
      if (key == Key::Tag) return Err{duplicate_field(d.tag)};
      if (key == Key::None) {
        // A unit variant may leave its content out. read_adjacent_content is not reached then, so
        // the variant is put into `obj` here.
        if (d.variants[which].unit) {
          d.variants[which].emplace(obj);
          return ok();
        }
        return Err{missing_field(d.content)};
      }
      if (auto st = read_adjacent_content(d, obj, which, cur.it->second, ctx); !st) return st;
      ++cur.it;
      // One more step is enough: a further tag or content is a duplicate, and None means that the
      // remaining entries were all skipped, or that there were none.
      if (auto st = cur.next(key); !st) return st;
      if (key == Key::Tag) return Err{duplicate_field(d.tag)};
      if (key == Key::Content) return Err{duplicate_field(d.content)};
      return ok();
    }
    // The content came first: it waits, buffered, for the tag.
    const Node& content = cur.it->second;
    ++cur.it;
    if (auto st = cur.next(key); !st) return st;
    if (key == Key::Content) return Err{duplicate_field(d.content)};
    if (key == Key::None) return Err{missing_field(d.tag)};
    std::size_t which = 0;
    if (auto st = identify(d, cur.it->second, which); !st) return st;
    // The result is held until the rest of the object has been walked, so a repeated key or a
    // refused unknown key is reported ahead of a failure in the content. With the tag first, the
    // content's failure returns at once.
    JsonStatus result = read_adjacent_content(d, obj, which, content, Ctx::Buffered);
    ++cur.it;
    if (auto st = cur.next(key); !st) return st;
    if (key == Key::Tag) return Err{duplicate_field(d.tag)};
    if (key == Key::Content) return Err{duplicate_field(d.content)};
    return result;
  }
  const auto* a = v.as_array();
  if (a->empty()) return Err{invalid_length(0, d.expecting)};
  std::size_t which = 0;
  if (auto st = identify(d, (*a)[0], which); !st) return st;
  // The array form needs both elements even for a unit variant: ["a"] fails with length 1, where
  // ["a", null] fits. Surplus elements are judged after the content, so bad content wins over a
  // third element.
  if (a->size() < 2) return Err{invalid_length(1, d.expecting)};
  if (auto st = read_adjacent_content(d, obj, which, (*a)[1], ctx); !st) return st;
  if (a->size() > 2) return Err{FixedSeq::surplus(a->size(), 2, ctx)};
  return ok();
}

bool read_adjacent_content_text(const UnionDesc& d, void* obj, std::size_t which, TextReader& r) {
  const VariantDesc& var = d.variants[which];
  void* alt = var.emplace(obj);
  if (!var.unit) return var.read_text(alt, r);
  const int c = r.skip_ws();
  if (c == 'n') {
    r.eat();
    return r.parse_ident("ull");
  }
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  return r.fail_invalid_type(fmt::format("unit variant {}::{}", d.name, var.name));
}

bool read_adjacent_text(const UnionDesc& d, void* obj, TextReader& r) {
  const int c = r.skip_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c == '[') {
    if (!r.enter()) return false;
    r.eat();
    bool first = true, has = false;
    std::size_t which = 0;
    // Each step runs only if those before it succeeded, which keeps the first error. leave() and
    // close_seq run either way once enter() has succeeded.
    bool ok = r.seq_next(first, has);
    if (ok && !has) ok = r.fail_with(invalid_length(0, d.expecting));
    if (ok) ok = identify_text(d, r, which);
    if (ok) ok = r.seq_next(first, has);
    if (ok && !has) ok = r.fail_with(invalid_length(1, d.expecting));
    if (ok) ok = read_adjacent_content_text(d, obj, which, r);
    r.leave();
    return r.close_seq(ok);
  }
  if (c != '{') return r.fail_invalid_type(d.expecting);
  if (!r.enter()) return false;
  r.eat();
  bool first = true;
  // The next key that is the tag or the content; other entries are skipped or refused.
  auto next = [&](Key& key) {
    for (;;) {
      bool has;
      if (!r.map_next_key(first, has)) return false;
      if (!has) {
        key = Key::None;
        return true;
      }
      std::string_view k;
      if (!r.parse_key(k)) return false;
      if (k == d.tag || k == d.content) {
        // Returns with the colon still ahead. The callers step over it, so a duplicate key is
        // refused before its value is looked at.
        key = k == d.tag ? Key::Tag : Key::Content;
        return true;
      }
      if (d.deny_unknown) return r.fail_with(invalid_value(found_string(k), tag_or_content(d)));
      if (!r.parse_object_colon() || !r.ignore_value()) return false;
    }
  };
  // A lambda, so that each early return inside still passes through the single leave() and
  // close_map below.
  auto body = [&]() -> bool {
    Key key;
    if (!next(key)) return false;
    if (key == Key::None) return r.fail_with(missing_field(d.tag));
    std::size_t which = 0;
    // Serves both branches: the colon follows whichever of the two keys came first.
    if (!r.parse_object_colon()) return false;
    if (key == Key::Tag) {
      if (!identify_text(d, r, which) || !next(key)) return false;
      if (key == Key::Tag) return r.fail_with(duplicate_field(d.tag));
      if (key == Key::None) {
        if (d.variants[which].unit) {
          d.variants[which].emplace(obj);
          return true;
        }
        return r.fail_with(missing_field(d.content));
      }
      if (!r.parse_object_colon() || !read_adjacent_content_text(d, obj, which, r) || !next(key)) return false;
    } else {
      // Without the tag the content's type is not known yet, so it is kept as a tree until the
      // variant has been named.
      Content content;
      if (!read_content(r, content) || !next(key)) return false;
      if (key == Key::Content) return r.fail_with(duplicate_field(d.content));
      if (key == Key::None) return r.fail_with(missing_field(d.tag));
      if (!r.parse_object_colon() || !identify_text(d, r, which)) return false;
      JsonStatus result = read_adjacent_content(d, obj, which, content, Ctx::Buffered);
      if (!next(key)) return false;
      // A failed `result` is reported only when the object ends cleanly. If another tag or content
      // follows, the duplicate checks below give the error instead, as in read_adjacent.
      if (key == Key::None && !result) return r.fail_with(std::move(result).error());
    }
    if (key == Key::Tag) return r.fail_with(duplicate_field(d.tag));
    if (key == Key::Content) return r.fail_with(duplicate_field(d.content));
    return true;
  };
  const bool ok = body();
  r.leave();
  return r.close_map(ok);
}

// ---- untagged -------------------------------------------------------------------------------

template <class Node>
JsonStatus read_untagged(const UnionDesc& d, void* obj, const Node& v) {
  // The order of declaration decides: the first variant that reads without error wins, so a more
  // permissive one placed early hides those after it. Each try replaces the variant in `obj`, and
  // when none fits, `obj` keeps the last one tried.
  for (const VariantDesc& var : d.variants) {
    void* alt = var.emplace(obj);
    if (var.unit) {
      if (v.is_null()) return ok();
      continue;
    }
    JsonStatus st = [&] {
      if constexpr (std::is_same_v<Node, Value>)
        return var.read_value(alt, v, Ctx::Buffered);
      else
        return var.read_content(alt, v, Ctx::Buffered);
    }();
    if (st) return ok();
  }
  return Err{custom_error("data did not match any variant of untagged enum " + d.name)};
}

}  // namespace

// An exact, case-sensitive match; if a name is repeated, the first index is returned.
int UnionDesc::find(std::string_view text) const {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == text) return static_cast<int>(i);
  return -1;
}

UnionDesc make_union(std::string_view name, UnionSpec spec, std::vector<VariantDesc> variants) {
  UnionDesc d;
  d.name = std::string(name);
  d.tagging = spec.tagging;
  d.tag = spec.tag;
  d.content = spec.content;
  d.deny_unknown = spec.deny_unknown;
  switch (spec.tagging) {
    case Tagging::Internal:
      d.expecting = "internally tagged enum " + d.name;
      break;
    case Tagging::Adjacent:
      d.expecting = "adjacently tagged enum " + d.name;
      break;
    case Tagging::Untagged:
      d.expecting = "untagged enum " + d.name;
      break;
  }
  // The names must be copied before `variants` is moved from. An index found in `names` is used
  // directly on `variants`, so the two lists have to stay parallel.
  for (const VariantDesc& v : variants) d.names.push_back(v.name);
  d.variants = std::move(variants);
  return d;
}

// `ctx` matters to adjacent tagging alone; the other two read their variants as buffered whatever
// the caller passes.
JsonStatus read_union(const UnionDesc& d, void* obj, const Value& v, Ctx ctx) {
  switch (d.tagging) {
    case Tagging::Internal:
      return read_internal(d, obj, v);
    case Tagging::Adjacent:
      return read_adjacent(d, obj, v, ctx);
    case Tagging::Untagged:
      return read_untagged(d, obj, v);
  }
  return ok();
}

JsonStatus read_union(const UnionDesc& d, void* obj, const Content& v, Ctx) {
  switch (d.tagging) {
    case Tagging::Internal:
      return read_internal(d, obj, v);
    case Tagging::Adjacent:
      return read_adjacent(d, obj, v, Ctx::Buffered);
    case Tagging::Untagged:
      return read_untagged(d, obj, v);
  }
  return ok();
}

bool read_union_text(const UnionDesc& d, void* obj, TextReader& r) {
  switch (d.tagging) {
    case Tagging::Internal:
      return read_internal_text(d, obj, r);
    case Tagging::Adjacent:
      return read_adjacent_text(d, obj, r);
    case Tagging::Untagged: {
      // The whole value is buffered once so that each variant can be tried on the same tree. A
      // syntax error is thus reported before any variant is tried.
      Content c;
      if (!read_content(r, c)) return false;
      if (auto st = read_untagged(d, obj, c); !st) return r.fail_with(std::move(st).error());
      return true;
    }
  }
  return true;
}

void write_union(const UnionDesc& d, const void* obj, Writer& w) {
  const VariantDesc& var = d.variants[d.index(obj)];
  const void* alt = var.get(obj);
  switch (d.tagging) {
    case Tagging::Internal:
      // The tag comes first and the variant's fields follow in the same object, the order that
      // read_internal_straight needs to read the text back without buffering. A variant without a
      // record writes its tag alone.
      w.begin_object();
      w.key(d.tag);
      w.string(var.name);
      if (var.record) write_record_fields(*var.record, alt, w);
      w.end_object();
      return;
    case Tagging::Adjacent:
      w.begin_object();
      w.key(d.tag);
      w.string(var.name);
      // The content key is left out for a unit variant, which the adjacent readers accept.
      if (!var.unit) {
        w.key(d.content);
        var.write(alt, w);
      }
      w.end_object();
      return;
    case Tagging::Untagged:
      if (var.unit)
        w.null();
      else
        var.write(alt, w);
      return;
  }
}

Value union_to_value(const UnionDesc& d, const void* obj) {
  const VariantDesc& var = d.variants[d.index(obj)];
  const void* alt = var.get(obj);
  switch (d.tagging) {
    case Tagging::Internal: {
      Value::Object out;
      if (var.record) record_fields_to_value(*var.record, alt, out);
      // Set after the fields, so the tag replaces a field that has the same key.
      out.insert_or_assign(std::string(d.tag), Value(var.name));
      return Value(std::move(out));
    }
    case Tagging::Adjacent: {
      Value::Object out;
      out.emplace(std::string(d.tag), Value(var.name));
      if (!var.unit) out.insert_or_assign(std::string(d.content), var.to_value(alt));
      return Value(std::move(out));
    }
    case Tagging::Untagged:
      return var.unit ? Value() : var.to_value(alt);
  }
  return Value();
}

}  // namespace qv::json
