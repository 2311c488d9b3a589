// Frames handed to a page's web process as memory files, beside the answer that announces them.
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "shell/gtk_shell.hpp"
#include "shell/main_thread.hpp"
#include "shell/memory_file.hpp"
#include "shell/protocol.hpp"

namespace qv::shell {

std::string frame_extension_directory() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const auto here = exe.parent_path();
  for (const auto& dir : {here / "web-extensions", here.parent_path() / "lib" / "quorvane" / "web-extensions"})
    if (std::filesystem::exists(dir / "libquorvane_frame_extension.so", ec)) return dir.string();
  return {};
}

Status<> GtkShell::hand_over_to_page(std::string_view window_label, std::uint8_t slot, std::size_t size,
                                     const FileWriter& write) {
  if (!frames_handed_over_) return Err{"the pages have no extension to take frames"};
  if (!has_window(window_label)) return Err{"no window labelled " + std::string(window_label)};
  // Written here, on the caller's thread, so the main thread only sends the descriptor.
  auto file = seal_into_memory_file(size, "quorvane-frame", write);
  if (!file.ok()) return Err{std::move(file).error()};
  auto fd = std::make_shared<OwnedFd>(std::move(*file));
  invoke_on_main([this, label = std::string(window_label), slot, size = guint64(size), fd] {
    Window* w = find_window(label);
    const char* uri = w ? webkit_web_view_get_uri(w->view) : nullptr;
    if (!uri || !is_page_document(uri)) return;  // gone or elsewhere: the file closes unsent
    int raw = fd->release();
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&raw, 1);  // the list owns it; sent once, then closed
    WebKitUserMessage* message =
        webkit_user_message_new_with_fd_list(kSharedFrameMessage, g_variant_new("(yt)", guint8(slot), size), fds);
    g_object_unref(fds);
    webkit_web_view_send_message_to_page(w->view, message, nullptr, nullptr, nullptr);
  });
  return ok_unit;
}

}  // namespace qv::shell
