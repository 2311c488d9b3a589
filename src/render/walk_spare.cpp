#include "render/walk_spare.hpp"

#include <cstddef>
#include <mutex>
#include <utility>

namespace qv {

namespace {

// One spare is carried between walks for the whole process, not one a thread: renders run on
// any thread of the task pool, so a thread's own would seldom meet the next walk. None is
// carried past kCarriedBytes (a 4K frame fits), so an idle editor holds at most that.
constexpr std::size_t kCarriedBytes = std::size_t(64) << 20;
std::mutex g_carried_mutex;
Bytes g_carried;

Bytes take_carried() {
  const std::lock_guard lock(g_carried_mutex);
  return std::exchange(g_carried, {});
}

void carry(Bytes& spare) {
  if (spare.capacity() > kCarriedBytes) return;
  const std::lock_guard lock(g_carried_mutex);
  // The smaller of the two is freed by the caller, outside the lock.
  if (spare.capacity() > g_carried.capacity()) std::swap(spare, g_carried);
}

}  // namespace

WalkSpare::WalkSpare() {
  Bytes* enclosing = offered_buffer();
  spare_ = enclosing && enclosing->capacity() ? std::exchange(*enclosing, {}) : take_carried();
}

WalkSpare::~WalkSpare() {
  if (Bytes* enclosing = offered_buffer(); enclosing && !enclosing->capacity())
    *enclosing = std::move(spare_);
  else
    carry(spare_);
}

void WalkSpare::keep(LayerImage&& dropped) {
  auto bytes = take_sole_cpu_bytes(std::move(dropped));
  if (!bytes) return;
  // The spare it displaces may still serve the next walk.
  std::swap(spare_, *bytes);
  carry(*bytes);
}

void return_to_offer(LayerImage&& dropped) {
  Bytes* offered = offered_buffer();
  if (!offered || offered->capacity()) return;
  if (auto bytes = take_sole_cpu_bytes(std::move(dropped))) *offered = std::move(*bytes);
}

}  // namespace qv
