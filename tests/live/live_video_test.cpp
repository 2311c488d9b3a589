// Live video: sessions and their frames, pushed frames through the command, and desktop capture
// on the test's X server, where a window of known pixels is drawn and read back, as a window and
// as part of the screen, and fed through a capture session.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "../app/support.hpp"
#include "commands/live_video_commands.hpp"
#include "commands/render_frames.hpp"
#include "render/render_path.hpp"
#include "live/desktop_capture.hpp"
#include "live/live_video_capture.hpp"
#include "live_pump_fixture.hpp"
#include "state/image_state.hpp"
#include "state/media_state.hpp"
#include "utils/process.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace qv {
namespace {

// Smaller than the 640 x 480 that the capture sessions below ask for, so their frames are not
// scaled and can be compared byte for byte.
constexpr std::uint32_t kPatternWidth = 64, kPatternHeight = 48;
// The screen has to reach 1564 x 1148 (1500 + 64 by 1100 + 48) for the whole pattern to be on it.
constexpr int kPatternX = 1500, kPatternY = 1100;  // away from where other windows open

// Red and green stay below 256 (63 x 4 = 252, 47 x 5 = 235), so together they are different at
// every pixel and a shifted or flipped capture can't match. Blue wraps: pixel (40, 10) is 160, 50
// and 310 & 255 = 54.
std::uint8_t pattern_channel(std::uint32_t x, std::uint32_t y, int c) {
  return std::uint8_t(c == 0 ? x * 4 : c == 1 ? y * 5 : (x * 7 + y * 3) & 255);
}

// The expected bytes of a capture: rows from the top without padding, RGBA, alpha always 255.
Bytes pattern_rgba() {
  Bytes out(std::size_t(kPatternWidth) * kPatternHeight * 4);
  for (std::uint32_t y = 0; y < kPatternHeight; ++y)
    for (std::uint32_t x = 0; x < kPatternWidth; ++x)
      for (int c = 0; c < 4; ++c) out[(y * kPatternWidth + x) * 4 + c] = c == 3 ? 255 : pattern_channel(x, y, c);
  return out;
}

// A titled window on the test's X server showing the pattern, drawn as 24-bit true colour. The
// pattern is either the window's background, so the server itself repaints it whenever it is
// exposed, or drawn by this "client" when it answers its exposures.
class PatternWindow {
 public:
  // Without a display the failure is reported and every handle stays null, so a test has to check
  // ready() before it goes on. Otherwise the pattern is first drawn into a pixmap, which then
  // serves as the window's background or as the source of the client's repaints.
  explicit PatternWindow(bool drawn_by_client = false) : display_(XOpenDisplay(nullptr)) {
    if (!display_) {
      ADD_FAILURE() << "no X display: " << (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "(unset)");
      return;
    }
    const int s = DefaultScreen(display_);
    // The client's window has its own 32-bit visual, as a toolkit's translucent windows do: the
    // server cannot start its composite pixmap from the screen's pixels.
    XVisualInfo info{};
    info.visual = DefaultVisual(display_, s);
    info.depth = DefaultDepth(display_, s);
    if (drawn_by_client && !XMatchVisualInfo(display_, s, 32, TrueColor, &info))
      ADD_FAILURE() << "no 32-bit visual";
    // The pixmap has the window's depth, because X accepts a background pixmap or a plain area
    // copy only between drawables of equal depth. The graphics context made for it can be used on
    // the window for the same reason.
    background_ = XCreatePixmap(display_, DefaultRootWindow(display_), kPatternWidth, kPatternHeight,
                                unsigned(info.depth));
    gc_ = XCreateGC(display_, background_, 0, nullptr);
    // Created without data, since the row length in bytes is known only once Xlib has laid the
    // image out.
    XImage* image = XCreateImage(display_, info.visual, unsigned(info.depth), ZPixmap, 0, nullptr, kPatternWidth,
                                 kPatternHeight, 32, 0);
    // Allocated with malloc because XDestroyImage releases the data with free, along with the
    // image itself.
    image->data = static_cast<char*>(std::malloc(std::size_t(image->bytes_per_line) * kPatternHeight));
    // Each pixel is packed as alpha, red, green, blue from the top byte down: pixel (40, 10)
    // becomes 0xffa03236. The full alpha matters for the 32-bit visual, where a zero there would
    // mean transparent.
    for (std::uint32_t y = 0; y < kPatternHeight; ++y)
      for (std::uint32_t x = 0; x < kPatternWidth; ++x)
        XPutPixel(image, int(x), int(y),
                  0xff000000ul | (unsigned long)pattern_channel(x, y, 0) << 16 |
                      (unsigned long)pattern_channel(x, y, 1) << 8 | pattern_channel(x, y, 2));
    XPutImage(display_, background_, gc_, image, 0, 0, 0, 0, kPatternWidth, kPatternHeight);
    XDestroyImage(image);
    XSetWindowAttributes a{};
    // Keeps a window manager from moving or framing the window, so the pattern stays at the fixed
    // screen position the tests crop from.
    a.override_redirect = True;
    // With no background the server paints nothing on an exposure, so the client's window shows
    // the pattern only after answer_exposures has copied it.
    a.background_pixmap = drawn_by_client ? None : background_;
    a.event_mask = drawn_by_client ? ExposureMask : NoEventMask;
    // A window whose visual or depth differs from its parent's needs its own border pixel and
    // colormap. With the inherited defaults the server would refuse to create the 32-bit window.
    a.border_pixel = 0;
    a.colormap = XCreateColormap(display_, DefaultRootWindow(display_), info.visual, AllocNone);
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), kPatternX, kPatternY, kPatternWidth, kPatternHeight,
                            0, info.depth, InputOutput, info.visual,
                            CWOverrideRedirect | CWBackPixmap | CWEventMask | CWBorderPixel | CWColormap, &a);
    XStoreName(display_, window_, "qv capture pattern");
    // The hint's fields are non-const pointers, but Xlib only reads them here. The second string,
    // the class, is the one that shows up in the window's source label.
    XClassHint hint{const_cast<char*>("qvpattern"), const_cast<char*>("QvPattern")};
    XSetClassHint(display_, window_, &hint);
    XMapRaised(display_, window_);
    // Waits until the server has handled the requests, so the window is mapped before a test looks
    // for it through the capture code.
    XSync(display_, False);
    if (drawn_by_client) answer_exposures();
  }
  // Repaints the pattern for each exposure that has come.
  void answer_exposures() {
    // The round trip brings in the exposures the server has already sent; without it the loop
    // could find an empty queue and leave the window undrawn.
    XSync(display_, False);
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == Expose)
        XCopyArea(display_, background_, window_, gc_, 0, 0, kPatternWidth, kPatternHeight, 0, 0);
    }
    // Makes sure the copies have been carried out by the time the caller captures again.
    XSync(display_, False);
  }
  // The window goes first through close(), which does nothing if a test has already closed it. The
  // other server objects are released before the connection they belong to.
  ~PatternWindow() {
    close();
    if (!display_) return;
    if (cover_) XDestroyWindow(display_, cover_);
    if (gc_) XFreeGC(display_, gc_);
    if (background_) XFreePixmap(display_, background_);
    XCloseDisplay(display_);
  }
  // A plain magenta window over the middle of the pattern.
  void cover() {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0xff00ff;
    // The cover spans pattern columns 16 to 47 and rows 12 to 35. The tests probe (20, 20) as a
    // covered pixel and the start of row 40 as an uncovered one.
    cover_ = XCreateWindow(display_, DefaultRootWindow(display_), kPatternX + 16, kPatternY + 12, 32, 24, 0,
                           CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(display_, cover_);
    XSync(display_, False);
  }
  // Clearing the id makes a second call harmless and turns ready() false. The sync makes the
  // window gone on the server before the next capture asks for it.
  void close() {
    if (!display_ || !window_) return;
    XDestroyWindow(display_, window_);
    XSync(display_, False);
    window_ = 0;
  }
  bool ready() const { return display_ && window_; }
  std::uint32_t id() const { return std::uint32_t(window_); }

 private:
  Display* display_;
  Window window_ = 0, cover_ = 0;
  Pixmap background_ = 0;
  GC gc_ = nullptr;
};

