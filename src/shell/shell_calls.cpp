// Shell calls from the pages: the permission check, then the operation. Window and dialog
// operations have files of their own.
#include <filesystem>

#include "json/text.hpp"
#include "logging/logging.hpp"
#include "services/account_signin.hpp"
#include "shell/call_args.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/page_scripts.hpp"
#include "shell/permissions.hpp"
#include "shell/url_scope.hpp"
#include "state/app_exit_guard.hpp"

namespace qv::shell {

namespace {

constexpr const char* kTarget = "quorvane::shell";

// Writing through the JSON writer quotes and escapes plain strings such as the product name.
Answer json_answer(const json::Value& v) { return Answer::json(json::write_compact(v)); }

// Read-only facts about the application. An operation not listed here leaves `respond` unused and
// returns false, which handle_shell_call passes on.
bool app_call(GtkShell& shell, std::string_view op, Respond& respond) {
  const auto& context = shell.context();
  if (op == "version") return answer(respond, json_answer(context.version));
  if (op == "name") return answer(respond, json_answer(context.product_name));
  if (op == "identifier") return answer(respond, json_answer(context.identifier));
  if (op == "shell_version") {
    // These functions report the WebKitGTK library loaded at run time, not the headers the shell
    // was built with.
    auto version = std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
                   std::to_string(webkit_get_micro_version());
    return answer(respond, json_answer("WebKitGTK " + version));
  }
  return false;
}

// emit: {event, payload}; emit_to: {target, event, payload}, the target a window label or an
// object with one.
bool event_call(GtkShell& shell, std::string_view op, const json::Value& args, Respond& respond) {
  // Checked before the arguments, so an unknown operation is reported as such and not as a bad
  // argument.
  if (op != "emit" && op != "emit_to") return false;
  auto name = required_string(args, "event");
  if (!name.ok()) return answer(respond, Answer::error(name.error()));
  if (!valid_event_name(*name))
    return answer(respond, Answer::error("invalid event name \"" + *name +
                                         "\": only letters, digits, '-', '/', ':' and '_' are allowed"));
  std::optional<std::string> target;
  if (op == "emit_to") {
    // Both "main" and {"label": "main"} select the window main. A missing target, or an object
    // without a label, is an error, so a faulty emit_to never turns into an untargeted emit.
    const json::Value* t = args.find("target");
    if (t && t->is_object()) t = t->find("label");
    if (!t || !t->as_string()) return answer(respond, Answer::error("argument target must name a window label"));
    target = *t->as_string();
  }
  const json::Value* payload = args.find("payload");
  // Written again from the parsed value, so the page's text cannot reach the script unchecked.
  std::string text = payload ? json::write_compact(*payload) : "null";
  // The view points into the local `target`, which lives until this call has returned.
  auto sent = shell.emit(*name, std::move(text), target ? std::optional<std::string_view>(*target) : std::nullopt);
  respond(sent.ok() ? Answer::json("null") : Answer::error(sent.error()));
  return true;
}

// Opens an address with the desktop's default handler and answers only when the launch has
// finished or failed. `respond` therefore moves into a heap record together with a copy of the
// address for the error texts.
void launch_uri(GtkShell& shell, GtkShell::Window& caller, const std::string& uri, Respond respond) {
  GdkAppLaunchContext* launch = gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(caller.window)));
  struct Launch {
    std::string uri;
    Respond respond;
  };
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), G_APP_LAUNCH_CONTEXT(launch), nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        // The callback takes ownership of the record, so it is freed on both the success and the
        // failure path.
        std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) {
          launch->respond(Answer::json("null"));
          return;
        }
        log::warn(kTarget, "failed to open an address", {{"uri", launch->uri}, {"error", error->message}});
        launch->respond(Answer::error("failed to open " + launch->uri + ": " + error->message));
        g_error_free(error);
      },
      new Launch{uri, std::move(respond)});
  // Gives up the reference obtained above; the pending launch holds its own.
  g_object_unref(launch);
}

// The log folder itself and everything below it, as roots for resolve_in_scope. It is worked out
// anew for each call, so it follows the folder that resolve_log_dir currently names. The path is
// made absolute and normalised as text first: "/srv/a/../logs" becomes "/srv/logs". If the
// patterns cannot be resolved, the list has no roots.
std::vector<ScopeRoot> log_folder_scope() {
  std::error_code ec;
  auto folder = std::filesystem::absolute(log::resolve_log_dir(), ec).lexically_normal().string();
  const std::vector<std::string> patterns{"$APPLOG", "$APPLOG/**"};
  auto roots = resolve_scope(patterns, {{"APPLOG", ec ? std::string() : folder}});
  return roots.ok() ? std::move(*roots) : std::vector<ScopeRoot>{};
}

