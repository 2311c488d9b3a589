// Window and web-view operations of a page, always on the calling page's own window. Sizes and
// positions are answered in physical pixels, as {width, height} and {x, y}.
#include "json/text.hpp"
#include "logging/logging.hpp"
#include "shell/call_args.hpp"
#include "shell/gtk_shell.hpp"

namespace qv::shell {

namespace {

using Object = json::Value::Object;

// GTK measures in application pixels; multiplying by this whole-number factor gives the physical
// pixels answered to the page.
int scale_of(GtkShell::Window& w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w.window)); }

json::Value size_value(int width, int height, int scale) {
  return Object{{"width", json::Value(width * scale)}, {"height", json::Value(height * scale)}};
}

// Geometry arrives in application pixels and is scaled by the monitor's own factor, not the
// window's: 1920 by 1080 at scale 2 is answered as 3840 by 2160.
json::Value monitor_value(GdkMonitor* monitor) {
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  int scale = gdk_monitor_get_scale_factor(monitor);
  const char* name = gdk_monitor_get_connector(monitor);
  // The connector name can be null, and so can the model that replaces it; the name is then
  // answered as an empty value.
  if (!name) name = gdk_monitor_get_model(monitor);
  return Object{{"name", name ? json::Value(name) : json::Value()},
                {"size", size_value(area.width, area.height, scale)},
                {"position", Object{{"x", json::Value(area.x * scale)}, {"y", json::Value(area.y * scale)}}},
                {"scaleFactor", json::Value(scale)}};
}

json::Value monitors_value(GdkDisplay* display) {
  json::Value::Array out;
  GListModel* monitors = gdk_display_get_monitors(display);
  for (guint i = 0; i < g_list_model_get_n_items(monitors); ++i) {
    auto* monitor = GDK_MONITOR(g_list_model_get_item(monitors, i));
    out.push_back(monitor_value(monitor));
    // g_list_model_get_item returns a new reference, which has to be dropped once the monitor has
    // been described.
    g_object_unref(monitor);
  }
  return out;
}

// A window that is not realized has no surface. Its state then counts as 0, so no flag is set and
// is_minimized answers false.
GdkToplevelState toplevel_state(GtkShell::Window& w) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(w.window));
  return surface ? gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) : GdkToplevelState(0);
}

