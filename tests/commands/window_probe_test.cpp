// The window probe against the fake shell: argument and deadline refusals, transitions and
// their answers, the restore after a failed transition, and the bounded main-thread waits.
#include "commands/window_probe.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "../app/support.hpp"
#include "json/value.hpp"

namespace qv {
namespace {

using ProbeChange = AppHandle::WindowModeChange;
using std::chrono::milliseconds;
using ProbeClock = std::chrono::steady_clock;

// Deadlines travel as Unix time, so the wall clock is the one to read here; a steady clock has no
// fixed relation to the epoch.
std::uint64_t probe_test_now_ms() {
  return std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The mode is pasted in as raw JSON, so a text mode must bring its own quotes and the object form
// can be passed too. The default of 14000 ms fits between the two limits the command enforces: at
// most 15000 ms ahead, and at least 12250 ms left for a transition. That leaves 1750 ms for the
// call to reach the check.
std::string probe_args(std::string mode_json, std::int64_t ahead_ms = 14000) {
  return R"({"mode":)" + mode_json + R"(,"expiresAtUnixMs":)" + std::to_string(probe_test_now_ms() + ahead_ms) + "}";
}

// The checks are EXPECTs because gtest's fatal assertions need a function returning void. Text
// that does not parse gives a default Value after the failure is recorded.
json::Value probe_answer(const Answer& a) {
  EXPECT_EQ(a.kind, Answer::Kind::Json) << a.text;
  auto v = json::parse(a.text);
  EXPECT_TRUE(v.ok()) << a.text;
  return v.ok() ? *v : json::Value();
}

// A missing key and a value that is not a boolean both read as false, so an EXPECT_FALSE on this
// does not prove that the key is present.
bool probe_flag(const json::Value& v, std::string_view key) {
  return v.find(key) && v.find(key)->as_bool().value_or(false);
}

// The editor window as the user left it: shown, focused, uncovered, windowed.
AppHandle::NativeWindowState& probe_test_window(testing::FakeApp& app) {
  // The reference points into the fake app's own state, so a test can go on editing the window
  // through it before it calls the command. Resetting first drops whatever was set earlier.
  auto& w = app.native_windows["main"];
  w = {};
  w.focused = w.visible = true;
  w.occlusion_visible = true;
  w.inner_width = w.outer_width = 64;
  w.inner_height = 40;
  w.outer_height = 48;
  return w;
}

TEST(WindowProbe, RefusalsChangeNothing) {
  struct Case {
    const char* what;
    std::string args;
    std::string window;
    std::string error;
  };
  // One millisecond after the epoch has long passed, whatever the clock says when the test runs.
  const std::string late = R"({"mode":"windowed","expiresAtUnixMs":1})";
  // The order of the checks shows in the first case: its deadline is expired as well, yet the
  // missing mode is what gets reported. The last two cases sit on either side of the allowed
  // window, 20000 ms being over the 15000 ms bound and 12000 ms short of the 12250 ms a transition
  // needs.
  const Case cases[] = {
      {"no mode", R"({"expiresAtUnixMs":1})", "main",
       "invalid args `mode` for command `set_dev_window_probe_mode`: command set_dev_window_probe_mode missing "
       "required "
       "key mode"},
      {"mode texts are exact", probe_args(R"("Windowed")"), "main",
       "invalid args `mode` for command `set_dev_window_probe_mode`: unknown variant `Windowed`, expected one of "
       "`windowed`, `maximized`, `fullscreen`"},
      {"the object form takes null only", probe_args(R"({"maximized":1})"), "main",
       "invalid args `mode` for command `set_dev_window_probe_mode`: invalid type: integer `1`, expected unit"},
      {"no deadline", R"({"mode":"windowed"})", "main",
       "invalid args `expiresAtUnixMs` for command `set_dev_window_probe_mode`: command set_dev_window_probe_mode "
       "missing required key expiresAtUnixMs"},
      {"only the editor window", probe_args(R"("windowed")"), "inspector",
       "window inspector is not allowed to use the window probe"},
      {"expired", late, "main", "window probe request expired before native handling"},
      {"too far ahead", probe_args(R"("windowed")", 20000), "main",
       "window probe request deadline exceeds the 15 second bridge bound"},
      {"too little time left for a transition", probe_args(R"("maximized")", 12000), "main",
       "window probe request has less than 12250ms left; refusing to start a native transition"},
  };
  // All the cases share one harness, so a refusal that kept the probe claimed would show up as the
  // wrong error in the next case.
  testing::Harness h;
  for (const auto& c : cases) {
    auto a = h.call("set_dev_window_probe_mode", c.args, c.window);
    ASSERT_EQ(a->kind, Answer::Kind::Error) << c.what << ": " << a->text;
    EXPECT_EQ(a->text, c.error) << c.what;
  }
  // The arguments are good this time and the first read of the window is refused, so the error
  // carries the failing step and the window system's own text.
  h.app.failing_window_ops.insert("native read");
  auto unread = h.call("set_dev_window_probe_mode", probe_args(R"("maximized")"));
  EXPECT_EQ(unread->text, "read fullscreen state: window system refused");
  // Covers the whole test so far: neither the refused cases nor the failed read may have asked the
  // window for a change.
  EXPECT_TRUE(h.app.mode_changes().empty());
  // Every refusal above let go of the window again.
  h.app.failing_window_ops.clear();
  EXPECT_EQ(h.call("set_dev_window_probe_mode", probe_args(R"("windowed")"))->kind, Answer::Kind::Json);
}

TEST(WindowProbe, DeadlineBounds) {
  // Both clocks are passed in as values, so the limits can be tested to the millisecond without
  // any real time passing.
  const auto mono = ProbeClock::now();
  const std::uint64_t now = 1'700'000'000'000;
  auto at_bound = commands::compute_probe_deadline(now + 15000, now, mono);
  ASSERT_TRUE(at_bound.ok()) << at_bound.error();
  // The wall-clock distance is carried over onto the steady clock, so 15000 ms ahead in Unix time
  // becomes 15000 ms after mono. The upper bound itself is still accepted and one millisecond more
  // is not.
  EXPECT_EQ(*at_bound - mono, milliseconds(15000));
  EXPECT_EQ(commands::compute_probe_deadline(now + 15001, now, mono).error(),
            "window probe request deadline exceeds the 15 second bridge bound");
  // A deadline equal to now counts as expired; one millisecond later is enough to pass this check,
  // though not the transition budget.
  EXPECT_EQ(commands::compute_probe_deadline(now, now, mono).error(),
            "window probe request expired before native handling");
  EXPECT_TRUE(commands::compute_probe_deadline(now + 1, now, mono).ok());
  // Ten milliseconds remain but the steady clock has room for only five before its maximum, so the
  // sum must be refused instead of wrapping around.
  EXPECT_EQ(commands::compute_probe_deadline(now + 10, now, ProbeClock::time_point::max() - milliseconds(5)).error(),
            "window probe request deadline overflowed native time");
  // The budget is inclusive: exactly 12250 ms is enough and 12249 ms is not.
  EXPECT_TRUE(commands::require_transition_budget(mono + milliseconds(12250), mono).ok());
  EXPECT_FALSE(commands::require_transition_budget(mono + milliseconds(12249), mono).ok());
}

TEST(WindowProbe, TransitionsIssueOnlyTheNeededChanges) {
  struct Case {
    const char* what;
    bool fullscreen, maximized;  // the window before
    std::string mode;
    // Compared as a sequence, so both the set of changes and their order are fixed. An empty list
    // also means that no transition may be reported as attempted.
    std::vector<ProbeChange> changes;
    const char* current_mode;
  };
  // Fullscreen is left before the maximized flag is touched, in both cases that need two changes.
  // Going to fullscreen leaves the maximized flag alone, and the mode is then still reported as
  // fullscreen although both flags are set.
  const Case cases[] = {
      {"windowed to maximized", false, false, R"("maximized")", {ProbeChange::Maximize}, "maximized"},
      {"fullscreen and maximized to windowed",
       true,
       true,
       R"("windowed")",
       {ProbeChange::FullscreenOff, ProbeChange::Unmaximize},
       "windowed"},
      {"fullscreen to maximized",
       true,
       false,
       R"({"maximized":null})",
       {ProbeChange::FullscreenOff, ProbeChange::Maximize},
       "maximized"},
      {"maximized to fullscreen keeps maximized",
       false,
       true,
       R"("fullscreen")",
       {ProbeChange::FullscreenOn},
       "fullscreen"},
      {"already windowed", false, false, R"("windowed")", {}, "windowed"},
      {"already fullscreen", true, false, R"("fullscreen")", {}, "fullscreen"},
  };
  for (const auto& c : cases) {
    // A fresh harness for each case keeps the recorded changes of one case out of the next.
    testing::Harness h;
    auto& w = probe_test_window(h.app);
    w.fullscreen = c.fullscreen;
    w.maximized = c.maximized;
    auto v = probe_answer(*h.call("set_dev_window_probe_mode", probe_args(c.mode)));
    EXPECT_EQ(h.app.mode_changes(), c.changes) << c.what;
    EXPECT_TRUE(probe_flag(v, "ok")) << c.what;
    EXPECT_TRUE(probe_flag(v, "modeSettled")) << c.what;
    EXPECT_EQ(probe_flag(v, "transitionAttempted"), !c.changes.empty()) << c.what;
    // Restoring belongs to requests that did not succeed, so a successful answer says false even
    // when nothing had to change.
    EXPECT_FALSE(probe_flag(v, "restoredPreviousMode")) << c.what;
    EXPECT_EQ(*v.find("currentNative")->find("mode")->as_string(), c.current_mode) << c.what;
  }
}

TEST(WindowProbe, AnswerTextKeepsItsKeyOrder) {
  testing::Harness h;
  auto& w = probe_test_window(h.app);
  w.occlusion_visible = std::nullopt;  // absent counts as visible
  // A whole number must still be written with its decimal part, as 2.0 in the expected text.
  w.scale_factor = 2;
  w.outer_x = -3, w.outer_y = 7;
  auto a = h.call("set_dev_window_probe_mode", probe_args(R"("windowed")"));
  // One text serves as both previousNative and currentNative, because a window that is already
  // windowed goes through the call unchanged.
  const std::string state =
      R"({"mode":"windowed","isFullscreen":false,"isMaximized":false,"isFocused":true,"isVisible":true,)"
      R"("isMinimized":false,"occlusionVisible":null,"scaleFactor":2.0,"innerSizePhysical":{"width":64,"height":40},)"
      R"("outerSizePhysical":{"width":64,"height":48},"outerPositionPhysical":{"x":-3,"y":7}})";
  // The complete text is compared instead of parsed fields, since parsing would hide a change in
  // key order or number format.
  EXPECT_EQ(a->text, R"({"ok":true,"requestedMode":"windowed","modeSettled":true,"needsUserActivation":false,)"
                     R"("transitionAttempted":false,"restoredPreviousMode":false,"previousNative":)" +
                         state + R"(,"currentNative":)" + state + R"(,"error":null})");
}

TEST(WindowProbe, WindowsTheUserMustActivateAreLeftAlone) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*set)(AppHandle::NativeWindowState&);
  };
  const Case cases[] = {
      {"not focused", [](AppHandle::NativeWindowState& s) { s.focused = false; }},
      {"hidden", [](AppHandle::NativeWindowState& s) { s.visible = false; }},
      {"minimized", [](AppHandle::NativeWindowState& s) { s.minimized = true; }},
      {"covered", [](AppHandle::NativeWindowState& s) { s.occlusion_visible = false; }},
  };
  for (const auto& c : cases) {
    testing::Harness h;
    auto& w = probe_test_window(h.app);
    // The window already has the requested mode, so modeSettled is true while ok is false: a
    // window that needs the user is not a success even when its flags match.
    w.maximized = true;
    c.set(w);
    auto v = probe_answer(*h.call("set_dev_window_probe_mode", probe_args(R"("maximized")")));
    EXPECT_TRUE(h.app.mode_changes().empty()) << c.what;
    EXPECT_FALSE(probe_flag(v, "ok")) << c.what;
    EXPECT_TRUE(probe_flag(v, "modeSettled")) << c.what;
    EXPECT_TRUE(probe_flag(v, "needsUserActivation")) << c.what;
    EXPECT_FALSE(probe_flag(v, "transitionAttempted")) << c.what;
    // True although nothing was attempted, because the previous flags are still in place.
    EXPECT_TRUE(probe_flag(v, "restoredPreviousMode")) << c.what;
    EXPECT_EQ(v.find("currentNative")->find("isMaximized")->as_bool(), true) << c.what;
  }
}

