/*
 * Keeps the books of a byte budget with least recently used eviction. It holds only ids, sizes and
 * stamps, so the caller must erase from the store whatever admit returns.
 */
#include "smart_mask/runtime.hpp"

namespace qv::smart_mask {

std::vector<std::string> MatteBudget::admit(const std::string& id, std::uint64_t bytes) {
  std::lock_guard<std::mutex> g(m_);
  auto [it, fresh] = items_.try_emplace(id);
  // An id admitted again replaces its old size: 10 bytes, then 30, count as 30 and not 40.
  if (!fresh) used_ -= it->second.bytes;
  it->second = Item{bytes, ++clock_};
  used_ += bytes;
  std::vector<std::string> dropped;
  // The last item stays even when it alone exceeds the budget.
  while (used_ > budget_ && items_.size() > 1) {
    auto oldest = items_.end();
    for (auto i = items_.begin(); i != items_.end(); ++i)
      if (i->first != id && (oldest == items_.end() || i->second.stamp < oldest->second.stamp)) oldest = i;
    if (oldest == items_.end()) break;
    used_ -= oldest->second.bytes;
    dropped.push_back(oldest->first);
    items_.erase(oldest);
  }
  return dropped;
}

void MatteBudget::touch(const std::string& id) {
  std::lock_guard<std::mutex> g(m_);
  if (auto it = items_.find(id); it != items_.end()) it->second.stamp = ++clock_;
}

void MatteBudget::forget(const std::string& id) {
  std::lock_guard<std::mutex> g(m_);
  if (auto it = items_.find(id); it != items_.end()) {
    used_ -= it->second.bytes;
    items_.erase(it);
  }
}

// Evicts nothing by itself; a lower budget takes effect at the next admit.
void MatteBudget::set_budget(std::uint64_t budget) {
  std::lock_guard<std::mutex> g(m_);
  budget_ = budget;
}

std::uint64_t MatteBudget::budget() const {
  std::lock_guard<std::mutex> g(m_);
  return budget_;
}

std::uint64_t MatteBudget::used() const {
  std::lock_guard<std::mutex> g(m_);
  return used_;
}

}  // namespace qv::smart_mask
