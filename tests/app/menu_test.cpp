// The native menu bar through the page's two commands: the Effects tree rebuilds the bar, the
// availability list enables exactly the ids it names enabled, in every menu.
#include <gtest/gtest.h>

#include <functional>

#include "menu/editor_menu.hpp"
#include "support.hpp"

namespace qv {
namespace {

using testing::Harness;

// Every command item of the bar, depth first.
void each_command(const std::vector<MenuItem>& items, const std::function<void(const MenuItem&)>& visit) {
  for (const auto& item : items) {
    // Separators and platform items such as quit carry no command, so they are not visited.
    if (item.separator || !item.standard.empty()) continue;
    // An item with neither children nor an id also goes this way: the walk over its empty list
    // visits nothing, so an empty submenu is not taken for a command.
    if (!item.children.empty() || item.id.empty())
      each_command(item.children, visit);
    else
      visit(item);
  }
}

std::vector<std::string> titles(const std::vector<MenuItem>& bar) {
  std::vector<std::string> out;
  for (const auto& m : bar) out.push_back(m.label);
  return out;
}

// The first match in depth-first order, or null when there is none. The pointer leads into the
// given items, so it must not outlive them or a reassignment of the bar.
const MenuItem* find(const std::vector<MenuItem>& items, std::string_view id) {
  const MenuItem* found = nullptr;
  each_command(items, [&](const MenuItem& item) {
    // The walk cannot be stopped early, so later matches are passed over here.
    if (!found && item.id == id) found = &item;
  });
  return found;
}

TEST(EditorMenu, HasTenMenusWithoutEffectsAndElevenWithThemEffectsAfterLayer) {
  EXPECT_EQ(titles(build_editor_menu({}, {})),
            (std::vector<std::string>{"quorvane", "File", "Edit", "Layer", "Canvas", "View", "Playback", "Audio",
                                      "Window", "Help"}));
  auto bar = build_editor_menu({{"fx.a", "A", {}, std::nullopt}}, {});
  // Counting from 0, Effects takes place 4, right after quorvane, File, Edit and Layer; the ten
  // fixed menus and this one make 11.
  EXPECT_EQ(titles(bar)[4], "Effects");
  EXPECT_EQ(bar.size(), 11u);
}

TEST(EditorMenu, DisablesEveryCommandItemWithAnEmptyAvailabilityAndLeavesPlatformItems) {
  auto bar = build_editor_menu({}, {});
  int commands = 0;
  each_command(bar, [&](const MenuItem& item) {
    ++commands;
    EXPECT_FALSE(item.enabled) << item.id;
  });
  // Guards against a walk that finds no items and so passes every check inside it.
  EXPECT_GT(commands, 40);
  bool quit = false;
  // Platform items are skipped by each_command, so quit is looked for directly in the first menu.
  for (const auto& item : bar[0].children) quit = quit || item.standard == "quit";
  EXPECT_TRUE(quit);
}

TEST(EditorMenu, ReadsNodesAndShortcuts) {
  // A node with an empty child list is a command item; one with a child is a submenu whose own
  // id and shortcut go nowhere.
  auto bar = build_editor_menu({{"fx.leaf", "Leaf", {}, "CmdOrCtrl+Shift+L"},
                                {"fx.folder", "Folder", {{"fx.folder.x", "X", {}, std::nullopt}}, "CmdOrCtrl+K"}},
                               {{"fx.leaf", true}});
  const auto& effects = bar[4].children;
  ASSERT_EQ(effects.size(), 2u);
  EXPECT_EQ(effects[0].id, "fx.leaf");
  EXPECT_EQ(effects[0].accelerator, "<Control><Shift>l");
  EXPECT_TRUE(effects[0].enabled);
  EXPECT_TRUE(effects[1].id.empty());
  EXPECT_TRUE(effects[1].accelerator.empty());
  EXPECT_EQ(effects[1].children.at(0).id, "fx.folder.x");
  // The availability list names fx.leaf alone, so the item inside the folder stays disabled.
  EXPECT_FALSE(effects[1].children.at(0).enabled);
}

TEST(EditorMenu, WritesShortcutsInGtkSyntax) {
  // Letters become lower case and punctuation becomes a key name. In CmdOrCtrl++ the last plus is
  // the key itself, while CmdOrCtrl+Shift has modifiers but no key and gives an empty text.
  const std::pair<const char*, const char*> cases[] = {
      {"CmdOrCtrl+Z", "<Control>z"},
      {"CmdOrCtrl+Shift+Z", "<Control><Shift>z"},
      {"CmdOrCtrl+=", "<Control>equal"},
      {"CmdOrCtrl+-", "<Control>minus"},
      {"CmdOrCtrl+,", "<Control>comma"},
      {"Delete", "Delete"},
      {"Q", "q"},
      {"\\", "backslash"},
      {"Shift+?", "<Shift>question"},
      {"CmdOrCtrl+Alt+C", "<Control><Alt>c"},
      {"CmdOrCtrl++", "<Control>plus"},
      {"CmdOrCtrl+Shift", ""},
  };
  for (const auto& [text, gtk] : cases) EXPECT_EQ(gtk_accelerator(text), gtk) << text;
}

TEST(MenuCommands, InstallTheTreeAndApplyTheLatestAvailabilityEverywhere) {
  Harness h;
  // Synchronised before the tree arrives: the new bar starts from it; a later duplicate wins.
  auto synced = h.call("sync_menu_availability",
                       R"({"commands":[{"id":"project.save","enabled":true},["project.save",false],["edit.undo",true],)"
                       R"(["fx.taxonomy.glitch.bit","enabled"]]})");
  ASSERT_TRUE(synced);
  EXPECT_EQ(synced->kind, Answer::Kind::Error) << synced->text;  // a malformed element stores nothing
  // The same list without the malformed element. Nodes and availability entries may be objects or
  // plain arrays, and both forms are mixed here.
  ASSERT_EQ(h.call("sync_menu_availability",
                   R"({"commands":[{"id":"project.save","enabled":true},["project.save",false],["edit.undo",true]]})")
                ->kind,
            Answer::Kind::Json);
  auto installed =
      h.call("install_effects_menu",
             R"({"tree":[{"id":"fx.taxonomy.glitch","label":"Glitch","children":[["fx.taxonomy.glitch.bit","Bit"]]},)"
             R"(["edit.undo","Undo again"]]})");
  ASSERT_TRUE(installed);
  ASSERT_EQ(installed->kind, Answer::Kind::Json) << installed->text;
  auto bar = h.app.menu();
  ASSERT_EQ(titles(bar).at(4), "Effects");
  // The list first enables project.save and then disables it, and the later entry decides.
  EXPECT_FALSE(find(bar, "project.save")->enabled);
  // The refused first list named this id; had any of it been stored, the item might be enabled.
  EXPECT_FALSE(find(bar, "fx.taxonomy.glitch.bit")->enabled);
  int undo = 0;
  each_command(bar, [&](const MenuItem& item) {
    if (item.id == "edit.undo") {
      ++undo;
      EXPECT_TRUE(item.enabled);
    }
  });
  // One undo item comes from the Edit menu and one from the Effects tree; both share an id and so
  // the same state.
  EXPECT_EQ(undo, 2);

  ASSERT_EQ(h.call("sync_menu_availability", R"({"commands":[["fx.taxonomy.glitch.bit",true]]})")->kind,
            Answer::Kind::Json);
  // The bar was copied, so it has to be fetched again to show the new availability. Each list
  // replaces the one before it.
  bar = h.app.menu();
  EXPECT_TRUE(find(bar, "fx.taxonomy.glitch.bit")->enabled);
  EXPECT_FALSE(find(bar, "edit.undo")->enabled);  // left out of the list: disabled
  // An array node needs a label after its id.
  EXPECT_EQ(h.call("install_effects_menu", R"({"tree":[["only-id"]]})")->kind, Answer::Kind::Error);
}

}  // namespace
}  // namespace qv
