// The command scheme: a page POSTs a call to ipc://localhost/<command> and gets exactly one
// answer, whichever thread produces it and whether or not the page is still there.
#include <atomic>
#include <map>
#include <memory>

#include "json/text.hpp"
#include "logging/logging.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/main_thread.hpp"
#include "shell/permissions.hpp"
#include "shell/protocol.hpp"
#include "shell/scheme_reply.hpp"
#include "shell/scheme_wire.hpp"

namespace qv::shell {

namespace {

// Carries a page's POST to either a shell operation or the backend hook, and brings the answer
// back. on_ipc_request checks method, caller, path, content type and announced length; read_body
// then gathers the body chunk by chunk, and dispatch picks the receiver by the command's prefix.
// One BodyRead carries the state through these steps, while the shared PendingCall can outlive it
// inside respond callbacks. A refusal made before the PendingCall exists finishes the request
// directly; after that, answers must go through it.
constexpr const char* kTarget = "quorvane::ipc";
constexpr gsize kReadChunk = 1u << 20;

// Refusals and errors carry this header too; without it a cross-origin page script could read
// neither their status nor their text.
std::vector<std::pair<std::string, std::string>> cors_headers() {
  return {{"Access-Control-Allow-Origin", std::string(kPageOrigin)}};
}

// One call's request, answered once. The answer may come from any thread; WebKit objects are
// touched on the main thread only. A call dropped without an answer is answered with an error
// when its last holder lets go.
class PendingCall {
 public:
  // Takes its own reference because the answer may come long after the scheme handler has
  // returned.
  PendingCall(WebKitURISchemeRequest* request, std::string command)
      : request_(GRef<WebKitURISchemeRequest>::retain(request)), command_(std::move(command)) {}
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  ~PendingCall() {
    if (answered_.load()) {
      // The last reference to the request is released on the main thread.
      invoke_on_main([request = std::move(request_)] {});
      return;
    }
    // Reached when the respond callbacks were dropped unused. The lambda takes the request and a
    // copy of the command, since this object is gone by the time it may run.
    invoke_on_main([request = std::move(request_), command = command_] {
      finish_with_text(request.get(), 500, "Command " + command + " ended without an answer", cors_headers());
    });
  }

  // `error_status` is the status of an error answer.
  void answer(Answer answer, guint error_status = 400) {
    // The exchange tests and sets the flag in one step, so of two threads answering at once just
    // one goes on.
    if (answered_.exchange(true)) {
      log::warn(kTarget, "a command was answered twice; the later answer is dropped", {{"command", command_}});
      return;
    }
    // The request is copied, not moved: the lambda's reference keeps it alive even if this object
    // is destroyed first.
    invoke_on_main([request = request_, answer = std::move(answer), error_status] {
      SchemeReply reply{200, "application/json", cors_headers()};
      switch (answer.kind) {
        case Answer::Kind::Json:
          finish_request(request.get(), reply, std::vector<std::uint8_t>(answer.text.begin(), answer.text.end()));
          break;
        case Answer::Kind::Bytes:
          reply.mime = "application/octet-stream";
          finish_request(request.get(), reply, std::move(answer.bytes));
          break;
        case Answer::Kind::Error:
          finish_with_text(request.get(), error_status, answer.text, cors_headers());
          break;
      }
    });
  }

  const std::string& command() const { return command_; }

