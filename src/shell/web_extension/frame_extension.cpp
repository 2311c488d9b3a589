// Runs in the page's web process. The shell sends a render's frame as a sealed memory file in a
// user message; this reads it once into an ArrayBuffer of the page (the web process refuses
// array buffers over outside memory: they would leave JavaScriptCore's cage), closes it, and
// hands the buffer to the page's bridge. Only the application's own pages are told that
// frames come this way, and only they are given any.
#include <gio/gunixfdlist.h>
#include <webkit/webkit-web-process-extension.h>

#include <cstring>
#include <string>

#include "shell/memory_file.hpp"
#include "shell/protocol.hpp"

namespace {

using qv::shell::is_page_document;

bool ours(const char* uri) { return uri && is_page_document(uri); }

JSCContext* page_context(WebKitWebPage* page) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // the editor's pages have one frame
  return webkit_frame_get_js_context(webkit_web_page_get_main_frame(page));
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// The buffer of the memory file, or the reason there is none.
JSCValue* copy_into_page(JSCContext* context, WebKitUserMessage* message, guint64 size, std::string& error) {
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  const int fd = fds && g_unix_fd_list_get_length(fds) > 0 ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
  auto file = qv::shell::HandedFile::open(qv::OwnedFd(fd), size);
  if (!file.ok()) {
    error = file.error();
    return nullptr;
  }
  JSCValue* constructor = jsc_context_get_value(context, "ArrayBuffer");
  JSCValue* buffer = jsc_value_constructor_call(constructor, G_TYPE_DOUBLE, double(size), G_TYPE_NONE);
  g_object_unref(constructor);
  gsize length = 0;
  void* into = jsc_value_is_array_buffer(buffer) ? jsc_value_array_buffer_get_data(buffer, &length) : nullptr;
  if (size > 0 && (!into || length != size)) {
    g_object_unref(buffer);
    error = "the page could not hold a shared frame of " + std::to_string(size) + " bytes";
    return nullptr;
  }
  if (auto read = file->read_into({static_cast<std::uint8_t*>(into), std::size_t(size)}); !read.ok()) {
    g_object_unref(buffer);
    error = read.error();
    return nullptr;
  }
  return buffer;
}

// The descriptors a message brought are closed with it, whatever happens here.
gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), qv::shell::kSharedFrameMessage) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!ours(webkit_web_page_get_uri(page)) || !params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(yt)")))
    return TRUE;
  guint8 slot = 0;
  guint64 size = 0;
  g_variant_get(params, "(yt)", &slot, &size);
  JSCContext* context = page_context(page);
  std::string error;
  JSCValue* payload = copy_into_page(context, message, size, error);
  if (!payload) payload = jsc_value_new_string(context, error.c_str());
  JSCValue* bridge = jsc_context_get_value(context, "__QV_IPC__");
  if (jsc_value_is_object(bridge) && jsc_value_object_has_property(bridge, "sharedFrame")) {
    JSCValue* result =
        jsc_value_object_invoke_method(bridge, "sharedFrame", G_TYPE_UINT, guint(slot), JSC_TYPE_VALUE, payload, G_TYPE_NONE);
    g_clear_object(&result);
  }
  g_object_unref(bridge);
  g_object_unref(payload);
  g_object_unref(context);
  return TRUE;
}

// Set before the page's own scripts run, in each new document of ours.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame) || !ours(webkit_frame_get_uri(frame))) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* yes = jsc_value_new_boolean(context, TRUE);
  jsc_context_set_value(context, qv::shell::kSharedFramesFlag, yes);
  g_object_unref(yes);
  g_object_unref(context);
}

void on_page_created(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize(WebKitWebProcessExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
