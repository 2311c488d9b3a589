// What the text tests share: the fonts they lay out, and the Python oracle run in one call.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "json/text.hpp"
#include "json/value.hpp"
#include "text/font_face.hpp"

namespace qv::text::testing {

// These are fixed system paths, so the fonts must be installed there. A missing file is not
// reported by read_font, which then yields empty bytes.
inline constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr const char* kLiberationSans = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
inline constexpr const char* kBebasNeue = "/usr/share/fonts/opentype/bebas-neue/BebasNeue-Regular.otf";

// The view points into the vector on the heap. Moving the shared pointer leaves that vector where
// it is, so the view stays valid for as long as the returned owner is kept.
inline FontBytes read_font(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::span<const std::uint8_t> view(*bytes);
  return FontBytes{std::move(bytes), view};
}

// Runs a shell command with `input` on its stdin and answers its stdout.
inline std::string run_with_input(const std::string& command, const std::string& input) {
  // mkstemp overwrites the X characters with the chosen name, so this has to be a writable array.
  char in_path[] = "/tmp/qv_text_oracle_XXXXXX";
  const int fd = ::mkstemp(in_path);
  if (fd < 0) return {};
  (void)!::write(fd, input.data(), input.size());
  ::close(fd);
  std::string out;
  // popen gives a pipe in one direction only, hence the file for stdin. The parentheses apply the
  // redirection to the whole command.
  if (FILE* p = ::popen(("(" + command + ") < " + in_path).c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  ::unlink(in_path);
  return out;
}

// Failures turn into a default Value, so callers test is_array before reading.
inline json::Value run_oracle(const json::Value& request) {
  const std::string answer = run_with_input(std::string("/usr/bin/python3 ") + QV_TEXT_ORACLE, json::write_compact(request));
  auto v = json::parse(answer);
  return v.ok() ? std::move(*v) : json::Value();
}

}  // namespace qv::text::testing
