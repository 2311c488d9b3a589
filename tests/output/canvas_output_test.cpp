// Switching Canvas Output on and off, the output page's readiness handshake and what closing
// or reloading a window does, through the dispatcher.
#include <gtest/gtest.h>

#include "app/app_exit.hpp"
#include "output_harness.hpp"

namespace qv::testing {
namespace {

using namespace std::chrono_literals;

TEST(CanvasOutputActivation, OpensTheWindowAndCompletesOnTheAcknowledgement) {
  OutputHarness h;
  auto on = h.call("set_realtime_output_enabled", R"({"enabled":true})");
  ASSERT_EQ(on->text, "true") << on->text;
  // Fatal on failure, because the next line indexes the first opened window.
  ASSERT_EQ(h.app.opened.size(), 1u);
  const WindowSpec& w = h.app.opened[0];
  EXPECT_EQ(w.label, "realtime-output");
  // The first activation of a fresh harness has generation 1. The page gets it through the URL and
  // must send it back when it claims readiness.
  EXPECT_EQ(w.page, "realtime-output.html?activationGeneration=1");
  EXPECT_EQ(w.title, "quorvane Canvas Output");
  EXPECT_EQ(std::tuple(w.width, w.height, w.min_width, w.min_height), std::tuple(960, 540, 320, 180));
  EXPECT_EQ(h.count("quorvane:realtime-output-state"), 1u);
  // The second argument narrows the count to events sent to that window, so this checks the
  // recipient as well as the name.
  EXPECT_EQ(h.count("quorvane:realtime-output-presentation-session", "realtime-output"), 1u);
  EXPECT_EQ(h.call("get_realtime_output_enabled")->text, "true");
  EXPECT_TRUE(h.output().enabled.load());

  // Already ready with its window: brought to front, no new generation.
  EXPECT_EQ(h.call("set_realtime_output_enabled", R"({"enabled":true})")->text, "true");
  EXPECT_EQ(h.app.opened.size(), 1u);
  // The generation is read under the lock of the main state. If it had moved on, the page that is
  // already showing would hold an outdated number.
  EXPECT_EQ((*h.output().main.lock())->activation_generation, 1u);
  auto events = h.app.events();
  // The state is announced again although nothing changed, so whoever asked still hears the
  // current value.
  EXPECT_EQ(events.back().name, "quorvane:realtime-output-state");
  EXPECT_EQ(events.back().payload, "true");

  // Ready but its window gone: off, then a fresh activation reloading nothing.
  h.app.windows.erase("realtime-output");
  EXPECT_EQ(h.call("set_realtime_output_enabled", R"({"enabled":true})")->text, "true");
  EXPECT_EQ(h.app.opened.size(), 2u);
  // The lost window's generation is not reused: the replacement gets 2, so anything still holding
  // 1 cannot match it.
  EXPECT_EQ(h.app.opened[1].page, "realtime-output.html?activationGeneration=2");
}

TEST(CanvasOutputActivation, AnExistingWindowIsNavigatedToTheNewGeneration) {
  OutputHarness h;
  h.app.windows.insert("realtime-output");
  // The leftover window shows a URL with an outdated generation 9, an extra query parameter and a
  // fragment, to show which parts survive the navigation.
  h.app.pages["realtime-output"] = "quorvane-ui://localhost/realtime-output.html?activationGeneration=9&x=1#top";
  EXPECT_EQ(h.call("set_realtime_output_enabled", R"({"enabled":true})")->text, "true");
  EXPECT_TRUE(h.app.opened.empty());
  // The whole query is replaced, not merged: generation 9 becomes 1 and x=1 disappears, while the
  // fragment #top is kept.
  EXPECT_EQ(h.app.pages["realtime-output"], "quorvane-ui://localhost/realtime-output.html?activationGeneration=1#top");
}

TEST(CanvasOutputActivation, APageThatNeverAnswersTimesOutAndClosesTheWindow) {
  OutputHarness h;
  // With no page to acknowledge, the enable can end only through the timeout below.
  h.page_answers = false;
  // Shortened so the test ends quickly. The same value appears in the error text, which is why
  // that reads 150 ms.
  h.output().readiness_timeout = 150ms;
  auto on = h.call("set_realtime_output_enabled", R"({"enabled":true})");
  EXPECT_EQ(on->text, "Canvas Output did not become ready within 150 ms");
  // The timeout has to undo the opening: a window left behind would show a page that belongs to no
  // activation.
  EXPECT_FALSE(h.app.has_window("realtime-output"));
  EXPECT_FALSE(h.output().enabled.load());
  auto events = h.app.events();
  EXPECT_EQ(events.back().name, "quorvane:realtime-output-state");
  EXPECT_EQ(events.back().payload, "false");
  // A late page finds nothing to acknowledge.
  EXPECT_EQ(h.call("get_realtime_output_readiness_generation", "{" + h.identity(1, h.page) + "}", "realtime-output")
                ->text,
            "Canvas Output is not initializing");
}

TEST(CanvasOutputActivation, ASecondEnableWhileTheFirstWaitsIsRefused) {
  OutputHarness h;
  h.page_answers = false;
  std::promise<Answer> first;
  // The enable blocks until the handshake is done, so it needs its own thread; the promise carries
  // its answer back to the test.
  std::thread activation([&] { first.set_value(*h.call("set_realtime_output_enabled", R"({"enabled":true})")); });
  // The event shows that the first activation is already waiting. Without this wait the call below
  // could arrive first and become the activation itself.
  ASSERT_TRUE(h.app.wait_for_event("quorvane:realtime-output-presentation-session", 5s));
  EXPECT_EQ(h.call("set_realtime_output_enabled", R"({"enabled":true})")->text,
            "Canvas Output is already active or initializing");
  // Completing generation 1 after the refusal shows that the refused call neither replaced nor
  // cancelled the waiting one.
  EXPECT_TRUE(h.handshake(1, h.page));
  EXPECT_EQ(first.get_future().get().text, "true");
  activation.join();
}

TEST(CanvasOutputActivation, WindowFailuresTurnItOffWithTheirTexts) {
  // Without a window only opening can fail. With one, the reuse path runs, and its steps of
  // reading the URL, navigating, showing and focusing each fail in a case of their own.
  struct Case {
    bool window_exists;
    std::string failing, error;
  };
  for (const Case& c : std::vector<Case>{
           {false, "open", "failed to open canvas output window: window system refused"},
           {true, "page", "failed to read canvas output URL: window system refused"},
           {true, "navigate", "failed to reload canvas output activation: window system refused"},
           {true, "show", "failed to show canvas output window: window system refused"},
           {true, "focus", "failed to focus canvas output window: window system refused"},
       }) {
    // A fresh harness for each case keeps one case's failing operation and events out of the next.
    OutputHarness h;
    if (c.window_exists) h.app.windows.insert("realtime-output");
    h.app.failing_window_ops.insert(c.failing);
    EXPECT_EQ(h.call("set_realtime_output_enabled", R"({"enabled":true})")->text, c.error);
    EXPECT_FALSE((*h.output().main.lock())->active) << c.failing;
    // The last event must say false even though the activation never completed, so listeners do
    // not keep a stale state.
    EXPECT_EQ(h.app.events().back().payload, "false") << c.failing;
  }
}

TEST(CanvasOutputActivation, SwitchingOffClosesTheWindowAndAlwaysAnnounces) {
  OutputHarness h;
  // The answer is the resulting state, not a success flag, so "false" here means that switching
  // off worked.
  EXPECT_EQ(h.call("set_realtime_output_enabled", R"({"enabled":false})")->text, "false");
  // Output was never on, yet one event is sent: the announcement does not depend on a change.
  EXPECT_EQ(h.count("quorvane:realtime-output-state"), 1u);
  h.activate();
  EXPECT_EQ(h.call("set_realtime_output_enabled", R"({"enabled":false})")->text, "false");
  EXPECT_FALSE(h.app.has_window("realtime-output"));
  EXPECT_EQ(h.call("get_realtime_output_enabled")->text, "false");
  // The first member of the result says whether frames are accepted, which must end together with
  // the enabled state.
  auto accepts = realtime_output_accepts_frames(h.output());
  EXPECT_FALSE(accepts->first);
  // A window that will not close: still off and announced, but the failure is the answer.
  h.activate();
  h.app.failing_window_ops.insert("close");
  EXPECT_EQ(h.call("set_realtime_output_enabled", R"({"enabled":false})")->text,
            "failed to close canvas output window: window system refused");
  // The flag is cleared despite the failed close. Otherwise a window that refuses to close would
  // keep the output on.
  EXPECT_FALSE(h.output().enabled.load());
  EXPECT_EQ(h.app.events().back().payload, "false");
}

TEST(CanvasOutputActivation, SwitchingOffWhileItWaitsEndsTheActivation) {
  OutputHarness h;
  h.page_answers = false;
  std::promise<Answer> first;
  std::thread activation([&] { first.set_value(*h.call("set_realtime_output_enabled", R"({"enabled":true})")); });
  ASSERT_TRUE(h.app.wait_for_event("quorvane:realtime-output-presentation-session", 5s));
  // Switching off is accepted during the wait, unlike a second enable, which is refused.
  EXPECT_EQ(h.call("set_realtime_output_enabled", R"({"enabled":false})")->text, "false");
  // The waiting enable is ended by the switch-off and names it as the cause, instead of reporting
  // the readiness timeout.
  EXPECT_EQ(first.get_future().get().text, "Canvas Output closed before it became ready");
  activation.join();
  EXPECT_FALSE(h.app.has_window("realtime-output"));
  // Two calls are finishing at once here; whatever their order, the last state announced must be
  // off.
  EXPECT_EQ(h.app.events().back().payload, "false");
  // The page that answers late finds nothing to claim.
  EXPECT_EQ(h.call("get_realtime_output_readiness_generation", "{" + h.identity(1, h.page) + "}", "realtime-output")
                ->text,
            "Canvas Output is not initializing");
}

TEST(CanvasOutputReadiness, IdentityRules) {
  OutputHarness h;
  h.page_answers = false;
  // This enable's own answer is dropped; its success is checked at the end through the enabled
  // query.
  std::thread activation([&] { h.call("set_realtime_output_enabled", R"({"enabled":true})"); });
  ASSERT_TRUE(h.app.wait_for_event("quorvane:realtime-output-presentation-session", 5s));
  // Sends a readiness claim and returns its text, which is either the readiness generation or the
  // reason for refusal.
  auto request = [&](std::uint64_t g, std::string document, std::uint64_t nonce) {
    return h.call("get_realtime_output_readiness_generation", "{" + h.identity(g, {document, nonce}) + "}",
                  "realtime-output")
        ->text;
  };
  // 128 characters is the longest document generation accepted; the cases below refuse 129.
  std::string printable128(128, 'd');
  struct Case {
    std::uint64_t g;
    std::string document;
    std::uint64_t nonce;
    std::string answer;
  };
  // The cases share one activation, so their order matters. The refused ones come first and claim
  // nothing; then nonce 5 claims, 5 again is accepted, and 4 is refused as older. Nonces run from
  // 1 to 9007199254740991, which is 2^53 - 1, the largest integer a JavaScript number holds
  // safely. The escaped tab and U+0085 are control characters, which a document generation may not
  // contain.
  for (const Case& c : std::vector<Case>{
           {1, "a", 0, "invalid Canvas Output transport nonce"},
           {1, "a", 9007199254740992ull, "invalid Canvas Output transport nonce"},
           {1, "", 1, "invalid Canvas Output document generation"},
           {1, std::string(129, 'd'), 1, "invalid Canvas Output document generation"},
           {1, "a\\tb", 1, "invalid Canvas Output document generation"},
           {1, "a\\u0085b", 1, "invalid Canvas Output document generation"},
           {2, printable128, 5, "Canvas Output is not initializing"},
           {1, printable128, 5, "1"},  // claims the activation
           {1, "another", 5, "Canvas Output activation is already owned by another document"},
           {1, printable128, 5, "1"},  // the same nonce again
           {1, printable128, 4, "Canvas Output transport nonce was superseded"},
           {1, printable128, 9007199254740991ull, "1"},
       })
    EXPECT_EQ(request(c.g, c.document, c.nonce), c.answer) << c.document.size() << " " << c.nonce;
  // Acknowledgements match on every identity.
  auto ack = [&](std::uint64_t readiness, std::uint64_t nonce) {
    return h.call("acknowledge_realtime_output_readiness",
                  "{" + h.identity(1, {printable128, nonce}) + R"(,"readinessGeneration":)" + std::to_string(readiness) +
                      "}",
                  "realtime-output")
        ->text;
  };
  // The claims returned readiness generation 1, so 2 matches nothing. The answer is a plain false,
  // and the activation goes on waiting.
  EXPECT_EQ(ack(2, 9007199254740991ull), "false");
  // Nonce 5 was valid until the last claim above raised it, so an acknowledgement sent under the
  // earlier nonce no longer counts.
  EXPECT_EQ(ack(1, 5), "false");
  EXPECT_EQ(ack(1, 9007199254740991ull), "true");
  EXPECT_EQ(ack(1, 9007199254740991ull), "true");  // repeated after success
  // The accepted acknowledgement is what lets the enable return, so joining before it would block.
  activation.join();
  EXPECT_EQ(h.call("get_realtime_output_enabled")->text, "true");
}

TEST(CanvasOutputReadiness, AReloadedPageMustRepeatTheHandshake) {
  OutputHarness h;
  h.activate();
  // Stands for the shell reporting that the output window began loading a page, which makes the
  // completed handshake void.
  on_page_load_started(h.app, "realtime-output");
  EXPECT_EQ(h.call("get_realtime_output_enabled")->text, "false");
  std::uint64_t readiness = (*h.output().main.lock())->readiness_generation;
  // The reload moves only the readiness generation, from 1 to 2; the activation generation stays
  // 1.
  EXPECT_EQ(readiness, 2u);
  // The old readiness generation no longer matches; a new claim under the same activation does.
  auto old = h.call("acknowledge_realtime_output_readiness",
                    "{" + h.identity(1, h.page) + R"(,"readinessGeneration":1})", "realtime-output");
  EXPECT_EQ(old->text, "false");
  // A reloaded page is a new document. Its claim succeeds because the reload released the previous
  // document's ownership; otherwise it would be refused as already owned.
  h.page.document = "document-2";
  EXPECT_TRUE(h.handshake(1, h.page));
  EXPECT_EQ(h.call("get_realtime_output_enabled")->text, "true");
}

TEST(CanvasOutputReadiness, AReloadWhileTheActivationWaitsKeepsItsGeneration) {
  OutputHarness h;
  h.page_answers = false;
  std::promise<Answer> first;
  std::thread activation([&] { first.set_value(*h.call("set_realtime_output_enabled", R"({"enabled":true})")); });
  ASSERT_TRUE(h.app.wait_for_event("quorvane:realtime-output-presentation-session", 5s));
  // The first document claims but does not acknowledge, so the reload lands between the two halves
  // of the handshake.
  ASSERT_EQ(h.call("get_realtime_output_readiness_generation", "{" + h.identity(1, h.page) + "}", "realtime-output")
                ->text,
            "1");
  // The reload drops that claim but leaves the enable waiting, so the new document can finish the
  // same activation 1.
  on_page_load_started(h.app, "realtime-output");
  h.page.document = "document-2";
  EXPECT_TRUE(h.handshake(1, h.page));
  EXPECT_EQ(first.get_future().get().text, "true");
  activation.join();
}

TEST(CanvasOutputWindows, ClosingTheOutputWindowByHandAnnouncesOffOnce) {
  OutputHarness h;
  h.activate();
  // Activating announces states of its own, so later counts are compared with this number instead
  // of a fixed one.
  std::size_t before = h.count("quorvane:realtime-output-state");
  EXPECT_FALSE(on_window_close_requested(h.app, "realtime-output"));
  on_window_destroyed(h.app, "realtime-output");
  // Closing by hand runs both hooks, the request and the destruction, but only one of them may
  // announce the change.
  EXPECT_EQ(h.count("quorvane:realtime-output-state"), before + 1);
  EXPECT_EQ(h.app.events().back().payload, "false");
  EXPECT_FALSE(h.output().enabled.load());
  // The power guard is held only while output is on; one left behind would outlast the window it
  // was taken for.
  EXPECT_FALSE((*h.output().power_guard.lock())->has_value());
}

TEST(CanvasOutputWindows, AnUndeliverableClearEndsOnlyItsOwnActivation) {
  OutputHarness h;
  std::uint64_t first = h.activate();
  // A failure reported for an earlier activation changes nothing.
  ASSERT_EQ(h.call("set_realtime_output_enabled", R"({"enabled":false})")->text, "false");
  std::uint64_t second = h.activate();
  // The failure carries the earlier activation's generation. As that differs from the current one,
  // a late report cannot close the newer window.
  handle_realtime_output_transport_failure(h.app, h.output(), first, "gone", "test");
  EXPECT_EQ(h.call("get_realtime_output_enabled")->text, "true");
  std::size_t before = h.count("quorvane:realtime-output-state");

  // Makes the clear event undeliverable, so the invalidation below finds out that the output
  // window cannot be reached.
  h.app.failing_events.insert("quorvane:realtime-output-clear");
  EXPECT_EQ(h.call("invalidate_realtime_output_frames")->text, "failed to clear canvas output window: webview is gone");
  EXPECT_FALSE(h.output().enabled.load());
  EXPECT_FALSE(h.app.has_window("realtime-output"));
  // A failed delivery shuts the output down completely, with exactly one announcement, just as a
  // close by hand does.
  EXPECT_EQ(h.count("quorvane:realtime-output-state"), before + 1);
  EXPECT_EQ(h.app.events().back().payload, "false");
  EXPECT_FALSE(realtime_output_accepts_frames(h.output())->first);
  // Guards the test itself: with equal generations, the stale report above would not have been
  // stale.
  EXPECT_NE(first, second);
}

TEST(CanvasOutputWindows, CommandsRefuseTheOtherWindow) {
  OutputHarness h;
  // A well-formed identity, so that the refusals below come from the window check and not from
  // argument parsing.
  const std::string id = R"("activationGeneration":1,"documentGeneration":"d","transportNonce":1)";
  // An empty error stands for the common refusal text, which the loop builds from the window's
  // name; commands with a text of their own spell it out.
  struct Case {
    std::string command, args, window, error;
  };
  // Editor commands are also refused to any third window; the output window's own refusal of
  // them comes from the dispatcher.
  EXPECT_EQ(h.call("get_realtime_output_enabled", "{}", "realtime-output")->text,
            "canvas output window is not allowed to invoke get_realtime_output_enabled");
  for (const Case& c : std::vector<Case>{
           {"set_realtime_output_enabled", R"({"enabled":true})", "settings", ""},
           {"get_realtime_output_enabled", "{}", "settings", ""},
           {"invalidate_realtime_output_frames", "{}", "settings", ""},
           {"resolve_realtime_output_frame", R"({"candidate":"c","accepted":true})", "settings", ""},
           {"get_realtime_output_readiness_generation", "{" + id + "}", "main", ""},
           {"acknowledge_realtime_output_readiness", "{" + id + R"(,"readinessGeneration":1})", "main", ""},
           {"take_realtime_output_frame", "{" + id + R"(,"afterSequence":0,"sharedFrameTransport":false})", "main",
            ""},
           {"set_realtime_output_fullscreen", R"({"fullscreen":true})", "main", ""},
           {"set_output_diagnostics_mode", R"({"mode":"fps"})", "settings", ""},
           {"get_output_diagnostics", "{}", "main", ""},
           {"get_output_diagnostics_mode", "{}", "settings",
            "Output diagnostics are available only to the editor and output window"},
           {"init_windows_realtime_output_transport", "{" + id + "}", "main",
            "window main is not allowed to initialize Canvas Output transport"},
           {"disable_windows_realtime_output_transport", "{" + id + "}", "main",
            "window main is not allowed to disable Canvas Output transport"},
       }) {
    std::string expected = c.error.empty()
                               ? "window " + c.window + " is not allowed to use this canvas output command"
                               : c.error;
    EXPECT_EQ(h.call(c.command, c.args, c.window)->text, expected) << c.command;
  }
}

TEST(CanvasOutputWindows, FullscreenIsReadBackAndItsFailuresNamed) {
  OutputHarness h;
  // Only the window is registered and nothing is activated: fullscreen needs a window, not a
  // completed handshake.
  h.app.windows.insert("realtime-output");
  EXPECT_EQ(h.call("set_realtime_output_fullscreen", R"({"fullscreen":true})", "realtime-output")->text, "true");
  EXPECT_EQ(h.call("set_realtime_output_fullscreen", R"({"fullscreen":false})", "realtime-output")->text, "false");
  h.app.failing_window_ops = {"fullscreen"};
  EXPECT_EQ(h.call("set_realtime_output_fullscreen", R"({"fullscreen":true})", "realtime-output")->text,
            "failed to set canvas output fullscreen: window system refused");
  // The assignment replaces the set, so setting fullscreen now succeeds and only reading the state
  // back fails. The answer is that error, not the requested value.
  h.app.failing_window_ops = {"page"};
  EXPECT_EQ(h.call("set_realtime_output_fullscreen", R"({"fullscreen":true})", "realtime-output")->text,
            "failed to read canvas output fullscreen state: window system refused");
}

TEST(CanvasOutputWindows, WindowsTransportsAnswerFalse) {
  OutputHarness h;
  const std::string id = R"("activationGeneration":1,"documentGeneration":"d","transportNonce":1)";
  // A document of 128 characters passes validation, so false is the transport's answer and not a
  // complaint about the arguments.
  EXPECT_EQ(h.call("init_windows_shared_frame_transport", R"({"documentGeneration":")" + std::string(128, 'x') + "\"}")
                ->text,
            "false");
  // Both sides of the allowed length: empty, and one character more than the 128 accepted above.
  for (std::string document : {std::string(), std::string(129, 'x')})
    EXPECT_EQ(h.call("init_windows_shared_frame_transport", R"({"documentGeneration":")" + document + "\"}")->text,
              "invalid Windows shared-frame document generation");
  // Sent from the output window, the one these two commands accept, so the answer is a plain false
  // and not a refusal.
  EXPECT_EQ(h.call("init_windows_realtime_output_transport", "{" + id + "}", "realtime-output")->text, "false");
  EXPECT_EQ(h.call("disable_windows_realtime_output_transport", "{" + id + "}", "realtime-output")->text, "false");
}

}  // namespace
}  // namespace qv::testing
