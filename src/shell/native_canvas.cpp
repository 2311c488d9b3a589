// The native canvas: a widget at the bottom of the window's overlay, below the transparent web
// view, showing the pictures the presentation worker composes. The worker wraps each picture in
// memory textures on its own thread and leaves it in one "latest" slot; a single pending idle
// call (never one call per frame) asks GTK for a redraw, which shows whatever is newest then.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "logging/logging.hpp"
#include "shell/gtk_shell.hpp"

namespace qv::shell {
namespace {

// One picture as textures: the surroundings' texture is shared by every picture composed over
// the same surroundings, so GTK uploads it once and, diffing the render nodes, repaints only the
// canvas rectangle from frame to frame.
struct Shown {
  GdkTexture* surroundings = nullptr;
  GdkTexture* rect = nullptr;
  graphene_rect_t rect_bounds{};  // device pixels
  std::uint64_t serial = 0;
  std::chrono::steady_clock::time_point handed_at{};

  void clear() {
    if (surroundings) g_object_unref(surroundings);
    if (rect) g_object_unref(rect);
    *this = {};
  }
};

// How many of the newest hand-off-to-paint delays are kept.
constexpr std::size_t kKeptPaintDelays = 1 << 15;

// Every picture's way to the screen, for finding where frames go: QV_NATIVE_CANVAS_TRACE names a
// file that gets one line an event, "<event> <serial> <wall-clock µs>" with h (handed to the
// canvas; then the producer's hand-off time), s (taken by a snapshot) and p (the end of a paint;
// serial 0 when no new picture was in it).
std::FILE* open_trace() {
  const char* path = std::getenv("QV_NATIVE_CANVAS_TRACE");
  return path && *path ? std::fopen(path, "w") : nullptr;
}
// Wall-clock µs, the clock x11grab stamps its looks with.
long long wall_micros(std::chrono::steady_clock::time_point t) {
  const auto ago = std::chrono::steady_clock::now() - t;
  return (long long)(g_get_real_time() - std::chrono::duration_cast<std::chrono::microseconds>(ago).count());
}

GdkTexture* texture_of(std::uint32_t width, std::uint32_t height, GBytes* bytes) {
  GdkTexture* texture =
      gdk_memory_texture_new(int(width), int(height), GDK_MEMORY_R8G8B8A8_PREMULTIPLIED, bytes, std::size_t{width} * 4);
  g_bytes_unref(bytes);
  return texture;
}

class CanvasSlot final : public NativeCanvas {
 public:
  CanvasSlot() { g_weak_ref_init(&widget_, nullptr); }
  ~CanvasSlot() override {
    if (trace_) std::fclose(trace_);
    g_weak_ref_clear(&widget_);
    latest_.clear();
    shown_.clear();
    cached_surroundings_.clear();
    cached_rect_.clear();
    if (surroundings_texture_) g_object_unref(surroundings_texture_);
  }

  Size pixel_size() const override { return {width_.load(), height_.load()}; }

  void show(NativeCanvasPicture picture) override {
    if (!picture.well_formed()) return;
    Shown next;
    next.rect_bounds = GRAPHENE_RECT_INIT(float(picture.x), float(picture.y), float(picture.rect_width),
                                          float(picture.rect_height));
    next.handed_at = picture.handed_at;
    if (picture.rect_width && picture.rect_height) {
      auto* held = new Bytes(std::move(picture.rect_rgba));
      next.rect = texture_of(picture.rect_width, picture.rect_height,
                             g_bytes_new_with_free_func(held->data(), held->size(),
                                                        [](gpointer p) { delete static_cast<Bytes*>(p); }, held));
    }
    Shown older;
    bool post = false;
    {
      std::lock_guard l(lock_);
      if (picture.surroundings != surroundings_source_) {
        auto* held = new std::shared_ptr<const Bytes>(picture.surroundings);
        GBytes* bytes = g_bytes_new_with_free_func(
            (*held)->data(), (*held)->size(), [](gpointer p) { delete static_cast<std::shared_ptr<const Bytes>*>(p); },
            held);
        if (surroundings_texture_) g_object_unref(surroundings_texture_);
        surroundings_texture_ = texture_of(picture.width, picture.height, bytes);
        surroundings_source_ = picture.surroundings;
      }
      next.surroundings = GDK_TEXTURE(g_object_ref(surroundings_texture_));
      next.serial = ++tally_.handed;
      if (trace_)
        std::fprintf(trace_, "h %llu %lld %lld\n", (unsigned long long)next.serial,
                     (long long)g_get_real_time(), wall_micros(next.handed_at));
      older = latest_;
      if (older.serial) ++tally_.replaced;
      latest_ = next;
      post = !idle_pending_;
      idle_pending_ = true;
    }
    older.clear();
    if (post) g_idle_add_full(G_PRIORITY_DEFAULT, &CanvasSlot::ask_for_redraw, new std::shared_ptr<CanvasSlot>(self_.lock()),
                              [](gpointer p) { delete static_cast<std::shared_ptr<CanvasSlot>*>(p); });
  }

