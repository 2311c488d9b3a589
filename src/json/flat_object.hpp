// The entries of a JSON object as one vector sorted by key in byte order, each key once: a
// parsed object costs one allocation instead of one per entry, and lookups binary-search. The
// interface is the part of std::map that objects are used through. Inserting or erasing moves
// the entries after the place, so references into an object last only until its next insert or
// erase.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace qv::json {

// Byte order, as std::string's compare gives it, without a call to memcmp: keys are short, and
// those compared mostly share a prefix or are equal, so eight bytes are compared at a time.
inline int key_order(std::string_view a, std::string_view b) {
  static_assert(std::endian::native == std::endian::little);
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  for (; n - i >= 8; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) {
      i += static_cast<std::size_t>(std::countr_zero(x ^ y)) / 8;
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
    }
  }
  for (; i < n; ++i)
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

template <class V>
class FlatObject {
 public:
  using key_type = std::string;
  using mapped_type = V;
  using value_type = std::pair<std::string, V>;
  using Entries = std::vector<value_type>;
  using iterator = typename Entries::iterator;
  using const_iterator = typename Entries::const_iterator;
  using size_type = std::size_t;

  FlatObject() = default;
  // As std::map's: where a key repeats, the first entry stays.
  FlatObject(std::initializer_list<value_type> entries) { take(entries.begin(), entries.end(), false); }
  // Entries in the order a text gave them: where a key repeats, the later entry wins.
  static FlatObject later_wins(Entries entries) { return later_wins(entries.begin(), entries.end()); }
  // The same from a range of entries (a parser's scratch stack, its keys strings or views),
  // each kept entry moved once.
  template <class It>
  static FlatObject later_wins(It first, It last) {
    FlatObject o;
    o.take(first, last, true);
    return o;
  }

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  const_iterator cbegin() const { return entries_.begin(); }
  const_iterator cend() const { return entries_.end(); }
  size_type size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear() { entries_.clear(); }
  void reserve(size_type n) { entries_.reserve(n); }

  iterator lower_bound(std::string_view key) {
    return std::lower_bound(begin(), end(), key, [](const value_type& e, std::string_view k) { return e.first < k; });
  }
  const_iterator lower_bound(std::string_view key) const { return const_cast<FlatObject*>(this)->lower_bound(key); }
  iterator find(std::string_view key) {
    auto it = lower_bound(key);
    return it != end() && it->first == key ? it : end();
  }
  const_iterator find(std::string_view key) const { return const_cast<FlatObject*>(this)->find(key); }
  bool contains(std::string_view key) const { return find(key) != end(); }
  size_type count(std::string_view key) const { return contains(key) ? 1 : 0; }

  V& at(std::string_view key) {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("no such key in the object");
    return it->second;
  }
  const V& at(std::string_view key) const { return const_cast<FlatObject*>(this)->at(key); }
  V& operator[](std::string_view key) { return try_emplace(key).first->second; }

  // Adds the entry unless the key is there; keys in ascending order append without a search.
  template <class... Args>
  std::pair<iterator, bool> try_emplace(std::string_view key, Args&&... args) {
    auto it = place(key);
    if (it != end() && it->first == key) return {it, false};
    return {entries_.emplace(it, std::piecewise_construct, std::forward_as_tuple(key),
                             std::forward_as_tuple(std::forward<Args>(args)...)),
            true};
  }
  template <class... Args>
  std::pair<iterator, bool> emplace(std::string_view key, Args&&... args) {
    return try_emplace(key, std::forward<Args>(args)...);
  }
  std::pair<iterator, bool> insert(value_type entry) { return try_emplace(entry.first, std::move(entry.second)); }
  template <class M>
  std::pair<iterator, bool> insert_or_assign(std::string_view key, M&& value) {
    auto [it, added] = try_emplace(key, std::forward<M>(value));
    if (!added) it->second = std::forward<M>(value);
    return {it, added};
  }

  iterator erase(const_iterator it) { return entries_.erase(it); }
  size_type erase(std::string_view key) {
    auto it = find(key);
    if (it == end()) return 0;
    entries_.erase(it);
    return 1;
  }

  friend bool operator==(const FlatObject& a, const FlatObject& b) { return a.entries_ == b.entries_; }

 private:
  iterator place(std::string_view key) {
    if (entries_.empty() || entries_.back().first < key) return end();
    return lower_bound(key);
  }
  // Moves (or copies, from constant entries) the range in, sorted by key with one entry of each
  // key: straight through when the keys ascend already, as they mostly do, else in the order of
  // positions sorted by key and then position.
  template <class It>
  void take(It first, It last, bool keep_last) {
    const auto n = static_cast<std::size_t>(last - first);
    entries_.reserve(n);
    const auto out_of_order = [](const auto& a, const auto& b) { return key_order(a.first, b.first) >= 0; };
    if (std::adjacent_find(first, last, out_of_order) == last) {
      for (; first != last; ++first) entries_.emplace_back(std::move(*first));
      return;
    }
    // Small objects, most of those out of order, sort by insertion on the stack.
    std::uint32_t few[small_object];
    std::vector<std::uint32_t> many(n > small_object ? n : 0);
    std::uint32_t* const order = n > small_object ? many.data() : few;
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
    bool repeated = true;  // whether a key may repeat: an insertion sort tells for certain
    if (n > small_object) {
      std::sort(order, order + n, [&](std::uint32_t a, std::uint32_t b) {
        const int c = key_order(first[a].first, first[b].first);
        return c < 0 || (c == 0 && a < b);
      });
    } else {
      // Moving only past greater keys keeps equal keys in position order; the comparison that
      // ends a move meets the key's earlier entry if there is one.
      repeated = false;
      for (std::size_t i = 1; i < n; ++i) {
        std::size_t j = i;
        for (; j > 0; --j) {
          const int c = key_order(first[i].first, first[order[j - 1]].first);
          if (c >= 0) {
            repeated = repeated || c == 0;
            break;
          }
          order[j] = order[j - 1];
        }
        order[j] = static_cast<std::uint32_t>(i);
      }
    }
    for (std::size_t k = 0; k < n; ++k) {
      const bool repeats =
          repeated && (keep_last ? k + 1 < n && key_order(first[order[k]].first, first[order[k + 1]].first) == 0
                                 : k > 0 && key_order(first[order[k]].first, first[order[k - 1]].first) == 0);
      if (!repeats) entries_.emplace_back(std::move(first[order[k]]));
    }
  }

  static constexpr std::size_t small_object = 16;

  Entries entries_;
};

}  // namespace qv::json
