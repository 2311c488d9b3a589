/*
 * Two recursive walks that check a stack before it is rendered. One bounds its size, nesting and
 * opacities; the other follows portal pairs in walk order. Each keeps its counters or sets across
 * all levels and stops at the first error, which the public functions return as the message.
 */
#include "render/stack_checks.hpp"

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <variant>

namespace qv {

namespace {

using namespace document;

struct LimitWalk {
  std::size_t items = 0;
  std::optional<std::string> error;

  // The top-level list is depth 0, so lists at depth 32 pass and one at depth 33 is refused, even
  // if it is empty. Testing before the loop also bounds the recursion itself. Masks count here
  // whether or not they are enabled.
  void visit(std::span<const StackItem> list, std::size_t depth) {
    if (depth > kMaxStackDepth) {
      error =
          "layer stack nesting exceeds the limit of " + std::to_string(kMaxStackDepth) + " levels of groups and masks";
      return;
    }
    for (const StackItem& item : list) {
      if (error) return;
      // One counter serves every level: item 100000 passes and the next one is refused.
      if (++items > kMaxStackItems) {
        error = "layer stack holds more than " + std::to_string(kMaxStackItems) + " items";
        return;
      }
      std::visit(
          [&](const auto& d) {
            if (d.opacity && !std::isfinite(*d.opacity))
              error = "layer " + d.id + " has an opacity that is not a finite number";
            else if (d.mask)
              visit(d.mask->children, depth + 1);
          },
          item);
      // The item's mask was visited just before; testing `error` keeps a message set there from
      // being replaced by one from the children.
      if (const auto* g = std::get_if<GroupDescriptor>(&item); g && !error) visit(g->children, depth + 1);
    }
  }
};

struct PortalWalk {
  std::map<std::string, std::string> waiting;  // pair id -> the output that found no input yet
  std::set<std::string> inputs_seen;
  std::optional<std::string> error;

  void visit_mask(const std::optional<MaskGroup>& mask) {
    if (mask_group_is_enabled(mask)) visit(mask->children);
  }
  // In walk order: a group's children, then the item's mask (it renders after the output).
  void visit(std::span<const StackItem> list) {
    for (const StackItem& item : list) {
      if (error) return;
      if (const auto* g = std::get_if<GroupDescriptor>(&item)) visit(g->children);
      if (const auto* p = std::get_if<PortalDescriptor>(&item)) {
        // Only an output with no earlier input waits. `emplace` keeps the first one of a pair, so
        // with outputs A and B before their input, the message names A.
        if (p->role == PortalRole::Output && !inputs_seen.contains(p->pair_id)) waiting.emplace(p->pair_id, p->id);
        if (p->role == PortalRole::Input) {
          // Input then output passes, output then input fails. A waiting entry never needs
          // removing, because meeting its input ends the walk.
          if (auto w = waiting.find(p->pair_id); w != waiting.end()) {
            error = "portal " + w->second + " would show itself: the input " + p->id + " of its pair " + p->pair_id +
                    " comes after it";
            return;
          }
          inputs_seen.insert(p->pair_id);
        }
      }
      std::visit([&](const auto& d) { visit_mask(d.mask); }, item);
    }
  }
};

}  // namespace

Status<> check_stack_limits(std::span<const StackItem> items) {
  LimitWalk walk;
  walk.visit(items, 0);
  if (walk.error) return Err{std::move(*walk.error)};
  return ok_unit;
}

Status<> check_portal_order(std::span<const StackItem> items) {
  PortalWalk walk;
  walk.visit(items);
  if (walk.error) return Err{std::move(*walk.error)};
  return ok_unit;
}

}  // namespace qv
