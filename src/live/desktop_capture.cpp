/*
 * Lists X11 screens and windows and reads one of them, frame by frame, as RGBA pixels. Enumerating
 * and opening each make their own display connection; opening lists the sources again to find the
 * id, then hands the connection to the capturer, which keeps it for life. A frame goes from
 * `capture` through `read_area`, by shared memory where that works, to `image_to_rgba`. Windows
 * can vanish between requests, so requests naming one run under an `XErrorTrap` on the calling
 * thread. The sizing functions at the end need no display.
 */
#include "live/desktop_capture.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>

// Xlib's macros (Status, Bool, None) come last, after every header of ours.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrandr.h>
#undef Status

namespace qv {

namespace {

// X errors (a window closed between two requests) must not end the editor: while a capture
// thread traps them they are recorded for it, and any other thread's go to the handler that was
// there before (the toolkit's).
thread_local int t_trapped_error = 0;
// Xlib has one error handler for the whole process, so a flag per thread tells `trap_x_error`
// whether an error belongs to a trap.
thread_local bool t_trapping = false;
XErrorHandler g_previous_handler = nullptr;

int trap_x_error(Display* display, XErrorEvent* event) {
  if (t_trapping) {
    t_trapped_error = event->error_code;
    return 0;
  }
  return g_previous_handler ? g_previous_handler(display, event) : 0;
}

class XErrorTrap {
 public:
  // Setting a trap clears the recorded error, including one that an outer trap on this thread has
  // not asked for yet. Call `failed` on the outer trap before entering code that sets its own.
  explicit XErrorTrap(Display* display) : display_(display), outer_(t_trapping) {
    static std::once_flag installed;
    // Installed once and left in place. A second installation would get `trap_x_error` back as the
    // previous handler, and an untrapped error would then make it call itself without end.
    std::call_once(installed, [] { g_previous_handler = XSetErrorHandler(trap_x_error); });
    t_trapped_error = 0;
    t_trapping = true;
  }
  // Errors arrive late, and this does not wait for them. One that comes in after the flag is
  // restored goes to the previous handler, which is why the code that unredirects a window or
  // destroys a damage object calls `failed` first and drops the answer.
  ~XErrorTrap() { t_trapping = outer_; }
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;
  // Whether a request since the trap was set failed (waits for the server's answers).
  bool failed() {
    XSync(display_, False);
    return t_trapped_error != 0;
  }

