// The native menu bar of the editor window.
#pragma once

#include <vector>

#include "host/app_handle.hpp"
#include "state/service_state.hpp"

namespace qv {

// The menus File, Edit, Layer, Effects, Canvas, View, Playback, Audio, Window and Help; the
// Effects submenu is built from the given tree (empty until the page sends its catalogue).
std::vector<MenuItem> build_editor_menu(const std::vector<EffectsMenuNode>& effects);

// Forwards a chosen menu item to the page as "menu:command" with the item's id.
void handle_editor_menu_event(AppHandle& app, std::string_view item_id);

}  // namespace qv
