// Random values from the system's random source.
#pragma once

#include <cstdint>
#include <string>

namespace qv {

// Ends the process when the system cannot supply random bytes: nothing sound can go on.
void fill_random(void* data, std::size_t size);
std::uint64_t random_u64();
// A version-4 UUID: 36 lower-case hexadecimal characters grouped 8-4-4-4-12.
std::string uuid_v4();

}  // namespace qv
