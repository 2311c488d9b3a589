// Pairing, revoking and the registry on disk, through the commands the settings call.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "../app/support.hpp"
#include "../logging/scoped_env.hpp"
#include "../shell/temp_folder.hpp"
#include "json/text.hpp"
#include "mcp/client_store.hpp"
#include "mcp/private_files.hpp"

namespace qv::mcp {
namespace {

namespace fs = std::filesystem;

// Drives pairing, lookup, revoking and the files behind them, with the data directory moved into a
// temporary folder. The fixture sends commands through the harness and turns answers into JSON or
// error text; the plain tests further down call the store, lookup and file functions directly.
// Disk state is the link between the steps: pairing writes the registry and one connection file
// per client, revoking takes both entries away, and a fresh load reads the registry again. Tests
// that need the folder ask for its path, because its name depends on the installation.
class ClientStoreTest : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse. The environment below uses this
  // folder's path, so the folder has to come first.
  testing::TempFolder temp;
  testing::ScopedEnv env{{"XDG_DATA_HOME", temp / "data"}, {"APPIMAGE", std::nullopt}};
  testing::Harness h;

  // The answer's value as text, or its error text.
  json::Value ok(const std::string& command, const std::string& args) {
    auto a = h.call(command, args);
    // A wrong answer is recorded as a failure but does not stop the test; the caller then gets a
    // null value.
    bool answered = a && a->kind == Answer::Kind::Json;
    EXPECT_TRUE(answered) << command << ": " << (a ? a->text : "no answer");
    return answered ? json::parse(a->text).value() : json::Value();
  }
  std::string error(const std::string& command, const std::string& args) {
    auto a = h.call(command, args);
    EXPECT_TRUE(a && a->kind == Answer::Kind::Error) << command;
    return a ? a->text : "";
  }
  // The name is escaped, but roots is pasted in as it stands, so callers must pass the text of a
  // JSON array.
  static std::string pair_args(std::string_view name, std::string roots = "[]") {
    std::string quoted;
    json::append_quoted(quoted, name);
    return R"({"name":)" + quoted + R"(,"edit":false,"readRoots":)" + roots + R"(,"writeRoots":[]})";
  }
  std::string data_folder() {
    // The status answer names the discovery file, which lies in the same folder as the registry,
    // so its parent is the folder wanted.
    auto status = ok("get_automation_control_status", "{}");
    return fs::path(*status.find("discoveryPath")->as_string()).parent_path().string();
  }
};

// The limit counts characters and not bytes: 80 times "é" is 160 bytes in UTF-8 and still fits.
// Trimming comes before counting, since the accepted name is sent as 82 characters with a space in
// front and a no-break space behind, and comes back as the 80 in between.
TEST_F(ClientStoreTest, NamesAreTrimmedAndLimitedByCharacters) {
  const std::string rule = "Choose a client name (1\u201380 characters); at most 32 clients are supported";
  std::string e80, e81;
  for (int i = 0; i < 80; ++i) e80 += "\u00e9";
  e81 = e80 + "\u00e9";
  EXPECT_EQ(error("pair_mcp_client", pair_args("   ")), rule);
  EXPECT_EQ(error("pair_mcp_client", pair_args(e81)), rule);
  auto paired = ok("pair_mcp_client", pair_args(" " + e80 + "\u00a0"));
  EXPECT_EQ(*paired.find("client")->find("name")->as_string(), e80);
  EXPECT_EQ(paired.find("client")->find("token"), nullptr);
}

TEST_F(ClientStoreTest, AtMostThirtyTwoClients) {
  std::string last;
  // All 32 clients share one name, so names need not be unique; the id tells them apart. The last
  // id is kept so that revoking it can free one place for the final pairing.
  for (int i = 0; i < 32; ++i) last = *ok("pair_mcp_client", pair_args("agent")).find("client")->find("id")->as_string();
  EXPECT_NE(error("pair_mcp_client", pair_args("agent")).find("at most 32"), std::string::npos);
  ok("revoke_mcp_client", R"({"clientId":")" + last + "\"}");
  ok("pair_mcp_client", pair_args("agent"));
}

