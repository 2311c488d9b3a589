/*
 * Turns one channel's expression text into a flat list of postfix ops by recursive descent: every
 * operand is emitted before the operator that consumes it. The text is trimmed and measured first,
 * then the parser's binary, unary, number and call methods recurse into one another, sharing one
 * read position and one op list. The first failure travels back through every level as a finished
 * message. The completed list is walked once more, counting stack values, so that what is returned
 * stays within the limits and leaves exactly one value.
 */
#include "effects/generative/procedural_expression.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <span>

#include "utils/utf8.hpp"

namespace qv::effects {

namespace {

// The index is the slot stored in an op's arg, from x at 0 to e at 14, and it reaches the GPU op
// unchanged. Moving an entry therefore changes the bytecode, not just the lookup.
constexpr std::array<std::string_view, 15> kVariables = {"x",     "y",     "w",      "h",    "r",  "g",   "b", "alpha",
                                                         "scale", "phase", "amount", "seed", "pi", "tau", "e"};

struct NamedFunction {
  std::string_view name;
  std::uint8_t id;
};
// Ids are unique only within one arity: 0 is sin, pow or clamp depending on the op's kind. The two
// names sign and signum share id 21 and so compile to the same op.
constexpr NamedFunction kUnary[] = {
    {"sin", 0},   {"cos", 1},   {"tan", 2},    {"asin", 3},   {"acos", 4},   {"atan", 5},  {"sinh", 6},   {"cosh", 7},
    {"tanh", 8},  {"asinh", 9}, {"acosh", 10}, {"atanh", 11}, {"sqrt", 12},  {"exp", 13},  {"ln", 14},    {"log10", 15},
    {"log2", 16}, {"abs", 17},  {"floor", 18}, {"ceil", 19},  {"round", 20}, {"sign", 21}, {"signum", 21}};
constexpr NamedFunction kBinary[] = {{"pow", 0}, {"atan2", 1}, {"mod", 2},    {"min", 3},
                                     {"max", 4}, {"step", 5},  {"perlin", 6}, {"noise", 7}};
constexpr NamedFunction kTernary[] = {{"clamp", 0}, {"mix", 1}, {"smoothstep", 2}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// Holds views, so the text and the label must outlive it. After a failure the position stays where
// parsing stopped, which the messages report, and the op list is left partial.
class Parser {
 public:
  Parser(std::string_view text, std::string_view label) : text_(text), label_(label) {
    ops_.reserve(text.size() / 2 + 1);
  }

  // Precedence climbing: + and - are level 1, * / % level 2, and an operator below min is left for
  // the caller. In "1-2*3" the right side of the minus is parsed with min 2, takes the product,
  // and the ops come out as 1, 2, 3, multiply, subtract.
  Status<> parse_binary(int min, std::size_t depth) {
    if (depth > kProceduralMaxDepth) return nesting_error();
    if (auto s = parse_unary(depth); !s.ok()) return s;
    for (;;) {
      skip_whitespace();
      if (at_end()) return ok_unit;
      const char c = text_[pos_];
      std::uint8_t kind;
      int right;
      if (c == '+' || c == '-') {
        if (min > 1) return ok_unit;
        kind = c == '+' ? 2 : 3, right = 2;
      } else if (c == '*' || c == '/' || c == '%') {
        if (min > 2) return ok_unit;
        kind = c == '*' ? 4 : c == '/' ? 5 : 6, right = 3;
      } else if (c == '^') {
        kind = 7, right = 4;  // right-associative and tighter than "*"
      } else {
        return ok_unit;
      }
      ++pos_;
      // For the left-associative operators, right is one above their own level, so "8-3-2" stops
      // after the 3, emits the subtraction and loops, giving (8-3)-2. The loop keeps a flat chain
      // at one depth; only right operands nest.
      if (auto s = parse_binary(right, depth + 1); !s.ok()) return s;
      ops_.push_back({kind});
    }
  }

  void skip_whitespace() {
    while (!at_end() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\f' ||
                         text_[pos_] == '\r'))
      ++pos_;
  }

  bool at_end() const { return pos_ >= text_.size(); }
  std::size_t position() const { return pos_; }
  std::vector<ProceduralExprOp>& ops() { return ops_; }

  Err<std::string> parse_error(std::string_view reason) const {
    return Err{"Procedural Texture: " + std::string(label_) + " expression failed to parse \u2014 " +
               std::string(reason) + " at byte " + std::to_string(pos_)};
  }
  // Quotes the whole UTF-8 character instead of its first byte. The position must be before the
  // end of the text, which both callers check first.
  Err<std::string> unexpected_here() const {
    const auto [c, n] = utf8_code_point(text_, pos_);
    return parse_error("unexpected `" + std::string(text_.substr(pos_, n)) + "`");
  }
  Err<std::string> message(std::string_view rest) const {
    return Err{"Procedural Texture: " + std::string(label_) + " expression " + std::string(rest)};
  }

 private:
  Err<std::string> nesting_error() const {
    return message("nesting depth exceeds " + std::to_string(kProceduralMaxDepth) +
                   "; simplify nested parentheses/functions");
  }

  // Each sign costs a nesting level because it recurses, so a long run of minus signs hits the
  // depth limit instead of exhausting the call stack.
  Status<> parse_unary(std::size_t depth) {
    if (depth > kProceduralMaxDepth) return nesting_error();
    skip_whitespace();
    if (!at_end() && text_[pos_] == '+') {
      ++pos_;
      return parse_unary(depth + 1);
    }
    if (!at_end() && text_[pos_] == '-') {
      ++pos_;
      if (auto s = parse_unary(depth + 1); !s.ok()) return s;
      ops_.push_back({8});  // so -x^2 is (-x)^2
      return ok_unit;
    }
    skip_whitespace();
    if (at_end()) return parse_error("unexpected end of expression");
    const char c = text_[pos_];
    if (c == '(') {
      ++pos_;
      if (auto s = parse_binary(0, depth + 1); !s.ok()) return s;
      skip_whitespace();
      if (at_end() || text_[pos_] != ')') return parse_error("expected `)`");
      ++pos_;
      return ok_unit;
    }
    if (is_digit(c) || c == '.') return parse_number();
    if (is_ident_start(c)) {
      const std::size_t start = pos_;
      while (!at_end() && (is_ident_start(text_[pos_]) || is_digit(text_[pos_]))) ++pos_;
      const std::string_view name = text_.substr(start, pos_ - start);
      skip_whitespace();
      // A name followed by a parenthesis is a call even across spaces, so "x (2)" looks for a
      // one-argument function x and fails. Likewise "sin" without a parenthesis is looked up as a
      // variable.
      if (!at_end() && text_[pos_] == '(') {
        ++pos_;
        return parse_call(name, depth);
      }
      for (std::size_t slot = 0; slot < kVariables.size(); ++slot)
        if (kVariables[slot] == name) {
          ops_.push_back({1, std::uint8_t(slot)});
          return ok_unit;
        }
      return message("references unknown variable `" + std::string(name) + "`");
    }
    return unexpected_here();
  }

  Status<> parse_number() {
    const std::size_t start = pos_;
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
    if (!at_end() && text_[pos_] == '.') {
      // Digits may be missing on one side of the point but not both: "5." and ".5" are numbers,
      // "." is an error.
      if (pos_ == start && (pos_ + 1 >= text_.size() || !is_digit(text_[pos_ + 1])))
        return parse_error("expected number");
      ++pos_;
      while (!at_end() && is_digit(text_[pos_])) ++pos_;
    }
    if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      // Scans ahead on its own index, so the position moves only once a digit is found. "2e3" is
      // one number, while "2e" yields 2 and the leftover e is then reported as unexpected.
      std::size_t e = pos_ + 1;
      if (e < text_.size() && (text_[e] == '+' || text_[e] == '-')) ++e;
      if (e < text_.size() && is_digit(text_[e])) {
        while (e < text_.size() && is_digit(text_[e])) ++e;
        pos_ = e;
      }  // else the exponent is not taken and the "e" stays for the caller
    }
    // The grammar only lets through what the conversion reads.
    const std::string lexeme(text_.substr(start, pos_ - start));
    ops_.push_back({0, 0, std::strtod(lexeme.c_str(), nullptr)});
    return ok_unit;
  }