// The rectangle must lie inside the image, as nothing is clipped here. Rows are copied one at a
// time because the image's row is usually longer than the crop's.
Bytes crop(const CapturedImage& image, int x, int y, std::uint32_t w, std::uint32_t h) {
  Bytes out;
  for (std::uint32_t row = 0; row < h; ++row) {
    const auto* from = image.pixels.data() + (std::size_t(y + int(row)) * image.width + std::size_t(x)) * 4;
    out.insert(out.end(), from, from + std::size_t(w) * 4);
  }
  return out;
}

TEST(LiveVideoSessions, FramesAreCheckedCountedAndCapped) {
  LiveVideoState state;
  auto id = open_live_video_session(state);
  ASSERT_TRUE(id.ok());
  // The prefix takes 8 characters and the UUID 36. That puts the UUID's version digit, its
  // position 14, at index 22 and the variant digit, position 19, at index 27.
  EXPECT_EQ(id->size(), 44u);
  EXPECT_EQ(id->rfind("capture-", 0), 0u);
  EXPECT_EQ((*id)[22], '4') << "a version-4 UUID";
  EXPECT_NE(std::string("89ab").find((*id)[27]), std::string::npos) << "of the RFC 4122 variant";

  const std::string bad = "Invalid live video frame dimensions or RGBA length.";
  // Zero width is refused although the empty payload has exactly the length that 0 x 5 pixels
  // need.
  EXPECT_EQ(store_live_video_frame(state, *id, 0, 5, {}).error(), bad);
  EXPECT_EQ(store_live_video_frame(state, *id, 2, 2, Bytes(15)).error(), bad);
  // The length is right for these dimensions, so only the 1921 width, one over the largest, can be
  // the reason.
  EXPECT_EQ(store_live_video_frame(state, *id, 1921, 1080, Bytes(1921u * 1080 * 4)).error(), bad);
  EXPECT_EQ(store_live_video_frame(state, "capture-gone", 1, 1, Bytes(4)).error(), "Live video capture has stopped.");

  EXPECT_EQ(snapshot_live_video_session(state, *id)->sequence, 0u);
  ASSERT_TRUE(store_live_video_frame(state, *id, 2, 1, Bytes{1, 2, 3, 4, 5, 6, 7, 8}).ok());
  // Held across the next store: a new frame must replace the shared pixels and not write into
  // them, since a renderer may still be reading.
  const auto held = latest_live_video_frame(state, *id);
  ASSERT_TRUE(store_live_video_frame(state, *id, 1, 1, Bytes{9, 9, 9, 9}).ok());
  const auto notice = snapshot_live_video_session(state, *id);
  EXPECT_EQ(notice->sequence, 2u);
  EXPECT_EQ(notice->width, 1u);
  EXPECT_EQ(*held->pixels, (Bytes{1, 2, 3, 4, 5, 6, 7, 8})) << "a reader's frame never changes under it";
  EXPECT_EQ(live_video_notice_json(*notice),
            R"({"sessionId":")" + *id + R"(","width":1,"height":1,"sequence":2,"error":null})");

  // With the session opened above these make four, the most allowed. Removing one frees its place
  // for the last open.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(open_live_video_session(state).ok());
  EXPECT_EQ(open_live_video_session(state).error(), "Stop a live video source before starting another (maximum four).");
  remove_live_video_session(state, *id);
  remove_live_video_session(state, *id);  // an unknown id is no error
  EXPECT_TRUE(open_live_video_session(state).ok());
}