TEST_F(ClientStoreTest, RootsMustBeExistingFolders) {
  std::string file = temp.write("file.txt", "x");
  fs::create_directories(temp / "real");
  fs::create_directory_symlink(temp / "real", temp / "link");
  EXPECT_EQ(error("pair_mcp_client", pair_args("a", "[\"" + file + "\"]")),
            "Folder permissions must name existing folders");
  // The wording for a missing folder is left open. The test asks only that there is an error and
  // that it differs from the one for a path that exists but is a file.
  std::string missing = error("pair_mcp_client", pair_args("a", "[\"" + (temp / "missing") + "\"]"));
  EXPECT_FALSE(missing.empty());
  EXPECT_EQ(missing.find("Folder permissions"), std::string::npos);
  auto paired = ok("pair_mcp_client", pair_args("a", "[\"" + (temp / "link") + "\"]"));
  // The registry keeps the folder a link leads to, not the link, so pointing the link elsewhere
  // later does not change what was approved.
  EXPECT_EQ(*paired.find("client")->find("readRoots")->as_array()->at(0).as_string(), temp / "real");
}

TEST_F(ClientStoreTest, RegistryAndConnectionFilesOnDisk) {
  auto paired = ok("pair_mcp_client", pair_args("a"));
  std::string id = *paired.find("client")->find("id")->as_string();
  EXPECT_EQ(ok("get_mcp_client_config", R"({"clientId":")" + id + "\"}"), *paired.find("config"));
  std::string folder = data_folder();
  auto clients = read_private_file(folder + "/clients.json", 1 << 20);
  ASSERT_TRUE(clients.ok());
  auto listed = json::parse(*clients).value();
  ASSERT_EQ(listed.as_array()->size(), 1u);
  EXPECT_EQ(listed.as_array()->at(0).find("token")->as_string()->size(), 64u);
  // Offset 5 follows from the layout: "[" is 0, the newline 1, two spaces 2 and 3, "{" 4, and the
  // next newline 5. It also fixes "id" as the first key, so this file's keys are not sorted.
  EXPECT_EQ(clients->find("\n    \"id\": "), 5u);  // two-space indent, ": " after keys

  ok("revoke_mcp_client", R"({"clientId":")" + id + "\"}");
  EXPECT_FALSE(fs::exists(folder + "/" + id + ".json"));
  // Revoking the last client leaves an empty array on disk and does not delete the registry.
  EXPECT_EQ(*read_private_file(folder + "/clients.json", 1 << 20), "[]");
  EXPECT_EQ(error("get_mcp_client_config", R"({"clientId":")" + id + "\"}"), "Unknown MCP client");
  EXPECT_EQ(error("revoke_mcp_client", R"({"clientId":")" + id + "\"}"), "Unknown MCP client");
}

TEST_F(ClientStoreTest, OnlyTheMainWindowDrivesAutomation) {
  for (const char* command : {"get_automation_control_status", "set_automation_control_enabled", "pair_mcp_client"}) {
    // Adds "enabled" right after the opening brace so that one argument text suits the commands in
    // the list. The call comes from the window "preview", and the refusal must be about the window
    // and not about missing arguments.
    auto a = h.call(command, pair_args("a").insert(1, R"("enabled":true,)"), "preview");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->text, "Automation is controlled from the main window only") << command;
  }
  EXPECT_FALSE(fs::exists(temp / "data"));  // nothing was loaded or written
}

