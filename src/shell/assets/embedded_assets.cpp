#include "shell/assets/asset_table.hpp"

extern "C" {
extern const std::uint8_t qv_asset_table_begin[];
extern const std::uint8_t qv_asset_table_end[];
}

namespace qv::shell {

std::span<const std::uint8_t> embedded_asset_bytes() {
  return {qv_asset_table_begin, static_cast<std::size_t>(qv_asset_table_end - qv_asset_table_begin)};
}

Result<const AssetTable*> embedded_asset_table() {
  // Opened once; the table only views the executable's read-only data.
  static const Result<AssetTable> table = AssetTable::open(embedded_asset_bytes());
  if (!table.ok()) return Err{table.error()};
  return &table.value();
}

}  // namespace qv::shell
