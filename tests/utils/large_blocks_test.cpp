#include <gtest/gtest.h>

#include <malloc.h>

#include <cstddef>
#include <new>
#include <vector>

// The process keeps a few freed image-sized blocks for the next request of about the same size.
// Sanitizer builds keep their own allocator, so there is nothing of ours to check there.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_TEST_SANITIZER_NEW 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QV_TEST_SANITIZER_NEW 1
#endif

namespace {

constexpr std::size_t kMiB = std::size_t(1) << 20;

#if defined(QV_TEST_SANITIZER_NEW)
constexpr bool kOurAllocator = false;
#else
constexpr bool kOurAllocator = true;
#endif

TEST(LargeBlocks, AFreedBlockServesTheNextRequestOfAboutItsSizeOnly) {
  if (!kOurAllocator) GTEST_SKIP() << "sanitizer builds use the sanitizer's allocator";
  void* first = ::operator new(16 * kMiB);
  ::operator delete(first);
  void* again = ::operator new(16 * kMiB - 64 * 1024);  // within an eighth of the kept block
  EXPECT_EQ(again, first);
  static_cast<unsigned char*>(again)[16 * kMiB - 64 * 1024 - 1] = 1;  // the whole request is usable
  ::operator delete(again);

  void* half = ::operator new(8 * kMiB);  // would waste half of the kept one: a block of its own
  EXPECT_NE(half, first);
  void* same = ::operator new(16 * kMiB);
  EXPECT_EQ(same, first);
  ::operator delete(half);
  ::operator delete(same);

  // Small blocks are never kept back: freeing and asking again goes through malloc as usual.
  std::vector<void*> small;
  for (int i = 0; i < 64; ++i) small.push_back(::operator new(4096));
  for (void* p : small) ::operator delete(p);
}

TEST(LargeBlocks, AtMostAGibibyteIsHeldBack) {
  if (!kOurAllocator) GTEST_SKIP() << "sanitizer builds use the sanitizer's allocator";
  // Blocks this large are mapped on their own, so the mapped total shows which one went back to
  // the system. Untouched, they cost address space only.
  const std::size_t size = 600 * kMiB;
  void* kept = ::operator new(size);
  void* over = ::operator new(size);
  const std::size_t mapped_before = mallinfo2().hblkhd;
  ::operator delete(kept);
  ::operator delete(over);  // would hold 1.2 GiB back: unmapped
  const std::size_t released = mapped_before - mallinfo2().hblkhd;
  EXPECT_GE(released, size);
  EXPECT_LT(released, size + kMiB);
  void* again = ::operator new(size);
  EXPECT_EQ(again, kept);
  ::operator delete(again);
}

TEST(LargeBlocks, AFreeThatNamesItsSizeKeepsTheSameBlocks) {
  if (!kOurAllocator) GTEST_SKIP() << "sanitizer builds use the sanitizer's allocator";
  // Just under the large size, malloc's rounding already makes the block a large one: a free
  // given the size asked for must still keep it. Kept blocks stay mapped, freed ones do not.
  std::vector<void*> taken_back;
  for (const std::size_t size : {8 * kMiB - 8, 24 * kMiB}) {
    void* block = ::operator new(size);
    ASSERT_GE(malloc_usable_size(block), 8 * kMiB) << size;
    const std::size_t mapped_before = mallinfo2().hblkhd;
    ::operator delete(block, size);
    EXPECT_EQ(mallinfo2().hblkhd, mapped_before) << size;
    taken_back.push_back(::operator new(size < 8 * kMiB ? 8 * kMiB : size));  // frees its slot
  }
  for (void* p : taken_back) ::operator delete(p);
}

}  // namespace