 private:
  Display* display_;
  bool outer_;
};

struct DisplayCloser {
  void operator()(Display* d) const {
    if (d) XCloseDisplay(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

Result<DisplayPtr> open_display() {
  static std::once_flag threads;
  std::call_once(threads, [] { XInitThreads(); });
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return Err{std::string("Desktop capture needs an X11 display (DISPLAY is not set).")};
  DisplayPtr display(XOpenDisplay(name));
  if (!display) return Err{"Could not open the X11 display " + std::string(name) + "."};
  return display;
}

struct Rect {
  int x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};

struct Screen {
  DesktopVideoSource source;
  Rect area;
};

std::vector<Screen> list_screens(Display* d) {
  std::vector<Screen> screens;
  const Window root = DefaultRootWindow(d);
  int event_base = 0, error_base = 0, count = 0;
  if (XRRQueryExtension(d, &event_base, &error_base)) {
    if (XRRMonitorInfo* monitors = XRRGetMonitors(d, root, True, &count)) {
      for (int i = 0; i < count; ++i) {
        // The monitor's name atom doubles as its id. Atoms belong to the server, not to a
        // connection, so an id from an earlier listing still matches when `DesktopCapturer::open`
        // lists again.
        const XRRMonitorInfo& m = monitors[i];
        char* name = m.name ? XGetAtomName(d, m.name) : nullptr;
        screens.push_back({{std::uint32_t(m.name), name ? name : "Screen " + std::to_string(i + 1)},
                           {m.x, m.y, std::uint32_t(std::max(m.width, 0)), std::uint32_t(std::max(m.height, 0))}});
        if (name) XFree(name);
      }
      XRRFreeMonitors(monitors);
    }
  }
  if (screens.empty()) {
    const int s = DefaultScreen(d);
    screens.push_back(
        {{0, "Screen"}, {0, 0, std::uint32_t(DisplayWidth(d, s)), std::uint32_t(DisplayHeight(d, s))}});
  }
  return screens;
}

std::optional<std::vector<unsigned char>> window_property(Display* d, Window w, Atom property, Atom type,
                                                          int& format, unsigned long& items) {
  // The server sends no items when the stored type differs from the one asked for, so a result can
  // be present but empty. Callers check `format` before they use the bytes.
  Atom actual = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 1 << 16, False, type, &actual, &format, &items, &after, &data) !=
          Success ||
      !data)
    return std::nullopt;
  // Xlib delivers 32-bit items as C longs. With 8-byte longs, three window ids fill 24 bytes,
  // which is why `top_level_windows` steps by `sizeof(long)`.
  const std::size_t unit = format == 32 ? sizeof(long) : std::size_t(format / 8);
  std::vector<unsigned char> bytes(data, data + items * unit);
  XFree(data);
  if (actual == 0) return std::nullopt;
  return bytes;
}

std::string window_title(Display* d, Window w) {
  int format = 0;
  unsigned long items = 0;
  // `_NET_WM_NAME` is tried first because it is declared as UTF-8; the older WM_NAME serves
  // windows without it. Where neither gives a name the title is empty and `list_windows` leaves
  // the window out.
  if (auto utf8 = window_property(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False),
                                  format, items);
      utf8 && format == 8)
    return std::string(utf8->begin(), utf8->end());
  char* name = nullptr;
  std::string title;
  if (XFetchName(d, w, &name) && name) title = name;
  if (name) XFree(name);
  return title;
}

std::optional<long> window_pid(Display* d, Window w) {
  int format = 0;
  unsigned long items = 0;
  auto pid = window_property(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, format, items);
  if (!pid || format != 32 || items < 1) return std::nullopt;
  long value = 0;
  std::memcpy(&value, pid->data(), sizeof value);
  return value;
}

// The owning application: its WM_CLASS class, else its process's name, else "Unknown".
std::string window_owner(Display* d, Window w, std::optional<long> pid) {
  XClassHint hint{};
  std::string owner;
  if (XGetClassHint(d, w, &hint)) {
    if (hint.res_class) owner = hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  if (owner.empty() && pid) {
    std::ifstream comm("/proc/" + std::to_string(*pid) + "/comm");
    std::getline(comm, owner);
  }
  return owner.empty() ? "Unknown" : owner;
}

// The window manager's client list, or the root's mapped children where there is none.
std::vector<Window> top_level_windows(Display* d) {
  const Window root = DefaultRootWindow(d);
  int format = 0;
  unsigned long items = 0;
  std::vector<Window> windows;
  if (auto list = window_property(d, root, XInternAtom(d, "_NET_CLIENT_LIST", False), XA_WINDOW, format, items);
      list && format == 32) {
    // Once the property is there in 32-bit form it is final, even with no entries; the window tree
    // below is asked only when that list is absent.
    for (unsigned long i = 0; i < items; ++i) {
      long id = 0;
      std::memcpy(&id, list->data() + i * sizeof(long), sizeof id);
      windows.push_back(Window(id));
    }
    return windows;
  }
  Window root_out = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  // The query returns unmapped children too; `list_windows` drops those by their map state.
  if (XQueryTree(d, root, &root_out, &parent, &children, &count) && children) {
    windows.assign(children, children + count);
    XFree(children);
  }
  return windows;
}

// Viewable, titled windows of other processes; one that cannot be read is skipped.
std::vector<DesktopVideoSource> list_windows(Display* d) {
  std::vector<DesktopVideoSource> out;
  const long own = long(::getpid());
  for (Window w : top_level_windows(d)) {
    XErrorTrap trap(d);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(d, w, &attributes) || attributes.map_state != IsViewable) continue;
    const auto pid = window_pid(d, w);
    // A window that states no process id compares unequal here and stays in the list.
    if (pid == own) continue;
    const std::string title = window_title(d, w);
    const std::string owner = window_owner(d, w, pid);
    // One wait covers all the requests above, so a title or owner read from a window that closed
    // meanwhile is discarded.
    if (trap.failed() || title.empty()) continue;
    out.push_back({std::uint32_t(w), owner + " \u2014 " + title});
  }
  return out;
}

int mask_shift(unsigned long mask) {
  int shift = 0;
  // The test for zero keeps an absent colour mask from looping forever. A mask of 0xff00 gives 8.
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// The image's pixels as straight RGBA8 with alpha 255.
Bytes image_to_rgba(XImage* image) {
  const std::uint32_t w = std::uint32_t(image->width), h = std::uint32_t(image->height);
  Bytes out(std::size_t(w) * h * 4);
  // This layout stores blue, green, red and an unused byte in that order, so a plain byte swap
  // replaces an XGetPixel call and three scalings per pixel.
  const bool bgrx = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
                    image->green_mask == 0xff00 && image->blue_mask == 0xff;
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* to = out.data() + std::size_t(y) * w * 4;
    if (bgrx) {
      const auto* from = reinterpret_cast<const std::uint8_t*>(image->data) + std::size_t(y) * image->bytes_per_line;
      for (std::uint32_t x = 0; x < w; ++x, from += 4, to += 4) {
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
        to[3] = 255;
      }
      continue;
    }
    const int rs = mask_shift(image->red_mask), gs = mask_shift(image->green_mask), bs = mask_shift(image->blue_mask);
    // Stretches a channel to 0..255 with rounding. A 5-bit red of 16 under mask 0xf800 has shift
    // 11 and top 31: (16 * 255 + 15) / 31 = 132. A zero mask gives 0.
    const auto scale = [](unsigned long v, unsigned long mask, int shift) {
      const unsigned long top = mask >> shift;
      return std::uint8_t(top ? (((v & mask) >> shift) * 255 + top / 2) / top : 0);
    };
    for (std::uint32_t x = 0; x < w; ++x, to += 4) {
      const unsigned long p = XGetPixel(image, int(x), int(y));
      to[0] = scale(p, image->red_mask, rs);
      to[1] = scale(p, image->green_mask, gs);
      to[2] = scale(p, image->blue_mask, bs);
      to[3] = 255;
    }
  }
  return out;
}

// A window is read from its own off-screen pixmap (XComposite), so windows over it do not show.
// Redirecting a shown window gives a pixmap without the window's own drawing until it repaints,
// so the capturer asks for a repaint and reads the screen area the window covers until the
// window has drawn into the pixmap (its first damage), or where the server has no Composite.
class X11Capturer final : public DesktopCapturer {
 public:
  X11Capturer(DisplayPtr display, bool window, std::uint32_t id, Rect screen)
      : display_(std::move(display)), window_(window), id_(id), screen_(screen) {
    Display* d = display_.get();
    int major = 0, minor = 0, pixmaps = 0;
    shm_available_ = XShmQueryVersion(d, &major, &minor, &pixmaps);
    if (window_) redirect_window();
  }
  ~X11Capturer() override {
    release_shm();
    if (!redirected_) return;
    Display* d = display_.get();
    XErrorTrap trap(d);  // the window may be gone
    if (damage_) XDamageDestroy(d, damage_);
    XCompositeUnredirectWindow(d, Window(id_), CompositeRedirectAutomatic);
    (void)trap.failed();
  }