TEST(LiveVideoSessions, PushedFramesAreCheckedBeforeTheyAreStored) {
  testing::Harness h;
  const auto id = h.call("create_live_video_session");
  ASSERT_EQ(id->kind, Answer::Kind::Json) << id->text;
  // The answer is a JSON string, so its quotes are cut off.
  const std::string session = id->text.substr(1, id->text.size() - 2);
  // Builds the invocation by hand, because the session id travels in a header and the frame as a
  // raw body. The responder keeps a reference to the local promise, which is sound only because
  // the lambda waits for the answer before it returns.
  const auto push = [&](Bytes body, std::optional<std::string> header, bool raw = true) {
    Invocation inv;
    inv.command = "push_live_video_frame";
    inv.window_label = "main";
    inv.body = std::move(body);
    inv.raw = raw;
    if (header) inv.headers["x-capture-session"] = *header;
    std::promise<Answer> answer;
    auto future = answer.get_future();
    inv.respond = [&answer](Answer a) { answer.set_value(std::move(a)); };
    EXPECT_TRUE(h.dispatcher.handle_invocation(std::move(inv)));
    return future.get().text;
  };
  // The body is the width and the height as two 32-bit integers in the machine's byte order, then
  // the pixels. The extra bytes make the length disagree with the header.
  const auto frame = [](std::uint32_t w, std::uint32_t h, std::size_t extra = 0) {
    Bytes b(8 + std::size_t(w) * h * 4 + extra, 7);
    std::memcpy(b.data(), &w, 4);
    std::memcpy(b.data() + 4, &h, 4);
    return b;
  };
  // The body in the first two cases is sound, so they fail on the header alone, and a value with a
  // line break counts as missing. The last case has nothing wrong with it and gets as far as the
  // canvas check.
  const struct {
    Bytes body;
    std::optional<std::string> header;
    std::string error;
  } cases[] = {
      {frame(2, 2), std::nullopt, "Missing capture session."},
      {frame(2, 2), std::string("bad\nvalue"), "Missing capture session."},
      {Bytes(7), session, "Incomplete live video frame."},
      {frame(2, 2, 1), session, "Invalid live video frame dimensions or RGBA length."},
      {frame(0, 9), session, "Invalid live video frame dimensions or RGBA length."},
      {frame(1921, 1080), session, "Invalid live video frame dimensions or RGBA length."},
      {frame(2, 2), session, "No canvas loaded."},
  };
  for (const auto& c : cases) EXPECT_EQ(push(c.body, c.header), c.error);
  EXPECT_EQ(push(Bytes{'{', '}'}, session, false), "Expected a raw RGBA frame.");  // JSON arguments

  ASSERT_TRUE(h.app.state().get<ImageStateManager>().create_blank_canvas_image(1, 1, CanvasColorSpace::Srgb, Rgba8{1, 2, 3, 255}).ok());
  EXPECT_EQ(push(frame(2, 2), session), "null");
  // Only the accepted frame was counted; the refused ones left the sequence alone.
  EXPECT_EQ(snapshot_live_video_session(h.app.state().get<LiveVideoState>(), session)->sequence, 1u);
  EXPECT_EQ(h.call("stop_live_video", R"({"sessionId":")" + session + R"("})")->text, "null");
  EXPECT_EQ(push(frame(2, 2), session), "Live video capture has stopped.");
}

