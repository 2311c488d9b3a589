// The managed state objects: one value per type, registered once at start-up and handed to
// any handler that asks for it by type, for the life of the process.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "utils/result.hpp"

namespace qv {

class StateRegistry {
 public:
  // Registers the one value of T under its full type name; a second value of the same type
  // is refused with a message naming the type.
  template <class T>
  Status<> manage(std::string full_name, std::shared_ptr<T> value) {
    auto [it, inserted] = entries_.try_emplace(std::type_index(typeid(T)), Entry{full_name, value});
    if (!inserted) return Err{"state for type '" + full_name + "' is already managed"};
    order_.push_back(std::move(full_name));
    return ok_unit;
  }

  // The registered value of T, or nullptr when T was never registered.
  template <class T>
  T* find() const {
    auto it = entries_.find(std::type_index(typeid(T)));
    return it == entries_.end() ? nullptr : static_cast<T*>(it->second.value.get());
  }

  // A reference of its own to the registered value of T, for work that may outlive the caller;
  // nullptr when T was never registered.
  template <class T>
  std::shared_ptr<T> shared() const {
    auto it = entries_.find(std::type_index(typeid(T)));
    return it == entries_.end() ? nullptr : std::static_pointer_cast<T>(it->second.value);
  }

  // The registered value of T; a type that was never registered is a programming error and
  // ends the process with a message naming the type.
  template <class T>
  T& get() const {
    if (T* v = find<T>()) return *v;
    fail_unregistered(typeid(T).name());
  }

  // Full type names in registration order.
  const std::vector<std::string>& names() const { return order_; }

 private:
  struct Entry {
    std::string full_name;
    std::shared_ptr<void> value;
  };
  [[noreturn]] static void fail_unregistered(std::string_view type);

  std::unordered_map<std::type_index, Entry> entries_;
  std::vector<std::string> order_;
};

}  // namespace qv
