// The table-driven record test runner. A record's cases are rows: an input JSON text, the
// contexts it is read in, and what must come out: the record (written as compact text) or the
// exact error text (as displayed, so text errors carry their position). A record issue adds
// rows, not test code:
//
//   TEST(Records, Transform) { run_rows<Transform>(transform_rows); }
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/from_value.hpp"
#include "json/text.hpp"

namespace qv::json::testing {

// Where the record is read from: a value parsed from the text; the text itself; or content
// buffered from the text, as inside a tagged union (document order, repeated keys kept).
enum Context : unsigned { FromValue = 1, FromText = 2, FromBuffered = 4, AllContexts = 7 };
// Read from a tree, parsed or buffered: the texts carry no position.
constexpr unsigned FromTree = FromValue | FromBuffered;

struct Row {
  std::string input;
  unsigned contexts;
  bool reads;  // true: `expected` is the record written compact; false: the error text
  std::string expected;
};

inline Row reads(std::string input, unsigned contexts, std::string written) {
  return {std::move(input), contexts, true, std::move(written)};
}
inline Row fails(std::string input, unsigned contexts, std::string error) {
  return {std::move(input), contexts, false, std::move(error)};
}

inline const char* context_name(unsigned c) { return c == FromValue ? "value" : c == FromText ? "text" : "buffered"; }

// The outcome of reading `input` as T in one context: "= <compact text>" or "! <error>".
template <class T>
std::string outcome(const std::string& input, unsigned context) {
  auto written = [](const Result<T, JsonError>& r) {
    return r.ok() ? "= " + to_compact(r.value()) : "! " + r.error().display();
  };
  if (context == FromText) return written(from_text<T>(input));
  if (context == FromValue) {
    auto v = parse(input);
    if (!v.ok()) return "! input does not parse: " + v.error().display();
    return written(from_value<T>(*v));
  }
  TextReader r(input);
  Content c;
  if (!read_content(r, c) || !r.end()) return "! input does not parse: " + r.error().display();
  T out{};
  if (auto st = Codec<T>::read(c, out, Ctx::Buffered); !st) return "! " + st.error().display();
  return "= " + to_compact(out);
}

template <class T>
void run_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    for (unsigned c : {FromValue, FromText, FromBuffered}) {
      if (!(row.contexts & c)) continue;
      SCOPED_TRACE(std::string(context_name(c)) + ": " + row.input);
      EXPECT_EQ(outcome<T>(row.input, c), (row.reads ? "= " : "! ") + row.expected);
    }
  }
}

}  // namespace qv::json::testing
