// A capture's picture travels to the agent as image content: a PNG copy, 1024 pixels on its
// longer side, attached to the page's answer beside the file's path.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::mcp {

inline constexpr std::uint32_t kMcpImageSide = 1024;

// Whether the method's answers name a capture file.
bool is_capture_method(std::string_view method);
// The size that fits 1024 × 1024 with the longer side exactly 1024, each side at least 1.
std::pair<std::uint32_t, std::uint32_t> mcp_image_size(std::uint32_t width, std::uint32_t height);
// Sets `_mcpImage` of an object result with a text `path`; anything else is left alone.
Status<> attach_mcp_image(json::Value& result);

}  // namespace qv::mcp
