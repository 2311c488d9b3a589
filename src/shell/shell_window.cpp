// One window of the configuration with its web view: settings, the document-start script, the
// navigation lock, and the window and page events that reach the backend.
#include <memory>
#include <string>
#include <vector>

#include "json/text.hpp"
#include "logging/logging.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/page_scripts.hpp"
#include "shell/protocol.hpp"
#include "shell/scheme_wire.hpp"

namespace qv::shell {

namespace {

constexpr const char* kTarget = "quorvane::webview";

// The page keeps its timers and animations at full rate while hidden or in the background.
constexpr const char* kThrottlingFeatures[] = {
    "HiddenPageDOMTimerThrottling", "HiddenPageDOMTimerThrottlingAutoIncreases", "HiddenPageCSSAnimationSuspension"};

WebKitSettings* page_settings() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    for (const char* id : kThrottlingFeatures)
      if (g_strcmp0(webkit_feature_get_identifier(feature), id) == 0)
        webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
  return settings;
}

void install_transparency_style(GtkWidget* widget) {
  static bool installed = false;
  if (installed) return;
  installed = true;
  GtkCssProvider* css = gtk_css_provider_new();
  // The menu bar keeps the theme's background: over a clear window its titles in the theme's
  // text colour stood on black and read as unavailable.
  gtk_css_provider_load_from_data(
      css, "window.qv-transparent { background: transparent; } window.qv-transparent menubar { background-color: @theme_bg_color; }",
      -1);
  gtk_style_context_add_provider_for_display(gtk_widget_get_display(widget), GTK_STYLE_PROVIDER(css),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

// Only the application's own pages may be shown; links to the web go through the opener.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && is_page_document(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  log::warn(kTarget, "navigation refused", {{"uri", uri ? uri : ""}});
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A <select>'s pop-up, logged once it is on screen and so takes the keyboard: end-to-end tests
// choose an option with the arrow keys after this line. WebKit pops it up as a child of the view
// once this signal's handlers have run.
void log_option_menu(guint items) {
  log::debug(kTarget, "option menu shown", {{"items", static_cast<long long>(items)}});
}

void on_option_menu_mapped(GtkWidget* popover, gpointer items) {
  g_signal_handlers_disconnect_by_func(popover, reinterpret_cast<gpointer>(on_option_menu_mapped), items);
  log_option_menu(GPOINTER_TO_UINT(items));
}

gboolean on_show_option_menu(WebKitWebView* view, WebKitOptionMenu* menu, GdkRectangle*, gpointer) {
  struct Shown {
    GtkWidget* view;
    guint items;
  };
  g_idle_add_once(
      [](gpointer data) {
        std::unique_ptr<Shown> shown(static_cast<Shown*>(data));
        for (GtkWidget* child = gtk_widget_get_first_child(shown->view); child; child = gtk_widget_get_next_sibling(child)) {
          if (!GTK_IS_POPOVER(child) || !gtk_widget_get_visible(child)) continue;
          if (gtk_widget_get_mapped(child))
            log_option_menu(shown->items);
          else
            g_signal_connect(child, "map", G_CALLBACK(on_option_menu_mapped), GUINT_TO_POINTER(shown->items));
          break;
        }
        g_object_unref(shown->view);
      },
      new Shown{GTK_WIDGET(g_object_ref(view)), webkit_option_menu_get_n_items(menu)});
  return FALSE;
}

struct Handlers {
  static GtkShell::Window* by_window(GtkShell& shell, GtkWindow* window) {
    for (auto* w : shell.windows())
      if (w->window == window) return w;
    return nullptr;
  }

  static gboolean close_request(GtkWindow* window, GtkShell* shell) {
    auto* w = by_window(*shell, window);
    return w && shell->hooks().on_window_close_requested(w->label);
  }

  static void destroyed(GtkWindow* window, GtkShell* shell) { shell->window_destroyed(window); }

  static void active_changed(GtkWindow* window, GParamSpec*, GtkShell* shell) {
    auto* w = by_window(*shell, window);
    if (!w) return;
    bool active = gtk_window_is_active(window);
    shell->hooks().on_window_focus(w->label, active);
    (void)shell->emit(active ? kFocusEvent : kBlurEvent, "null", w->label);
  }

  static void surface_layout(GdkSurface* surface, int, int, GtkShell* shell) {
    auto* native = gtk_native_get_for_surface(surface);
    auto* w = native ? by_window(*shell, GTK_WINDOW(native)) : nullptr;
    if (!w) return;
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w->view));
    int width = gtk_widget_get_width(GTK_WIDGET(w->view)) * scale;
    int height = gtk_widget_get_height(GTK_WIDGET(w->view)) * scale;
    if (width == w->reported_width && height == w->reported_height) return;
    w->reported_width = width;
    w->reported_height = height;
    json::Value size(json::Value::Object{{"width", json::Value(width)}, {"height", json::Value(height)}});
    (void)shell->emit(kResizeEvent, json::write_compact(size), w->label);
  }

  static void realized(GtkWindow* window, GtkShell* shell) {
    g_signal_connect_after(gtk_native_get_surface(GTK_NATIVE(window)), "layout", G_CALLBACK(surface_layout), shell);
  }

  static void load_changed(WebKitWebView* view, WebKitLoadEvent event, GtkShell* shell) {
    auto* w = shell->find_window(view);
    if (!w) return;
    if (event != WEBKIT_LOAD_REDIRECTED)
      log::info(kTarget,
                event == WEBKIT_LOAD_STARTED     ? "page load started"
                : event == WEBKIT_LOAD_COMMITTED ? "page load committed"
                                                 : "page load finished",
                {{"label", w->label}});
    if (event == WEBKIT_LOAD_STARTED) shell->hooks().on_page_load(w->label, ShellHooks::PageLoad::Started);
    if (event == WEBKIT_LOAD_FINISHED) shell->hooks().on_page_load(w->label, ShellHooks::PageLoad::Finished);
  }

  static void process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, GtkShell* shell) {
    auto* w = shell->find_window(view);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                           : "was terminated";
    log::error(kTarget, "the web content process ended", {{"label", w ? w->label : ""}, {"reason", why}});
  }

