// Expected outputs of the record rows written as the defaults with a few entries changed, so a
// row shows only what its input changes. An entry that is not in the defaults fails the test: a
// row cannot pass by changing nothing.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace qv::effects::testing {

// Each pair is an entry as the defaults write it (`"seed":0`) and what the row writes instead.
inline std::string changed(std::string written,
                           std::initializer_list<std::pair<std::string_view, std::string_view>> changes) {
  for (const auto& [from, to] : changes) {
    const auto at = written.find(from);
    if (at == std::string::npos) {
      ADD_FAILURE() << from << " is not in " << written;
      continue;
    }
    written.replace(at, from.size(), to);
  }
  return written;
}

}  // namespace qv::effects::testing