// Answers the operations that only read. nullopt means the operation is unknown here, which
// differs from an empty value: that is a real answer, such as current_monitor when no monitor is
// found.
std::optional<json::Value> window_query(GtkShell& shell, GtkShell::Window& w, std::string_view op) {
  GtkWindow* window = w.window;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (op == "title") return json::Value(gtk_window_get_title(window) ? gtk_window_get_title(window) : "");
  if (op == "scale_factor") return json::Value(scale_of(w));
  // The inner size is that of the web view, the outer size that of the whole window widget.
  if (op == "inner_size")
    return size_value(gtk_widget_get_width(GTK_WIDGET(w.view)), gtk_widget_get_height(GTK_WIDGET(w.view)), scale_of(w));
  if (op == "outer_size")
    return size_value(gtk_widget_get_width(GTK_WIDGET(window)), gtk_widget_get_height(GTK_WIDGET(window)), scale_of(w));
  if (op == "is_fullscreen") return json::Value(bool(gtk_window_is_fullscreen(window)));
  if (op == "is_maximized") return json::Value(bool(gtk_window_is_maximized(window)));
  if (op == "is_minimized") return json::Value((toplevel_state(w) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0);
  if (op == "is_focused") return json::Value(bool(gtk_window_is_active(window)));
  if (op == "is_decorated") return json::Value(bool(gtk_window_get_decorated(window)));
  // GTK has one resizable setting and no separate one for maximizing, so both questions share it.
  if (op == "is_resizable" || op == "is_maximizable") return json::Value(bool(gtk_window_get_resizable(window)));
  if (op == "is_minimizable") return json::Value(true);
  if (op == "is_closable") return json::Value(bool(gtk_window_get_deletable(window)));
  if (op == "is_visible") return json::Value(bool(gtk_widget_get_visible(GTK_WIDGET(window))));
  if (op == "is_enabled") return json::Value(bool(gtk_widget_get_sensitive(GTK_WIDGET(window))));
  if (op == "is_always_on_top") return json::Value(false);
  if (op == "theme") {
    // g_object_get writes a gboolean, which is as wide as an int, so a C++ bool would be too small
    // to receive it.
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_for_display(display), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return json::Value(dark ? "dark" : "light");
  }
  if (op == "current_monitor") {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    GdkMonitor* monitor = surface ? gdk_display_get_monitor_at_surface(display, surface) : nullptr;
    return monitor ? monitor_value(monitor) : json::Value();
  }
  if (op == "primary_monitor") {
    // GTK 4 has no primary monitor; the display's first one stands for it.
    auto all = monitors_value(display);
    return all.as_array()->empty() ? json::Value() : all.as_array()->front();
  }
  if (op == "available_monitors") return monitors_value(display);
  if (op == "get_all_windows") {
    json::Value::Array labels;
    // Lists the labels of all the shell's windows, not just the caller's.
    for (auto* other : shell.windows()) labels.emplace_back(other->label);
    return json::Value(std::move(labels));
  }
  return std::nullopt;
}

// Works like window_query for the web view. Each window is listed as one view, whose own label and
// window label are the same.
std::optional<json::Value> webview_query(GtkShell& shell, GtkShell::Window& w, std::string_view op) {
  if (op == "get_all_webviews") {
    json::Value::Array views;
    for (auto* other : shell.windows()) {
      Object view;
      view["label"] = other->label;
      view["windowLabel"] = other->label;
      views.emplace_back(std::move(view));
    }
    return json::Value(std::move(views));
  }
  if (op == "webview_size")
    return size_value(gtk_widget_get_width(GTK_WIDGET(w.view)), gtk_widget_get_height(GTK_WIDGET(w.view)), scale_of(w));
  if (op == "webview_position") {
    graphene_point_t at{};
    graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0);
    // If GTK cannot relate the two widgets, the view is taken to sit at the window's origin.
    if (!gtk_widget_compute_point(GTK_WIDGET(w.view), GTK_WIDGET(w.window), &origin, &at)) at = origin;
    // The position is cut to a whole application pixel before scaling, so 12.5 at scale 2 gives
    // 24.
    return Object{{"x", json::Value(int(at.x) * scale_of(w))}, {"y", json::Value(int(at.y) * scale_of(w))}};
  }
  return std::nullopt;
}

Result<std::pair<int, int>> size_args(const json::Value& args) {
  const json::Value* width = args.find("width");
  const json::Value* height = args.find("height");
  // A missing argument and one that is not a number both become -1, which the range check rejects.
  double w = width ? width->as_f64().value_or(-1) : -1;
  double h = height ? height->as_f64().value_or(-1) : -1;
  // Written as a negated condition so that NaN, for which every comparison is false, is refused as
  // well. The upper limit also keeps the conversion to int in range; fractions are cut off, so
  // 800.9 becomes 800.
  if (!(w >= 0 && h >= 0 && w <= 65535 && h <= 65535))
    return Err{"arguments width and height must be numbers from 0 to 65535"};
  return std::pair{int(w), int(h)};
}

