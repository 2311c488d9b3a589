// The menu's records as the page and the manifest write them.
#pragma once

#include <string>
#include <vector>

#include "json/record_desc.hpp"
#include "state/service_state.hpp"

namespace qv {

// One menu of the manifest: its title and items.
struct EditorMenuSpec {
  std::string title;
  std::vector<EffectsMenuNode> items;
};

// One element of the page's availability list.
struct MenuCommandAvailability {
  std::string id;
  bool enabled = false;
};

const json::RecordDesc& record_desc(const EffectsMenuNode*);
const json::RecordDesc& record_desc(const EditorMenuSpec*);
const json::RecordDesc& record_desc(const MenuCommandAvailability*);

}  // namespace qv
