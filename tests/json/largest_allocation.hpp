// The largest single allocation made on this thread while a probe lives, for the tests that
// bound what a reader takes before it has read what it is sized for.
#pragma once

#include <cstddef>

namespace qv::json::testing {

class LargestAllocation {
 public:
  LargestAllocation();
  ~LargestAllocation();
  LargestAllocation(const LargestAllocation&) = delete;
  LargestAllocation& operator=(const LargestAllocation&) = delete;
  std::size_t bytes() const;
};

}  // namespace qv::json::testing