 private:
  GRef<WebKitURISchemeRequest> request_;
  std::string command_;
  std::atomic<bool> answered_{false};
};

struct BodyRead {
  GtkShell* shell = nullptr;
  std::shared_ptr<PendingCall> call;
  // The label is kept rather than a Window pointer, which would dangle if the window were
  // destroyed between two reads.
  std::string label;
  BodyKind kind = BodyKind::Json;
  std::map<std::string, std::string> headers;  // names in lower case
  GRef<GInputStream> stream;
  Bytes body;
};

void refuse(WebKitURISchemeRequest* request, guint status, std::string_view text) {
  finish_with_text(request, status, text, cors_headers());
}

void dispatch(BodyRead& read) {
  GtkShell& shell = *read.shell;
  // This copy keeps the call alive, and with it the string that command refers to, until the
  // function returns.
  auto call = read.call;
  const std::string& command = call->command();

  if (command.starts_with(kPluginPrefix)) {
    GtkShell::Window* caller = shell.find_window(read.label);
    if (!caller) return call->answer(Answer::error("the calling window is gone"));
    std::string_view text(reinterpret_cast<const char*>(read.body.data()), read.body.size());
    // An empty body counts as {}, so an operation without arguments needs no body. A body such as
    // [1] parses but fails the object check below.
    auto args =
        text.empty() ? Result<json::Value, json::JsonError>(json::Value(json::Value::Object{})) : json::parse(text);
    if (!args.ok())
      return call->answer(Answer::error("invalid arguments for " + command + ": " + args.error().display()));
    if (!args->is_object())
      return call->answer(Answer::error("the arguments of " + command + " are not a JSON object"));
    // True means the operation is known, not that it has finished: the callback holds the call and
    // may answer later.
    bool known = handle_shell_call(shell, *caller, command, *args, [call](Answer a) { call->answer(std::move(a)); });
    if (!known) call->answer(Answer::error(not_found_text(command)), 404);
    return;
  }

  Invocation inv;
  inv.command = command;
  inv.window_label = read.label;
  // Body and headers are moved out, so the BodyRead is spent from here on.
  inv.body = std::move(read.body);
  inv.raw = read.kind == BodyKind::Raw;
  inv.headers = std::move(read.headers);
  inv.respond = [call](Answer a) { call->answer(std::move(a)); };
  if (!shell.hooks().handle_invocation(std::move(inv))) call->answer(Answer::error(not_found_text(command)), 404);
}

// Each round starts one asynchronous read, whose callback either ends the call or passes ownership
// to the next round.
void read_body(std::unique_ptr<BodyRead> read) {
  // Fetched before the call below, because read is null once release() has run.
  GInputStream* stream = read->stream.get();
  g_input_stream_read_bytes_async(
      stream, kReadChunk, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes back the ownership given up by release(), so each return path frees the state.
        std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
        GError* error = nullptr;
        GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
        if (!chunk) {
          read->call->answer(Answer::error(std::string("cannot read the request body: ") + error->message));
          g_error_free(error);
          return;
        }
        gsize size = 0;
        auto* bytes = static_cast<const std::uint8_t*>(g_bytes_get_data(chunk, &size));
        // An empty chunk marks the end of the stream; a failed read gives a null chunk instead.
        if (size == 0) {
          g_bytes_unref(chunk);
          dispatch(*read);
          return;
        }
        // Counts the bytes received, since the announced length may be absent. A body of exactly
        // the limit passes.
        if (read->body.size() + size > kMaxRequestBody) {
          g_bytes_unref(chunk);
          read->call->answer(
              Answer::error("the request body is larger than " + std::to_string(kMaxRequestBody >> 20) + " MiB"), 413);
          return;
        }
        read->body.insert(read->body.end(), bytes, bytes + size);
        // Released only after the insert, because bytes points into the chunk.
        g_bytes_unref(chunk);
        read_body(std::move(read));
      },
      read.release());
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& shell = *static_cast<GtkShell*>(data);
  std::string method = webkit_uri_scheme_request_get_http_method(request) ?: "";
  if (method != "POST") return refuse(request, 405, "commands are sent with POST");

  // The caller is the web view the request came from, never what the page says it is.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  GtkShell::Window* caller = view ? shell.find_window(view) : nullptr;
  const char* document = view ? webkit_web_view_get_uri(view) : nullptr;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  // An absent Origin header is accepted and the view's own document then decides; one that is
  // present must match.
  if (!caller || !document || !is_page_document(document) || (origin && origin != kPageOrigin)) {
    log::warn(kTarget, "command refused: not from a page of the application",
              {{"document", document ? document : ""}, {"origin", origin ? origin : ""}});
    return refuse(request, 403, "commands are accepted from the application's pages only");
  }

  const char* path = webkit_uri_scheme_request_get_path(request);
  auto command = command_from_ipc_path(path ? path : "");
  if (!command) return refuse(request, 404, not_found_text(""));

  auto read = std::make_unique<BodyRead>();
  read->shell = &shell;
  read->label = caller->label;
  if (headers) {
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer out) {
          std::string key(name);
          for (char& c : key) c = char(g_ascii_tolower(c));
          auto& map = *static_cast<std::map<std::string, std::string>*>(out);
          // Repeated headers are joined: "X-A: 1" and "x-a: 2" end up as "x-a" with the value "1,
          // 2".
          auto [it, inserted] = map.try_emplace(key, value);
          if (!inserted) it->second += std::string(", ") + value;
        },
        &read->headers);
  }
  auto type = read->headers.find("content-type");
  read->kind = type == read->headers.end() ? BodyKind::Json : body_kind(type->second);
  // Only body_kind can yield Unsupported here, so type points at a found header and can be read.
  if (read->kind == BodyKind::Unsupported)
    return refuse(request, 415, "unsupported content type " + type->second + " for " + *command);
  if (read->kind == BodyKind::Raw && command->starts_with(kPluginPrefix))
    return refuse(request, 415, "shell calls take JSON arguments");

  // Without a Content-Length this is 0 and passes; read_body then enforces the limit.
  goffset length = headers ? soup_message_headers_get_content_length(headers) : 0;
  if (length > goffset(kMaxRequestBody))
    return refuse(request, 413, "the request body is larger than " + std::to_string(kMaxRequestBody >> 20) + " MiB");

  // Created only after the last direct refusal: an earlier one would, on destruction, answer a
  // request already finished.
  read->call = std::make_shared<PendingCall>(request, *command);
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) {
    dispatch(*read);
    return;
  }
  // The getter hands over a reference of its own, so it is adopted; retaining it would leak the
  // stream.
  read->stream = GRef<GInputStream>::adopt(body);
  if (length > 0) read->body.reserve(std::size_t(length));
  read_body(std::move(read));
}

}  // namespace

// Needs the web context to exist, so startup creates that first. The handler keeps a bare pointer
// to the shell, which must therefore outlive the requests.
void register_ipc_scheme(GtkShell& shell) {
  WebKitWebContext* context = shell.web_context();
  std::string scheme(kIpcScheme);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_ipc_request, &shell, nullptr);
}

}  // namespace qv::shell
