// The golden files of the document records: read whole, and with one fault planted in them.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace qv::document::testing {

inline std::string golden(std::string_view name) {
  std::ifstream in(std::string(QV_DOCUMENT_DATA "/") + std::string(name), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// `text` with the first occurrence of `from` replaced by `to`.
inline std::string planted(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

}  // namespace qv::document::testing
