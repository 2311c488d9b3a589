// The Canvas Output frame queue: enqueue rules and eviction, resolution by owner, the take's
// wire form and its sequence rule, invalidation, and the Live render pump's staging.
#include <gtest/gtest.h>

#include "live/live_render_pump_output.hpp"
#include "output/frame_queue.hpp"
#include "output_harness.hpp"

namespace qv::testing {
namespace {

// Follows frames from enqueueing to the page that shows them. An enqueued frame waits in a queue
// under its candidate name until it is resolved; an accepted one moves to a single presented slot
// and the output window is notified, and the page's take then empties that slot. Preview frames
// are resolved by the editor's command, Live pump frames only by the run that staged them. Nothing
// is accepted until output is active and has been invalidated once, which the harness's activation
// takes care of.
Bytes pixels_of(std::uint32_t w, std::uint32_t h, std::uint8_t fill) { return Bytes(std::size_t(w) * h * 4, fill); }

// An output that already accepts frames. The base is constructed before g is initialised, so
// activation can run there, and g is the generation that enqueues and takes must name.
struct QueueHarness : OutputHarness {
  std::uint64_t g = activate();

  // Enqueues a 2x1 frame, by default as a preview frame. A full queue comes back as an outcome;
  // only an invalid frame is an error and fails the test.
  EnqueueOutcome enqueue(std::string candidate, std::uint64_t owner = kPreviewFrameOwner, std::uint64_t run = 0,
                         std::uint8_t fill = 1) {
    Bytes px = pixels_of(2, 1, fill);
    auto r = enqueue_realtime_output_frame(output(), g, candidate, owner, run, 2, 1, false, px);
    EXPECT_TRUE(r.ok()) << r.error();
    return *r;
  }
  // Lists the queued names from oldest to newest, copied under the lock so that tests compare a
  // stable snapshot.
  std::vector<std::string> candidates() {
    std::vector<std::string> out;
    for (const auto& f : (*output().main.lock())->queue) out.push_back(f.candidate);
    return out;
  }
  // Resolves through the editor's command, so it carries no run. The text says whether the frame
  // was presented.
  std::string resolve(std::string candidate, bool accepted = true) {
    return call("resolve_realtime_output_frame",
                R"({"candidate":")" + candidate + R"(","accepted":)" + (accepted ? "true" : "false") + "}")
        ->text;
  }
  // The after value is the last sequence the page already has; a frame at or below it is not
  // delivered.
  Answer take(std::uint64_t after, OutputPage p) {
    return *call("take_realtime_output_frame",
                 "{" + identity(g, p) + R"(,"afterSequence":)" + std::to_string(after) +
                     R"(,"sharedFrameTransport":false})",
                 "realtime-output");
  }
};

TEST(CanvasOutputQueue, EnqueueIsRefusedWhileOffAndChecksItsFrame) {
  OutputHarness off;
  Bytes none;
  // The size, name and pixels are all invalid here, yet the outcome is NotAccepted: the check for
  // active output comes before the checks of the frame.
  EXPECT_EQ(*enqueue_realtime_output_frame(off.output(), 0, "", 0, 0, 0, 0, false, none), EnqueueOutcome::NotAccepted);

  QueueHarness h;
  Bytes three(3, 0), four(4, 0);
  struct Case {
    std::uint32_t w, hgt;
    const Bytes* px;
    std::string candidate, error;
  };
  for (const Case& c : std::vector<Case>{
           {0, 1, &four, "c", "realtime output frame dimensions must be non-zero"},
           {1, 0, &four, "c", "realtime output frame dimensions must be non-zero"},
           {1, 1, &three, "c", "realtime output frame length 3 != 4 for 1x1 RGBA"},
           {1, 1, &four, "", "realtime output candidate must not be empty"},
       }) {
    auto r = enqueue_realtime_output_frame(h.output(), h.g, c.candidate, 0, 0, c.w, c.hgt, false, *c.px);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
  // 2^31 by 2^31 pixels of 4 bytes is 2^64 bytes, one more than 64 bits can hold. Unchecked, the
  // product would wrap to 0 and be compared with the buffer's length.
  auto huge = enqueue_realtime_output_frame(h.output(), h.g, "c", 0, 0, 1u << 31, 1u << 31, false, four);
  EXPECT_EQ(huge.error(), "realtime output frame dimensions overflow");
  // Another activation's target is not accepted.
  EXPECT_EQ(*enqueue_realtime_output_frame(h.output(), h.g + 1, "c", 0, 0, 1, 1, false, four),
            EnqueueOutcome::NotAccepted);
}

TEST(CanvasOutputQueue, FramesFlowOnlyAfterTheEditorInvalidatedOnce) {
  // Uses the plain harness and the bare enable command, because the queue harness has already
  // invalidated.
  OutputHarness h;
  ASSERT_EQ(h.call("set_realtime_output_enabled", R"({"enabled":true})")->text, "true");
  Bytes px = pixels_of(1, 1, 0);
  // Output is on and the generation matches, yet the frame is turned away until the invalidation
  // on the next line.
  EXPECT_EQ(*enqueue_realtime_output_frame(h.output(), 1, "c", 0, 0, 1, 1, false, px), EnqueueOutcome::NotAccepted);
  EXPECT_EQ(h.call("invalidate_realtime_output_frames")->text, R"({"enabled":true})");
  EXPECT_EQ(*enqueue_realtime_output_frame(h.output(), 1, "c", 0, 0, 1, 1, false, px), EnqueueOutcome::Queued);
}

TEST(CanvasOutputQueue, EvictionKeepsPumpFrames) {
  QueueHarness h;
  // The queue holds eight frames, so the ninth pushes out p1, the oldest.
  for (int i = 1; i <= 9; ++i) h.enqueue("p" + std::to_string(i));
  EXPECT_EQ(h.candidates(), (std::vector<std::string>{"p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9"}));
  h.enqueue("p5");  // a newer frame of a queued candidate replaces it at the end
  EXPECT_EQ(h.candidates(), (std::vector<std::string>{"p2", "p3", "p4", "p6", "p7", "p8", "p9", "p5"}));

  ASSERT_EQ(h.call("invalidate_realtime_output_frames")->text, R"({"enabled":true})");
  for (int i = 1; i <= 8; ++i) h.enqueue("live" + std::to_string(i), kLivePumpFrameOwner, 4);
  // Eviction removes preview frames only. With eight pump frames queued there is nothing to
  // remove, so the newcomer is refused, even when it is a pump frame itself.
  EXPECT_EQ(h.enqueue("preview"), EnqueueOutcome::QueueFull);
  EXPECT_EQ(h.enqueue("live9", kLivePumpFrameOwner, 4), EnqueueOutcome::QueueFull);
  EXPECT_EQ(h.candidates().front(), "live1");

  ASSERT_EQ(h.call("invalidate_realtime_output_frames")->text, R"({"enabled":true})");
  h.enqueue("live", kLivePumpFrameOwner, 4);
  // One pump frame and seven previews fill the eight places, so the next enqueue has to evict.
  for (int i = 1; i <= 7; ++i) h.enqueue("p" + std::to_string(i));
  h.enqueue("last");
  // The pump frame is the oldest but stays; p1, the oldest preview, makes room for the last one.
  EXPECT_EQ(h.candidates(), (std::vector<std::string>{"live", "p2", "p3", "p4", "p5", "p6", "p7", "last"}));
}

TEST(CanvasOutputQueue, ResolutionFollowsOwnersAndOrder) {
  QueueHarness h;
  h.enqueue("live", kLivePumpFrameOwner, 4);
  EXPECT_EQ(h.resolve("live"), "false");  // only its run resolves it
  // Run 5 asks for a frame of run 4. The result is empty rather than an error, and the frame stays
  // queued for its owner.
  auto other_run = resolve_queued_realtime_output_frame(h.output(), "live", true, FrameResolver{5});
  EXPECT_FALSE((*other_run).has_value());
  EXPECT_EQ(h.candidates(), std::vector<std::string>{"live"});

  h.enqueue("preview");
  EXPECT_EQ(h.resolve("preview"), "false");  // pump frames take precedence
  // The preview is gone although it was not shown: losing to a pump frame uses it up.
  EXPECT_EQ(h.candidates(), std::vector<std::string>{"live"});
  // Removes the pump frame, which would otherwise keep taking precedence over the previews that
  // follow.
  ASSERT_TRUE(discard_realtime_output_frames_of_run(h.output(), 4).ok());

  h.enqueue("a");
  h.enqueue("b");
  EXPECT_EQ(h.resolve("b"), "true");
  EXPECT_EQ(h.resolve("a"), "false");  // older than what was shown
  h.enqueue("c");
  // A rejected frame answers false, as an outdated one does, and leaves the queue without being
  // shown.
  EXPECT_EQ(h.resolve("c", false), "false");
  EXPECT_TRUE(h.candidates().empty());
}

TEST(CanvasOutputQueue, TakeAnswersTheNewestFrameInWireForm) {
  QueueHarness h;
  Bytes px{1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(*enqueue_realtime_output_frame(h.output(), h.g, "a", 0, 0, 2, 1, false, px), EnqueueOutcome::Queued);
  ASSERT_EQ(*enqueue_realtime_output_frame(h.output(), h.g, "b", 0, 0, 2, 1, true, px), EnqueueOutcome::Queued);
  // Empties the event log, so the count below covers only the two resolutions.
  h.app.take_events();
  EXPECT_EQ(h.resolve("a"), "true");
  EXPECT_EQ(h.resolve("b"), "true");
  EXPECT_EQ(h.count("quorvane:realtime-output-frame", "realtime-output"), 1u);  // the slot was full the second time

  Answer a = h.take(0, h.page);
  ASSERT_EQ(a.kind, Answer::Kind::Bytes);
  // All numbers are little-endian: width 2 and height 1 in four bytes each, then a 1 for the flag
  // b was enqueued with, sequence 2 in eight bytes, and a zero byte. That makes 18 bytes before
  // the 8 pixel bytes. It is b that arrives, since it replaced a in the slot.
  Bytes expected{2, 0, 0, 0, 1, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(a.bytes, expected);
  EXPECT_TRUE(h.take(0, h.page).bytes.empty());  // taken

  ASSERT_EQ(*enqueue_realtime_output_frame(h.output(), h.g, "c", 0, 0, 2, 1, false, px), EnqueueOutcome::Queued);
  EXPECT_EQ(h.resolve("c"), "true");
  EXPECT_TRUE(h.take(0, {h.page.document, h.page.nonce - 1}).bytes.empty());  // an old nonce
  EXPECT_TRUE(h.take(0, {"another", h.page.nonce}).bytes.empty());
  // c is the third frame, so its sequence is 3 and a page that already has 3 does not need it.
  EXPECT_TRUE(h.take(3, h.page).bytes.empty());  // covered by afterSequence: discarded
  EXPECT_FALSE((*h.output().main.lock())->presented);
  // A malformed identity gets an error text, whereas a well-formed one that does not match gets
  // empty bytes.
  EXPECT_EQ(h.take(0, {"", 1}).text, "invalid Canvas Output document generation");
}

TEST(CanvasOutputQueue, ALostNoticeLosesNoFrame) {
  QueueHarness h;
  // Only the notice fails. The frame is stored in the slot independently of it, so resolving still
  // answers true.
  h.app.failing_events.insert("quorvane:realtime-output-frame");
  h.enqueue("a");
  EXPECT_EQ(h.resolve("a"), "true");
  EXPECT_EQ(h.take(0, h.page).bytes.size(), 18u + 8u);  // the page's next take still finds it
}

TEST(CanvasOutputQueue, InvalidationClearsAndReopens) {
  OutputHarness off;
  EXPECT_EQ(off.call("invalidate_realtime_output_frames")->text, R"({"enabled":false})");
  // With output off there is no page to clear, so the command reports the state and sends nothing.
  EXPECT_EQ(off.count("quorvane:realtime-output-clear"), 0u);

  QueueHarness h;
  h.enqueue("a");
  EXPECT_EQ(h.resolve("a"), "true");
  // Now a is in the presented slot and b in the queue, so the invalidation has to empty both
  // places.
  h.enqueue("b");
  EXPECT_EQ(h.call("invalidate_realtime_output_frames")->text, R"({"enabled":true})");
  EXPECT_EQ(h.count("quorvane:realtime-output-clear", "realtime-output"), 2u);  // activation's and this one
  EXPECT_TRUE(h.candidates().empty());
  EXPECT_TRUE(h.take(0, h.page).bytes.empty());
}

TEST(LivePumpFrames, StagedFramesArePublishedByTheirRun) {
  QueueHarness h;
  Bytes px = pixels_of(2, 1, 9);
  // Run 12 and frame 3 make up the candidate name, which keeps frames of different runs apart.
  ASSERT_EQ(*stage_live_render_pump_frame(h.output(), h.g, 12, 3, 2, 1, false, px), EnqueueOutcome::Queued);
  EXPECT_EQ(h.candidates(), std::vector<std::string>{"live-render-pump:12:3"});
  EXPECT_EQ(h.resolve("live-render-pump:12:3"), "false");
  // Run 13 has staged no frame 3, so nothing is published and the staged frame stays for run 12.
  EXPECT_EQ(*publish_live_render_pump_frame(h.app, h.output(), 13, 3), std::nullopt);
  auto published = publish_live_render_pump_frame(h.app, h.output(), 12, 3);
  ASSERT_TRUE(published.ok());
  // The value returned is the sequence, 1 for the first frame; the page finds it again at byte 9,
  // where the sequence starts.
  EXPECT_EQ(*published, std::optional<std::uint64_t>(1));
  EXPECT_EQ(h.app.events().back().name, "quorvane:realtime-output-frame");
  Answer a = h.take(0, h.page);
  ASSERT_EQ(a.bytes.size(), 26u);
  EXPECT_EQ(a.bytes[9], 1);
  EXPECT_EQ(a.bytes.back(), 9);
  // Staging while Canvas Output is off costs nothing and is not accepted.
  ASSERT_EQ(h.call("set_realtime_output_enabled", R"({"enabled":false})")->text, "false");
  EXPECT_EQ(*stage_live_render_pump_frame(h.output(), h.g, 12, 4, 2, 1, false, px), EnqueueOutcome::NotAccepted);
}

// The pump's own staging step: a frame is offered while the output accepts, resolved at
// publication, and a finished run leaves nothing queued.
TEST(LivePumpFrames, ThePumpOffersItsFramesAndResolvesThemAtPublication) {
  QueueHarness h;
  const Bytes px = pixels_of(2, 1, 9);
  // This helper takes the app rather than a generation. The candidate it returns must be kept and
  // passed on when the frame is published.
  const auto candidate = stage_live_frame_for_canvas_output(h.app, 12, 3, px, 2, 1, false);
  EXPECT_EQ(candidate, std::optional<std::string>("live-render-pump:12:3"));
  // True means the frame was presented. An empty result, as for frame 4 below, means there was no
  // staged frame to resolve.
  EXPECT_EQ(publish_live_frame_to_canvas_output(h.app, 12, 3, candidate), std::optional<bool>(true));
  EXPECT_EQ(h.app.events().back().name, "quorvane:realtime-output-frame");
  EXPECT_EQ(publish_live_frame_to_canvas_output(h.app, 12, 4, std::nullopt), std::nullopt) << "not staged";

  ASSERT_TRUE(stage_live_frame_for_canvas_output(h.app, 12, 5, px, 2, 1, false).has_value());
  // Frame 5 was staged but never published, so ending the run has to remove it; as a pump frame it
  // would not be evicted to make room.
  discard_canvas_output_frames_of_run(h.app, 12);
  EXPECT_EQ(h.candidates(), std::vector<std::string>{});

  ASSERT_EQ(h.call("set_realtime_output_enabled", R"({"enabled":false})")->text, "false");
  EXPECT_EQ(stage_live_frame_for_canvas_output(h.app, 12, 6, px, 2, 1, false), std::nullopt) << "output off";
}

}  // namespace
}  // namespace qv::testing
