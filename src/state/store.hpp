// The key-value store of the backend: one JSON object per store, kept in a file of the
// application data folder. Values are JSON; keys are texts. Not thread-safe: keep a store
// behind a lock when several threads use it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv {

class Store {
 public:
  // What a file that is not one JSON object gives: an error (the file is left as it is), or an
  // empty store that the next save replaces.
  enum class Damaged { Refuse, ReadAsEmpty };
  // Reads the store file. A missing file gives an empty store; one that cannot be read, or is
  // not a regular file of at most 64 MiB, is an error.
  static Result<Store> open(std::string path, Damaged damaged = Damaged::Refuse);

  const json::Value* get(std::string_view key) const;
  void set(std::string key, json::Value value) { entries_[std::move(key)] = std::move(value); }
  // Returns whether the key was there.
  bool erase(std::string_view key);
  // In byte order.
  std::vector<std::string> keys() const;
  // Writes the whole store, replacing the file atomically.
  Status<> save() const;

  const std::string& path() const { return path_; }

 private:
  Store(std::string path, json::Value::Object entries) : path_(std::move(path)), entries_(std::move(entries)) {}

  std::string path_;
  json::Value::Object entries_;
};

// The file of the store `name` (a plain file name such as "settings.json") in `data_dir`.
// Names that could leave the folder or hide the file are refused.
Result<std::string> store_file(std::string_view data_dir, std::string_view name);

}  // namespace qv
