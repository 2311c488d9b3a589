// The `<style>` sheets of an SVG document as the outline walk needs them: which declared value
// of a property wins for an element. Selectors: type, `*`, class, id, compounds of those, and
// descendant and child combinators, in comma lists; a selector using anything else is skipped,
// as are at-rules. Later rules win over earlier ones of the same specificity.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct _xmlNode;

namespace qv::scene3d {

struct SheetValue {
  std::string value;
  bool important = false;
};

class SvgStyleSheet {
 public:
  // Every `<style>` element of the document (type absent or "text/css"), in document order.
  static SvgStyleSheet read(_xmlNode* root);
  static SvgStyleSheet parse(std::string_view css);

  // The winning declaration of `name` for the element, if any rule declares it.
  std::optional<SheetValue> value(_xmlNode* element, std::string_view name) const;
  // Matching has cost more than a document may ask; values are no longer answered.
  bool over_budget() const;

  struct Compound {
    std::string type;  // empty for any
    std::vector<std::string> classes;
    std::string id;
    bool child = false;  // joined to the compound before it by `>`, else by descent
  };
  struct Selector {
    std::vector<Compound> parts;
    int specificity = 0;
  };
  struct Rule {
    std::vector<Selector> selectors;
    std::vector<std::pair<std::string, SheetValue>> declarations;
  };

 private:
  struct Winner {
    SheetValue value;
    int specificity = 0;
  };
  using Resolved = std::unordered_map<std::string, Winner>;
  const Resolved& resolved(_xmlNode* element) const;

  std::vector<Rule> rules_;
  mutable std::unordered_map<const _xmlNode*, Resolved> cache_;
  mutable std::size_t total_steps_ = 0;
};

}  // namespace qv::scene3d