// Settings the capture cannot take are refused before any capture starts.
TEST(LiveVideoSessions, ADesktopCaptureIsRefusedBeforeItStarts) {
  testing::Harness h;
  // Passed as the tail of the arguments, so that a case can leave the frame channel out.
  const std::string channel = R"(,"onFrame":{"__qvChannel":3})";
  const auto start = [&](const std::string& kind, int width, int height, int fps, const std::string& tail) {
    return h.call("start_desktop_video", R"({"kind":")" + kind + R"(","sourceId":0,"width":)" + std::to_string(width) +
                                             R"(,"height":)" + std::to_string(height) + R"(,"fps":)" +
                                             std::to_string(fps) + tail + "}")
        ->text;
  };
  const std::string unsupported = "Unsupported capture resolution or frame rate.";
  // 1280 x 1080 is refused although both sides occur in accepted sizes: they are checked as a
  // pair. The last case has settings the capture takes and stops only at the missing canvas, which
  // shows that 60 fps is allowed.
  const struct {
    std::string kind;
    int width, height, fps;
    std::string tail, error;
  } cases[] = {
      {"screen", 800, 600, 30, channel, unsupported},
      {"screen", 1280, 1080, 30, channel, unsupported},
      {"screen", 1280, 720, 24, channel, unsupported},
      {"camera", 1280, 720, 30, channel, "Choose a screen or window source."},
      {"window", 1280, 720, 30, "", "invalid args `onFrame` for command `start_desktop_video`: a frame channel is required"},
      {"screen", 1920, 1080, 60, channel, "No canvas loaded."},
  };
  for (const auto& c : cases) EXPECT_EQ(start(c.kind, c.width, c.height, c.fps, c.tail), c.error) << c.kind << c.width;
  // None of them kept a session: all four can still be opened.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(open_live_video_session(h.app.state().get<LiveVideoState>()).ok());
}

// A live layer draws its session's latest frame at every render, on the CPU walk and the
// resident walk alike; without a session or a frame it passes its input through.
TEST(LiveVideoLayers, TheLatestFrameOfTheSessionIsDrawnOnBothWalks) {
  testing::Harness h;
  testing::fill_canvas(h, 8, 6, {10, 20, 30, 255});
  const Bytes canvas = testing::solid(8 * 6, {10, 20, 30, 255});
  auto& live = h.app.state().get<LiveVideoState>();
  auto id = open_live_video_session(live);
  ASSERT_TRUE(id.ok()) << id.error();
  const auto layer = [](const std::string& capture) {
    return testing::render_args(testing::effect("cam", "image", R"({"sourceKind":"live","captureId":")" + capture + R"("})"));
  };
  // Renders the same stack with GPU residency off and then on. The switch is process-wide, so it
  // is set back to on before returning.
  const auto render = [&](const std::string& args) {
    std::vector<Bytes> out;
    for (bool resident : {false, true}) {
      gpu_residency_enabled().store(resident);
      out.push_back(testing::decode(*h.call("render_effect_stack", args)).pixels);
    }
    gpu_residency_enabled().store(true);
    return out;
  };
  for (const Bytes& got : render(layer(*id))) EXPECT_EQ(got, canvas) << "no frame yet";
  // As large as the canvas, so the drawn layer can be compared byte for byte without scaling. It
  // is opaque, so nothing of the canvas shows through.
  Bytes frame(8 * 6 * 4);
  for (std::size_t i = 0; i < frame.size(); i += 4) {
    frame[i] = std::uint8_t(i * 5);
    frame[i + 1] = std::uint8_t(255 - i);
    frame[i + 2] = std::uint8_t(i / 2);
    frame[i + 3] = 255;
  }
  // The second round stores different pixels of the same size under the same session, so a walk
  // that reused the texture of the first round would fail.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(store_live_video_frame(live, *id, 8, 6, frame).ok());
    for (const Bytes& got : render(layer(*id))) EXPECT_EQ(got, frame) << "round " << round;
    // Steps by four bytes, so it flips the top bit of each pixel's red and leaves alpha opaque.
    for (std::size_t i = 0; i < frame.size(); i += 4) frame[i] ^= 0x80;  // the next frame differs everywhere
  }
  for (const Bytes& got : render(layer("capture-unknown"))) EXPECT_EQ(got, canvas) << "an unknown session";
}

