/*
 * Turns style sheet text into a list of rules and answers which declared value wins for an
 * element. The read step gathers the text of the style elements and hands it to the parser, which
 * strips comments, splits the text at braces and keeps rules in sheet order, since later ones win
 * ties. A lookup resolves all properties of an element at once and caches the result under its
 * node pointer, so the document must outlive the sheet's use and stay unchanged. Matching steps
 * add up across lookups, and past the limit lookups give nothing. Lookups change the cache and the
 * step count even though they are const, so threads sharing a sheet need a lock.
 */
#include "scene3d/svg_css.hpp"

#include <libxml/tree.h>

#include <memory>

#include "scene3d/svg_style.hpp"

namespace qv::scene3d {

namespace {

constexpr int kMaxMatchSteps = 10'000;  // backtracking over ancestors, per element and selector
// Matching across the whole document: a large sheet over a large document stops here.
constexpr std::size_t kMaxSheetSteps = 20'000'000;

bool css_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool css_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

std::string_view css_trim(std::string_view s) {
  while (!s.empty() && css_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && css_space(s.back())) s.remove_suffix(1);
  return s;
}

// A comment becomes one space, so the words on either side of it stay apart. An unclosed comment
// drops the rest of the text.
std::string without_comments(std::string_view css) {
  std::string out;
  for (std::size_t i = 0; i < css.size();) {
    if (css.compare(i, 2, "/*") == 0) {
      const std::size_t end = css.find("*/", i + 2);
      if (end == std::string_view::npos) break;
      i = end + 2;
      out += ' ';
    } else {
      out += css[i++];
    }
  }
  return out;
}

// Nothing for a selector this reader does not support, so its rule never applies.
std::optional<SvgStyleSheet::Selector> parse_selector(std::string_view text) {
  SvgStyleSheet::Selector sel;
  text = css_trim(text);
  if (text.empty()) return std::nullopt;
  // Here child records a `>` seen since the last compound, and have says that a compound came
  // before. In "g > .a" the flag ends up on the part for .a, the right-hand side.
  bool child = false, have = false;
  std::size_t i = 0;
  while (i < text.size()) {
    if (css_space(text[i]) || text[i] == '>') {
      while (i < text.size() && (css_space(text[i]) || text[i] == '>')) child |= text[i++] == '>';
      continue;
    }
    SvgStyleSheet::Compound c;
    c.child = child && have;
    child = false;
    bool any = false;
    while (i < text.size() && !css_space(text[i]) && text[i] != '>') {
      const char lead = text[i];
      if (lead == '*') {
        ++i, any = true;
        continue;
      }
      const bool marked = lead == '.' || lead == '#';
      if (marked) ++i;
      const std::size_t start = i;
      while (i < text.size() && css_name_char(text[i])) ++i;
      if (i == start) return std::nullopt;  // pseudo-classes, attributes, sibling combinators
      const std::string name(text.substr(start, i - start));
      // Weights are 1 for a type, 100 for a class and 10000 for an id, so "g#a.b" scores 10101.
      if (lead == '.') c.classes.push_back(name), sel.specificity += 100;
      else if (lead == '#') c.id = name, sel.specificity += 10000;
      else if (!c.type.empty() || any) return std::nullopt;
      else c.type = name, sel.specificity += 1;
    }
    sel.parts.push_back(std::move(c));
    have = true;
  }
  if (child || sel.parts.empty()) return std::nullopt;  // a dangling `>`
  return sel;
}

std::vector<std::pair<std::string, SheetValue>> parse_declarations(std::string_view block) {
  std::vector<std::pair<std::string, SheetValue>> out;
  for (std::size_t i = 0; i <= block.size();) {
    std::size_t end = block.find(';', i);
    if (end == std::string_view::npos) end = block.size();
    const std::string_view decl = block.substr(i, end - i);
    i = end + 1;
    const std::size_t colon = decl.find(':');
    // A piece without a colon is skipped alone; the declarations around it still count.
    if (colon == std::string_view::npos) continue;
    std::string name(css_trim(decl.substr(0, colon)));
    // Names are stored in lower case and looked up exactly, so callers of value() must pass
    // lower-case names. Values keep their case.
    for (char& ch : name) ch = char(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    std::string_view value = css_trim(decl.substr(colon + 1));
    SheetValue v;
    // "red ! important" is stored as "red" with the flag set, since white space after the mark is
    // trimmed.
    if (const std::size_t bang = value.rfind('!'); bang != std::string_view::npos && css_trim(value.substr(bang + 1)) == "important")
      v.important = true, value = css_trim(value.substr(0, bang));
    if (name.empty() || value.empty()) continue;
    v.value = std::string(value);
    out.emplace_back(std::move(name), std::move(v));
  }
  return out;
}

// Compares whole words of the list, so "ab" does not satisfy a selector for "a".
bool has_class(xmlNode* e, const std::string& wanted) {
  const std::string classes = svg_attribute(e, "class");
  const std::string_view list(classes);
  for (std::size_t i = 0; i < list.size();) {
    while (i < list.size() && css_space(list[i])) ++i;
    const std::size_t start = i;
    while (i < list.size() && !css_space(list[i])) ++i;
    if (i > start && list.substr(start, i - start) == wanted) return true;
  }
  return false;
}

bool compound_matches(const SvgStyleSheet::Compound& c, xmlNode* e) {
  // An empty type or id places no condition, so the compound left by a bare `*` matches any
  // element.
  if (!c.type.empty() && c.type != reinterpret_cast<const char*>(e->name)) return false;
  if (!c.id.empty() && c.id != svg_attribute(e, "id")) return false;
  for (const std::string& cls : c.classes)
    if (!has_class(e, cls)) return false;
  return true;
}

xmlNode* element_parent(xmlNode* e) {
  xmlNode* p = e->parent;
  // The root element's parent is the document node, which is not an element, so climbing ends
  // there.
  return p && p->type == XML_ELEMENT_NODE ? p : nullptr;
}

// Parts [0, k] against e and its ancestors, right to left.
bool matches_from(const SvgStyleSheet::Selector& s, std::size_t k, xmlNode* e, int& steps) {
  // The count is shared by the whole recursion. Once it passes the limit every further call fails,
  // and the selector counts as not matching.
  if (++steps > kMaxMatchSteps || !compound_matches(s.parts[k], e)) return false;
  if (k == 0) return true;
  if (s.parts[k].child) {
    xmlNode* p = element_parent(e);
    return p && matches_from(s, k - 1, p, steps);
  }
  // The nearest fitting ancestor may fail further left, so the search goes on upwards. For "g > a
  // path" with a path inside two nested a elements under a g, the inner a fails and the outer one
  // matches.
  for (xmlNode* p = element_parent(e); p; p = element_parent(p))
    if (matches_from(s, k - 1, p, steps)) return true;
  return false;
}

}  // namespace

SvgStyleSheet SvgStyleSheet::parse(std::string_view input) {
  SvgStyleSheet sheet;
  const std::string css = without_comments(input);
  const std::string_view t(css);
  for (std::size_t i = 0; i < t.size();) {
    while (i < t.size() && css_space(t[i])) ++i;
    if (i >= t.size()) break;
    const std::size_t open = t.find('{', i), semi = t.find(';', i);
    // The semicolon must come before the next brace; otherwise the at-rule has a block, which is
    // skipped below.
    if (t[i] == '@' && semi < open) {  // @import, @charset
      i = semi + 1;
      continue;
    }
    if (open == std::string_view::npos) break;
    // The block to its matching brace, so an at-rule's nested rules are skipped with it.
    std::size_t close = open + 1;
    int level = 1;
    for (; close < t.size() && level > 0; ++close) level += t[close] == '{' ? 1 : t[close] == '}' ? -1 : 0;
    if (level > 0) break;  // an unclosed block ends the sheet
    // close is already one past the matching brace, hence the 2. In "a{b}" open is 1 and close is
    // 4, which leaves a block of length 1.
    const std::string_view prelude = t.substr(i, open - i), block = t.substr(open + 1, close - open - 2);
    i = close;
    if (!prelude.empty() && prelude.front() == '@') continue;
    Rule rule;
    for (std::size_t s = 0; s <= prelude.size();) {
      std::size_t comma = prelude.find(',', s);
      if (comma == std::string_view::npos) comma = prelude.size();
      // A selector that cannot be read drops out alone: "a, b:hover" still applies to a.
      if (auto sel = parse_selector(prelude.substr(s, comma - s))) rule.selectors.push_back(std::move(*sel));
      s = comma + 1;
    }
    rule.declarations = parse_declarations(block);
    if (!rule.selectors.empty() && !rule.declarations.empty()) sheet.rules_.push_back(std::move(rule));
  }
  return sheet;
}

SvgStyleSheet SvgStyleSheet::read(xmlNode* root) {
  std::string css;
  // Iterative, so a deep document cannot exhaust the stack here.
  for (xmlNode* e = root; e;) {
    if (e->type == XML_ELEMENT_NODE && std::string_view(reinterpret_cast<const char*>(e->name)) == "style") {
      // xmlNodeGetContent returns a copy the caller owns, so it is released with xmlFree.
      std::unique_ptr<xmlChar, decltype([](xmlChar* p) { xmlFree(p); })> text(xmlNodeGetContent(e));
      const std::string kind = svg_attribute(e, "type");
      if (text && (kind.empty() || kind == "text/css")) css.append(reinterpret_cast<const char*>(text.get())).append("\n");
    }
    // Descends through elements alone: an entity reference node also has children, but they point
    // to the entity's declaration, outside this tree.
    if (e->children && e->type == XML_ELEMENT_NODE) {
      e = e->children;
      continue;
    }
    while (e && e != root && !e->next) e = e->parent;
    if (!e || e == root) break;
    e = e->next;
  }
  return parse(css);
}

const SvgStyleSheet::Resolved& SvgStyleSheet::resolved(xmlNode* element) const {
  if (auto it = cache_.find(element); it != cache_.end()) return it->second;
  Resolved r;
  for (const Rule& rule : rules_) {
    // The rule counts with its most specific matching selector. Starting at -1 lets `*`, which
    // scores 0, still match.
    int best = -1;
    for (const Selector& s : rule.selectors) {
      int steps = 0;
      // Specificity is compared first, so a selector that could not raise the result costs no
      // matching steps.
      if (s.specificity > best && matches_from(s, s.parts.size() - 1, element, steps)) best = s.specificity;
      total_steps_ += std::size_t(steps);
    }
    if (best < 0) continue;
    for (const auto& [name, v] : rule.declarations) {
      // The first declaration of a name is stored as it is; later ones must beat it. Within one
      // block specificity is equal, so a repeated name takes its last value unless just the
      // earlier one is important.
      auto [it, fresh] = r.try_emplace(name, Winner{v, best});
      const Winner& w = it->second;
      // Important beats normal; then specificity; then the later rule.
      if (!fresh && (v.important > w.value.important ||
                     (v.important == w.value.important && best >= w.specificity)))
        it->second = Winner{v, best};
    }
  }
  // The returned reference stays valid as the cache grows, because an unordered_map does not move
  // its elements when it rehashes.
  return cache_.emplace(element, std::move(r)).first->second;
}

bool SvgStyleSheet::over_budget() const { return total_steps_ > kMaxSheetSteps; }

std::optional<SheetValue> SvgStyleSheet::value(xmlNode* element, std::string_view name) const {
  // The limit is tested before resolving, so one element may run past it and still get its answer;
  // after that even cached elements give nothing.
  if (rules_.empty() || over_budget()) return std::nullopt;
  const Resolved& r = resolved(element);
  if (auto it = r.find(std::string(name)); it != r.end()) return it->second.value;
  return std::nullopt;
}

}  // namespace qv::scene3d
