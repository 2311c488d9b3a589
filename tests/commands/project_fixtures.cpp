/*
 * Runs a Python program for the tests: the text goes to a fresh file in /tmp, python3's output is
 * collected, and the file is removed.
 */
#include "project_fixtures.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace qv::testing {

std::string run_python(const std::string& program, const std::string& args) {
  char name[] = "/tmp/qv-python-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) return {};
  ::close(fd);
  // The unnamed stream closes at the end of this statement, which flushes the program before
  // python3 opens it.
  std::ofstream(name) << program;
  std::string out;
  const std::string command = std::string("python3 ") + name + " " + args;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    EXPECT_EQ(::pclose(p), 0) << program;
  }
  ::unlink(name);
  return out;
}

}  // namespace qv::testing
