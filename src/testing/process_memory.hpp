#pragma once
// The test process's resident memory, for checks that repeated work leaves nothing behind.
#include <unistd.h>

#include <cstdint>
#include <fstream>

namespace qv::testing {

inline std::int64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

}  // namespace qv::testing
