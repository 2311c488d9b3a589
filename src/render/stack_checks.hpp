// What a stack must satisfy before either walk starts, so a refused stack costs nothing and
// leaves the last render and the stack mirror as they were.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "document/stack_item.hpp"
#include "utils/result.hpp"

namespace qv {

// Items counted at every level (groups' children and masks' children included).
inline constexpr std::size_t kMaxStackItems = 100000;
// Levels of groups and masks below the top-level list.
inline constexpr std::size_t kMaxStackDepth = 32;

// The document as sent: its size and nesting, and opacities that are numbers.
Status<> check_stack_limits(std::span<const document::StackItem> items);

// The render form (enabled items in walk order): a portal output whose input comes after it
// would show an image that holds itself.
Status<> check_portal_order(std::span<const document::StackItem> items);

}  // namespace qv
