// The page scheme (the asset table) and the local-file scheme (files inside the asset scope).
#include <gio/gunixinputstream.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include "logging/logging.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/main_thread.hpp"
#include "shell/protocol.hpp"
#include "shell/scheme_reply.hpp"
#include "shell/scheme_wire.hpp"

namespace qv::shell {

namespace {

constexpr const char* kTarget = "quorvane::shell";

// A range is answered with at most this much; players ask again for the rest.
constexpr std::uint64_t kMaxRangeReply = 16u << 20;

std::string page_origin() { return std::string(kPageOrigin); }

// The main thread only takes the path and a reference. A worker then calls serve_asset, and the
// second callback answers on the main thread with 200 or 404. `data` is the GtkShell given at
// registration, and its context is read on the worker, so the shell must outlive requests in
// flight.
void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& shell = *static_cast<GtkShell*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  struct Job {
    std::string path;
    std::optional<Result<ServedAsset>> served;
  };
  auto job = std::make_shared<Job>(Job{path ? path : "/", std::nullopt});
  // The answer is sent after this handler has returned, so the callback keeps its own reference to
  // the request until then.
  auto held = GRef<WebKitURISchemeRequest>::retain(request);
  // Entries are decompressed on every request; large previews would stall the main loop.
  run_off_main([job, &context = shell.context()] { job->served.emplace(serve_asset(context, job->path)); },
               [job, held] {
                 // `served` stays empty when serve_asset throws: run_off_main logs the exception
                 // and still runs this callback. That case and an ordinary error both end in a
                 // 404.
                 if (!job->served || !job->served->ok()) {
                   std::string error = job->served ? job->served->error() : "asset not found: " + job->path;
                   finish_with_text(held.get(), 404, error);
                   return;
                 }
                 ServedAsset& asset = job->served->value();
                 SchemeReply reply{200, asset.mime, {}};
                 if (!asset.csp.empty()) reply.headers.emplace_back("Content-Security-Policy", asset.csp);
                 finish_request(held.get(), reply, std::move(asset.body));
               });
}

// What the worker found for one local-file request.
struct FileReply {
  SchemeReply reply;
  std::string error;  // with reply.status, when set
  // Ownership passes to the input stream made in on_local_file_request; -1 means there is nothing
  // to stream.
  int fd = -1;        // the whole file, streamed
  std::uint64_t size = 0;
  std::vector<std::uint8_t> bytes;  // a range
};

// Guesses from the name and up to the first 4096 bytes; if the read fails, the name alone decides.
// pread leaves the file offset at the start, which matters because the same descriptor may be
// streamed afterwards.
std::string guess_mime(const std::string& file, int fd) {
  std::uint8_t head[4096];
  ssize_t n = ::pread(fd, head, sizeof head, 0);
  gboolean uncertain = FALSE;
  char* type = g_content_type_guess(file.c_str(), head, n > 0 ? gsize(n) : 0, &uncertain);
  char* mime = g_content_type_get_mime_type(type);
  std::string out = mime ? mime : "application/octet-stream";
  g_free(mime);
  g_free(type);
  return out;
}

// Runs on the worker and ends in one of three ways: an error with its status, an open descriptor
// for the whole file, or the bytes of a range. Once the file is open, the descriptor is closed
// here on each path except the whole-file one.
FileReply read_local_file(const std::string& request_path, const std::string& range_header,
                          const std::vector<ScopeRoot>& scope) {
  FileReply out;
  // Set before the first check so that refusals carry them too; without the origin header, a
  // cross-origin fetch from the page could not read the error text.
  out.reply.headers = {{"Access-Control-Allow-Origin", page_origin()},
                       {"Access-Control-Expose-Headers", "Content-Range, Accept-Ranges, Content-Length"},
                       {"Accept-Ranges", "bytes"}};
  auto file = asset_file_from_path(request_path);
  if (!file) {
    out.reply.status = 400;
    out.error = "not a file address: " + request_path;
    return out;
  }
  auto opened = open_file_in_scope(*file, scope);
  if (!opened.ok()) {
    out.reply.status = 403;
    out.error = "asset access denied: " + opened.error();
    return out;
  }
  int fd = *opened;
  struct stat st {};
  ::fstat(fd, &st);
  // The size comes from the open descriptor, not from the path, so it belongs to the very file
  // that is read below.
  out.size = std::uint64_t(st.st_size);
  out.reply.mime = guess_mime(*file, fd);
  auto range = parse_byte_range(range_header, out.size);
  if (!range.ok()) {
    ::close(fd);
    out.reply.status = 416;
    // A 416 names no range, only the full size, so the client can ask again within bounds.
    out.reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(out.size));
    out.error = range.error();
    return out;
  }
  // No range to honour: the descriptor stays open and the caller streams it from the start.
  if (!*range) {
    out.fd = fd;
    return out;
  }
  std::uint64_t first = (*range)->first;
  // Both ends of a range are inclusive, hence the + 1: 0 to 99 is 100 bytes. For first 0 and last
  // 104857599, the count is cut to 16777216 and the reply says "bytes 0-16777215/104857600", which
  // tells the player where to go on.
  std::uint64_t count = std::min((*range)->last - first + 1, kMaxRangeReply);
  out.bytes.resize(count);
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd, out.bytes.data() + done, count - done, off_t(first + done));
    // A signal can interrupt the read before any byte arrives; that is retried, while other errors
    // and the end of the file stop the loop.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += std::size_t(n);
  }
  ::close(fd);
  // The file may have become shorter since its size was taken, so body and header follow what was
  // really read: first 100 with 50 bytes read gives "bytes 100-149".
  out.bytes.resize(done);
  out.reply.status = 206;
  out.reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                      std::to_string(first + done - (done ? 1 : 0)) + "/" +
                                                      std::to_string(out.size));
  return out;
}

