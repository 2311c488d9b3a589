/*
 * Passes the shell's events on to free functions that act on them with the attached app, so attach
 * must have run first. Set-up and the start-up probes each pass an atomic flag and start once
 * however often their event comes. Opened addresses are sorted here into documents, refused files
 * and sign-in callbacks before each group is forwarded.
 */
#include "app/editor_app.hpp"

#include "app/app_exit.hpp"
#include "app/setup_step.hpp"
#include "menu/editor_menu.hpp"
#include "state/auth_deeplink.hpp"
#include "state/document_open.hpp"
#include "utils/url.hpp"

namespace qv {

void EditorApp::on_ready() {
  if (set_up_.exchange(true)) return;
  run_setup_step(*app_, process_args_);
}

// The qualifier is needed: inside the class the plain name finds this member and not the free
// function.
bool EditorApp::on_exit_requested(std::optional<int> code) { return qv::on_exit_requested(*app_, code); }
bool EditorApp::on_window_close_requested(std::string_view label) {
  return qv::on_window_close_requested(*app_, label);
}
void EditorApp::on_window_destroyed(std::string_view label) { qv::on_window_destroyed(*app_, label); }
void EditorApp::on_window_focus(std::string_view label, bool focused) { qv::on_window_focus(*app_, label, focused); }

// The probe flag is tested last, so a page load in another window does not use it up.
void EditorApp::on_page_load(std::string_view label, PageLoad event) {
  if (event == PageLoad::Started)
    on_page_load_started(*app_, label);
  else
    on_page_load_finished(*app_, label);
  // The probes compete with the web process for the processor; they wait until the main page
  // has loaded and then run behind it.
  if (event == PageLoad::Finished && label == "main" && !probes_started_.exchange(true)) start_startup_probes(*app_);
}

void EditorApp::on_opened(const std::vector<std::string>& uris) {
  std::vector<std::string> documents, refused, callbacks;
  for (const auto& text : uris) {
    auto url = parse_url(text);
    // Text that does not parse is dropped without notice, as is an address that is neither a file
    // nor a sign-in callback.
    if (!url) continue;
    if (auto path = file_url_to_path(*url)) {
      if (auto accepted = accept_opened_document_path(*path))
        documents.push_back(std::move(*accepted));
      else
        refused.push_back(std::move(*path));
    } else if (is_auth_callback_url(*url)) {
      callbacks.push_back(text);
    }
  }
  enqueue_document_open_paths(*app_, documents);
  announce_refused_document_paths(*app_, refused);
  queue_auth_callback_urls(*app_, callbacks);
}

void EditorApp::on_files_dropped(std::string_view label, const std::vector<std::string>& paths) {
  announce_dropped_files(*app_, label, paths);
}

void EditorApp::on_files_dragged(std::string_view label, const std::vector<std::string>& paths) {
  announce_dragged_files(*app_, label, paths);
}

void EditorApp::on_menu_command(std::string_view item_id) { handle_editor_menu_event(*app_, item_id); }

}  // namespace qv