  Result<CapturedImage> capture() override {
    Display* d = display_.get();
    if (!window_) return read_area(DefaultRootWindow(d), screen_, DefaultVisual(d, DefaultScreen(d)),
                                   DefaultDepth(d, DefaultScreen(d)));
    XErrorTrap trap(d);
    XWindowAttributes a{};
    const bool known = XGetWindowAttributes(d, Window(id_), &a);
    // `failed` is asked before the map state is used and before the helpers below set traps of
    // their own, which would clear the error.
    if (!known || trap.failed()) return Err{std::string("The selected window is unavailable.")};
    if (a.map_state != IsViewable) return Err{std::string("The selected window is minimized.")};
    if (!pixmap_drawn()) {
      auto area = window_area(a);
      if (!area.ok()) return Err{area.error()};
      return read_area(DefaultRootWindow(d), *area, DefaultVisual(d, DefaultScreen(d)),
                       DefaultDepth(d, DefaultScreen(d)));
    }
    // Named afresh each frame: a resized or remapped window gets a new pixmap.
    const Pixmap pixmap = XCompositeNameWindowPixmap(d, Window(id_));
    // Naming only sends a request and returns an id at once, so a refusal by the server shows up
    // only here.
    if (trap.failed()) return Err{std::string("The selected window is unavailable.")};
    // The pixmap includes the window's border, so the content starts at (border, border): with a
    // border of 2, an 800x600 window is read from (2, 2).
    const Rect inside{a.border_width, a.border_width, std::uint32_t(a.width), std::uint32_t(a.height)};
    auto image = read_area(pixmap, inside, a.visual, a.depth);
    XFreePixmap(d, pixmap);
    return image;
  }