  Tally tally() const override {
    std::lock_guard l(lock_);
    Tally t = tally_;
    t.paint_delays_ms.assign(delays_.begin(), delays_.end());
    return t;
  }

  // Main thread only from here on.
  bool on_screen() const override {
    GtkWidget* w = GTK_WIDGET(g_weak_ref_get(const_cast<GWeakRef*>(&widget_)));
    if (!w) return false;
    const bool mapped = gtk_widget_get_mapped(w);
    g_object_unref(w);
    return mapped;
  }
  void bind(GtkWidget* widget, const std::shared_ptr<CanvasSlot>& self) {
    g_weak_ref_set(&widget_, widget);
    self_ = self;
  }
  void laid_out(int width, int height, int scale) {
    width_.store(static_cast<std::uint32_t>(std::max(0, width * scale)));
    height_.store(static_cast<std::uint32_t>(std::max(0, height * scale)));
  }
  // The surroundings over the widget, the canvas rectangle over their hole, both at the device
  // pixels they were composed for.
  void snapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
    take_newest();
    if (!shown_.surroundings) return;
    const float scale = float(gtk_widget_get_scale_factor(widget));
    graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, float(gdk_texture_get_width(shown_.surroundings)) / scale,
                                                float(gdk_texture_get_height(shown_.surroundings)) / scale);
    const bool cairo = paints_with_cairo(widget);
    append(snapshot, cairo, shown_.surroundings, bounds, cached_surroundings_);
    if (shown_.rect) {
      const graphene_rect_t& r = shown_.rect_bounds;
      graphene_rect_t rect =
          GRAPHENE_RECT_INIT(r.origin.x / scale, r.origin.y / scale, r.size.width / scale, r.size.height / scale);
      append(snapshot, cairo, shown_.rect, rect, cached_rect_);
    }
    if (shown_.serial != painted_serial_) {
      painted_serial_ = shown_.serial;
      awaiting_paint_ = true;
      std::lock_guard l(lock_);
      ++tally_.painted;
      if (trace_)
        std::fprintf(trace_, "s %llu %lld\n", (unsigned long long)shown_.serial,
                     (long long)g_get_real_time());
    }
  }
  // The frame clock's end of a paint: the picture the snapshot took is drawn by now.
  void painted() {
    const auto now = std::chrono::steady_clock::now();
    const bool fresh = std::exchange(awaiting_paint_, false);
    std::lock_guard l(lock_);
    if (trace_) {
      std::fprintf(trace_, "p %llu %lld\n", fresh ? (unsigned long long)shown_.serial : 0ULL, wall_micros(now));
      std::fflush(trace_);
    }
    if (!fresh || shown_.handed_at == std::chrono::steady_clock::time_point{}) return;
    ++tally_.timed;
    if (delays_.size() == kKeptPaintDelays) delays_.pop_front();
    delays_.push_back(std::chrono::duration<float, std::milli>(now - shown_.handed_at).count());
  }

 private:
  // For the cairo renderer each texture becomes a cairo copy once, kept while the texture is shown
  // (page_layer.cpp says why); the one for the surroundings outlives many pictures.
  struct CairoCopy {
    GdkTexture* source = nullptr;  // held, so no new texture can take its address
    GskRenderNode* node = nullptr;
    void clear() {
      if (source) g_object_unref(source);
      if (node) gsk_render_node_unref(node);
      *this = {};
    }
  };
  static void append(GtkSnapshot* snapshot, bool cairo, GdkTexture* texture, const graphene_rect_t& bounds,
                     CairoCopy& cached) {
    if (cairo && cached.source != texture) {
      cached.clear();
      cached.node = cairo_copy_of(texture, bounds);
      if (cached.node) cached.source = GDK_TEXTURE(g_object_ref(texture));
    }
    if (cairo && cached.node)
      gtk_snapshot_append_node(snapshot, cached.node);
    else
      gtk_snapshot_append_texture(snapshot, texture, &bounds);
  }

  // The paint itself takes the newest picture, so one arriving between the request for a redraw
  // and the redraw is not left behind for a redraw after it.
  void take_newest() {
    Shown picked;
    {
      std::lock_guard l(lock_);
      picked = latest_;
      latest_ = {};
    }
    if (!picked.serial) return;
    shown_.clear();
    shown_ = picked;
  }
  static gboolean ask_for_redraw(gpointer data) {
    CanvasSlot& slot = **static_cast<std::shared_ptr<CanvasSlot>*>(data);
    {
      std::lock_guard l(slot.lock_);
      slot.idle_pending_ = false;
    }
    if (GtkWidget* w = GTK_WIDGET(g_weak_ref_get(&slot.widget_))) {
      gtk_widget_queue_draw(w);
      g_object_unref(w);
    }
    return G_SOURCE_REMOVE;
  }