// The checks that need the web view and the shell run here on the main thread, before a worker
// starts; the file work goes to read_local_file, and the reply is sent back on the main thread.
void on_local_file_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& shell = *static_cast<GtkShell*>(data);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* document = view ? webkit_web_view_get_uri(view) : nullptr;
  // The view must show a page document and also belong to one of this shell's windows; a request
  // with no view or no address is refused.
  if (!document || !is_page_document(document) || !shell.find_window(view)) {
    finish_with_text(request, 403, "local files are served to the application's pages only");
    return;
  }
  std::string method = webkit_uri_scheme_request_get_http_method(request) ?: "GET";
  if (method != "GET") {
    finish_with_text(request, 405, "local files are only read");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* range = headers ? soup_message_headers_get_one(headers, "Range") : nullptr;

  auto job = std::make_shared<FileReply>();
  auto held = GRef<WebKitURISchemeRequest>::retain(request);
  // Path, range and scope are captured as copies: the two strings belong to the request, and the
  // worker keeps the scope as it was when the request came in.
  run_off_main([job, path = std::string(path ? path : ""), range = std::string(range ? range : ""),
                scope = shell.asset_scope()] { *job = read_local_file(path, range, scope); },
               [job, held] {
                 if (!job->error.empty()) {
                   log::debug(kTarget, "local file refused", {{"error", job->error}});
                   finish_with_text(held.get(), job->reply.status, job->error, job->reply.headers);
                 } else if (job->fd >= 0) {
                   // TRUE makes the stream close the descriptor, so nothing else may close it from
                   // here on.
                   GInputStream* stream = g_unix_input_stream_new(job->fd, TRUE);
                   finish_request(held.get(), job->reply, stream, gint64(job->size));
                   g_object_unref(stream);
                 } else {
                   finish_request(held.get(), job->reply, std::move(job->bytes));
                 }
               });
}

}  // namespace

// The handlers receive `shell` as a bare pointer with no destroy callback, so it must outlive the
// web context's use of these schemes.
void register_local_schemes(GtkShell& shell) {
  WebKitWebContext* context = shell.web_context();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (auto scheme : {kPageScheme, kAssetScheme}) {
    std::string name(scheme);
    // Secure keeps these addresses from being blocked as mixed content, and CORS-enabled lets a
    // page of one scheme send cross-origin requests to the other.
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
  webkit_web_context_register_uri_scheme(context, std::string(kPageScheme).c_str(), on_page_request, &shell, nullptr);
  webkit_web_context_register_uri_scheme(context, std::string(kAssetScheme).c_str(), on_local_file_request, &shell,
                                         nullptr);
}

}  // namespace qv::shell