 private:
  void redirect_window() {
    Display* d = display_.get();
    int event_base = 0, error_base = 0, major = 0, minor = 4;
    // Each early return leaves `redirected_` false, and `capture` then reads the window from the
    // screen. Naming a window's pixmap came with Composite 0.2.
    if (!XCompositeQueryExtension(d, &event_base, &error_base) || !XCompositeQueryVersion(d, &major, &minor) ||
        (major == 0 && minor < 2) || !XDamageQueryExtension(d, &damage_event_base_, &error_base))
      return;
    XErrorTrap trap(d);
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, Window(id_), &a)) return;
    // Created before the redirection, so that no drawing into the new pixmap goes unreported. Raw
    // rectangles report every drawing, so the damage never has to be subtracted to get further
    // events.
    damage_ = XDamageCreate(d, Window(id_), XDamageReportRawRectangles);
    XCompositeRedirectWindow(d, Window(id_), CompositeRedirectAutomatic);
    // Exposes the whole window: the server draws its background and its client repaints.
    XClearArea(d, Window(id_), 0, 0, 0, 0, True);
    // The wait inside `failed` also brings in the damage events that the clear itself caused,
    // letting the loop below throw them away.
    redirected_ = !trap.failed();
    // Drawing so far was the server's; where no client repaints on exposure that background is
    // the content, otherwise the client's next drawing is.
    XEvent event;
    while (XCheckTypedEvent(d, damage_event_base_ + XDamageNotify, &event)) {
    }
    // `all_event_masks` holds what all clients selected on the window; if none wants exposures,
    // nobody will repaint and the pixmap counts as drawn.
    drawn_ = redirected_ && !(a.all_event_masks & ExposureMask);
  }

  // Whether the window has drawn since it was redirected; the damage object is no longer
  // needed once it has.
  bool pixmap_drawn() {
    if (!redirected_ || !damage_) return redirected_ && drawn_;
    Display* d = display_.get();
    XEvent event;
    // Looks at waiting events without blocking, so a window that has not drawn yet does not hold
    // up the frame.
    while (!drawn_ && XCheckTypedEvent(d, damage_event_base_ + XDamageNotify, &event))
      drawn_ = reinterpret_cast<XDamageNotifyEvent*>(&event)->damage == damage_;
    if (drawn_) {
      XErrorTrap trap(d);
      XDamageDestroy(d, damage_);
      (void)trap.failed();
      damage_ = 0;
    }
    return drawn_;
  }

