// Small questions about layers that the render path, the progress events and the render
// commands ask again and again.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "document/stack_item.hpp"

namespace qv {

// The text without Unicode white space at either end (invalid UTF-8 is left as it is).
std::string trim_unicode(const std::string& text);
// What the progress bar calls a layer: its trimmed name, else a name made from its kind.
std::string stack_item_display_name(const document::StackItem& item);
// "pixel_sort" → {"Pixel", "Sort"}: split at "_" (empty pieces stay), first character upper-cased.
std::vector<std::string> capitalize_type_words(std::string_view type);
bool channel_opacity_is_identity(const document::ChannelOpacity& c);
// Whether the stack draws from a live source (a live image layer), directly or through masks.
bool stack_item_uses_live_input(const document::StackItem& item);
// The render form of a stack: disabled items removed, every level (groups' children too)
// ordered stably by `order`, empty groups dropped. 3D scenes are kept as they are until their render form
// exists.
std::vector<document::StackItem> collect_enabled_stack_items(const std::vector<document::StackItem>& items,
                                                             double time_seconds);

}  // namespace qv
