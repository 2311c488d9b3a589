// Shared by the asset tests: fixture tables built from fixture/ by the table builder, and the
// parts of a served page that the tests compare.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_config.hpp"
#include "shell/assets/asset_table.hpp"

namespace qv::shell::testing {

std::vector<std::uint8_t> read_fixture_table(std::string_view name);

// A fixture table with the configured policy of the real application.
struct FixtureSite {
  std::vector<std::uint8_t> bytes;
  AssetTable table;
  ApplicationContext context;
  explicit FixtureSite(std::string_view name);
};

std::string text_of(const std::vector<std::uint8_t>& bytes);
std::string sha256_source(const std::vector<std::uint8_t>& bytes);  // "'sha256-<base64>'"

// The sources of one directive of a served policy; empty when it is absent.
std::vector<std::string> directive(const std::string& policy, std::string_view name);
// The values of every nonce="…" attribute of a page, in order.
std::vector<std::string> nonce_attributes(const std::string& html);

}  // namespace qv::shell::testing