  // The window's part of the screen; fails once it is no longer shown.
  Result<Rect> window_area(const XWindowAttributes& a) {
    Display* d = display_.get();
    XErrorTrap trap(d);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, Window(id_), DefaultRootWindow(d), 0, 0, &x, &y, &child);
    if (trap.failed()) return Err{std::string("The selected window is unavailable.")};
    const int s = DefaultScreen(d);
    // X refuses to read outside the root window, so the area is clipped. On a screen 1920 wide, a
    // window 800 wide at x = -100 keeps left 0 and right 700.
    const int right = std::min(x + a.width, DisplayWidth(d, s)), bottom = std::min(y + a.height, DisplayHeight(d, s));
    const int left = std::max(x, 0), top = std::max(y, 0);
    // A window wholly off the screen leaves nothing to read and gets the same message as a
    // minimized one.
    if (right <= left || bottom <= top) return Err{std::string("The selected window is minimized.")};
    return Rect{left, top, std::uint32_t(right - left), std::uint32_t(bottom - top)};
  }

  Result<CapturedImage> read_area(Drawable from, Rect area, Visual* visual, int depth) {
    if (area.width == 0 || area.height == 0) return Err{std::string("Invalid desktop capture pixels.")};
    Display* d = display_.get();
    XErrorTrap trap(d);
    XImage* image = nullptr;
    // The shared image belongs to the capturer and is kept for later frames, so only an image from
    // XGetImage is destroyed here.
    bool shared = false;
    if (shm_available_ && ensure_shm(area.width, area.height, visual, depth)) {
      if (XShmGetImage(d, from, shm_image_, area.x, area.y, AllPlanes) && !trap.failed()) {
        image = shm_image_;
        shared = true;
      }
    }
    if (!image) image = XGetImage(d, from, area.x, area.y, area.width, area.height, AllPlanes, ZPixmap);
    if (!image || trap.failed()) {
      if (image && !shared) XDestroyImage(image);
      return Err{std::string("The selected desktop source is unavailable or permission was revoked.")};
    }
    // An image read from a pixmap carries no colour masks; the window's visual has them.
    image->red_mask = visual->red_mask;
    image->green_mask = visual->green_mask;
    image->blue_mask = visual->blue_mask;
    CapturedImage out{image_to_rgba(image), area.width, area.height};
    if (!shared) XDestroyImage(image);
    return out;
  }

  bool ensure_shm(std::uint32_t w, std::uint32_t h, Visual* visual, int depth) {
    // The segment is reused until the size, depth or visual changes; a resized window gets a new
    // one.
    if (shm_image_ && std::uint32_t(shm_image_->width) == w && std::uint32_t(shm_image_->height) == h &&
        shm_image_->depth == depth && shm_visual_ == visual)
      return true;
    release_shm();
    Display* d = display_.get();
    shm_image_ = XShmCreateImage(d, visual, unsigned(depth), ZPixmap, nullptr, &shm_, w, h);
    if (!shm_image_) return shm_available_ = false;
    shm_visual_ = visual;
    shm_.shmid = shmget(IPC_PRIVATE, std::size_t(shm_image_->bytes_per_line) * h, IPC_CREAT | 0600);
    if (shm_.shmid < 0) return release_shm(), shm_available_ = false;
    shm_.shmaddr = shm_image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    shm_.readOnly = False;
    XErrorTrap trap(d);
    // On success `failed` has waited for the server to attach, so the removal mark below is set
    // with both sides holding the segment.
    const bool attached = shm_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(d, &shm_) && !trap.failed();
    // Marked for removal at once: it goes when both sides detach, even if the editor dies.
    shmctl(shm_.shmid, IPC_RMID, nullptr);
    if (!attached) {
      if (shm_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_.shmaddr);
      shm_.shmaddr = nullptr;
      return release_shm(), shm_available_ = false;
    }
    attached_ = true;
    return true;
  }

  void release_shm() {
    if (!shm_image_) return;
    if (attached_) {
      XShmDetach(display_.get(), &shm_);
      XSync(display_.get(), False);
      shmdt(shm_.shmaddr);
      attached_ = false;
    }
    // The pixels are not the image's to free, so the pointer is cleared before the image is
    // destroyed.
    shm_image_->data = nullptr;
    XDestroyImage(shm_image_);
    shm_image_ = nullptr;
  }

  DisplayPtr display_;
  const bool window_;
  const std::uint32_t id_;
  // Fixed when the capturer opens: a monitor moved or resized later is still read at its old area.
  const Rect screen_;
  bool shm_available_ = false, attached_ = false;
  bool redirected_ = false, drawn_ = false;
  Damage damage_ = 0;
  int damage_event_base_ = 0;
  XShmSegmentInfo shm_{};
  XImage* shm_image_ = nullptr;
  Visual* shm_visual_ = nullptr;
};

}  // namespace

Result<std::vector<DesktopVideoSource>> enumerate_desktop_video_sources(const std::string& kind) {
  if (kind != "screen" && kind != "window") return Err{std::string("Choose a screen or window source.")};
  auto display = open_display();
  if (!display.ok()) return Err{display.error()};
  if (kind == "window") return list_windows(display->get());
  std::vector<DesktopVideoSource> out;
  for (auto& s : list_screens(display->get())) out.push_back(std::move(s.source));
  return out;
}

Result<std::unique_ptr<DesktopCapturer>> DesktopCapturer::open(const std::string& kind, std::uint32_t id) {
  auto display = open_display();
  if (!display.ok()) return Err{display.error()};
  Display* d = display->get();
  if (kind == "screen") {
    for (const auto& s : list_screens(d))
      if (s.source.id == id)
        return std::unique_ptr<DesktopCapturer>(new X11Capturer(std::move(*display), false, id, s.area));
    return Err{std::string("The selected screen is unavailable.")};
  }
  // Any kind but "screen" is looked up as a window. One minimized or left without a title since it
  // was listed is no longer found, because `list_windows` filters it out.
  for (const auto& w : list_windows(d))
    if (w.id == id) return std::unique_ptr<DesktopCapturer>(new X11Capturer(std::move(*display), true, id, {}));
  return Err{std::string("The selected window is unavailable.")};
}