  // Files dropped from another application. Taken on the window before the web view sees them:
  // the page cannot learn a dropped file's path, and the view would try to show the file itself.
  static std::vector<std::string> local_paths(const GValue* value) {
    std::vector<std::string> paths;
    if (!value || !G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) return paths;
    GSList* files = gdk_file_list_get_files(static_cast<GdkFileList*>(g_value_get_boxed(value)));
    for (GSList* f = files; f; f = f->next)
      if (char* path = g_file_get_path(G_FILE(f->data))) {
        paths.emplace_back(path);
        g_free(path);
      }
    g_slist_free(files);
    return paths;
  }

  static GtkShell::Window* drop_window(GtkShell& shell, GtkDropTarget* target) {
    return by_window(shell, GTK_WINDOW(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(target))));
  }

  static gboolean dropped(GtkDropTarget* target, const GValue* value, double, double, GtkShell* shell) {
    auto* w = drop_window(*shell, target);
    auto paths = local_paths(value);
    if (!w || paths.empty()) return FALSE;
    shell->hooks().on_files_dropped(w->label, paths);
    return TRUE;
  }

  // The files of a drag over the window (loaded as it enters), so the page can say what a drop
  // would do, and none once it leaves.
  static void drag_loaded(GtkDropTarget* target, GParamSpec*, GtkShell* shell) {
    if (auto* w = drop_window(*shell, target)) shell->hooks().on_files_dragged(w->label, local_paths(gtk_drop_target_get_value(target)));
  }

  static void drag_left(GtkDropTarget* target, GtkShell* shell) {
    if (auto* w = drop_window(*shell, target)) shell->hooks().on_files_dragged(w->label, {});
  }

  static void pressed(GtkGestureClick* gesture, int, double x, double y, GtkShell* shell) {
    GtkWidget* view = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
    auto* w = shell->find_window(WEBKIT_WEB_VIEW(view));
    if (!w) return;
    w->last_press = {gtk_gesture_get_device(GTK_GESTURE(gesture)),
                     int(gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture))), x, y,
                     gtk_event_controller_get_current_event_time(GTK_EVENT_CONTROLLER(gesture))};
  }
};

}  // namespace

