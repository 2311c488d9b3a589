// The clean-up of the temporary root: what matches the product prefixes goes, links as links.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "../app/support.hpp"
#include "../image/fixtures.hpp"
#include "commands/project_files.hpp"

namespace qv {
namespace {

TEST(TempData, RemovesPrefixedEntriesAndCountsTheirBytes) {
  testing::TempDir root, elsewhere;
  const char* old_runtime = std::getenv("XDG_RUNTIME_DIR");
  // Copied before setenv, which may invalidate the pointer getenv returned. Afterwards that
  // pointer only tells whether the variable was set.
  const std::string saved = old_runtime ? old_runtime : "";
  ::setenv("XDG_RUNTIME_DIR", root.path().c_str(), 1);
  std::filesystem::create_directories(root.path() / "quorvane-generated-video");
  root.file("quorvane-generated-video/a", Bytes(10));
  root.file("quorvane-generated-video/b", Bytes(20));
  root.file("quorvane-generated-video/c", Bytes(30));
  root.file("skelvarin_x", Bytes(5));
  // Three near misses that must stay: a capital letter, no separator after the name, and the
  // prefix not at the start.
  for (const char* kept : {"Quorvane-x", "quorvane", "xquorvane-y"}) root.file(kept, Bytes(1));
  elsewhere.file("target", Bytes(7));
  std::filesystem::create_directory_symlink(elsewhere.path(), root.path() / "quorvane_link");
  // A removed link counts as the length of its target path, not the 7 bytes of the file behind it.
  const auto link_size = std::filesystem::read_symlink(root.path() / "quorvane_link").string().size();

  testing::Harness h;
  auto a = h.call("clear_quorvane_temp_data");
  ASSERT_EQ(a->kind, Answer::Kind::Json) << a->text;
  // Six top-level entries are scanned: the video folder, skelvarin_x, the link and the three kept
  // files. The first three match, giving 10 + 20 + 30 + 5 = 65 bytes plus the link.
  EXPECT_EQ(a->text, R"({"scannedEntries":6,"matchedEntries":3,"deletedEntries":3,"deletedBytes":)" +
                         std::to_string(65 + link_size) + R"(,"failedEntries":0,"errors":[]})");
  EXPECT_TRUE(std::filesystem::exists(elsewhere.path() / "target"));
  EXPECT_TRUE(std::filesystem::exists(root.path() / "quorvane"));
  // Extracted media find their private folder again after it was cleaned away.
  auto folder = commands::project_temp_folder();
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_TRUE(folder->starts_with(root.path().string()));
  // The three kept files and the folder just made again give 4 scanned and 1 matched. The 58
  // characters end before the byte count.
  EXPECT_EQ(h.call("clear_quorvane_temp_data")->text.substr(0, 58),
            R"({"scannedEntries":4,"matchedEntries":1,"deletedEntries":1,)");
  old_runtime ? ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace qv
