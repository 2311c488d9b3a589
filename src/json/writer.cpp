/*
 * Turns calls or a whole `Value` tree into JSON text appended to the caller's string. `has_items_`
 * holds a flag for each open container: `element` and `key` read it to place the comma, its length
 * gives the indentation, and the matching end call pops it. Begin and end calls must therefore
 * pair up, with `element` or `key` before each value inside. `member_path_at` works the other way,
 * scanning text to name the place of an offset.
 */
#include "json/writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "json/number_format.hpp"
#include "json/text.hpp"
#include "json/value.hpp"

namespace qv::json {

namespace {

// The length of the start of `s` that needs no escape, found eight bytes at a time.
std::size_t plain_prefix(std::string_view s) {
  // Multiplying by `ones` repeats a byte across the word, and `(x - ones) & ~x` sets the high bit
  // of a byte that is zero, which the XOR makes of a match.
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    const std::uint64_t quote = w ^ (ones * '"');
    const std::uint64_t slash = w ^ (ones * '\\');
    // A byte below 0x20, a quote or a backslash sets its high bit here; bytes of 0x80 and
    // above are plain, so their own high bit is masked off.
    const std::uint64_t t = ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | ((w - ones * 0x20) & ~w);
    // A borrow can also flag a byte above a real match, but never without one. That does no harm:
    // the break only hands over to the byte loop, which finds the exact position.
    if (t & ~w & (ones * 0x80)) break;
  }
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == '"' || c == '\\') break;
  }
  return i;
}

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  const std::size_t plain = plain_prefix(s);
  if (plain == s.size()) {
    out.append(s);
    out += '"';
    return;
  }
  out.append(s.data(), plain);
  // `run` marks the start of the plain bytes not yet copied. For a, newline, b: the a is already
  // out, the newline flushes nothing and moves `run` to 2, and the b goes out after the loop.
  std::size_t run = plain;
  for (std::size_t i = plain; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xf];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

void Writer::u64(std::uint64_t n) {
  // A 64-bit integer needs at most 20 characters, sign included, so the conversion cannot run out
  // of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
}

void Writer::i64(std::int64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
}

void Writer::non_finite() {
  // Taken before `null` is appended, so the offset points at the first letter of that null, the
  // form `member_path_at` takes.
  if (first_non_finite_ == std::string::npos) first_non_finite_ = out_.size();
  null();
}

void Writer::f64(double d) {
  if (!std::isfinite(d)) return non_finite();
  append_f64(out_, d);
}

void Writer::f32(float f) {
  if (!std::isfinite(f)) return non_finite();
  append_f32(out_, f);
}

std::string member_path_at(std::string_view text, std::size_t offset) {
  struct Frame {
    bool object;
    std::string_view key;
    std::size_t index = 0;
    bool at_key = true;
  };
  std::vector<Frame> frames;
  // Only the text before `offset` is read, so the frames still open at the end are the containers
  // around that value. In `{"items":[1,{"a":null}]}` offset 17 leaves an object at items, an array
  // at index 1 and an object at a, giving `items[1].a`.
  for (std::size_t i = 0; i < std::min(offset, text.size()); ++i) {
    const char c = text[i];
    if (c == '"') {
      // Strings are skipped whole so that brackets and commas inside them do not count. An escape
      // takes two characters, which keeps an escaped quote from ending the string; keys stay in
      // their escaped form.
      const std::size_t start = ++i;
      while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
      if (!frames.empty() && frames.back().object && frames.back().at_key)
        frames.back().key = text.substr(start, std::min(i, text.size()) - start);
    } else if (c == '{' || c == '[') {
      frames.push_back({c == '{', {}});
    } else if ((c == '}' || c == ']') && !frames.empty()) {
      frames.pop_back();
    } else if (c == ':' && !frames.empty()) {
      frames.back().at_key = false;
    } else if (c == ',' && !frames.empty()) {
      frames.back().at_key = true;
      ++frames.back().index;
    }
  }
  std::string path;
  for (const Frame& f : frames) {
    if (f.object)
      path += (path.empty() ? "" : ".") + std::string(f.key);
    else
      path += "[" + std::to_string(f.index) + "]";
  }
  return path;
}