Status<> create_window(GtkShell& shell, const WindowConfig& config) {
  GtkWidget* window_widget = gtk_application_window_new(shell.application());
  GtkWindow* window = GTK_WINDOW(window_widget);
  // Off and on again: only then does a GTK 4.8 window build its bar from the application's.
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), FALSE);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), config.label == "main");
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_resizable(window, config.resizable);
  if (config.width > 0 && config.height > 0) gtk_window_set_default_size(window, config.width, config.height);
  if (config.hidden_title) {
    // The page draws its own title strip and window buttons; an empty title bar keeps the
    // client-side frame (and so resizing) without showing anything.
    GtkWidget* empty = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_visible(empty, FALSE);
    gtk_window_set_titlebar(window, empty);
  }
  if (config.transparent) {
    install_transparency_style(window_widget);
    gtk_widget_add_css_class(window_widget, "qv-transparent");
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(document_start_script(current_os_facts(), config.label).c_str(),
                                                    WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  for (const std::string& extra : shell.options().extra_page_scripts) {
    WebKitUserScript* added = webkit_user_script_new(extra.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, added);
    webkit_user_script_unref(added);
  }
  WebKitSettings* settings = page_settings();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context(), "network-session",
                                            shell.network_session(), "user-content-manager", content, "settings",
                                            settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  if (config.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  if (config.min_width > 0 || config.min_height > 0)
    gtk_widget_set_size_request(GTK_WIDGET(view), config.min_width, config.min_height);
  // A clear page can show a native canvas below it: the view sits in an overlay whose bottom
  // child the canvas becomes, and the view alone decides the overlay's size.
  GtkOverlay* overlay = nullptr;
  if (config.transparent) {
    overlay = GTK_OVERLAY(gtk_overlay_new());
    GtkWidget* layer = page_layer_new(GTK_WIDGET(view));
    gtk_overlay_add_overlay(overlay, layer);
    gtk_overlay_set_measure_overlay(overlay, layer, TRUE);
    gtk_window_set_child(window, GTK_WIDGET(overlay));
  } else {
    gtk_window_set_child(window, GTK_WIDGET(view));
  }

  // Watching presses without claiming them, so the page still receives every one.
  GtkGesture* press = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press), 0);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press), GTK_PHASE_CAPTURE);
  g_signal_connect(press, "pressed", G_CALLBACK(Handlers::pressed), &shell);
  gtk_widget_add_controller(GTK_WIDGET(view), GTK_EVENT_CONTROLLER(press));

  GtkDropTarget* drop = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(drop), GTK_PHASE_CAPTURE);
  gtk_drop_target_set_preload(drop, TRUE);
  g_signal_connect(drop, "drop", G_CALLBACK(Handlers::dropped), &shell);
  g_signal_connect(drop, "notify::value", G_CALLBACK(Handlers::drag_loaded), &shell);
  g_signal_connect(drop, "leave", G_CALLBACK(Handlers::drag_left), &shell);
  gtk_widget_add_controller(window_widget, GTK_EVENT_CONTROLLER(drop));

  g_signal_connect(window, "close-request", G_CALLBACK(Handlers::close_request), &shell);
  g_signal_connect(window, "destroy", G_CALLBACK(Handlers::destroyed), &shell);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(Handlers::active_changed), &shell);
  g_signal_connect_after(window, "realize", G_CALLBACK(Handlers::realized), &shell);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "show-option-menu", G_CALLBACK(on_show_option_menu), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(Handlers::load_changed), &shell);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(Handlers::process_terminated), &shell);

  auto entry = std::make_unique<GtkShell::Window>();
  entry->label = config.label;
  entry->window = window;
  entry->view = view;
  entry->overlay = overlay;
  shell.add_window(std::move(entry));

  std::string page = config.page.starts_with('/') ? config.page : "/" + config.page;
  webkit_web_view_load_uri(view, (std::string(kPageOrigin) + page).c_str());
  if (config.visible) gtk_window_present(window);
  return ok_unit;
}

}  // namespace qv::shell
