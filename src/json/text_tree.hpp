// Reading one whole value from text into a tree (a parsed value or buffered content). Private
// to the JSON core. Recursion is bounded by the reader's nesting limit.
#pragma once

#include <iterator>
#include <list>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/content.hpp"
#include "json/text_reader.hpp"
#include "json/value.hpp"

namespace qv::json {

template <class Node>
class TreeBuilder {
 public:
  explicit TreeBuilder(TextReader& r) : r_(r) {}
  ~TreeBuilder() {
    give_back(items_, spare().items);
    give_back(entries_, spare().entries);
  }
  TreeBuilder(const TreeBuilder&) = delete;
  TreeBuilder& operator=(const TreeBuilder&) = delete;

  bool read(Node& out) {
    const int c = r_.skip_ws();
    switch (c) {
      case -1:
        return r_.fail_peek("EOF while parsing a value");
      case 'n':
        r_.eat();
        if (!r_.parse_ident("ull")) return false;
        out = Node();
        return true;
      case 't':
        r_.eat();
        if (!r_.parse_ident("rue")) return false;
        out = Node(true);
        return true;
      case 'f':
        r_.eat();
        if (!r_.parse_ident("alse")) return false;
        out = Node(false);
        return true;
      case '"': {
        r_.eat();
        std::string_view s;
        if (!r_.parse_str(s)) return false;
        out = Node(s);
        return true;
      }
      case '[':
        return read_array(out);
      case '{':
        return read_object(out);
      default: {
        if (c != '-' && (c < '0' || c > '9')) return r_.fail_peek("expected value");
        if (c == '-') r_.eat();
        TextNumber n;
        if (!r_.parse_number(c != '-', n)) return false;
        switch (n.kind) {
          case TextNumber::Kind::U64:
            out = Node(n.u);
            break;
          case TextNumber::Kind::I64:
            out = Node(n.i);
            break;
          case TextNumber::Kind::F64:
            out = Node(n.f);
            break;
        }
        return true;
      }
    }
  }

 private:
  // Elements gather on one shared stack, so each array is allocated once at its final size.
  bool read_array(Node& out) {
    if (!r_.enter()) return false;
    r_.eat();
    // The stacks are set up at their first use: most values read by records are scalars.
    if (items_.capacity() == 0) borrow(items_, spare().items);
    const std::size_t mark = items_.size();
    bool first = true;
    for (;;) {
      bool has;
      if (!r_.seq_next(first, has)) return false;
      if (!has) break;
      // Nested arrays use the stack above this one's elements and leave it as they found it,
      // so only a container is read aside; a scalar goes to its place at once.
      if (!nests()) {
        if (!read(items_.emplace_back())) return false;
        continue;
      }
      Node item;
      if (!read(item)) return false;
      items_.push_back(std::move(item));
    }
    r_.leave();
    if (!r_.end_seq()) return false;
    typename Node::Array a(std::make_move_iterator(items_.begin() + static_cast<std::ptrdiff_t>(mark)),
                           std::make_move_iterator(items_.end()));
    items_.resize(mark);
    out = Node(std::move(a));
    return true;
  }

  // Entries gather on a shared stack in the text's order, their keys as views (into the text,
  // or into `escaped_` for keys that had escapes); the object then takes them at once, each
  // key copied once, into its place.
  bool read_object(Node& out) {
    if (!r_.enter()) return false;
    r_.eat();
    if (entries_.capacity() == 0) borrow(entries_, spare().entries);
    const std::size_t mark = entries_.size();
    const std::size_t escaped_mark = escaped_.size();
    bool first = true;
    for (;;) {
      bool has;
      if (!r_.map_next_key(first, has)) return false;
      if (!has) break;
      std::string_view key;
      if (!r_.parse_key(key)) return false;
      if (r_.in_scratch(key)) key = escaped_.emplace_back(key);
      const std::size_t at = entries_.size();
      entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple());
      if (!r_.parse_object_colon()) return false;
      if (!nests()) {
        if (!read(entries_.back().second)) return false;
        continue;
      }
      Node item;
      if (!read(item)) return false;
      entries_[at].second = std::move(item);
    }
    r_.leave();
    if (!r_.end_map()) return false;
    const auto from = entries_.begin() + static_cast<std::ptrdiff_t>(mark);
    if constexpr (std::is_same_v<Node, Value>) {
      // A repeated key: the later entry wins.
      out = Node(Value::Object::later_wins(from, entries_.end()));
    } else {
      typename Node::Object o;
      o.reserve(entries_.size() - mark);
      for (auto it = from; it != entries_.end(); ++it) o.emplace_back(it->first, std::move(it->second));
      out = Node(std::move(o));
    }
    entries_.resize(mark);
    escaped_.resize(escaped_mark);
    return true;
  }

  // Whether the value ahead is an array or an object, whose reading uses the stacks.
  bool nests() {
    const int c = r_.skip_ws();
    return c == '[' || c == '{';
  }

  using Items = std::vector<Node>;
  using Entries = std::vector<std::pair<std::string_view, Node>>;
  // A builder is made for every opaque value a record reads: the stacks of the last one on
  // this thread wait here for the next, so that reading a thousand small objects does not
  // allocate and free a thousand pairs of stacks. A builder made while another one holds them
  // (none is now) would just start its own.
  struct Spare {
    Items items;
    Entries entries;
  };
  static Spare& spare() {
    thread_local Spare s;
    return s;
  }
  template <class Stack>
  static void borrow(Stack& stack, Stack& from) {
    stack = std::exchange(from, Stack());
    if (stack.capacity() == 0) stack.reserve(256);
  }
  // Emptied, and kept unless a very large value grew it: that memory goes back at once.
  template <class Stack>
  static void give_back(Stack& stack, Stack& to) {
    if (stack.capacity() == 0 || stack.capacity() > kept_capacity) return;
    stack.clear();
    to = std::move(stack);
  }
  static constexpr std::size_t kept_capacity = 1024;

  TextReader& r_;
  Items items_;
  Entries entries_;
  // Grows without moving the keys viewed, and allocates nothing until a key has escapes: a
  // builder is made for every opaque value a record reads.
  std::list<std::string> escaped_;
};

template <class Node>
bool read_text_tree(TextReader& r, Node& out) {
  return TreeBuilder<Node>(r).read(out);
}

}  // namespace qv::json