  // Entered with the opening parenthesis already consumed. The arguments emit their ops first, and
  // their number then picks the table, so "min(x, 2)" ends in kind 10 with id 3 while "min(x)" is
  // an unknown one-argument function.
  Status<> parse_call(std::string_view name, std::size_t depth) {
    if (depth > kProceduralMaxDepth) return nesting_error();
    skip_whitespace();
    const std::string named = "`" + std::string(name) + "`";
    if (!at_end() && text_[pos_] == ')') {
      ++pos_;
      return message("has function " + named + " with 0 args (1/2/3 supported)");
    }
    std::size_t args = 0;
    for (;;) {
      if (auto s = parse_binary(0, depth + 1); !s.ok()) return s;
      ++args;
      skip_whitespace();
      if (!at_end() && text_[pos_] == ')') {
        ++pos_;
        break;
      }
      if (at_end() || text_[pos_] != ',') return parse_error("expected `,` or `)`");
      ++pos_;
    }
    if (args > 3) return message("has function " + named + " with " + std::to_string(args) + " args (1/2/3 supported)");
    const std::span<const NamedFunction> table = args == 1   ? std::span<const NamedFunction>(kUnary)
                                                 : args == 2 ? std::span<const NamedFunction>(kBinary)
                                                             : std::span<const NamedFunction>(kTernary);
    for (const NamedFunction& f : table)
      if (f.name == name) {
        ops_.push_back({std::uint8_t(8 + args), f.id});
        return ok_unit;
      }
    return message("references unknown " + std::to_string(args) + "-arg function " + named);
  }

