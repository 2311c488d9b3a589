// Image-sized buffers. A fresh block is first touched page by page as it is written: a new
// 256 MiB image costs 65,536 faults of 4 KiB pages, seconds on a loaded machine, where copying
// the same bytes into a buffer that exists takes 20-100 ms. So blocks of 8 MiB and more ask the
// kernel for 2 MiB pages (transparent huge pages, which Debian enables on request), and a few
// freed ones are kept for the next request of about the same size (a stack walk drops one image
// as it makes the next), so most of them are never faulted again, until the work's state is
// cleared (release_free_memory). Blocks still come from malloc and go back to free; everything
// smaller passes straight through.
// Sanitizer builds keep their own operator new, which checks what this one would hide.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_KEEP_SANITIZER_NEW 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QV_KEEP_SANITIZER_NEW 1
#endif

#include "utils/large_pages.hpp"

#include <malloc.h>

#if !defined(QV_KEEP_SANITIZER_NEW)
#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>

namespace {

constexpr std::size_t kLargeBlock = 8u << 20;
constexpr std::uintptr_t kHugePage = 2u << 20;
constexpr std::size_t kKeptBytes = std::size_t(1) << 30;  // held back at most

struct Kept {
  void* block = nullptr;
  std::size_t size = 0;  // usable bytes
};

std::mutex kept_lock;
std::array<Kept, 4> kept;
std::size_t kept_bytes = 0;

void ask_for_huge_pages(void* block, std::size_t size) {
  const auto begin = (reinterpret_cast<std::uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(block) + size) & ~(kHugePage - 1);
  // Only a hint: a kernel without them leaves the block as it is.
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// A kept block that holds `size` without wasting more than an eighth of itself.
void* take_kept(std::size_t size) {
  const std::lock_guard lock(kept_lock);
  for (auto& k : kept)
    if (k.block && k.size >= size && k.size - size <= k.size / 8) {
      kept_bytes -= k.size;
      return std::exchange(k.block, nullptr);
    }
  return nullptr;
}

bool keep(void* block, std::size_t size) {
  const std::lock_guard lock(kept_lock);
  if (kept_bytes + size > kKeptBytes) return false;
  for (auto& k : kept)
    if (!k.block) {
      k = {block, size};
      kept_bytes += size;
      return true;
    }
  return false;
}

}  // namespace

void* operator new(std::size_t size) {
  if (size >= kLargeBlock)
    if (void* block = take_kept(size)) return block;
  for (;;) {
    if (void* block = std::malloc(size ? size : 1)) {
      if (size >= kLargeBlock) ask_for_huge_pages(block, size);
      return block;
    }
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void operator delete(void* block) noexcept {
  if (!block) return;
  const std::size_t size = ::malloc_usable_size(block);
  if (size >= kLargeBlock && keep(block, size)) return;
  std::free(block);
}

// Most frees come with the size asked for, and malloc rounds a request up by far less than half
// the large size, so a block asked for below that can never be one to keep: it goes straight back
// without asking malloc for its usable size.
void operator delete(void* block, std::size_t size) noexcept {
  if (size < kLargeBlock / 2)
    std::free(block);
  else
    operator delete(block);
}

void qv::release_free_memory() {
  std::array<Kept, 4> dropped;
  {
    const std::lock_guard lock(kept_lock);
    dropped = std::exchange(kept, {});
    kept_bytes = 0;
  }
  for (const auto& k : dropped) std::free(k.block);
  ::malloc_trim(0);
}

#else

void qv::release_free_memory() { ::malloc_trim(0); }

#endif
