// The strict JSON text reader as a pull cursor: the value parser and the readers of records
// taken directly from text both walk the text with it, so syntax errors, their positions and
// the nesting limit are the same on every path.
//
// Failing operations return false and leave the error in `error()`. Positions follow one rule:
// an error "at" a byte the reader has only peeked includes that byte in the column; an error
// after consumed bytes counts only those.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "json/error.hpp"

namespace qv::json {

// A number as the text wrote it: unsigned, negative integer, or float.
struct TextNumber {
  enum class Kind { U64, I64, F64 } kind = Kind::U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::size_t start = 0, end = 0;  // the number's bytes in the text
};

class TextReader {
 public:
  // Arrays and objects may nest this deep; one level more fails with `depth_exceeded`.
  static constexpr int max_depth = 127;
  static constexpr std::string_view depth_exceeded = "recursion limit exceeded";

  explicit TextReader(std::string_view text) : s_(text.data()), n_(text.size()) {}

  int peek() const { return i_ < n_ ? static_cast<unsigned char>(s_[i_]) : -1; }
  void eat() { ++i_; }
  int next() { return i_ < n_ ? static_cast<unsigned char>(s_[i_++]) : -1; }
  // Skips blanks and returns the next byte without consuming it, or -1 at the end.
  int skip_ws() {
    // Most values follow their separator at once, or after one space.
    if (i_ < n_ && static_cast<unsigned char>(s_[i_]) > ' ') return static_cast<unsigned char>(s_[i_]);
    if (i_ + 1 < n_ && s_[i_] == ' ' && static_cast<unsigned char>(s_[i_ + 1]) > ' ')
      return static_cast<unsigned char>(s_[++i_]);
    return skip_blanks();
  }
  std::size_t offset() const { return i_; }

  // Errors positioned after the consumed bytes, or including the peeked byte.
  bool fail(std::string_view message);
  bool fail_peek(std::string_view message);
  // Fails with an error that already has its text (and maybe its position).
  bool fail_with(JsonError e);
  // Gives an unpositioned error the current position (after the consumed bytes).
  void fix_position(JsonError& e) const;
  void fix_position() { fix_position(err_); }
  const JsonError& error() const { return err_; }
  JsonError take_error() { return std::move(err_); }

  // One nesting level down (fails with `depth_exceeded` at the peeked bracket).
  bool enter() {
    if (--remaining_ == 0) return fail_peek(depth_exceeded);
    return true;
  }
  void leave() { ++remaining_; }

  // The literal's remaining letters ("ull" after the 'n').
  bool parse_ident(const char* rest);
  // A number; for a negative one the '-' has been consumed and `positive` is false.
  bool parse_number(bool positive, TextNumber& out);
  // A string whose opening quote has been consumed. `out` views the text, or, where the
  // string had escapes, the reader's own buffer until the next call.
  bool parse_str(std::string_view& out);
  bool in_scratch(std::string_view s) const { return s.data() == scratch_.data(); }
  // Skips one well-formed value without building it; nesting inside it is not counted, but
  // inside a tentative read it may not pass the limit.
  bool ignore_value();

  // Access to the elements of an array or the entries of an object whose bracket has been
  // consumed. `first` starts true. After next_key, the key string (its quote peeked) follows.
  // Inline for the usual case, a comma and then an element (a key's quote); the rest, from
  // the same place, out of line.
  bool seq_next(bool& first, bool& has) {
    if (!first && skip_ws() == ',') {
      const std::size_t comma = i_++;
      if (const int c = skip_ws(); c >= 0 && c != ']') {
        has = true;
        return true;
      }
      i_ = comma;
    }
    return next_element(first, has);
  }
  bool map_next_key(bool& first, bool& has) {
    if (!first && skip_ws() == ',') {
      const std::size_t comma = i_++;
      if (skip_ws() == '"') {
        has = true;
        return true;
      }
      i_ = comma;
    }
    return next_key(first, has);
  }
  bool parse_key(std::string_view& key) {
    eat();
    return parse_str(key);
  }
  bool parse_object_colon() {
    if (i_ < n_ && s_[i_] == ':') {  // written text puts it straight after the key
      ++i_;
      return true;
    }
    return colon();
  }
  // A variant name string: its index in `names`; an unknown name fails with the names listed.
  bool parse_variant_name(std::span<const std::string_view> names, int& out);
  // The closing bracket after the elements or entries a reader wanted.
  bool end_seq();
  bool end_map();
  // Only blanks may follow the top-level value.
  bool end();
  // After the body of an array or object was read (`ok`) or failed: its closing bracket. A
  // failure without a position takes the position after the closing probe.
  bool close_seq(bool ok);
  bool close_map(bool ok);
  // The bytes from `start` to the reader.
  std::string_view text_since(std::size_t start) const { return {s_ + start, i_ - start}; }

  // A place to come back to: a read tried one way may be read again another way from here.
  struct Mark {
    std::size_t offset;
    int remaining;
  };
  Mark mark() const { return {i_, remaining_}; }
  void rewind(Mark m) {
    i_ = m.offset;
    remaining_ = m.remaining;
  }
  // Tentative reads in progress (each read again from its mark if it fails): inside one, a
  // failure needs no second try of its own, the outermost one reads everything again.
  class Tentative {
   public:
    explicit Tentative(TextReader& r) : r_(r) { ++r_.tentative_; }
    ~Tentative() { --r_.tentative_; }
    Tentative(const Tentative&) = delete;
    Tentative& operator=(const Tentative&) = delete;

   private:
    TextReader& r_;
  };
  bool tentative() const { return tentative_ > 0; }

  // Names the value that stands at the reader in "invalid type: <found>, expected <what>";
  // a malformed value gives its own syntax error instead. Always returns false.
  bool fail_invalid_type(std::string_view expected);

 private:
  // Steps over the separator before the next element of a list (`close` ']') or an object
  // ('}'); `c` is then the element's first character.
  bool next_item(bool& first, bool& has, char close, std::string_view expected, std::string_view eof, int& c);
  bool next_element(bool& first, bool& has);
  bool next_key(bool& first, bool& has);
  bool colon();
  struct Position {
    std::size_t line, column;
  };
  Position position_of(std::size_t index) const;
  // The same with the reader first moved to `p`.
  bool fail_at(const char* p, std::string_view message) {
    i_ = static_cast<std::size_t>(p - s_);
    return fail(message);
  }
  bool fail_peek_at(const char* p, std::string_view message) {
    i_ = static_cast<std::size_t>(p - s_);
    return fail_peek(message);
  }
  // skip_ws past its first byte. The loops here keep their place in a local: a store to `i_`
  // could alias the text's bytes and would otherwise be written back at every byte.
  int skip_blanks();
  bool ignore_str();
  bool parse_escape(std::string& scratch);
  bool decode_hex(std::uint16_t& n);
  bool ignore_number();
  bool parse_float(bool positive, std::size_t start, std::uint64_t significand, bool overflowed, TextNumber& out);

  const char* s_;
  std::size_t n_;
  std::size_t i_ = 0;
  int remaining_ = max_depth + 1;
  int tentative_ = 0;
  std::string scratch_;
  std::string frames_;
  JsonError err_;
};

}  // namespace qv::json
