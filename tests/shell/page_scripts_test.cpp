/*
 * Compares the scripts sent to the page with their exact expected text, and checks which event
 * names are accepted. Names are inserted as quoted strings and must be escaped, whereas payloads
 * are inserted as they stand and so must already be valid JSON.
 */
#include "shell/page_scripts.hpp"

#include <gtest/gtest.h>

namespace qv::shell {
namespace {

TEST(PageScripts, EventsReachTheEntryOnlyWhenItExists) {
  // The && guard makes the script do nothing in a page that has not defined the entry. An empty
  // payload becomes null, as the second case shows.
  EXPECT_EQ(event_script("menu:command", R"("file.open")"),
            R"(window.__QV_IPC__&&window.__QV_IPC__.event("menu:command","file.open");)");
  EXPECT_EQ(event_script("quorvane:request-app-exit", ""),
            R"(window.__QV_IPC__&&window.__QV_IPC__.event("quorvane:request-app-exit",null);)");
  EXPECT_EQ(channel_script(42, R"({"progress":0.5})"),
            R"(window.__QV_IPC__&&window.__QV_IPC__.channel(42,{"progress":0.5});)");
}

TEST(PageScripts, NamesCannotBreakOutOfTheirString) {
  // The quotes in the name come out as \", so the text after them stays inside the string and does
  // not run as code.
  EXPECT_EQ(event_script("a\");alert(1);(\"", "1"),
            R"(window.__QV_IPC__&&window.__QV_IPC__.event("a\");alert(1);(\"",1);)");
  std::string script = document_start_script({"linux", "linux", "unix", "6.1\"x", "x86_64"}, "main");
  EXPECT_EQ(script, R"(window.__QV_OS__=Object.freeze({type:"linux",platform:"linux",family:"unix",version:"6.1\"x",)"
                    R"(arch:"x86_64"});window.__QV_WINDOW__=Object.freeze({label:"main"});)");
}

TEST(PageScripts, EventNamesThePageMayEmit) {
  for (const char* ok : {"menu:command", "quorvane:liveness-ping", "qv://focus", "a_b-c/d"})
    EXPECT_TRUE(valid_event_name(ok)) << ok;
  // The empty name, spaces, quotes, semicolons, dots and non-ASCII letters are all refused.
  for (const char* bad : {"", "a b", "a\"b", "a;b", "é", "a.b"}) EXPECT_FALSE(valid_event_name(bad)) << bad;
}

}  // namespace
}  // namespace qv::shell
