/*
 * Checks folder scopes against real files, symbolic links and a FIFO on disk. Patterns and a map
 * of folder names go through resolve_scope, which gives the roots; open_file_in_scope and
 * resolve_in_scope then judge paths by those roots. The asset tests read through the opened
 * descriptor, so they prove which file was reached and not only that the call succeeded. The log
 * folder test asks about paths alone, and the last test looks at the roots and errors that
 * patterns produce.
 */
#include "shell/path_scope.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "temp_folder.hpp"

namespace qv::shell {
namespace {

using qv::testing::TempFolder;

// A music folder in scope with a file, a subfolder, links in and out, a FIFO; a secret beside it.
class AssetScopeTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test works on a half-built
  // tree or an empty list of roots.
  void SetUp() override {
    // Must come before the first write: when no folder could be made the path is empty, and tmp /
    // "secret.txt" would then mean /secret.txt.
    ASSERT_FALSE(tmp.path().empty());
    tmp.write("Music/a.mp3", "ID3a");
    tmp.write("Music/sub/b.mp3", "ID3b");
    tmp.write("secret.txt", "secret");
    // Shares its first letters with Music, so comparing paths as plain text prefixes would let it
    // in.
    tmp.write("Music-old/c.mp3", "ID3c");
    ASSERT_EQ(::symlink((tmp / "secret.txt").c_str(), (tmp / "Music/link-out").c_str()), 0);
    ASSERT_EQ(::symlink((tmp / "Music/a.mp3").c_str(), (tmp / "Music/sub/link-in").c_str()), 0);
    // Points at the parent of Music, so Music/up/secret.txt is spelled below the scope but leads
    // to the secret beside it.
    ASSERT_EQ(::symlink(tmp.path().c_str(), (tmp / "Music/up").c_str()), 0);
    ASSERT_EQ(::mkfifo((tmp / "Music/pipe").c_str(), 0600), 0);
    const std::vector<std::string> patterns{"$AUDIO/**"};
    auto resolved = resolve_scope(patterns, {{"AUDIO", tmp / "Music"}});
    ASSERT_TRUE(resolved.ok()) << resolved.error();
    roots = *resolved;
  }

  // Turns both outcomes into one string, the content or "refused: " and the reason, so that a
  // single comparison covers either. A failed read gives an empty string, which matches neither
  // expectation.
  std::string read_opened(const std::string& path) {
    auto fd = open_file_in_scope(path, roots);
    if (!fd.ok()) return "refused: " + fd.error();
    char buffer[64];
    ssize_t n = ::read(*fd, buffer, sizeof buffer);
    ::close(*fd);
    return std::string(buffer, n > 0 ? std::size_t(n) : 0);
  }

  TempFolder tmp;
  std::vector<ScopeRoot> roots;
};

TEST_F(AssetScopeTest, ServesRegularFilesBelowTheFolder) {
  EXPECT_EQ(read_opened(tmp / "Music/a.mp3"), "ID3a");
  EXPECT_EQ(read_opened(tmp / "Music/sub/b.mp3"), "ID3b");
  // A link that stays inside the scope is followed.
  EXPECT_EQ(read_opened(tmp / "Music/sub/link-in"), "ID3a");
  EXPECT_EQ(read_opened(tmp / "Music/./sub/../a.mp3"), "ID3a");
}

TEST_F(AssetScopeTest, RefusesEveryWayOut) {
  for (const char* escape : {"Music/../secret.txt", "Music/sub/../../secret.txt", "Music/link-out",
                             "Music/up/secret.txt", "Music-old/c.mp3", "secret.txt"})
    EXPECT_TRUE(read_opened(tmp / escape).starts_with("refused")) << escape;
  EXPECT_TRUE(read_opened("Music/a.mp3").starts_with("refused")) << "relative paths";
  EXPECT_TRUE(read_opened(tmp / "Music/missing.mp3").starts_with("refused"));
}

TEST_F(AssetScopeTest, RefusesWhatIsNotARegularFile) {
  // The FIFO must not block the open, and folders are not served.
  EXPECT_TRUE(read_opened(tmp / "Music/pipe").starts_with("refused"));
  EXPECT_TRUE(read_opened(tmp / "Music/sub").starts_with("refused"));
  EXPECT_TRUE(read_opened(tmp / "Music").starts_with("refused"));
}

TEST_F(AssetScopeTest, APickedFileAddsItselfOnly) {
  // The root stands for the path itself and nothing below it, as a picked file needs.
  roots.push_back({tmp / "secret.txt", true, false});
  EXPECT_EQ(read_opened(tmp / "secret.txt"), "secret");
  EXPECT_TRUE(read_opened(tmp / "Music-old/c.mp3").starts_with("refused"));
}

TEST(LogFolderScope, TheFolderItselfAndAnythingBelowIt) {
  TempFolder tmp;
  tmp.write("state/quorvane/quorvane.2024-01-01.log", "log");
  tmp.write("state/quorvane-other/x.log", "x");
  // Both patterns are needed: the first grants the folder itself, the second what lies below it.
  const std::vector<std::string> patterns{"$APPLOG", "$APPLOG/**"};
  auto roots = resolve_scope(patterns, {{"APPLOG", tmp / "state/quorvane"}});
  ASSERT_TRUE(roots.ok()) << roots.error();

  EXPECT_TRUE(resolve_in_scope(tmp / "state/quorvane", *roots).ok());
  EXPECT_TRUE(resolve_in_scope(tmp / "state/quorvane/", *roots).ok());
  EXPECT_TRUE(resolve_in_scope(tmp / "state/quorvane/quorvane.2024-01-01.log", *roots).ok());
  // The home folder above it, a neighbour sharing its name's start, and the root are refused.
  EXPECT_FALSE(resolve_in_scope(tmp.path(), *roots).ok());
  EXPECT_FALSE(resolve_in_scope(tmp / "state", *roots).ok());
  EXPECT_FALSE(resolve_in_scope(tmp / "state/quorvane-other/x.log", *roots).ok());
  // Begins with the granted folder as text, yet leads to its parent.
  EXPECT_FALSE(resolve_in_scope(tmp / "state/quorvane/..", *roots).ok());
  EXPECT_FALSE(resolve_in_scope("/", *roots).ok());
}

TEST(ScopePatterns, ResolveAgainstNamedFolders) {
  // Three ways to have no usable folder: DESKTOP is known but empty, VIDEO is not in the map, and
  // REL is not absolute. The first two are skipped quietly, the last is an error.
  const FolderMap folders{{"AUDIO", "/home/u/Music"}, {"DESKTOP", ""}, {"REL", "relative/path"}};
  auto check = [&](std::vector<std::string> patterns) { return resolve_scope(patterns, folders); };

  auto roots = check({"$AUDIO/**", "$AUDIO", "$DESKTOP/**", "$VIDEO/**"});
  ASSERT_TRUE(roots.ok()) << roots.error();
  // A folder this machine lacks (empty or unknown) is left out.
  ASSERT_EQ(roots->size(), 2u);
  EXPECT_EQ((*roots)[0].folder, "/home/u/Music");
  EXPECT_TRUE((*roots)[0].below);
  EXPECT_FALSE((*roots)[0].self);
  EXPECT_TRUE((*roots)[1].self);
  EXPECT_FALSE((*roots)[1].below);

  for (const char* bad : {"AUDIO/**", "$AUDIO/*.mp3", "$AUDIO/sub/**", "$", "$/**", "$REL/**"})
    EXPECT_FALSE(check({bad}).ok()) << bad;
}

}  // namespace
}  // namespace qv::shell
