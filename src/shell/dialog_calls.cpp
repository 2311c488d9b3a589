// System dialogs for the page: choosing files or folders to open, a file to save, and a message.
// GTK 4.8 has no GtkFileDialog, so the native chooser (the desktop portal where there is one)
// is used. What the user picks joins the asset scope, so the page can load it.
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "json/text.hpp"
#include "shell/call_args.hpp"
#include "shell/gtk_shell.hpp"

namespace qv::shell {

namespace {

// What a file dialog needs once the user answers. file_dialog() allocates it and passes it as the
// signal's data; on_chooser_response() takes ownership and frees it. The shell is only borrowed,
// so it must still exist when the dialog is answered.
struct Chooser {
  GtkShell* shell;
  Respond respond;
  bool multiple = false;
  bool directory = false;
  // A save's filter extensions: the page may give the chosen name one of them in place of the
  // extension typed, and that file is the user's choice as much as the one named.
  std::vector<std::string> save_extensions;
};

// Skips odd entries silently because add_filters() has already refused malformed lists. An
// extension with a slash is left out since with_extension() would otherwise build a path in
// another folder, and "*" is no extension a file could be given.
std::vector<std::string> filter_extensions(const json::Value& args) {
  std::vector<std::string> out;
  const json::Value* filters = args.find("filters");
  if (!filters || !filters->is_array()) return out;
  for (const auto& entry : *filters->as_array())
    if (const json::Value* extensions = entry.find("extensions"); extensions && extensions->is_array())
      for (const auto& ext : *extensions->as_array())
        if (const std::string* text = ext.as_string();
            text && !text->empty() && *text != "*" && text->find('/') == std::string::npos)
          out.push_back(*text);
  return out;
}

// The chosen path with its file name's extension (after a point that is not its first
// character) replaced by `extension`, or added when it has none.
std::string with_extension(const std::string& path, const std::string& extension) {
  // With "mp4", "/a/clip.mov" has its last slash at 2 and its point at 7, so it becomes
  // "/a/clip.mp4". In "/a/.env" the point at 3 is not beyond 2 + 1, giving "/a/.env.mp4", and in
  // "/a.b/clip" the point lies before the last slash, giving "/a.b/clip.mp4".
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  const bool has = dot != std::string::npos && (slash == std::string::npos ? dot > 0 : dot > slash + 1);
  return (has ? path.substr(0, dot) : path) + "." + extension;
}

// Missing or null filters are fine and leave the chooser unfiltered. On an error some filters may
// already be added, so the caller must discard the dialog.
Status<> add_filters(GtkFileChooser* chooser, const json::Value& args) {
  const json::Value* filters = args.find("filters");
  if (!filters || filters->is_null()) return ok_unit;
  if (!filters->is_array()) return Err{"argument filters must be a list of {name, extensions}"};
  for (const auto& entry : *filters->as_array()) {
    const json::Value* extensions = entry.find("extensions");
    auto name = string_arg(entry, "name");
    if (!name.ok() || !extensions || !extensions->is_array())
      return Err{"argument filters must be a list of {name, extensions}"};
    GtkFileFilter* filter = gtk_file_filter_new();
    if (*name) gtk_file_filter_set_name(filter, (*name)->c_str());
    for (const auto& ext : *extensions->as_array()) {
      const std::string* text = ext.as_string();
      if (!text) {
        g_object_unref(filter);
        return Err{"filter extensions must be texts"};
      }
      // As a suffix, "*" would match only names ending in ".*", so it needs a pattern. Suffixes
      // are given without the point and match in either case: "mp4" finds both "a.mp4" and
      // "A.MP4".
      if (*text == "*")
        gtk_file_filter_add_pattern(filter, "*");
      else
        gtk_file_filter_add_suffix(filter, text->c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
    // The chooser holds its own reference to the filter, so the one from creation is dropped here.
    g_object_unref(filter);
  }
  return ok_unit;
}

// A folder opens the chooser there; a file opens its folder, and names the file to save.
void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool saving) {
  std::error_code ec;
  std::filesystem::path p(path);
  // With the error code, a path that does not exist yields false instead of throwing and is
  // treated as a file. Saving to a new "/clips/new.mp4" thus opens "/clips" and suggests
  // "new.mp4"; a bare "new.mp4" has no parent, so the folder is left alone.
  bool is_dir = std::filesystem::is_directory(p, ec);
  std::filesystem::path folder = is_dir ? p : p.parent_path();
  if (!folder.empty()) {
    GFile* file = g_file_new_for_path(folder.c_str());
    gtk_file_chooser_set_current_folder(chooser, file, nullptr);
    g_object_unref(file);
  }
  if (saving && !is_dir && p.has_filename()) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
}

// Nothing when the file has no local path, as with some remote locations; such a pick is left out
// of the answer.
std::optional<std::string> local_path(GFile* file) {
  char* path = g_file_get_path(file);
  if (!path) return std::nullopt;
  std::string out(path);
  g_free(path);
  return out;
}

// Runs on cancel as well as on accept, so the page gets an answer either way; without an accept it
// is the default json::Value, even for a multiple choice.
void on_chooser_response(GtkNativeDialog* dialog, int response, gpointer data) {
  std::unique_ptr<Chooser> chooser(static_cast<Chooser*>(data));
  GtkFileChooser* files = GTK_FILE_CHOOSER(dialog);
  json::Value result;
  if (response == GTK_RESPONSE_ACCEPT) {
    std::vector<std::string> picked;
    GListModel* list = gtk_file_chooser_get_files(files);
    // Both the list and each item come with a reference of their own, which has to be released
    // here.
    for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
      auto* file = G_FILE(g_list_model_get_item(list, i));
      if (auto path = local_path(file)) picked.push_back(std::move(*path));
      g_object_unref(file);
    }
    g_object_unref(list);
    // The scope is widened before the answer goes out, so the page may load the path as soon as it
    // learns it. Saving "/clips/a.mov" with the extensions mp4 and webm also admits "/clips/a.mp4"
    // and "/clips/a.webm".
    for (const auto& path : picked) {
      chooser->shell->allow_picked_path(path, chooser->directory);
      for (const auto& extension : chooser->save_extensions)
        chooser->shell->allow_picked_path(with_extension(path, extension), false);
    }
    if (chooser->multiple) {
      json::Value::Array paths(picked.begin(), picked.end());
      result = json::Value(std::move(paths));
    } else if (!picked.empty()) {
      result = json::Value(picked.front());
    }
  }
  chooser->respond(Answer::json(json::write_compact(result)));
  // Releases the reference file_dialog() kept when it created the dialog; nothing else releases it
  // once the dialog is shown.
  g_object_unref(dialog);
}

// Returns as soon as the dialog is on screen; the answer follows from on_chooser_response(). Every
// argument is checked before anything is built, so these errors have no dialog to clean up.
bool file_dialog(GtkShell& shell, GtkShell::Window& caller, bool saving, const json::Value& args, Respond& respond) {
  auto title = string_arg(args, "title");
  auto default_path = string_arg(args, "defaultPath");
  auto multiple = bool_arg(args, "multiple", false);
  auto directory = bool_arg(args, "directory", false);
  if (!title.ok()) return answer(respond, Answer::error(title.error()));
  if (!default_path.ok()) return answer(respond, Answer::error(default_path.error()));
  if (!multiple.ok()) return answer(respond, Answer::error(multiple.error()));
  if (!directory.ok()) return answer(respond, Answer::error(directory.error()));

  // A save names one file, so both directory and multiple are ignored for it.
  bool folders = !saving && *directory;
  auto action = saving    ? GTK_FILE_CHOOSER_ACTION_SAVE
                : folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                          : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* fallback_title = saving ? "Save File" : folders ? "Open Folder" : "Open File";
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(*title ? (*title)->c_str() : fallback_title, caller.window, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (auto filtered = add_filters(chooser, args); !filtered.ok()) {
    g_object_unref(dialog);
    return answer(respond, Answer::error(filtered.error()));
  }
  if (!saving) gtk_file_chooser_set_select_multiple(chooser, *multiple);
  if (*default_path) apply_default_path(chooser, **default_path, saving);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // From here on respond is moved away, so every step that can fail and must answer through it has
  // to come earlier.
  auto* pending = new Chooser{&shell, std::move(respond), !saving && *multiple, folders,
                              saving ? filter_extensions(args) : std::vector<std::string>{}};
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return true;
}

// {message, title, kind: "info" | "warning" | "error", okLabel}; answers true once dismissed.
bool message_dialog(GtkShell::Window& caller, const json::Value& args, Respond& respond) {
  auto message = required_string(args, "message");
  auto title = string_arg(args, "title");
  auto kind = string_arg(args, "kind");
  auto ok_label = string_arg(args, "okLabel");
  if (!message.ok()) return answer(respond, Answer::error(message.error()));
  if (!title.ok() || !kind.ok() || !ok_label.ok())
    return answer(respond, Answer::error("arguments title, kind and okLabel must be texts"));
  // A missing or unknown kind is shown as information rather than refused.
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (*kind == "warning") type = GTK_MESSAGE_WARNING;
  if (*kind == "error") type = GTK_MESSAGE_ERROR;

  // The texts go through "%s" so that a percent sign, as in "50% done", is not read as a format. A
  // title takes the main line and moves the message to the secondary text; without one the message
  // is the main line.
  GtkWidget* dialog =
      gtk_message_dialog_new(caller.window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                             GTK_BUTTONS_NONE, "%s", *title ? (*title)->c_str() : message->c_str());
  if (*title) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message->c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), *ok_label ? (*ok_label)->c_str() : "OK", GTK_RESPONSE_OK);
  // The response id is ignored, so closing the dialog counts the same as pressing the button. The
  // heap copy of respond belongs to this handler, which frees it after answering.
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int, gpointer data) {
                     std::unique_ptr<Respond> respond(static_cast<Respond*>(data));
                     (*respond)(Answer::json("true"));
                     gtk_window_destroy(GTK_WINDOW(d));
                   }),
                   new Respond(std::move(respond)));
  gtk_window_present(GTK_WINDOW(dialog));
  return true;
}

}  // namespace

// False means the operation is not a dialog one, with respond untouched and still usable by the
// caller.
bool dialog_call(GtkShell& shell, GtkShell::Window& caller, std::string_view op, const json::Value& args,
                 Respond& respond) {
  if (op == "open") return file_dialog(shell, caller, false, args, respond);
  if (op == "save") return file_dialog(shell, caller, true, args, respond);
  if (op == "message") return message_dialog(caller, args, respond);
  return false;
}

}  // namespace qv::shell
