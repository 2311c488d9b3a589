// A web process extension for the ipc: benchmark: a message from the shell carries a memory file
// of the answer's bytes; it is mapped and copied once into an ArrayBuffer of the page (the web
// process refuses array buffers over outside memory: they would leave JavaScriptCore's cage),
// which is handed over through the page's function __qvShmDeliver(id, buffer).
#include <gio/gunixfdlist.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit/webkit-web-process-extension.h>

static gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer unused) {
  (void)unused;
  if (strcmp(webkit_user_message_get_name(message), "qv-shm") != 0) return FALSE;
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  guint32 id = 0;
  guint64 size = 0;
  g_variant_get(webkit_user_message_get_parameters(message), "(ut)", &id, &size);
  int fd = fds ? g_unix_fd_list_get(fds, 0, NULL) : -1;
  if (fd < 0) return TRUE;
  void* data = mmap(NULL, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (data == MAP_FAILED) return TRUE;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // the main frame is the page's only frame here
  JSCContext* context = webkit_frame_get_js_context(webkit_web_page_get_main_frame(page));
  G_GNUC_END_IGNORE_DEPRECATIONS
  JSCValue* constructor = jsc_context_get_value(context, "ArrayBuffer");
  JSCValue* buffer = jsc_value_constructor_call(constructor, G_TYPE_DOUBLE, (double)size, G_TYPE_NONE);
  gsize length = 0;
  void* into = jsc_value_array_buffer_get_data(buffer, &length);
  if (into) memcpy(into, data, length < size ? length : size);
  munmap(data, size);
  g_object_unref(constructor);
  JSCValue* deliver = jsc_context_get_value(context, "__qvShmDeliver");
  if (jsc_value_is_function(deliver)) {
    JSCValue* result = jsc_value_function_call(deliver, G_TYPE_UINT, id, JSC_TYPE_VALUE, buffer, G_TYPE_NONE);
    g_clear_object(&result);
  }
  g_object_unref(deliver);
  g_object_unref(buffer);
  g_object_unref(context);
  return TRUE;
}

static void on_page_created(WebKitWebProcessExtension* extension, WebKitWebPage* page, gpointer unused) {
  (void)extension;
  (void)unused;
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), NULL);
}

G_MODULE_EXPORT void webkit_web_process_extension_initialize(WebKitWebProcessExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), NULL);
}
