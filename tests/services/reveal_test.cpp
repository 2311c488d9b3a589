// Revealing files, against a stand-in file manager on the run's own session bus.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/support.hpp"
#include "state/export_reveal.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Owns org.freedesktop.FileManager1 and records the items each ShowItems call names.
class FakeFileManager {
 public:
  // The object is registered while context_ is the thread-default context, because GDBus
  // dispatches incoming calls in the context that was default at registration. That is what makes
  // on_call run on thread_ and not on the test's thread. The name request is synchronous, so the
  // bus has answered it before the constructor returns.
  FakeFileManager() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    g_main_context_push_thread_default(context_);
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    static const char* kXml =
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    // Only the method handler is set, because the interface in kXml declares no properties to get
    // or set.
    static const GDBusInterfaceVTable vtable = {&FakeFileManager::on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus_, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    // The registration holds its own reference to the interface description, so the parsed node
    // can be released here.
    g_dbus_node_info_unref(info);
    GVariant* owned = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
    g_main_context_pop_thread_default(context_);
    // The loop needs a thread of its own: the test thread is busy inside Harness calls or sleeping
    // in shown() while ShowItems arrives.
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }
  // Quit comes before join, or join would wait for a loop that never ends. The join comes before
  // the unrefs because the thread uses the loop and context until it returns.
  ~FakeFileManager() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_object_unref(bus_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // The items shown so far, after waiting up to `wait` for at least `count` calls.
  std::vector<std::string> shown(std::size_t count, std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    // The count is compared with recorded URIs, so one ShowItems call naming two files adds two.
    // On timeout the shorter list is returned, and the caller has to check its size.
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
      {
        std::lock_guard lock(m_);
        if (items_.size() >= count || std::chrono::steady_clock::now() > until) return items_;
      }
      // The sleep lies outside the lock's scope so that on_call can take m_ between two polls.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                      GDBusMethodInvocation* invocation, gpointer self) {
    auto* fm = static_cast<FakeFileManager*>(self);
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    // "as" allocates an iterator that must be freed below, while "&s" borrows strings from params.
    // push_back therefore copies each URI into items_.
    g_variant_get(params, "(as&s)", &uris, &startup);
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) {
      std::lock_guard lock(fm->m_);
      fm->items_.push_back(uri);
    }
    g_variant_iter_free(uris);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  GMainContext* context_;
  GMainLoop* loop_;
  GDBusConnection* bus_;
  std::thread thread_;
  // Guards items_, which thread_ appends to and the test thread reads.
  std::mutex m_;
  std::vector<std::string> items_;
};

// The path goes into the JSON unescaped, so it must hold no quotes or backslashes.
std::string path_arg(const fs::path& p) { return "{\"path\":\"" + p.string() + "\"}"; }

TEST(RevealRecentFile, ShowsOnlyFilesInTheUserFoldersTheTemporaryFolderOrThisRunsExports) {
  if (std::getenv("QV_TEST_NO_SECRET_SERVICE")) GTEST_SKIP() << "needs the run's session bus";
  const fs::path home = std::getenv("HOME");
  const fs::path tmp = home / "tmp", elsewhere = home / "elsewhere";
  ::setenv("TMPDIR", tmp.c_str(), 1);
  // Documents2 shares its first letters with Documents, so a check that compares plain string
  // prefixes would let it through.
  for (const auto& d : {home / "Documents", home / "Documents2", tmp, elsewhere}) fs::create_directories(d);
  // Downloads is a link to a folder elsewhere: what lies in its target is allowed.
  fs::create_directories(home / "real-downloads");
  // Creating the link throws if the name already exists, for instance from an earlier run.
  fs::remove(home / "Downloads");
  fs::create_directory_symlink(home / "real-downloads", home / "Downloads");
  for (const auto& f : {home / "Documents/a.png", home / "Documents2/b.png", elsewhere / "c.png",
                        elsewhere / "export.png", home / "real-downloads/d.png"})
    std::ofstream(f) << "x";
  // The two links test opposite directions: this one sits in an allowed folder but leads out of
  // it, the next sits outside but leads into Downloads. The target decides.
  fs::create_symlink(elsewhere / "c.png", home / "Documents/link.png");
  fs::create_symlink(home / "Downloads/d.png", elsewhere / "into-downloads.png");

  // The file manager is built first so that it is there before the first reveal, and is destroyed
  // after the harness.
  FakeFileManager fm;
  testing::Harness h;
  struct Case {
    fs::path path;
    const char* error;  // nullptr: shown
  } cases[] = {
      {home / "Documents/a.png", nullptr},
      {home / "Documents", nullptr},  // a root itself
      {home / "Documents/../Documents2/b.png", "recent file is outside the allowed reveal locations"},
      {home / "Documents/link.png", "recent file is outside the allowed reveal locations"},
      {elsewhere / "into-downloads.png", nullptr},
      {elsewhere / "export.png", "recent file is outside the allowed reveal locations"},
      {tmp, nullptr},
  };
  std::size_t expected_shown = 0;
  for (const auto& c : cases) {
    auto answer = h.call("reveal_recent_file", path_arg(c.path));
    EXPECT_EQ(answer->text, c.error ? c.error : "null") << c.path;
    expected_shown += c.error ? 0 : 1;
  }
  EXPECT_TRUE(h.call("reveal_recent_file", path_arg(home / "missing.png"))
                  ->text.starts_with("recent file is not accessible: "));
  EXPECT_TRUE(h.call("reveal_recent_file", R"({"path":""})")->text.starts_with("recent file is not accessible: "));

  // A finished export may be shown wherever it was written.
  register_export_for_reveal((elsewhere / "export.png").string());
  // The same path was refused in the table above; the registration just before is what changes the
  // answer.
  EXPECT_EQ(h.call("reveal_recent_file", path_arg(elsewhere / "export.png"))->text, "null");
  ++expected_shown;

  // Four table cases succeed and the export adds one, so five items are awaited. Their order
  // follows the calls: index 0 is a.png, 1 is Documents, 2 is the link into Downloads.
  const auto shown = fm.shown(expected_shown);
  ASSERT_EQ(shown.size(), expected_shown);
  EXPECT_EQ(shown[0], "file://" + (home / "Documents/a.png").string());
  EXPECT_EQ(shown[2], "file://" + (home / "real-downloads/d.png").string());  // the canonical path
  ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace qv
