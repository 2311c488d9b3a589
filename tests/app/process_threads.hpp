// This process's threads, for tests that show a thread was joined rather than left running.
#pragma once

#include <dirent.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace qv::testing {

// This process's threads by id, each with its name.
inline std::vector<std::pair<std::string, std::string>> process_threads() {
  std::vector<std::pair<std::string, std::string>> out;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    out.emplace_back(e->d_name, name);
  }
  closedir(dir);
  return out;
}

}  // namespace qv::testing