TEST(WindowProbe, FocusLostDuringTheTransitionIsReported) {
  testing::Harness h;
  h.app.native_drift = [](AppHandle::NativeWindowState& s) {
    // The focus goes only once the window is fullscreen, so the check before the transition passes
    // and the loss is seen afterwards.
    if (s.fullscreen) s.focused = false;
  };
  auto v = probe_answer(*h.call("set_dev_window_probe_mode", probe_args(R"("fullscreen")")));
  EXPECT_FALSE(probe_flag(v, "ok"));
  EXPECT_TRUE(probe_flag(v, "modeSettled"));
  EXPECT_TRUE(probe_flag(v, "needsUserActivation"));
  EXPECT_TRUE(probe_flag(v, "transitionAttempted"));
  // Losing the focus is reported through the flags alone; the transition itself worked, so there
  // is no error text.
  EXPECT_TRUE(v.find("error")->is_null());
}

TEST(WindowProbe, FailedTransitionRestoresThePreviousFlags) {
  testing::Harness h;
  // Reads still work and only the change is refused. The window therefore never leaves its
  // windowed state, and the restore finds the previous flags in place.
  h.app.failing_window_ops.insert("mode change");
  auto v = probe_answer(*h.call("set_dev_window_probe_mode", probe_args(R"("maximized")")));
  EXPECT_FALSE(probe_flag(v, "ok"));
  EXPECT_FALSE(probe_flag(v, "modeSettled"));
  // An attempt counts from the moment the change is asked for, even when the window system refuses
  // it.
  EXPECT_TRUE(probe_flag(v, "transitionAttempted"));
  EXPECT_TRUE(probe_flag(v, "restoredPreviousMode"));
  EXPECT_FALSE(probe_flag(v, "needsUserActivation"));
  EXPECT_EQ(
      *v.find("error")->as_string(),
      "window mode transition failed; previous Windowed fullscreen/maximized flags were restored (maximize window: "
      "window system refused)");

  // The restore cannot read the window either: no current state, and the user is asked.
  testing::Harness unreadable;
  unreadable.app.failing_window_ops.insert("mode change");
  int reads = 0;
  unreadable.app.native_drift = [&](AppHandle::NativeWindowState&) {
    // Reads start failing from the second pass through this hook. That is late enough for the
    // transition to reach the refused maximize, and early enough that the restore cannot read the
    // window, which is why the expected error names both failures.
    if (++reads == 2) unreadable.app.failing_window_ops.insert("native read");
  };
  auto u = probe_answer(*unreadable.call("set_dev_window_probe_mode", probe_args(R"("maximized")")));
  EXPECT_FALSE(probe_flag(u, "restoredPreviousMode"));
  EXPECT_TRUE(probe_flag(u, "needsUserActivation"));
  EXPECT_TRUE(u.find("currentNative")->is_null());
  EXPECT_EQ(*u.find("error")->as_string(),
            "window mode transition failed (maximize window: window system refused); restoring exact "
            "fullscreen/maximized flags for Windowed also failed (read fullscreen state: window system refused)");
}

