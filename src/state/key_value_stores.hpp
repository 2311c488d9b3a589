// The key-value stores of the application data folder: each is loaded at its first use and
// kept for the life of the process, so later openings share what is in memory.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "state/store.hpp"
#include "utils/guarded.hpp"
#include "utils/result.hpp"

namespace qv {

class KeyValueStores {
 public:
  // `data_dir` is asked for the folder when a store is first opened.
  explicit KeyValueStores(std::function<Result<std::string>()> data_dir) : data_dir_(std::move(data_dir)) {}

  // Runs `change` on the named store under the one lock of all stores, so that a read, change
  // and save by one caller never interleaves with another's. A file that does not read as a
  // JSON object opens as an empty store. When the store cannot be opened, answers "Failed to
  // get store: " and the reason instead of running.
  template <class F>
  auto with_store(std::string_view name, F&& change) -> decltype(change(std::declval<Store&>())) {
    auto stores = stores_.lock();
    if (!stores.ok()) return Err{"Failed to get store: " + stores.error()};
    auto store = open_locked(**stores, name);
    if (!store.ok()) return Err{"Failed to get store: " + store.error()};
    return change(**store);
  }

 private:
  Result<Store*> open_locked(std::map<std::string, Store, std::less<>>& stores, std::string_view name);

  std::function<Result<std::string>()> data_dir_;
  Guarded<std::map<std::string, Store, std::less<>>> stores_{"key-value stores poisoned"};
};

}  // namespace qv