  std::weak_ptr<CanvasSlot> self_;
  GWeakRef widget_;
  std::atomic<std::uint32_t> width_{0}, height_{0};
  mutable std::mutex lock_;
  Shown latest_;                                      // under lock_
  bool idle_pending_ = false;                         // under lock_
  Tally tally_;                                       // under lock_
  std::deque<float> delays_;                          // under lock_
  std::FILE* trace_ = open_trace();                   // under lock_
  std::shared_ptr<const Bytes> surroundings_source_;  // under lock_
  GdkTexture* surroundings_texture_ = nullptr;        // under lock_
  Shown shown_;                                       // main thread
  CairoCopy cached_surroundings_, cached_rect_;       // main thread
  std::uint64_t painted_serial_ = 0;                  // main thread
  bool awaiting_paint_ = false;                       // main thread
};

}  // namespace
}  // namespace qv::shell

G_BEGIN_DECLS
#define QV_TYPE_NATIVE_CANVAS (qv_native_canvas_get_type())
G_DECLARE_FINAL_TYPE(QvNativeCanvas, qv_native_canvas, QV, NATIVE_CANVAS, GtkWidget)
G_END_DECLS

struct _QvNativeCanvas {
  GtkWidget parent;
  std::shared_ptr<qv::shell::CanvasSlot>* slot;
  GdkFrameClock* clock;  // while realized
  gulong after_paint;
};

G_DEFINE_TYPE(QvNativeCanvas, qv_native_canvas, GTK_TYPE_WIDGET)

static void qv_native_canvas_snapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
  (*QV_NATIVE_CANVAS(widget)->slot)->snapshot(widget, snapshot);
}

static void qv_native_canvas_size_allocate(GtkWidget* widget, int width, int height, int) {
  (*QV_NATIVE_CANVAS(widget)->slot)->laid_out(width, height, gtk_widget_get_scale_factor(widget));
}

static void qv_native_canvas_after_paint(GdkFrameClock*, gpointer widget) {
  (*QV_NATIVE_CANVAS(widget)->slot)->painted();
}

static void qv_native_canvas_realize(GtkWidget* widget) {
  GTK_WIDGET_CLASS(qv_native_canvas_parent_class)->realize(widget);
  QvNativeCanvas* self = QV_NATIVE_CANVAS(widget);
  if (GdkFrameClock* clock = gtk_widget_get_frame_clock(widget)) {
    self->clock = GDK_FRAME_CLOCK(g_object_ref(clock));
    self->after_paint = g_signal_connect(clock, "after-paint", G_CALLBACK(qv_native_canvas_after_paint), widget);
  }
}

static void qv_native_canvas_unrealize(GtkWidget* widget) {
  QvNativeCanvas* self = QV_NATIVE_CANVAS(widget);
  if (self->clock) {
    g_signal_handler_disconnect(self->clock, self->after_paint);
    g_clear_object(&self->clock);
  }
  GTK_WIDGET_CLASS(qv_native_canvas_parent_class)->unrealize(widget);
}

static void qv_native_canvas_finalize(GObject* object) {
  delete QV_NATIVE_CANVAS(object)->slot;
  G_OBJECT_CLASS(qv_native_canvas_parent_class)->finalize(object);
}

static void qv_native_canvas_class_init(QvNativeCanvasClass* klass) {
  GTK_WIDGET_CLASS(klass)->snapshot = qv_native_canvas_snapshot;
  GTK_WIDGET_CLASS(klass)->size_allocate = qv_native_canvas_size_allocate;
  GTK_WIDGET_CLASS(klass)->realize = qv_native_canvas_realize;
  GTK_WIDGET_CLASS(klass)->unrealize = qv_native_canvas_unrealize;
  G_OBJECT_CLASS(klass)->finalize = qv_native_canvas_finalize;
}

static void qv_native_canvas_init(QvNativeCanvas* self) {
  self->slot = new std::shared_ptr<qv::shell::CanvasSlot>(std::make_shared<qv::shell::CanvasSlot>());
  (*self->slot)->bind(GTK_WIDGET(self), *self->slot);
  // Input belongs to the page above.
  gtk_widget_set_can_target(GTK_WIDGET(self), FALSE);
}

namespace qv::shell {

Result<std::shared_ptr<NativeCanvas>> GtkShell::attach_native_canvas(std::string_view label) {
  Window* w = find_window(label);
  if (!w) return Err{"no window " + std::string(label)};
  if (!w->overlay) return Err{"the window " + std::string(label) + " has no place for a native canvas"};
  if (!w->native_canvas) {
    w->native_canvas = GTK_WIDGET(g_object_new(QV_TYPE_NATIVE_CANVAS, nullptr));
    gtk_overlay_set_child(w->overlay, w->native_canvas);
    log::info("quorvane::native_present", "native canvas laid below the page", {{"window", std::string(label)}});
  }
  return std::shared_ptr<NativeCanvas>(*QV_NATIVE_CANVAS(w->native_canvas)->slot);
}

void GtkShell::detach_native_canvas(std::string_view label) {
  Window* w = find_window(label);
  if (!w || !w->native_canvas) return;
  gtk_overlay_set_child(w->overlay, nullptr);
  w->native_canvas = nullptr;
}

}  // namespace qv::shell
