// Paths as the kernel walks them, opened exactly as resolved, and open files handed to a child
// process by descriptor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "utils/process.hpp"
#include "utils/real_path.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh tree in which granted/esc is a link leading out of granted, into
// outside/sub.
class RealPath : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/qv-real-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    // The expected paths are compared as text, so the root itself must be free of links, even
    // where /tmp is one.
    root = fs::canonical(name);
    fs::create_directories(root / "granted" / "real");
    fs::create_directories(root / "outside" / "sub");
    std::ofstream(root / "outside" / "secret") << "outside";
    std::ofstream(root / "granted" / "real" / "file") << "inside";
    // A relative link target counts from the folder that holds the link, so this leads to
    // outside/sub.
    fs::create_symlink("../outside/sub", root / "granted" / "esc");
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

// Folding granted/esc/../secret as text would give granted/secret; walking it enters outside/sub
// first, and its parent is outside.
TEST_F(RealPath, LinksResolveBeforeDotDotFolds) {
  const std::string g = (root / "granted").string(), o = (root / "outside").string();
  // The last case passes its length of 12 explicitly so that the NUL byte stays in the string; it
  // must be refused, not cut off there.
  const struct {
    std::string path;
    std::string real;  // empty: fails with `error`
    int error = 0;
  } cases[] = {
      {g + "/esc/../secret", o + "/secret"},
      {g + "/esc/../new", o + "/new"},  // a missing last name through its folder, resolved
      {g + "/real/../real/file", g + "/real/file"},
      {g + "/real//./file", g + "/real/file"},
      {g + "/real/new", g + "/real/new"},
      {g + "/missing/new", "", ENOENT},
      {g + "/real/file/..", "", ENOTDIR},
      {g + "/real/.", g + "/real"},
      {g + "/esc/..", o},
      {"relative/file", "", EINVAL},
      {g + std::string("/real/file\0x", 12), "", EINVAL},
  };
  for (const auto& c : cases) {
    auto real = real_path_of(c.path);
    if (c.real.empty()) {
      ASSERT_FALSE(real.ok()) << c.path << " gave " << *real;
      EXPECT_EQ(real.error(), c.error) << c.path;
    } else {
      ASSERT_TRUE(real.ok()) << c.path << ": " << std::strerror(real.error());
      EXPECT_EQ(*real, c.real) << c.path;
    }
  }
}

// A folder swapped for a link between the check and the open does not redirect the open.
TEST_F(RealPath, ALinkPutInTheWayAfterwardsFailsTheOpen) {
  auto real = real_path_of((root / "granted" / "real" / "file").string());
  ASSERT_TRUE(real.ok());
  ASSERT_TRUE(open_real_path(*real, O_RDONLY).ok());
  fs::rename(root / "granted" / "real", root / "granted" / "moved");
  // The file has to exist behind the link too, so that the refusal below comes from the link and
  // not from a missing file.
  std::ofstream(root / "outside" / "sub" / "file") << "outside";
  fs::create_symlink("../outside/sub", root / "granted" / "real");
  // Control: proves that the swap would redirect an ordinary open.
  const OwnedFd followed(::open(real->c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(followed.get(), 0) << "a plain open follows the link";
  auto opened = open_real_path(*real, O_RDONLY);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), ELOOP);

  // The file need not exist yet; the folder is opened and the last name is kept apart.
  auto target = WriteTarget::open((root / "granted" / "moved" / "out").string());
  ASSERT_TRUE(target.ok());
  EXPECT_EQ(target->name, "out");
  EXPECT_FALSE(WriteTarget::open((root / "granted" / "real" / "out").string()).ok()) << "its folder is a link now";
}

// The child reads each handed file at its own number, whatever numbers the files had here.
TEST(HandedFiles, TheChildFindsThemAsDescriptorsThreeOnward) {
  char name[] = "/tmp/qv-handed-XXXXXX";
  // The name is removed right after creation; the file lives on through its descriptor and
  // vanishes when that closes.
  const OwnedFd first(::mkstemp(name));
  ::unlink(name);
  char other[] = "/tmp/qv-handed-XXXXXX";
  const OwnedFd second(::mkstemp(other));
  ::unlink(other);
  ASSERT_EQ(::write(first.get(), "one", 3), 3);
  ASSERT_EQ(::write(second.get(), "two", 3), 3);
  ProcessOptions options;
  // Position in the list decides the number: second becomes 3 and first becomes 4, hence "twoone".
  options.files = {second.get(), first.get()};
  // Opening through /proc starts reading at offset 0, although the writes above left these
  // descriptors at offset 3.
  auto run = run_process({"/bin/sh", "-c", "cat /proc/self/fd/3 /proc/self/fd/4"}, options);
  ASSERT_TRUE(run.ok() && run->success()) << (run.ok() ? run->err : run.error());
  EXPECT_EQ(run->out, "twoone");
}

}  // namespace
}  // namespace qv