TEST(WindowProbe, OneProbeAtATime) {
  testing::Harness h;
  // The first call needs its own thread because it blocks until its transition has settled. The
  // answer is copied out so the future holds a plain value.
  auto first = std::async(std::launch::async,
                          [&] { return *h.call("set_dev_window_probe_mode", probe_args(R"("maximized")")); });
  while (h.app.mode_changes().empty()) std::this_thread::sleep_for(milliseconds(5));
  // A recorded change proves that the first probe is past its checks and holds the claim. Without
  // the wait above, this call could arrive first and be accepted.
  auto second = h.call("set_dev_window_probe_mode", probe_args(R"("windowed")"));
  EXPECT_EQ(second->text, "a native window probe transition is already running");
  EXPECT_TRUE(probe_flag(probe_answer(first.get()), "ok"));
  // The claim is given up when the first probe finishes, so the same request that was refused a
  // moment ago now succeeds. It must come after first.get(), which waits for that end.
  EXPECT_TRUE(probe_flag(probe_answer(*h.call("set_dev_window_probe_mode", probe_args(R"("windowed")"))), "ok"));
}

// A window that never settles, or a desktop that ignores the change, runs into the deadline.
TEST(WindowProbe, UnsettledWindowsTimeOut) {
  testing::FakeApp moving;
  // Each pass moves the window by one pixel, so no snapshot matches the one before and the run of
  // equal snapshots never builds up.
  moving.native_drift = [](AppHandle::NativeWindowState& s) { ++s.outer_x; };
  auto drifted = commands::drive_window_to_flags(moving, "main", ProbeClock::now() + milliseconds(450), false, false);
  EXPECT_EQ(drifted.state.error(), "native window transition timed out");
  // The flags were right from the start, so no change was needed; timing out does not by itself
  // mean that a transition was attempted.
  EXPECT_FALSE(drifted.transition_attempted);

  testing::FakeApp unmanaged;
  unmanaged.mode_changes_ignored = true;
  // The two flags are fullscreen and then maximized. The deadline is longer than above because a
  // change is refused when just 350 ms remain, so 800 ms lets it be issued and then ignored.
  auto ignored = commands::drive_window_to_flags(unmanaged, "main", ProbeClock::now() + milliseconds(800), true, false);
  EXPECT_EQ(ignored.state.error(), "native window transition timed out");
  EXPECT_TRUE(ignored.transition_attempted);
  // The change is asked for once and then only watched; it is not repeated while the deadline runs
  // down.
  EXPECT_EQ(unmanaged.mode_changes(), std::vector<ProbeChange>{ProbeChange::FullscreenOn});

  // A scale change between matching snapshots starts the run again.
  testing::FakeApp rescaled;
  int reads = 0;
  rescaled.native_drift = [&](AppHandle::NativeWindowState& s) {
    if (++reads == 3) s.scale_factor = 1.25;
  };
  auto settled =
      commands::drive_window_to_flags(rescaled, "main", ProbeClock::now() + milliseconds(2000), false, false);
  ASSERT_TRUE(settled.state.ok()) << settled.state.error();
  // Reads 1 and 2 match, read 3 brings the new scale and starts over, and reads 3, 4 and 5 form
  // the run of three that counts as settled.
  EXPECT_EQ(reads, 5);

  testing::FakeApp app;
  // Part of the time is kept back for settling. A deadline 350 ms away has nothing left beyond
  // that reserve, so the change is refused before it is issued.
  EXPECT_EQ(
      commands::apply_native_window_mutation(app, "main", ProbeClock::now() + milliseconds(350), ProbeChange::Maximize)
          .error(),
      "native window mutation has no time left to settle");
  EXPECT_TRUE(app.mode_changes().empty());
}