TEST(ClientRegistryFile, BrokenRegistriesAndLinkedFolders) {
  struct Case {
    const char* name;
    const char* registry;  // nullptr: the folder is a link
    const char* error_start;
  };
  const Case cases[] = {
      {"entry without token", R"([{"id":"a","name":"n","edit":false,"readRoots":[],"writeRoots":[]}])",
       "Read MCP clients: "},
      {"edit as a string", R"([{"id":"a","name":"n","edit":"no","readRoots":[],"writeRoots":[],"token":"t"}])",
       "Read MCP clients: "},
      {"not an array", R"({})", "Read MCP clients: "},
      {"folder is a link", nullptr, "MCP data directory cannot be a symlink"},
  };
  for (const auto& c : cases) {
    testing::TempFolder temp;
    testing::ScopedEnv env{{"XDG_DATA_HOME", temp / "data"}, {"APPIMAGE", std::nullopt}};
    // The first load creates the data folder and reports where it is. The case then damages what
    // is there, and the second load has to notice.
    auto first = load_mcp_client_store();
    ASSERT_TRUE(first.ok()) << first.error();
    if (c.registry) {
      temp.write(fs::relative(first->data_folder + "/clients.json", temp.path()).string(), c.registry);
    } else {
      fs::remove_all(first->data_folder);
      fs::create_directories(temp / "elsewhere");
      fs::create_directory_symlink(temp / "elsewhere", first->data_folder);
    }
    auto again = load_mcp_client_store();
    ASSERT_FALSE(again.ok()) << c.name;
    // Finding the text at position 0 means the error starts with it. What follows the prefix is
    // not fixed by this test.
    EXPECT_EQ(again.error().rfind(c.error_start, 0), 0u) << c.name << ": " << again.error();
  }
}

TEST(ClientRegistryFile, ExtraKeysLoadAndTheInstallationHasItsOwnFolder) {
  testing::TempFolder temp;
  testing::ScopedEnv env{{"XDG_DATA_HOME", temp / "data"}, {"APPIMAGE", std::nullopt}};
  auto first = load_mcp_client_store();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(fs::path(first->data_folder).filename(), uuid_v5_url(first->bridge_executable));
  struct stat st{};
  // lstat does not follow links, so the mode checked is that of the folder itself: open to its
  // owner alone.
  ASSERT_EQ(::lstat(first->data_folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // An unknown key in the registry is ignored, unlike in a connection file, where it makes the
  // file invalid.
  temp.write(fs::relative(first->data_folder + "/clients.json", temp.path()).string(),
             R"([{"id":"a","name":"n","edit":true,"readRoots":[],"writeRoots":[],"token":"t","extra":1}])");
  auto loaded = load_mcp_client_store();
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  ASSERT_EQ(loaded->clients.size(), 1u);
  EXPECT_TRUE(loaded->clients[0].edit);
  // The data folder is named by this function, so a different result for the same path would make
  // an installation look in another folder and lose sight of its paired clients.
  EXPECT_EQ(uuid_v5_url("/opt/quorvane/bin/quorvane"), "c0f2333e-0aa8-53a9-b3a5-2f6d03c718e2");
}

TEST(ClientLookup, TokenAndIdMustBothMatch) {
  std::vector<document::Client> clients(2);
  clients[0].id = "a";
  clients[0].token = "secret-a";
  clients[1].id = "b";
  clients[1].token = "secret-b";
  EXPECT_EQ(find_mcp_client_by_token(clients, "b", "secret-b")->id, "b");
  // The pairs cover another client's token, a token one character short, one character long, an
  // unknown id with a real token, and an empty token. They share one error, so the answer does not
  // tell which half was wrong.
  for (auto [id, token] : {std::pair{"a", "secret-b"}, {"b", "secret-"}, {"b", "secret-bb"}, {"c", "secret-a"},
                           {"a", ""}})
    EXPECT_EQ(find_mcp_client_by_token(clients, id, token).error(), kClientRevoked) << id << " " << token;
}

TEST(PrivateFiles, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  testing::TempFolder temp;
  std::string target = temp.write("keep.json", "old");
  ASSERT_TRUE(write_private_file(target, "new").ok());
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  fs::create_directories(temp / "dir.json/inside");  // a rename over a folder fails
  auto failed = write_private_file(temp / "dir.json", "x");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind("failed to publish automation discovery file: ", 0), 0u);
  // Counts only the direct entries of the folder. A temporary file left beside the target by the
  // failed write would make it three.
  auto entries = std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator());
  EXPECT_EQ(entries, 2);  // keep.json and dir.json only
  EXPECT_EQ(write_private_file(temp.path() + "/", "x").error(), "automation discovery path must name a file");
}

}  // namespace
}  // namespace qv::mcp