// The sign-in page lives on the account service, whose address is a setting: its https pages may
// be opened as the allowed sites' are.
bool on_account_service(std::string_view url) {
  auto base = services::auth_backend_base_url();
  if (!base.ok() || !base->starts_with("https://")) return false;
  // The added slash ends the host name: a base ending in "host" matches "host/signin" but not
  // "host.other/signin".
  return url.starts_with(*base + "/");
}

// Opens a web address or a local path outside the application. The scope comes from the caller's
// grant: UrlAllowList confines open_url and LogFolder confines open_path, and a refused target is
// answered as an error without launching anything.
bool opener_call(GtkShell& shell, GtkShell::Window& caller, std::string_view op, CallScope scope,
                 const json::Value& args, Respond& respond) {
  if (op == "open_url") {
    auto url = required_string(args, "url");
    if (!url.ok()) return answer(respond, Answer::error(url.error()));
    // The account service is consulted only after the allow list has missed, so its setting is not
    // read for the usual sites.
    if (scope == CallScope::UrlAllowList && !url_allowed(*url, open_url_allow_list()) && !on_account_service(*url))
      return answer(respond, Answer::error("Not allowed to open url " + *url));
    launch_uri(shell, caller, *url, std::move(respond));
    return true;
  }
  if (op == "open_path") {
    auto path = required_string(args, "path");
    if (!path.ok()) return answer(respond, Answer::error(path.error()));
    std::string target = *path;
    if (scope == CallScope::LogFolder) {
      auto resolved = resolve_in_scope(*path, log_folder_scope());
      if (!resolved.ok()) return answer(respond, Answer::error("Not allowed to open path " + *path));
      // From here on the resolved path is used, so what gets opened is exactly what was checked.
      // The refusal above names the path as the page wrote it.
      target = std::move(*resolved);
    }
    char* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
    // GLib converts absolute paths only, so a relative one is refused here even when no scope
    // applies.
    if (!uri) return answer(respond, Answer::error("Not allowed to open path " + *path));
    launch_uri(shell, caller, uri, std::move(respond));
    // launch_uri works on its own string made from this text, so it can be freed while the launch
    // is still pending.
    g_free(uri);
    return true;
  }
  return false;
}

}  // namespace

// Returns false, with `respond` not called, when the name is no shell call or nothing handles it.
// True means the call was taken, and its answer may come later, as with a launch. `plugin` and
// `op` are views into `command` and are valid only during this call.
bool handle_shell_call(GtkShell& shell, GtkShell::Window& caller, const std::string& command, const json::Value& args,
                       Respond respond) {
  std::string_view plugin, op;
  // A plug-in that is not registered is treated as unknown before permissions are looked up, so it
  // never produces a refusal text.
  if (!split_shell_call(command, plugin, op) || !shell.plugin_registered(plugin)) return false;
  // Permission depends on the label of the window that made the call, not on anything in the
  // arguments.
  CallAccess access = check_shell_call(caller.label, plugin, op);
  if (access.kind == CallAccess::Kind::Unknown) return false;
  if (access.kind == CallAccess::Kind::Denied) {
    log::warn(kTarget, "shell call refused", {{"command", command}, {"window", caller.label}});
    respond(Answer::error(not_allowed_text(command)));
    return true;
  }
  if (plugin == "app") return app_call(shell, op, respond);
  if (plugin == "event") return event_call(shell, op, args, respond);
  // Both plug-in names share one handler, which gets the name to tell them apart.
  if (plugin == "window" || plugin == "webview") return window_call(shell, caller, plugin, op, args, respond);
  if (plugin == "dialog") return dialog_call(shell, caller, op, args, respond);
  if (plugin == "opener") return opener_call(shell, caller, op, access.scope, args, respond);
  if (plugin == "process" && op == "restart") {
    // Answered before the exit is requested, because the page may be gone once shutdown begins.
    // Nothing is relaunched here; the restart is only expressed by the exit code.
    respond(Answer::json("null"));
    shell.request_exit(kRestartExitCode);
    return true;
  }
  if (plugin == "updater") return updater_call(shell, caller, op, args, respond);
  return false;
}

}  // namespace qv::shell
