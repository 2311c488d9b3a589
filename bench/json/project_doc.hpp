// A project-like document for the benchmark: the document's own stack items (effects with
// parameter objects and masks, groups with children) in a small wrapper, and the generator
// of its text.
#pragma once

#include <optional>
#include <string>
#include <array>
#include <cstdint>
#include <vector>

#include "document/stack_item.hpp"
#include "json/record_desc.hpp"

namespace qv::bench {

struct Canvas {
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  std::array<std::uint8_t, 4> background{0, 0, 0, 255};
};

struct ProjectDoc {
  std::string version;
  std::string name;
  Canvas canvas;
  std::vector<document::StackItem> stack;
};

const json::RecordDesc& record_desc(const Canvas*);
const json::RecordDesc& record_desc(const ProjectDoc*);

// About `items` stack items (every tenth a group of three), each with a parameter object of
// some sixty entries; deterministic.
std::string make_project_text(int items);

}  // namespace qv::bench
