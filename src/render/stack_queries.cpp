/*
 * Answers questions about layers without changing them: display names, identity opacities, live
 * sources and the render form of a stack. The live-source test and the mask helper call each
 * other, so nesting is followed through groups and masks alike. The render form is built as a new
 * list, level by level, with each group's children filtered and sorted before the group itself is
 * kept.
 */
#include "render/stack_queries.hpp"

#include <glib.h>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

using namespace document;

std::string capitalize_first(std::string_view piece) {
  // The GLib calls below need valid UTF-8, so an empty or invalid piece is returned unchanged.
  if (piece.empty() || !g_utf8_validate(piece.data(), gssize(piece.size()), nullptr)) return std::string(piece);
  const char* next = g_utf8_next_char(piece.data());
  // The result can be longer than its source: "ßa" becomes "SSa". It is a new allocation, copied
  // before it is freed.
  gchar* upper = g_utf8_strup(piece.data(), next - piece.data());  // may give several characters
  std::string out(upper);
  g_free(upper);
  out.append(next, piece.data() + piece.size());
  return out;
}

bool mask_uses_live_input(const std::optional<MaskGroup>& mask) {
  if (!mask || mask->disabled) return false;
  return std::any_of(mask->children.begin(), mask->children.end(), stack_item_uses_live_input);
}

// A missing `sourceKind`, or one that is not text, means the image is not live.
bool is_live_image(const EffectDescriptor& e) {
  if (e.type != "image") return false;
  const Value* kind = e.parameters.find("sourceKind");
  return kind && kind->as_string() && *kind->as_string() == "live";
}

std::int32_t order_of(const StackItem& item) {
  return std::visit([](const auto& v) { return v.order; }, static_cast<const StackItem::variant&>(item));
}

}  // namespace

std::string trim_unicode(const std::string& text) {
  if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return text;
  const char* begin = text.data();
  const char* end = begin + text.size();
  while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  // Steps back one whole character at a time. If the text was all white space, `begin` has already
  // reached `end` and the result is empty.
  while (end > begin) {
    const char* last = g_utf8_find_prev_char(begin, end);
    if (!last || !g_unichar_isspace(g_utf8_get_char(last))) break;
    end = last;
  }
  return std::string(begin, end);
}

std::vector<std::string> capitalize_type_words(std::string_view type) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (true) {
    std::size_t cut = type.find('_', start);
    // Pushed before the end is tested, so there is at least one piece: "" gives {""}, and "a__b"
    // gives {"A", "", "B"}.
    words.push_back(
        capitalize_first(type.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start)));
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  return words;
}

// A name of nothing but white space counts as no name. An effect then falls back to its type, so
// "pixel_sort" shows as "Pixel Sort"; the other kinds have fixed names.
std::string stack_item_display_name(const StackItem& item) {
  if (const auto* e = std::get_if<EffectDescriptor>(&item)) {
    if (e->name) {
      std::string trimmed = trim_unicode(*e->name);
      if (!trimmed.empty()) return trimmed;
    }
    std::string out;
    auto words = capitalize_type_words(e->type);
    for (std::size_t i = 0; i < words.size(); ++i) out += (i ? " " : "") + words[i];
    return out;
  }
  if (const auto* g = std::get_if<GroupDescriptor>(&item)) {
    std::string trimmed = trim_unicode(g->name);
    return trimmed.empty() ? "Group" : trimmed;
  }
  if (const auto* p = std::get_if<PortalDescriptor>(&item)) {
    std::string trimmed = trim_unicode(p->name);
    if (!trimmed.empty()) return trimmed;
    return p->role == PortalRole::Output ? "Portal Output" : "Portal Input";
  }
  std::string trimmed = trim_unicode(std::get<Scene3DDescriptor>(item).name);
  return trimmed.empty() ? "3D Scene" : trimmed;
}

bool channel_opacity_is_identity(const ChannelOpacity& c) {
  for (float v : {c.red, c.green, c.blue, c.alpha}) {
    // NaN is taken as 0 and so is not identity, while 1.5 is clamped to 1 and is. One channel off
    // by 1e-6 or more is enough to answer no.
    float clamped = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
    if (!(std::fabs(clamped - 1.0f) < 1e-6f)) return false;
  }
  return true;
}

// A disabled item answers no at once, whatever its children or mask hold. Portals and 3D scenes
// can be live only through their masks.
bool stack_item_uses_live_input(const StackItem& item) {
  if (const auto* e = std::get_if<EffectDescriptor>(&item)) {
    if (!e->enabled) return false;
    return is_live_image(*e) || mask_uses_live_input(e->mask);
  }
  if (const auto* g = std::get_if<GroupDescriptor>(&item)) {
    if (!g->enabled) return false;
    return std::any_of(g->children.begin(), g->children.end(), stack_item_uses_live_input) ||
           mask_uses_live_input(g->mask);
  }
  if (const auto* p = std::get_if<PortalDescriptor>(&item)) return p->enabled && mask_uses_live_input(p->mask);
  const auto& s = std::get<Scene3DDescriptor>(item);
  return s.enabled && mask_uses_live_input(s.mask);
}

// Mask children are copied as they are, neither filtered nor sorted here.
std::vector<StackItem> collect_enabled_stack_items(const std::vector<StackItem>& items, double time_seconds) {
  std::vector<StackItem> out;
  out.reserve(4);
  for (const auto& item : items) {
    if (const auto* g = std::get_if<GroupDescriptor>(&item)) {
      if (!g->enabled) continue;
      auto children = collect_enabled_stack_items(g->children, time_seconds);
      // Tested after the recursion, so a group whose children are all disabled is dropped too,
      // along with its mask, and a parent left empty by that goes the same way.
      if (children.empty()) continue;
      // The caller's group stays untouched; only this copy gets the reduced list of children.
      GroupDescriptor kept = *g;
      kept.children = std::move(children);
      out.emplace_back(std::move(kept));
      continue;
    }
    bool enabled = std::visit([](const auto& v) { return v.enabled; }, static_cast<const StackItem::variant&>(item));
    if (enabled) out.push_back(item);
  }
  // Siblings are walked in ascending `order`, at every level; equal orders keep the list's.
  std::stable_sort(out.begin(), out.end(),
                   [](const StackItem& a, const StackItem& b) { return order_of(a) < order_of(b); });
  return out;
}

}  // namespace qv
