// Keys of the effect cache: every field of a stack prefix that changes its picture, fed into
// SipHash-1-3, finished with the render settings. Names, lock and collapse flags do not count.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "document/stack_item.hpp"
#include "utils/siphash.hpp"

namespace qv {

void hash_stack_item(const document::StackItem& item, SipHasher& h);
void hash_mask_group(const std::optional<document::MaskGroup>& mask, SipHasher& h);

// Finishes a copy of the hasher, so the caller can go on with the next item.
std::string finish_render_cache_key(const SipHasher& h, std::uint64_t image_generation, std::int32_t input_width,
                                    std::int32_t input_height, std::uint64_t context_word, float scale);

}  // namespace qv