  std::string_view text_;
  std::string_view label_;
  std::size_t pos_ = 0;
  std::vector<ProceduralExprOp> ops_;
};

// How many values an op takes off the stack; each op then pushes one result.
std::size_t pops_of(std::uint8_t kind) {
  if (kind <= 1) return 0;
  if (kind == 8 || kind == 9) return 1;
  return kind == 11 ? 3 : 2;
}

}  // namespace

// Byte positions in messages count from the first character after trimming, not from the start of
// the caller's text.
Result<std::vector<ProceduralExprOp>> compile_procedural_expression(std::string_view text, std::string_view label) {
  const std::string_view trimmed = trim_unicode_space(text);
  const std::string prefix = "Procedural Texture: " + std::string(label) + " expression ";
  if (trimmed.empty()) return Err{prefix + "is empty"};
  if (trimmed.size() > kProceduralMaxBytes)
    return Err{prefix + "is " + std::to_string(trimmed.size()) + " bytes; max is " +
               std::to_string(kProceduralMaxBytes)};
  Parser parser(trimmed, label);
  if (auto s = parser.parse_binary(0, 1); !s.ok()) return Err{s.error()};
  parser.skip_whitespace();
  // The parser stops without error at anything that can't continue an expression, so leftovers as
  // in "x y" or "x)" have to be refused here.
  if (!parser.at_end()) return Err{parser.unexpected_here().error};
  std::vector<ProceduralExprOp>& ops = parser.ops();
  if (ops.size() > kProceduralMaxOps)
    return Err{prefix + "compiles to " + std::to_string(ops.size()) + " ops; max is " +
               std::to_string(kProceduralMaxOps)};
  // Simulates the evaluator's stack: "min(x, y)*2" goes through depths 1, 2, 1, 2, 1, so its
  // deepest is 2. This differs from the nesting depth the parser limits, hence the separate check.
  std::size_t depth = 0, deepest = 0;
  for (const ProceduralExprOp& op : ops) {
    const std::size_t pops = pops_of(op.kind);
    if (depth < pops) return Err{prefix + "has invalid stack shape"};
    depth = depth - pops + 1;
    deepest = std::max(deepest, depth);
    if (deepest > kProceduralMaxDepth)
      return Err{prefix + "needs stack depth " + std::to_string(deepest) + "; max is " +
                 std::to_string(kProceduralMaxDepth)};
  }
  if (depth != 1) return Err{prefix + "leaves " + std::to_string(depth) + " values on the stack"};
  // ops is a reference to the parser's member, so without the explicit move the list would be
  // copied.
  return std::move(ops);
}

}  // namespace qv::effects