// The main thread reached late, never, or not at all before the wait ends.
struct ProbeSlowMainThread : testing::FakeApp {
  // Late runs the task after the caller's time is up, Dropped destroys it without running it, and
  // Held keeps it alive but unrun. Each must give a different error.
  enum class Way { Late, Dropped, Held } way = Way::Late;
  std::vector<std::function<void()>> held;
  void post_to_main(std::function<void()> fn) override {
    if (way == Way::Late) {
      // Sixty milliseconds is twice the wait that soon() allows, so the task does run but finds
      // its deadline gone.
      std::this_thread::sleep_for(milliseconds(60));
      fn();
    } else if (way == Way::Held) {
      // Keeping the task alive is what separates this from Dropped: the waiting side sees no
      // abandoned task and has to run out its time.
      held.push_back(std::move(fn));
    }
  }
};

TEST(WindowProbe, MainThreadWaitsAreBounded) {
  ProbeSlowMainThread app;
  // Computed anew for each call, since one stored deadline would already be over for the later
  // checks. Mutations add 350 ms to cover the settling reserve, which leaves them the same 30 ms
  // to reach the main thread.
  const auto soon = [] { return ProbeClock::now() + milliseconds(30); };
  EXPECT_EQ(commands::capture_native_window_snapshot(app, "main", soon()).error(),
            "native window snapshot expired before reaching the window system");
  EXPECT_EQ(
      commands::apply_native_window_mutation(app, "main", soon() + milliseconds(350), ProbeChange::Maximize).error(),
      "native window mutation expired before reaching the window system");
  // The late mutation task ran, so this shows that it checks the time itself before it touches the
  // window.
  EXPECT_TRUE(app.mode_changes().empty());
  app.way = ProbeSlowMainThread::Way::Dropped;
  EXPECT_EQ(commands::capture_native_window_snapshot(app, "main", soon()).error(),
            "native window snapshot task was dropped");
  EXPECT_EQ(
      commands::apply_native_window_mutation(app, "main", soon() + milliseconds(350), ProbeChange::Maximize).error(),
      "native window mutation task was dropped");
  app.way = ProbeSlowMainThread::Way::Held;
  EXPECT_EQ(commands::capture_native_window_snapshot(app, "main", soon()).error(), "native window snapshot timed out");
  EXPECT_EQ(
      commands::apply_native_window_mutation(app, "main", soon() + milliseconds(350), ProbeChange::Maximize).error(),
      "native window mutation timed out");
  for (auto& fn : app.held) fn();  // answers nobody waits for, after their deadlines: nothing changes
  EXPECT_TRUE(app.mode_changes().empty());
}

}  // namespace
}  // namespace qv
