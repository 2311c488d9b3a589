/*
 * Finds a store by name or loads it from the data folder; a failed open adds nothing to the map,
 * so the next call tries again.
 */
#include "state/key_value_stores.hpp"

namespace qv {

Result<Store*> KeyValueStores::open_locked(std::map<std::string, Store, std::less<>>& stores, std::string_view name) {
  if (auto it = stores.find(name); it != stores.end()) return &it->second;
  auto folder = data_dir_();
  if (!folder.ok()) return Err{folder.error()};
  auto file = store_file(*folder, name);
  if (!file.ok()) return Err{file.error()};
  auto store = Store::open(std::move(*file), Store::Damaged::ReadAsEmpty);
  if (!store.ok()) return Err{store.error()};
  return &stores.emplace(std::string(name), std::move(*store)).first->second;
}

}  // namespace qv
