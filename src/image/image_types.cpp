/*
 * Supplies the JSON names of the colour spaces and the size test that turns a bad width or height
 * into a message.
 */
#include "image/image_types.hpp"

#include <string>

#include "json/record.hpp"

namespace qv {

const json::EnumDesc& enum_desc(const CanvasColorSpace*) {
  static const json::EnumDesc d = json::make_enum("CanvasColorSpace", {"srgb", "display-p3"});
  return d;
}

Status<> check_image_size(std::string_view subject, std::uint64_t width, std::uint64_t height) {
  const std::string s(subject);
  if (width == 0 || height == 0) return Err{s + " dimensions must be positive"};
  if (width > kMaxImageEdge || height > kMaxImageEdge)
    return Err{s + " dimensions exceed maximum edge of " + std::to_string(kMaxImageEdge) + " px"};
  // With both edges already at most 16384, the product cannot overflow. The limit itself passes:
  // 16384 x 4096 is exactly 67108864.
  if (width * height > kMaxImageArea)
    return Err{s + " dimensions exceed maximum area of " + std::to_string(kMaxImageArea) + " pixels"};
  return ok_unit;
}

}  // namespace qv
