#include "json/writer.hpp"

#include <charconv>
#include <cmath>

#include "json/number_format.hpp"
#include "json/text.hpp"
#include "json/value.hpp"

namespace qv::json {

void append_quoted(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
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
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
}

void Writer::i64(std::int64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
}

void Writer::f64(double d) {
  if (!std::isfinite(d)) return null();
  append_f64(out_, d);
}

void Writer::f32(float f) {
  if (!std::isfinite(f)) return null();
  append_f32(out_, f);
}

void Writer::string(std::string_view s) { append_quoted(out_, s); }

void Writer::newline_indent() {
  out_ += '\n';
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
  if (has_items_.back()) out_ += ',';
  has_items_.back() = true;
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

void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return null();
    case Value::Kind::Bool: return boolean(*v.as_bool());
    case Value::Kind::U64: return u64(*v.as_u64());
    case Value::Kind::I64: return i64(*v.as_i64());
    case Value::Kind::F64: return f64(*v.as_f64());
    case Value::Kind::String: return string(*v.as_string());
    case Value::Kind::Array:
      begin_array();
      for (const Value& e : *v.as_array()) {
        element();
        value(e);
      }
      return end_array();
    case Value::Kind::Object:
      begin_object();
      for (const auto& [k, e] : *v.as_object()) {
        key(k);
        value(e);
      }
      return end_object();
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
