// The configuration values the shell and the page rely on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "json/text.hpp"
#include "support.hpp"

namespace qv::shell {
namespace {

using Sources = std::vector<std::string>;

// Each test gets a freshly built context, with its policy copied into a map so that directives can
// be looked up by name. The map sorts by name, so the order of the directives cannot be checked
// through it.
class AppConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = build_application_context();
    // A fatal failure in SetUp makes the framework skip the test body, so no test goes on with an
    // empty context.
    ASSERT_TRUE(built.ok()) << built.error();
    context = std::move(*built);
    for (const auto& [name, sources] : context.csp) {
      // emplace leaves an existing key alone and returns false, so a directive listed twice is
      // reported here instead of vanishing in the map.
      EXPECT_TRUE(csp.emplace(name, sources).second) << "directive " << name << " twice";
    }
  }

  ApplicationContext context;
  std::map<std::string, Sources> csp;
};

TEST_F(AppConfig, IdentityAndTheEditorWindow) {
  EXPECT_EQ(context.product_name, "quorvane");
  EXPECT_EQ(context.version, "1.4.3");
  EXPECT_EQ(context.identifier, "software.trovanel.quorvane");
  // This must stop the test on failure, because the next line takes a reference to element 0.
  ASSERT_EQ(context.windows.size(), 1u);
  const WindowConfig& w = context.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "/index.html");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1200, 1000));
  EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(960, 800));
  EXPECT_TRUE(w.center && w.visible && w.focused && w.resizable && w.decorations);
  EXPECT_TRUE(w.hidden_title && w.transparent && w.drag_drop);
  ASSERT_NE(context.assets, nullptr);
  EXPECT_NE(context.assets->find(w.page), nullptr) << "the window's page is in the table";
}

TEST_F(AppConfig, PolicyAdmitsOnlyThePagesOwnScriptsAndTheListedRemoteImages) {
  // The count comes before the lookups below, because operator[] adds an empty entry for an absent
  // name and would change the size. A missing directive then fails its comparison as an empty
  // list.
  EXPECT_EQ(csp.size(), 12u);
  EXPECT_EQ(csp["script-src"], Sources{"'self'"});
  EXPECT_EQ(csp["default-src"], Sources{"'self'"});
  EXPECT_EQ(csp["style-src"], (Sources{"'self'", "'unsafe-inline'"}));
  for (const char* none : {"base-uri", "form-action", "frame-ancestors", "object-src"})
    EXPECT_EQ(csp[none], Sources{"'none'"}) << none;
  // Commands go to the ipc scheme under the origin the shell serves it at.
  EXPECT_EQ(csp["connect-src"], (Sources{"'self'", "ipc:", "ipc://localhost", "asset:", "asset://localhost"}));

  auto remote = [](const Sources& sources) {
    Sources out;
    for (const auto& s : sources)
      if (s.rfind("https://", 0) == 0) out.push_back(s);
    return out;
  };
  EXPECT_EQ(remote(csp["img-src"]).size(), 3u);
  EXPECT_EQ(remote(csp["media-src"]).size(), 1u);
  for (const char* local : {"'self'", "data:", "blob:", "asset:", "asset://localhost"}) {
    EXPECT_NE(std::find(csp["img-src"].begin(), csp["img-src"].end(), local), csp["img-src"].end()) << local;
    EXPECT_NE(std::find(csp["media-src"].begin(), csp["media-src"].end(), local), csp["media-src"].end()) << local;
  }
}

TEST_F(AppConfig, AssetScopeAndPluginSettings) {
  EXPECT_EQ(context.asset_scope, (Sources{"$AUDIO/**", "$VIDEO/**", "$DOCUMENT/**", "$DOWNLOAD/**", "$DESKTOP/**",
                                          "$TEMP/**", "$APPCACHE/**"}));

  auto settings = json::parse(context.plugin_settings_json);
  ASSERT_TRUE(settings.ok()) << context.plugin_settings_json;
  // Each level is looked up only when the one above it was found, so a missing level ends as a
  // null pointer and the assertion below prints the whole settings text.
  const json::Value* schemes = settings->find("deep-link") ? settings->find("deep-link")->find("desktop") : nullptr;
  schemes = schemes ? schemes->find("schemes") : nullptr;
  ASSERT_NE(schemes, nullptr) << context.plugin_settings_json;
  EXPECT_EQ(*schemes, json::Value(json::Value::Array{"quorvane"}));

  const json::Value* updater = settings->find("updater");
  ASSERT_NE(updater, nullptr);
  const json::Value* endpoints = updater->find("endpoints");
  // The array must hold exactly one element before front() is read on the next line.
  ASSERT_TRUE(endpoints && endpoints->is_array() && endpoints->as_array()->size() == 1);
  const std::string& endpoint = *endpoints->as_array()->front().as_string();
  EXPECT_EQ(endpoint.rfind("https://", 0), 0u) << endpoint;
  EXPECT_TRUE(endpoint.ends_with("/v1/update/quorvane/latest")) << endpoint;
  // The service address and the path must meet in a single slash; a doubled one would leave "//v1"
  // in the endpoint.
  EXPECT_EQ(endpoint.find("//v1"), std::string::npos) << endpoint;
  ASSERT_TRUE(updater->find("pubkey") && updater->find("pubkey")->is_string());
  EXPECT_FALSE(updater->find("pubkey")->as_string()->empty());
  EXPECT_EQ(*updater->find("windows")->find("installMode"), json::Value("passive"));
}

// The fixture built its context before these variables are set, so the test builds a second one
// while they are in force. The address given ends in a slash, and the expected endpoint still has
// just one slash before v1.
TEST_F(AppConfig, UpdateServiceAndKeyAreSettings) {
  ::setenv("QUORVANE_UPDATE_SERVICE_URL", "https://updates.test:8443/", 1);
  ::setenv("QUORVANE_UPDATE_PUBLIC_KEY", "dGVzdCBrZXk=", 1);
  auto set = build_application_context();
  ::unsetenv("QUORVANE_UPDATE_SERVICE_URL");
  ::unsetenv("QUORVANE_UPDATE_PUBLIC_KEY");
  // Checked only after both variables are unset: a failing assertion returns at once and would
  // otherwise leave them set for later tests in the same process.
  ASSERT_TRUE(set.ok());
  auto settings = json::parse(set->plugin_settings_json);
  ASSERT_TRUE(settings.ok());
  const json::Value* updater = settings->find("updater");
  EXPECT_EQ(*updater->find("endpoints"), json::Value(json::Value::Array{"https://updates.test:8443/v1/update/quorvane/latest"}));
  EXPECT_EQ(*updater->find("pubkey"), json::Value("dGVzdCBrZXk="));
}

}  // namespace
}  // namespace qv::shell
