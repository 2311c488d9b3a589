/*
 * Checks the hand-off of bytes through sealed memory files: a writer fills and seals a file, and
 * HandedFile takes over its descriptor and reads it back. The tests keep the bare descriptor
 * number after ownership has moved on, so they can see when it is closed. They cover the round
 * trip, a failing writer, the seals themselves and files that do not match what was announced.
 */
#include "shell/memory_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <numeric>
#include <vector>

namespace qv::shell {
namespace {

// Counts up from 7 and wraps from 255 to 0, so neighbouring bytes differ and shifted or zeroed
// data would be noticed.
std::vector<std::uint8_t> counting(std::size_t n) {
  std::vector<std::uint8_t> b(n);
  std::iota(b.begin(), b.end(), std::uint8_t(7));
  return b;
}

// The writer is called with a span of exactly the announced size and copies the bytes into it.
Result<OwnedFd> sealed(const std::vector<std::uint8_t>& bytes) {
  return seal_into_memory_file(bytes.size(), "test", [&](std::span<std::uint8_t> into) -> Status<> {
    EXPECT_EQ(into.size(), bytes.size());
    std::copy(bytes.begin(), bytes.end(), into.begin());
    return ok_unit;
  });
}

// F_GETFD fails with EBADF just when the number is not an open descriptor; any other result counts
// as open.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

TEST(MemoryFile, RoundTripsTheBytesAndClosesTheHandedDescriptor) {
  // Zero bytes is an edge case of its own, as an empty range cannot be mapped. The last size is 3
  // MiB plus 5, or 3145733 bytes, which does not end on a page boundary.
  for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(3 << 20) + 5}) {
    const auto bytes = counting(size);
    auto file = sealed(bytes);
    ASSERT_TRUE(file.ok()) << file.error();
    // Noted before the file is moved away, so that the number can still be tested after its owner
    // is gone.
    const int fd = file->get();
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    std::vector<std::uint8_t> read(size, 0);
    {
      auto handed = HandedFile::open(std::move(*file), size);
      ASSERT_TRUE(handed.ok()) << handed.error();
      EXPECT_EQ(handed->size(), size);
      std::vector<std::uint8_t> wrong(size + 1);
      EXPECT_FALSE(handed->read_into(wrong).ok()) << "a buffer of another size is refused";
      ASSERT_TRUE(handed->read_into(read).ok());
      EXPECT_TRUE(is_open(fd));
    }
    // The inner block has ended and destroyed the HandedFile, which must have closed the
    // descriptor. The bytes read before that stay valid, as they were copied out.
    EXPECT_FALSE(is_open(fd)) << "size " << size;
    EXPECT_EQ(read, bytes);
  }
}

TEST(MemoryFile, AWriterThatFailsLeavesNoFile) {
  // The writer's own error has to come back unchanged in place of a file.
  auto file = seal_into_memory_file(4096, "test", [](std::span<std::uint8_t>) -> Status<> { return Err{"no pixels"}; });
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error(), "no pixels");
}

TEST(MemoryFile, TheWriterCannotChangeASealedFile) {
  const auto bytes = counting(4096);
  auto file = sealed(bytes);
  ASSERT_TRUE(file.ok()) << file.error();
  const int fd = file->get();
  EXPECT_EQ(::pwrite(fd, "x", 1, 0), -1);
  // The file holds 4096 bytes, so 10 tries to shrink it and 1 MiB tries to grow it; the two are
  // blocked by different seals.
  EXPECT_NE(::ftruncate(fd, 10), 0);
  EXPECT_NE(::ftruncate(fd, 1 << 20), 0);
  // A shared writable mapping would be a way to change the bytes without a write call, so it must
  // be refused as well.
  EXPECT_EQ(::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
  // Even adding no seals fails once the seal against further sealing is set.
  EXPECT_NE(::fcntl(fd, F_ADD_SEALS, 0), 0) << "the seals themselves are sealed";
}

// Whatever is refused, the descriptor handed over is closed all the same.
TEST(MemoryFile, RefusesFilesThatAreNotWhatWasAnnounced) {
  struct Case {
    const char* name;
    bool sealed;
    std::uint64_t announced;  // the file holds 4096 bytes
    const char* error;
  };
  const Case cases[] = {
      {"unsealed", false, 4096, "the handed memory file is not sealed"},
      {"shorter than announced", true, 8192, "the handed memory file holds 4096 bytes, not the announced 8192"},
      {"longer than announced", true, 100, "the handed memory file holds 4096 bytes, not the announced 100"},
      {"beyond the limit", true, kMaxHandedBytes + 1, "the handed memory file is larger than the hand-off allows"},
  };
  for (const auto& c : cases) {
    int fd = -1;
    if (c.sealed) {
      auto file = sealed(counting(4096));
      ASSERT_TRUE(file.ok()) << file.error();
      // release gives up ownership, so the end of this block does not close the descriptor before
      // it is handed over.
      fd = file->release();
    } else {
      fd = ::memfd_create("test", MFD_CLOEXEC);
      ASSERT_EQ(::ftruncate(fd, 4096), 0);
    }
    // The temporary owner takes the descriptor on both paths, so when open refuses the file the
    // number must be closed by the check below.
    auto handed = HandedFile::open(OwnedFd(fd), c.announced);
    ASSERT_FALSE(handed.ok()) << c.name;
    EXPECT_EQ(handed.error(), c.error) << c.name;
    EXPECT_FALSE(is_open(fd)) << c.name;
  }
  // An owner without a descriptor is refused with its own message, even though the announced size
  // of 0 would be valid for an empty file.
  auto none = HandedFile::open(OwnedFd(), 0);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "no memory file was handed over");
}

}  // namespace
}  // namespace qv::shell