// Live layers draw on the GPU only: without one a layer with a frame fails with the reason.
TEST(LiveVideoLayersDeathTest, WithoutAGpuALayerWithAFrameFails) {
  // The threadsafe style runs the test binary anew for the child, so the variable is set before
  // that process has looked for a GPU, and the parent's environment is untouched.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("QUORVANE_DISABLE_GPU", "1", 1);
        testing::Harness h;
        testing::fill_canvas(h, 2, 2, {10, 20, 30, 255});
        auto& live = h.app.state().get<LiveVideoState>();
        auto id = open_live_video_session(live);
        const bool stored = id.ok() && store_live_video_frame(live, *id, 2, 2, Bytes(16, 200)).ok();
        auto answer = h.call("render_effect_stack",
                             testing::render_args(testing::effect("cam", "image", R"({"sourceKind":"live","captureId":")" +
                                                                                    (id.ok() ? *id : "") + R"("})")));
        std::exit(stored && answer->text == "Live video requires a GPU adapter: GPU disabled by QUORVANE_DISABLE_GPU" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(DesktopCapture, FitsAndScalesDownOnly) {
  using Size = std::pair<std::uint32_t, std::uint32_t>;
  EXPECT_EQ(fit_capture_size(3840, 2160, 1920, 1080), (Size{1920, 1080}));
  EXPECT_EQ(fit_capture_size(1280, 720, 1920, 1080), (Size{1280, 720}));
  // The wider side decides: 640 / 1000 = 0.64, and 10 x 0.64 = 6.4 becomes 6. In the next case the
  // width would come out at 0.096 and is held at 1, since an empty side can't be an image.
  EXPECT_EQ(fit_capture_size(1000, 10, 640, 480), (Size{640, 6}));
  EXPECT_EQ(fit_capture_size(1, 5000, 640, 480), (Size{1, 480}));
  // Halving: each output pixel weighs the source within two pixels of its centre by distance
  // (100 x 0.75 + 200 x 0.75 + 100 x 0.25) / 1.75 and (200 x 0.25 + 100 x 0.75 + 200 x 0.75) / 1.75.
  Bytes stripes;
  // Four pixels a row make the odd and even ones into columns, so both rows are the same and only
  // the horizontal weights show in the result.
  for (int i = 0; i < 4 * 2; ++i) {
    const std::uint8_t v = i % 2 ? 200 : 100;
    stripes.insert(stripes.end(), {v, v, v, 255});
  }
  // The sums give 250 / 1.75 = 142.86 and 275 / 1.75 = 157.14, rounded to the nearest value.
  EXPECT_EQ(resize_rgba_triangle(stripes, 4, 2, 2, 1), (Bytes{143, 143, 143, 255, 157, 157, 157, 255}));
  // A scale of 1.5 puts the output centres at uneven distances from the source pixels. Only
  // weights divided by their own sum keep a flat image flat, at the borders too.
  EXPECT_EQ(resize_rgba_triangle(Bytes(6 * 6 * 4, 77), 6, 6, 4, 4), Bytes(4 * 4 * 4, 77)) << "flat stays flat";
}

TEST(DesktopCapture, ReadsBackAWindowAndTheScreenUnderIt) {
  PatternWindow window;
  ASSERT_TRUE(window.ready()) << "the tests run on an X server (xvfb-run)";
  EXPECT_EQ(enumerate_desktop_video_sources("camera").error(), "Choose a screen or window source.");
  auto windows = enumerate_desktop_video_sources("window");
  ASSERT_TRUE(windows.ok()) << windows.error();
  // Looked up by id, as other windows on the display may be listed as well.
  const auto listed = std::find_if(windows->begin(), windows->end(), [&](const auto& s) { return s.id == window.id(); });
  ASSERT_NE(listed, windows->end());
  // The label joins the window's class and its title.
  EXPECT_EQ(listed->label, "QvPattern \u2014 qv capture pattern");

  auto capturer = DesktopCapturer::open("window", window.id());
  ASSERT_TRUE(capturer.ok()) << capturer.error();
  auto shot = (*capturer)->capture();
  ASSERT_TRUE(shot.ok()) << shot.error();
  EXPECT_EQ(shot->width, kPatternWidth);
  EXPECT_EQ(shot->height, kPatternHeight);
  EXPECT_EQ(shot->pixels, pattern_rgba());

  auto screens = enumerate_desktop_video_sources("screen");
  ASSERT_TRUE(screens.ok() && !screens->empty());
  auto screen = DesktopCapturer::open("screen", screens->front().id);
  ASSERT_TRUE(screen.ok()) << screen.error();
  auto whole = (*screen)->capture();
  ASSERT_TRUE(whole.ok()) << whole.error();
  // The crop below needs the pattern's columns to be inside the captured screen.
  ASSERT_GE(whole->width, std::uint32_t(kPatternX) + kPatternWidth);
  EXPECT_EQ(crop(*whole, kPatternX, kPatternY, kPatternWidth, kPatternHeight), pattern_rgba());
  // The whole screen equals ffmpeg's own grab of it (without its pointer), byte for byte.
  const char* display = std::getenv("DISPLAY");
  ASSERT_NE(display, nullptr);
  ProcessOptions options;
  options.timeout = std::chrono::seconds(30);
  // Room for exactly one raw RGBA frame and one byte more.
  options.max_output = std::size_t(whole->width) * whole->height * 4 + 1;
  // The two grabs are taken one after the other, so nothing on the display may change between
  // them.
  auto grab = run_process({"ffmpeg", "-v", "error", "-nostdin", "-f", "x11grab", "-draw_mouse", "0", "-video_size",
                           std::to_string(whole->width) + "x" + std::to_string(whole->height), "-i", display, "-frames:v",
                           "1", "-f", "rawvideo", "-pix_fmt", "rgba", "pipe:1"},
                          options);
  ASSERT_TRUE(grab.ok() && grab->success()) << (grab.ok() ? grab->err : grab.error());
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print two whole screens of bytes.
  EXPECT_TRUE(Bytes(grab->out.begin(), grab->out.end()) == whole->pixels) << "the capture differs from x11grab";

  EXPECT_EQ(DesktopCapturer::open("window", 0x7fffffff).error(), "The selected window is unavailable.");
  EXPECT_EQ(DesktopCapturer::open("screen", 0x7fffffff).error(), "The selected screen is unavailable.");
  // The capturer was opened while the window existed. Once the window is gone its next capture
  // reports the same error that opening an unknown id does.
  window.close();
  EXPECT_EQ((*capturer)->capture().error(), "The selected window is unavailable.");
}

TEST(DesktopCapture, AWindowUnderAnotherIsCapturedWithoutIt) {
  PatternWindow window;
  ASSERT_TRUE(window.ready());
  window.cover();
  auto screens = enumerate_desktop_video_sources("screen");
  ASSERT_TRUE(screens.ok() && !screens->empty());
  auto screen = DesktopCapturer::open("screen", screens->front().id);
  ASSERT_TRUE(screen.ok()) << screen.error();
  auto whole = (*screen)->capture();
  ASSERT_TRUE(whole.ok()) << whole.error();
  // Proves that the cover really hides the pattern on the screen; otherwise the window capture
  // below would match without having to look beneath anything.
  const Bytes seen = crop(*whole, kPatternX + 20, kPatternY + 20, 1, 1);
  ASSERT_EQ(seen, (Bytes{255, 0, 255, 255})) << "the cover is on the screen";

  // The first frame already comes from the window's own pixmap: the server has repainted the
  // background when the capture asked for it.
  auto capturer = DesktopCapturer::open("window", window.id());
  ASSERT_TRUE(capturer.ok()) << capturer.error();
  // Two captures, so that both the first frame and one from the capture already under way are
  // checked.
  for (int i = 0; i < 2; ++i) {
    auto shot = (*capturer)->capture();
    ASSERT_TRUE(shot.ok()) << shot.error();
    EXPECT_EQ(shot->pixels, pattern_rgba()) << "frame " << i;
  }
  // The dot-free call goes to the owning pointer inside the result and destroys the capturer. Its
  // cleanup must put the window back to normal drawing, which the next screen capture compares
  // with the one taken before.
  capturer->reset();
  auto after = (*screen)->capture();
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->pixels, whole->pixels) << "the window is shown as before once the capture ends";
}

// A window its client draws is read from the screen until the client has answered the exposure
// the capture asks for, then from its pixmap: never black, and without the cover once drawn.
TEST(DesktopCapture, AClientDrawnWindowIsReadFromTheScreenUntilItRepaints) {
  PatternWindow window(true);
  ASSERT_TRUE(window.ready());
  window.cover();
  auto capturer = DesktopCapturer::open("window", window.id());
  ASSERT_TRUE(capturer.ok()) << capturer.error();
  auto first = (*capturer)->capture();
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(crop(*first, 20, 20, 1, 1), (Bytes{255, 0, 255, 255})) << "the screen, cover and all";
  // Row 40 lies below the cover, so even a picture taken from the screen has the pattern there.
  // This tells a real screen read from a blank one.
  EXPECT_EQ(crop(*first, 0, 40, 8, 1), crop({pattern_rgba(), kPatternWidth, kPatternHeight}, 0, 40, 8, 1));
  // The test plays the client here: until this call nobody has redrawn the window in response to
  // the capture's exposure.
  window.answer_exposures();
  Bytes last;
  // The switch to the pixmap may take a few captures, so it tries up to 100 times with 5 ms
  // between, and the check after the loop decides.
  for (int i = 0; i < 100 && last != pattern_rgba(); ++i) {
    auto shot = (*capturer)->capture();
    ASSERT_TRUE(shot.ok()) << shot.error();
    last = shot->pixels;
    if (last != pattern_rgba()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(last, pattern_rgba());
}

// Notices as the page would get them, in order.
struct NoticeLog {
  // Guards the notices, which the capture thread appends while the test reads them.
  std::mutex lock;
  std::vector<std::string> notices;
  // What the sink returns to the capture for each notice.
  bool accept = true;
  std::size_t count() {
    std::lock_guard l(lock);
    return notices.size();
  }
};

// Polls every 2 ms and tests the condition before the deadline, so it is tried at least once even
// with a limit of zero. The condition runs on the calling thread and has to take its own locks.
bool eventually(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(DesktopCapture, ASessionCapturesAtItsRateUntilStoppedOrItsWindowGoes) {
  PatternWindow window;
  ASSERT_TRUE(window.ready());
  LiveVideoState state;
  // Shared with the sink, so the log outlives the test body if a capture thread still holds its
  // copy.
  auto log = std::make_shared<NoticeLog>();
  const auto sink = [log](const std::string& n) {
    std::lock_guard l(log->lock);
    log->notices.push_back(n);
    return log->accept;
  };
  EXPECT_EQ(start_desktop_capture(state, {"window", 0x7fffffff, 640, 480, 30}, sink).error(),
            "The selected window is unavailable.");
  EXPECT_TRUE(state.sessions->lock_ignoring_poison()->empty()) << "a failed start leaves no session";

  // A start that does not report within its limit gives up and leaves no session; its thread
  // then finds the session gone and ends without a notice.
  EXPECT_EQ(start_desktop_capture(state, {"window", window.id(), 640, 480, 30}, sink, std::chrono::milliseconds(0))
                .error(),
            "Desktop capture did not start in time.");
  EXPECT_TRUE(state.sessions->lock_ignoring_poison()->empty());
  // Gives the abandoned thread time to find its session gone; a notice sent by it would show up in
  // the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(log->count(), 0u);

  auto id = start_desktop_capture(state, {"window", window.id(), 640, 480, 30}, sink);
  ASSERT_TRUE(id.ok()) << id.error();
  ASSERT_TRUE(eventually(std::chrono::seconds(5), [&] { return log->count() >= 3; }));
  const auto frame = latest_live_video_frame(state, *id);
  ASSERT_TRUE(frame);
  EXPECT_EQ(*frame->pixels, pattern_rgba());
  {
    // Locked in its own block, because the waits that follow take the same lock and would
    // otherwise block forever.
    std::lock_guard l(log->lock);
    EXPECT_EQ(log->notices[0], R"({"sessionId":")" + *id + R"(","width":64,"height":48,"sequence":1,"error":null})");
  }
  window.close();
  ASSERT_TRUE(eventually(std::chrono::seconds(5), [&] {
    std::lock_guard l(log->lock);
    return log->notices.back().find(R"("error":"The selected window is unavailable.")") != std::string::npos;
  }));
  const auto failed = snapshot_live_video_session(state, *id);
  ASSERT_TRUE(failed) << "the session stays with its error";
  // The failure sets the sequence back to 0, although frames had been counted before it.
  EXPECT_EQ(failed->sequence, 0u);
  const std::size_t told = log->count();
  // At 30 fps this is more than four periods, enough for a worker that kept trying to repeat its
  // notice.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(log->count(), told) << "the worker ended after telling the failure once";

  // A stopped session ends its thread before the next capture, without a further notice.
  PatternWindow again;
  auto running = start_desktop_capture(state, {"window", again.id(), 640, 480, 15}, sink);
  ASSERT_TRUE(running.ok()) << running.error();
  ASSERT_TRUE(eventually(std::chrono::seconds(5), [&] { return log->count() > told; }));
  remove_live_video_session(state, *running);
  // A capture under way at the removal may still deliver, so the count is taken after a pause. The
  // 200 ms after it cover three periods at 15 fps.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::size_t stopped = log->count();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(log->count(), stopped);

  // Every capture thread is joined, not left behind: one still capturing ends once the page's
  // sessions are cleared, as the editor's window going does.
  auto live = start_desktop_capture(state, {"window", again.id(), 640, 480, 15}, sink);
  ASSERT_TRUE(live.ok()) << live.error();
  // Clearing comes before the join: the sessions being gone is what tells the threads to end, and
  // without it the join would wait for a capture that goes on. The thread list is then searched by
  // name for any that remain.
  clear_live_video_sessions(state);
  join_desktop_capture_threads(std::chrono::seconds(10));
  for (const auto& [tid, comm] : process_threads()) EXPECT_NE(comm, "live-video-cap") << tid;
}

// The only long case: 30 frames a second for 5 s, counted by the times the worker hands its
// frames over, from its first frame on.
TEST(DesktopCapture, ThirtyFramesASecondGiveOneHundredFiftyInFiveSeconds) {
  PatternWindow window;
  ASSERT_TRUE(window.ready());
  LiveVideoState state;
  using Clock = std::chrono::steady_clock;
  // The mutex and the times share one allocation held by the sink too, so a late frame still finds
  // them.
  auto times = std::make_shared<std::pair<std::mutex, std::vector<Clock::time_point>>>();
  const auto sink = [times](const std::string&) {
    std::lock_guard l(times->first);
    times->second.push_back(Clock::now());
    return true;
  };
  auto id = start_desktop_capture(state, {"window", window.id(), 640, 480, 30}, sink);
  ASSERT_TRUE(id.ok()) << id.error();
  const auto span = std::chrono::seconds(5);
  const auto past_span = [&] {
    std::lock_guard l(times->first);
    return !times->second.empty() && times->second.back() - times->second.front() >= span;
  };
  // The span is measured between recorded frames and not from the start call, so a slow start
  // doesn't count against the rate. The 20 s only bound a capture that stalls.
  ASSERT_TRUE(eventually(std::chrono::seconds(20), past_span));
  remove_live_video_session(state, *id);
  // Still needed after the session is removed, as the worker may be handing over one last frame.
  std::lock_guard l(times->first);
  const auto& t = times->second;
  // The end is left out: frames at 0, 1/30, ... 149/30 s are 150, and one at exactly 5 s belongs
  // to the next span.
  const auto in_span = std::count_if(t.begin(), t.end(), [&](auto at) { return at - t.front() < span; });
  EXPECT_NEAR(double(in_span), 150.0, 5.0);
}


// Paced to absolute times: 30 frames a second for 5 s are 150 frames, give or take a few.
TEST(DesktopCapture, ASessionKeepsItsFrameRate) {
  PatternWindow window;
  ASSERT_TRUE(window.ready());
  LiveVideoState state;
  auto log = std::make_shared<NoticeLog>();
  auto id = start_desktop_capture(state, {"window", window.id(), 640, 480, 30}, [log](const std::string& n) {
    std::lock_guard l(log->lock);
    log->notices.push_back(n);
    return true;
  });
  ASSERT_TRUE(id.ok()) << id.error();
  // Waits for the first notice, so the time the capture takes to start is not part of the measured
  // five seconds.
  ASSERT_TRUE(eventually(std::chrono::seconds(5), [&] { return log->count() >= 1; }));
  // Measures by the session's own sequence, which counts stored frames, where the test above goes
  // by the times of the notices.
  const std::uint64_t first = snapshot_live_video_session(state, *id)->sequence;
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const std::uint64_t last = snapshot_live_video_session(state, *id)->sequence;
  remove_live_video_session(state, *id);
  EXPECT_NEAR(double(last - first), 150.0, 5.0);
}

}  // namespace
}  // namespace qv