// Starts moving the window from the last press on its page. The page asks after its own press
// event, so a quick click has often been released by then: a move begun after the release would
// follow the pointer until the next one, and the window would go with the user's next drag
// anywhere (without a window manager the toolkit moves it itself). A move starts only while the
// pressed button is still down.
Answer start_dragging(GtkShell::Window& w) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(w.window));
  if (!surface || !w.last_press.device) return Answer::error("no pointer press to drag the window from");
  // Asks for the buttons as they are now, since the recorded press only tells what was down
  // earlier.
  GdkModifierType state{};
  gdk_surface_get_device_position(surface, w.last_press.device, nullptr, nullptr, &state);
  // Button masks are consecutive bits: button 3 shifts the first mask by 2 and gives
  // GDK_BUTTON3_MASK. The range test comes first because button 0 would shift by -1.
  bool held = w.last_press.button >= 1 && w.last_press.button <= 5 &&
              (state & (GDK_BUTTON1_MASK << (w.last_press.button - 1))) != 0;
  log::info("quorvane::window", "window drag asked", {{"label", w.label}, {"held", held}});
  // A press already released is an ordinary outcome, so the page gets the same null as for a
  // started move.
  if (!held) return Answer::json("null");
  double nx = 0, ny = 0;
  // The press was recorded in view coordinates, while the move wants surface coordinates. It is
  // mapped to the window, then shifted by the window's offset in its surface: a press at (10, 5)
  // in a view at (0, 40), with an offset of (12, 12), begins the move at (22, 57).
  gtk_native_get_surface_transform(GTK_NATIVE(w.window), &nx, &ny);
  graphene_point_t in_view = GRAPHENE_POINT_INIT(float(w.last_press.x), float(w.last_press.y));
  graphene_point_t in_window{};
  if (!gtk_widget_compute_point(GTK_WIDGET(w.view), GTK_WIDGET(w.window), &in_view, &in_window))
    return Answer::error("no pointer press to drag the window from");
  gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), w.last_press.device, w.last_press.button, in_window.x + nx,
                          in_window.y + ny, w.last_press.time);
  return Answer::json("null");
}

// Carries out the operations that change the window. nullopt means the operation is unknown; a
// recognised one without a result of its own falls through to the null answer at the end.
std::optional<Answer> window_action(GtkShell::Window& w, std::string_view op, const json::Value& args) {
  GtkWindow* window = w.window;
  if (op == "minimize")
    gtk_window_minimize(window);
  else if (op == "maximize")
    gtk_window_maximize(window);
  else if (op == "unmaximize")
    gtk_window_unmaximize(window);
  else if (op == "toggle_maximize")
    gtk_window_is_maximized(window) ? gtk_window_unmaximize(window) : gtk_window_maximize(window);
  // A close asked for by the page is a close request like the user's: the backend may hold it.
  else if (op == "close")
    gtk_window_close(window);
  else if (op == "start_dragging")
    return start_dragging(w);
  else if (op == "set_fullscreen") {
    auto on = bool_arg(args, "value", true);
    // Bad arguments return before the window is touched.
    if (!on.ok()) return Answer::error(on.error());
    *on ? gtk_window_fullscreen(window) : gtk_window_unfullscreen(window);
  } else if (op == "set_size" || op == "set_min_size") {
    auto size = size_args(args);
    if (!size.ok()) return Answer::error(size.error());
    // The two sizes act on different widgets: set_size changes the window's default size,
    // set_min_size the least size requested for the web view. Both numbers reach GTK unscaled, as
    // application pixels.
    if (op == "set_size")
      gtk_window_set_default_size(window, size->first, size->second);
    else
      gtk_widget_set_size_request(GTK_WIDGET(w.view), size->first, size->second);
  } else {
    return std::nullopt;
  }
  return Answer::json("null");
}

}  // namespace

// Tries the queries first and the actions after them. False means nothing recognised the
// operation, and respond has not been used.
bool window_call(GtkShell& shell, GtkShell::Window& caller, std::string_view plugin, std::string_view op,
                 const json::Value& args, Respond& respond) {
  // Only "webview" selects the view queries; any other plugin name is looked up among the window
  // queries.
  auto value = plugin == "webview" ? webview_query(shell, caller, op) : window_query(shell, caller, op);
  if (value) return answer(respond, Answer::json(json::write_compact(*value)));
  // Actions belong to "window" alone, so a webview operation that is not a query ends here.
  if (plugin != "window") return false;
  auto done = window_action(caller, op, args);
  if (!done) return false;
  return answer(respond, std::move(*done));
}

}  // namespace qv::shell
