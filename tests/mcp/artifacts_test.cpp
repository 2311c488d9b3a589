// A client's artifact folder as the client sees it: which entries list, in which order, the
// folder's limits at their boundaries, and reading files back within 8 MiB.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "../shell/temp_folder.hpp"
#include "json/text.hpp"
#include "json/writer.hpp"
#include "mcp/artifacts.hpp"
#include "utils/base64.hpp"

namespace qv::mcp {
namespace {

namespace fs = std::filesystem;

// Builds expected JSON and requests with the same escaping as the writer, so paths and odd names
// can be embedded.
std::string quoted_text(std::string_view s) {
  std::string out;
  json::append_quoted(out, s);
  return out;
}

// Gives each test a fresh store with one client's folder, plus helpers that fill it and call the
// list and read functions on it.
class ArtifactFolderTest : public ::testing::Test {
 protected:
  testing::TempFolder temp;
  // Member order matters: the store needs temp, and folder needs the store. Destruction runs the
  // other way, so the temporary folder outlives both.
  McpClientStore store{temp / "mcp", "/usr/bin/quorvane", {}};
  std::string folder = mcp_client_artifact_dir(store, "1b4e28ba-2fa1-11d2-883f-0016d3cca427").value();

  std::string file(std::string_view name, std::string_view content = "x") const {
    // TempFolder writes relative to its own root, so the client's folder is first expressed
    // relative to that.
    return temp.write(fs::relative(fs::path(folder) / std::string(name), temp.path()).string(), content);
  }
  // A sparse file of the given size: the folder's byte limits without writing gigabytes.
  void sized(std::string_view name, off_t bytes) const {
    // O_EXCL makes a reused name fail instead of resizing an earlier file. A failed assertion here
    // leaves only this helper, not the test that called it.
    int fd = ::open((fs::path(folder) / std::string(name)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, bytes), 0);
    ::close(fd);
  }
  std::string listed_names() const {
    // A failed listing gives its error text in place of the names, so a comparison shows the
    // reason directly.
    auto listed = list_mcp_artifacts(folder);
    if (!listed.ok()) return listed.error();
    std::string names;
    for (const auto& e : *listed->find("artifacts")->as_array())
      names += *e.find("name")->as_string() + "=" + std::string(*e.find("mimeType")->as_string()) + " ";
    return names;
  }
  Result<json::Value> read(std::string_view name) const {
    return read_mcp_artifact(folder, json::parse("{\"name\":" + quoted_text(name) + "}").value());
  }
};

TEST_F(ArtifactFolderTest, AnEmptyFolderListsNothingAndHasRoom) {
  EXPECT_EQ(json::write_compact(list_mcp_artifacts(folder).value()), "{\"artifacts\":[]}");
  EXPECT_TRUE(check_artifact_quota(folder).ok());
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
}

// Byte order puts "." before capitals and capitals before small letters. Names with a space or
// non-ASCII letters are left out, as are the subfolder and the link. Types depend on the exact
// extension: a.PNG is not recognised, and .png counts as a name without one.
TEST_F(ArtifactFolderTest, ListsPlainRegularFilesInByteOrderWithTheirTypes) {
  for (auto name : {"b.png", "B.png", "shot.jpeg", "clip.webm", "a.PNG", ".png", "with space.png", "caf\xc3\xa9.png", "none"})
    file(name);
  fs::create_directory(fs::path(folder) / "sub");
  // The link's name would be acceptable, so only its being a link keeps it, and the file outside,
  // from the list.
  fs::create_symlink(temp.write("outside.png", "secret"), fs::path(folder) / "link.png");
  EXPECT_EQ(listed_names(),
            ".png=application/octet-stream B.png=image/png a.PNG=application/octet-stream b.png=image/png "
            "clip.webm=video/webm none=application/octet-stream shot.jpeg=image/jpeg ");
  auto listed = list_mcp_artifacts(folder).value();
  // Index 1 is B.png, since .png sorts first.
  const auto& first = (*listed.find("artifacts")->as_array())[1];
  EXPECT_EQ(json::write_compact(first), "{\"bytes\":1,\"mimeType\":\"image/png\",\"name\":\"B.png\",\"path\":" +
                                            quoted_text(folder + "/B.png") + ",\"uri\":\"quorvane://artifacts/B.png\"}");
  // Every listed name reads back.
  for (const auto& e : *listed.find("artifacts")->as_array()) EXPECT_TRUE(read(*e.find("name")->as_string()).ok());
}

// Listing accepts up to 100 files, but the quota check asks for room for one more. At 100 only the
// quota fails; at 101 both fail, with the message that names the client's directory.
TEST_F(ArtifactFolderTest, AHundredFilesListButLeaveNoRoomAndOneMoreFailsBoth) {
  for (int i = 0; i < 100; ++i) file("f" + std::to_string(i) + ".png");
  EXPECT_TRUE(list_mcp_artifacts(folder).ok());
  EXPECT_EQ(check_artifact_quota(folder).error(), "ARTIFACT_LIMIT: Remove unneeded generated files or choose an approved export folder");
  file("f100.png");
  const std::string over = "ARTIFACT_LIMIT: Remove unneeded generated files from this client's artifact directory";
  EXPECT_EQ(list_mcp_artifacts(folder).error(), over);
  EXPECT_EQ(check_artifact_quota(folder).error(), over);
}

// The first sizes add up to 2147483647, one byte under 2 GiB, and pass. One more byte reaches
// 2147483648, and reaching the limit already counts as full.
TEST_F(ArtifactFolderTest, TwoGibibytesInTheFolderLeaveNoRoom) {
  sized("a.mp4", 1073741824);
  sized("b.mp4", 1073741823);
  EXPECT_TRUE(check_artifact_quota(folder).ok());
  fs::resize_file(fs::path(folder) / "b.mp4", 1073741824);
  EXPECT_EQ(check_artifact_quota(folder).error(), "ARTIFACT_LIMIT: Remove unneeded generated files or choose an approved export folder");
}

// The limit itself is allowed: 8388608 bytes is 8 x 1024 x 1024 and reads back, one byte more is
// refused. An empty file is valid and gives an empty blob.
TEST_F(ArtifactFolderTest, ReadsFilesUpToEightMebibytes) {
  file("empty.png", "");
  EXPECT_EQ(json::write_compact(read("empty.png").value()), "{\"blob\":\"\",\"mimeType\":\"image/png\",\"uri\":\"quorvane://artifacts/empty.png\"}");
  file("note.txt", "hello");
  EXPECT_EQ(*read("note.txt")->find("blob")->as_string(), "aGVsbG8=");
  sized("full.mp4", 8388608);
  auto full = read("full.mp4");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(base64_decode(*full->find("blob")->as_string())->size(), 8388608u);
  sized("over.mp4", 8388609);
  EXPECT_EQ(read("over.mp4").error(), "ARTIFACT_TOO_LARGE: Use the local path from list_artifacts for files larger than 8 MiB");
}

TEST_F(ArtifactFolderTest, RefusesNamesOutsideTheFolderAndEntriesThatAreNoFiles) {
  const std::string invalid = "INVALID_ARTIFACT: Use a name from list_artifacts";
  file("a.png");
  const std::string long_name(256, 'a');
  // These names are refused by their form, before the folder is looked at: sub does not exist yet,
  // and still the answer is the invalid name error, not a missing file. The long name has 256
  // characters, one more than Linux file systems usually allow.
  for (std::string_view name : {std::string_view(""), std::string_view(".."), std::string_view("."), std::string_view("../a.png"),
                                std::string_view("sub/a.png"), std::string_view("a b.png"), std::string_view(long_name)}) {
    auto r = read(name);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), invalid) << name;
  }
  fs::create_directory(fs::path(folder) / "sub");
  // The link points to a readable file in the same folder and is still refused, so links are not
  // followed even when the target would be fine.
  fs::create_symlink(fs::path(folder) / "a.png", fs::path(folder) / "link.png");
  ASSERT_FALSE(read("sub").ok());
  EXPECT_EQ(read("sub").error(), "INVALID_ARTIFACT: Only generated files can be read");
  EXPECT_EQ(read("link.png").error(), "INVALID_ARTIFACT: Only generated files can be read");
  // A well-formed name without a file passes the name check and gets the system's own error text.
  EXPECT_EQ(read("missing.png").error(), "No such file or directory");
  EXPECT_FALSE(read_mcp_artifact(folder, json::parse("{\"name\":7}").value()).ok());
}

// The same name that exists for one client is missing for the other. An id that is no proper
// client id is refused, so it cannot lead to a folder elsewhere.
TEST_F(ArtifactFolderTest, EachClientSeesItsOwnFolderOnly) {
  file("mine.png");
  std::string other = mcp_client_artifact_dir(store, "6fa459ea-ee8a-3ca4-894e-db77e160355e").value();
  EXPECT_NE(other, folder);
  EXPECT_EQ(read_mcp_artifact(other, json::parse("{\"name\":\"mine.png\"}").value()).error(), "No such file or directory");
  EXPECT_EQ(mcp_client_artifact_dir(store, "../escape").error(), "Invalid MCP client id");
}

}  // namespace
}  // namespace qv::mcp
