// One-time grants of an automation call: one write that may only create its file, one read as
// a kind, and nothing left once used or once the call ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../shell/temp_folder.hpp"
#include "state/file_grants.hpp"
#include "utils/export_file.hpp"

namespace qv {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The order of the members matters: out is built from temp, so temp has to be declared before it.
class SingleUseGrantTest : public ::testing::Test {
 protected:
  testing::TempFolder temp;
  FileGrants grants;
  std::string out = temp / "out.png";
};

TEST_F(SingleUseGrantTest, AWriteCreatesItsFileOnceAndCoversNoRead) {
  grants.grant_single_write(out, "call-1");
  // A grant for one write is no standing permission, so the general question is answered with no.
  EXPECT_FALSE(grants.covers(out));
  auto target = grants.target_to_write(out);
  ASSERT_TRUE(target.ok()) << target.error().text;
  // Exclusive means that the later commit may create the file but not replace one.
  EXPECT_TRUE(target->exclusive);
  auto file = ExportTempFile::create(*target, ".png");
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(file->write_all(reinterpret_cast<const std::uint8_t*>("new"), 3).ok());
  ASSERT_TRUE(file->commit("image").ok());
  EXPECT_EQ(slurp(out), "new");
  // Used up: a second write, and a read, are the user's to grant.
  EXPECT_EQ(grants.target_to_write(out).error().text, "FILE_ACCESS_DENIED: " + out + " was not chosen by the user");
  EXPECT_FALSE(grants.open_to_read(out, FileKind::Image).ok());
}

TEST_F(SingleUseGrantTest, AWriteNeverReplacesAFileEvenOneThatAppearsBeforeItLands) {
  temp.write("out.png", "old");
  grants.grant_single_write(out, "call-1");
  EXPECT_EQ(grants.target_to_write(out).error().text, "FILE_ACCESS_DENIED: " + out + " already exists");
  std::filesystem::remove(out);

  grants.grant_single_write(out, "call-2");
  auto target = grants.target_to_write(out);
  ASSERT_TRUE(target.ok());
  auto file = ExportTempFile::create(*target, ".png");
  ASSERT_TRUE(file.ok());
  // The file appears after the target was approved and before the commit, so the check at approval
  // cannot catch it; the commit itself must refuse to overwrite.
  temp.write("out.png", "raced");  // another writer gets there first
  EXPECT_EQ(file->commit("image").error(), "Failed to replace image file: File exists");
  EXPECT_EQ(slurp(out), "raced");
}

TEST_F(SingleUseGrantTest, EvenWhereTheUserGrantedTheFolderTheCallOnlyCreates) {
  grants.grant_folder(temp.path());
  temp.write("out.png", "old");
  // With the folder grant alone, replacing an existing file is allowed.
  EXPECT_FALSE(grants.target_to_write(out)->exclusive);
  // The narrower grant of the call wins over the folder's wider one.
  grants.grant_single_write(out, "call-1");
  EXPECT_EQ(grants.target_to_write(out).error().text, "FILE_ACCESS_DENIED: " + out + " already exists");
}

TEST_F(SingleUseGrantTest, AReadOpensOnceAsItsKindAndGoesWithItsCall) {
  std::string project = temp.write("p.qorvex", "zip");
  grants.grant_single_read(project, "call-1", FileKind::Project);
  EXPECT_FALSE(grants.target_to_write(project).ok());
  // Asking for the wrong kind is refused without using up the grant, since the next line still
  // succeeds.
  EXPECT_FALSE(grants.open_to_read(project, FileKind::Image).ok());
  EXPECT_TRUE(grants.open_to_read(project, FileKind::Project).ok());
  EXPECT_FALSE(grants.open_to_read(project, FileKind::Project).ok());

  grants.grant_single_read(project, "call-2", FileKind::Project);
  grants.grant_single_write(out, "call-2");
  // An id that holds no grants is accepted; the next call withdraws both the read and the write of
  // "call-2".
  grants.withdraw_single_uses("call-3");
  grants.withdraw_single_uses("call-2");
  EXPECT_FALSE(grants.open_to_read(project, FileKind::Project).ok());
  EXPECT_FALSE(grants.target_to_write(out).ok());
}

}  // namespace
}  // namespace qv