void Writer::string(std::string_view s) { append_quoted(out_, s); }

void Writer::newline_indent() {
  out_ += '\n';
  // Closing brackets line up with the line that opened them because the end methods pop the flag
  // before calling this.
  out_.append(has_items_.size() * 2, ' ');
}

void Writer::begin_array() {
  out_ += '[';
  has_items_.push_back(false);
}

void Writer::element() {
  if (has_items_.back()) out_ += ',';
  has_items_.back() = true;
  if (indented_) newline_indent();
}

void Writer::end_array() {
  const bool had = has_items_.back();
  has_items_.pop_back();
  if (indented_ && had) newline_indent();
  out_ += ']';
}

void Writer::begin_object() {
  out_ += '{';
  has_items_.push_back(false);
}

void Writer::key(std::string_view k) {
  const bool comma = has_items_.back();
  has_items_.back() = true;
  // A compact record's key is short and plain: it goes out with its comma, quotes and colon
  // in one append.
  char buf[40];
  // Four bytes are kept for the comma, two quotes and the colon, so keys of up to 36 bytes
  // qualify.
  if (!indented_ && k.size() <= sizeof buf - 4 && plain_prefix(k) == k.size()) {
    char* p = buf;
    if (comma) *p++ = ',';
    *p++ = '"';
    p = std::copy(k.begin(), k.end(), p);
    *p++ = '"';
    *p++ = ':';
    out_.append(buf, p);
    return;
  }
  if (comma) out_ += ',';
  if (indented_) newline_indent();
  append_quoted(out_, k);
  out_ += indented_ ? ": " : ":";
}

void Writer::end_object() {
  const bool had = has_items_.back();
  has_items_.pop_back();
  if (indented_ && had) newline_indent();
  out_ += '}';
}

void Writer::value(const Value& root) {
  // The open arrays and objects wait on a list of their own, so a deep tree cannot exhaust
  // the call stack.
  struct Open {
    const Value* v;
    std::size_t next = 0;                      // arrays: the next element
    Value::Object::const_iterator entry = {};  // objects: the next entry
  };
  std::vector<Open> open;
  const Value* v = &root;
  for (;;) {
    switch (v->kind()) {
      case Value::Kind::Null:
        null();
        break;
      case Value::Kind::Bool:
        boolean(*v->as_bool());
        break;
      case Value::Kind::U64:
        u64(*v->as_u64());
        break;
      case Value::Kind::I64:
        i64(*v->as_i64());
        break;
      case Value::Kind::F64:
        f64(*v->as_f64());
        break;
      case Value::Kind::String:
        string(*v->as_string());
        break;
      case Value::Kind::Array:
        begin_array();
        open.push_back({v});
        break;
      case Value::Kind::Object:
        begin_object();
        open.push_back({v, 0, v->as_object()->begin()});
        break;
    }
    // The next value to write, closing the containers that have none left.
    v = nullptr;
    // Each pass takes the next child of the innermost container, or closes that container and
    // moves on to its parent. A scalar root skips the loop.
    while (!v && !open.empty()) {
      Open& top = open.back();
      if (const auto* a = top.v->as_array()) {
        if (top.next < a->size()) {
          element();
          v = &(*a)[top.next++];
          continue;
        }
        end_array();
      } else {
        if (top.entry != top.v->as_object()->end()) {
          key(top.entry->first);
          v = &top.entry->second;
          ++top.entry;
          continue;
        }
        end_object();
      }
      open.pop_back();
    }
    if (!v) return;
  }
}

std::string write_compact(const Value& v) {
  std::string out;
  Writer(out).value(v);
  return out;
}

std::string write_indented(const Value& v) {
  std::string out;
  Writer(out, true).value(v);
  return out;
}

}  // namespace qv::json