std::pair<std::uint32_t, std::uint32_t> fit_capture_size(std::uint32_t w, std::uint32_t h, std::uint32_t max_w,
                                                         std::uint32_t max_h) {
  // The smallest factor wins, and 1.0 prevents enlarging: 4000x2000 into 1000x1000 takes min(0.25,
  // 0.5, 1) and gives 1000x500. A very thin image could round down to 0, hence the lower limit of
  // 1 on each side.
  const double f = std::min({double(max_w) / std::max(w, 1u), double(max_h) / std::max(h, 1u), 1.0});
  return {std::max<std::uint32_t>(std::uint32_t(std::floor(f * w)), 1),
          std::max<std::uint32_t>(std::uint32_t(std::floor(f * h)), 1)};
}

namespace {

// One axis of a triangle filter: for each output sample, its source range and weights.
struct AxisTaps {
  // `weights[o][k]` belongs to source sample `first[o] + k`.
  std::vector<std::uint32_t> first;
  std::vector<std::vector<float>> weights;
};

AxisTaps triangle_taps(std::uint32_t in, std::uint32_t out) {
  AxisTaps taps;
  // When shrinking, the triangle widens with the ratio so that no source sample is skipped; when
  // enlarging, it reaches one sample to each side, which is linear interpolation. For 4 samples to
  // 2, output 0 has centre 1 and support 2, and samples 0 to 2 weigh 0.75, 0.75 and 0.25.
  const double ratio = double(in) / out, support = std::max(ratio, 1.0);
  for (std::uint32_t o = 0; o < out; ++o) {
    const double centre = (o + 0.5) * ratio;
    const auto lo = std::uint32_t(std::max(0.0, std::floor(centre - support)));
    const auto hi = std::uint32_t(std::min(double(in), std::ceil(centre + support)));
    std::vector<float> w;
    double sum = 0;
    for (std::uint32_t i = lo; i < hi; ++i) {
      const double v = std::max(0.0, 1.0 - std::abs((i + 0.5 - centre) / support));
      w.push_back(float(v));
      sum += v;
    }
    // Dividing by the sum (1.75 in that example) keeps flat areas unchanged, also at the edges,
    // where part of the triangle is cut off.
    for (float& v : w) v = sum > 0 ? float(v / sum) : 0;
    taps.first.push_back(lo);
    taps.weights.push_back(std::move(w));
  }
  return taps;
}

}  // namespace

Bytes resize_rgba_triangle(const Bytes& rgba, std::uint32_t w, std::uint32_t h, std::uint32_t out_w,
                           std::uint32_t out_h) {
  // Filtering across first and down second costs about the sum of the two tap counts per pixel
  // rather than their product. `rgba` must hold w * h * 4 bytes.
  const AxisTaps across = triangle_taps(w, out_w), down = triangle_taps(h, out_h);
  std::vector<float> rows(std::size_t(out_w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < out_w; ++x)
      for (std::size_t k = 0; k < across.weights[x].size(); ++k) {
        const std::uint8_t* p = rgba.data() + (std::size_t(y) * w + across.first[x] + k) * 4;
        float* q = rows.data() + (std::size_t(y) * out_w + x) * 4;
        // The intermediate rows stay in floating point, so rounding to bytes happens once, at the
        // end.
        for (int c = 0; c < 4; ++c) q[c] += across.weights[x][k] * p[c];
      }
  Bytes out(std::size_t(out_w) * out_h * 4);
  for (std::uint32_t y = 0; y < out_h; ++y)
    for (std::uint32_t x = 0; x < out_w; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < down.weights[y].size(); ++k) {
        const float* p = rows.data() + ((down.first[y] + k) * out_w + x) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += down.weights[y][k] * p[c];
      }
      for (int c = 0; c < 4; ++c)
        out[(std::size_t(y) * out_w + x) * 4 + c] = std::uint8_t(std::clamp(std::lround(acc[c]), 0L, 255L));
    }
  return out;
}

}  // namespace qv
