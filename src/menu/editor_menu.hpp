// The native menu bar of the editor window: built-in menus, the compiled manifest and the
// Effects tree the page sends, with the enabled state the page last sent.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command.hpp"
#include "host/app_handle.hpp"
#include "state/service_state.hpp"

namespace qv {

using MenuAvailability = std::map<std::string, bool, std::less<>>;

std::string_view editor_menu_manifest();

// The application menu, File, Edit, Layer, Effects (only with a non-empty tree), Canvas, View,
// Playback, Audio, Window and Help. Every command item is enabled exactly when the availability
// names it enabled. File's "Recent Projects" lists the given projects (name, path), each item
// always enabled, with the id "project.openRecent." + its position.
std::vector<MenuItem> build_editor_menu(const std::vector<EffectsMenuNode>& effects,
                                        const MenuAvailability& availability,
                                        const std::vector<std::pair<std::string, std::string>>& recent = {});

// Builds the bar from the stored Effects tree and availability and the ten newest recent
// projects of the store, remembers those projects' paths for their items, and installs it.
Status<> install_editor_menu(AppHandle& app);

// "CmdOrCtrl+Shift+Z" in GTK's accelerator syntax ("<Control><Shift>z"); empty when the text
// names no key.
std::string gtk_accelerator(std::string_view shortcut);

// Forwards a chosen menu item to the page as "menu:command" with the item's id; a recent
// project's item hands its path over as the system hands over a document (granted, queued and
// announced), so the page opens it as any document given to the editor.
void handle_editor_menu_event(AppHandle& app, std::string_view item_id);

// The page's two menu commands.
CommandResult install_effects_menu(const CommandCall& call);
CommandResult sync_menu_availability(const CommandCall& call);

}  // namespace qv
