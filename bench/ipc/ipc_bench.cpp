// Times the editor's ipc: scheme inside the real shell and page: 1,000 small commands one after
// another and all at once, and a 32 MiB raw answer, each against the same request to a loopback
// HTTP server fetched by the same web view. Prints medians and the ratios ipc/http, then exits.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/app_handle.hpp"
#include "json/text.hpp"
#include "shell/shell.hpp"
#include "state/registry.hpp"

#ifndef QV_BENCH_EXTENSIONS_DIR
#error "QV_BENCH_EXTENSIONS_DIR is set by the build"
#endif
#ifndef QV_BENCH_PAGE_SCRIPT
#error "QV_BENCH_PAGE_SCRIPT is set by the build"
#endif

namespace {

// 33,554,432 bytes. The size must stay divisible by 4 and by 8, the part counts in the report,
// because bench_blob_part refuses uneven slices.
constexpr std::size_t kBlobSize = 32u << 20;
// Written into the page script and into the table's heading, so both name the same number of runs.
constexpr int kReps = 7;
constexpr int kWatchdogSeconds = 300;

// The page checks samples of these bytes with the same formula.
qv::Bytes make_blob() {
  qv::Bytes b(kBlobSize);
  // The product wraps at 32 bits and bits 13 to 20 are kept: index 1 gives 187 and index 2 gives
  // 119. The bytes vary without a stored table, so the page can compute what to expect at any
  // index. A change here needs the same change in the page script.
  for (std::size_t i = 0; i < kBlobSize; ++i) b[i] = std::uint8_t((std::uint32_t(i) * 2654435761u) >> 13);
  return b;
}

// send may take fewer bytes than offered, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a connection closed by the web view into a false return; otherwise SIGPIPE would end the
// process.
bool send_all(int fd, const void* data, std::size_t size) {
  auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    p += n;
    size -= std::size_t(n);
  }
  return true;
}

// A keep-alive HTTP/1.1 server on 127.0.0.1 with GET /ping and GET /blob; enough for the
// web view's fetch, nothing more.
class LoopbackServer {
 public:
  // Keeps a reference to the blob and starts detached threads that use this object, so both must
  // live until the process ends. Failing to open the socket ends the process with code 2.
  explicit LoopbackServer(const qv::Bytes& blob) : blob_(blob) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 64) != 0) {
      std::perror("loopback server");
      std::exit(2);
    }
    // The address was bound with port 0, which lets the system choose a free one; getsockname
    // tells which. From listen on, connections queue up, so the page may connect before
    // accept_loop runs.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    std::thread([this] { accept_loop(); }).detach();
  }
  int port() const { return port_; }

 private:
  void accept_loop() {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      // Sends small replies at once rather than holding them back to be merged, which would
      // distort the timing of the small calls.
      int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // One thread per connection, so the concurrent requests of the page are not served in turn.
      std::thread([this, c] { serve(c); }).detach();
    }
  }

  void serve(int c) {
    // Lives across requests on the connection: one recv may bring the end of one request and the
    // start of the next, and what follows the blank line stays here for the next round.
    std::string buf;
    char chunk[4096];
    for (;;) {
      std::size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
        // Zero means the other side closed the connection, negative an error; either ends this
        // thread.
        if (n <= 0) return (void)::close(c);
        buf.append(chunk, std::size_t(n));
      }
      std::string head = buf.substr(0, end);
      buf.erase(0, end + 4);  // GET and OPTIONS carry no body
      std::string line = head.substr(0, head.find("\r\n"));
      bool options = line.starts_with("OPTIONS ");
      // The spaces on both sides match the whole path in a line such as GET /blob HTTP/1.1, so
      // /blobs or /blob?x gets a 404.
      bool blob = line.find(" /blob ") != std::string::npos;
      bool ping = line.find(" /ping ") != std::string::npos;
      std::string status = options || blob || ping ? "200 OK" : "404 Not Found";
      std::string body = ping ? "{\"ok\":true}" : "";
      std::size_t length = blob && !options ? blob_.size() : body.size();
      // The page comes from another origin, so the web view hands it the answer only with the
      // Allow-Origin header. no-store makes repeated fetches travel over the socket again instead
      // of coming from a cache.
      std::string reply = "HTTP/1.1 " + status +
                          "\r\nAccess-Control-Allow-Origin: quorvane-ui://localhost"
                          "\r\nAccess-Control-Allow-Methods: GET"
                          "\r\nAccess-Control-Allow-Headers: *"
                          "\r\nCache-Control: no-store"
                          "\r\nContent-Type: " +
                          std::string(blob ? "application/octet-stream" : "application/json") +
                          "\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: keep-alive\r\n\r\n";
      if (!options) reply += body;
      if (!send_all(c, reply.data(), reply.size())) return (void)::close(c);
      // Sent straight from the blob after the headers, which avoids building a second 32 MiB
      // string for the reply.
      if (blob && !options && !send_all(c, blob_.data(), blob_.size())) return (void)::close(c);
    }
  }

  const qv::Bytes& blob_;
  int fd_ = -1;
  int port_ = 0;
};

// A missing key or a value that is no number reads as 0.
double number(const qv::json::Value* v) {
  auto d = v ? v->as_f64() : std::nullopt;
  return d ? *d : 0.0;
}

// The native side of the benchmark: the page script drives it by command name, and bench_report
// ends the run. attach must come before the shell runs, since bench_shm and bench_report go
// through app_. The blob is held by reference and must outlive this object.
class BenchHooks : public qv::ShellHooks {
 public:
  BenchHooks(const qv::Bytes& blob) : blob_(blob) {}
  void attach(qv::AppHandle* app) { app_ = app; }
  int exit_code() const { return exit_code_; }

  bool handle_invocation(qv::Invocation inv) override {
    if (inv.command == "bench_ping") {
      // The same body as the HTTP server's /ping, so both sides carry an equal payload.
      inv.respond(qv::Answer::json("{\"ok\":true}"));
      return true;
    }
    if (inv.command == "bench_blob") {
      inv.respond(qv::Answer::raw(blob_));  // the copy is part of what a command answering bytes does
      return true;
    }
    // One part of the answer: {"part": k, "parts": n}, the k-th of n equal slices.
    if (inv.command == "bench_blob_part") {
      auto args = qv::json::parse(std::string(inv.body.begin(), inv.body.end()));
      std::size_t k = args.ok() ? std::size_t(number(args->find("part"))) : 0;
      std::size_t n = args.ok() ? std::size_t(number(args->find("parts"))) : 1;
      // n is tested for zero before it is used as a divisor. A request without parts reads as n =
      // 0 and is refused, while a body that is not JSON falls back to 0 of 1, the whole blob.
      if (n == 0 || k >= n || blob_.size() % n != 0) {
        inv.respond(qv::Answer::error("bad part"));
        return true;
      }
      // Part 3 of 8, for example, is 4,194,304 bytes long and runs from byte 12,582,912 up to
      // 16,777,216.
      std::size_t size = blob_.size() / n;
      inv.respond(qv::Answer::raw(qv::Bytes(blob_.begin() + std::ptrdiff_t(k * size), blob_.begin() + std::ptrdiff_t((k + 1) * size))));
      return true;
    }
    // The blob handed over as the editor hands frames over: a sealed memory file its web process
    // extension copies into the page; the call answers once the file is on its way.
    if (inv.command == "bench_shm") {
      auto args = qv::json::parse(std::string(inv.body.begin(), inv.body.end()));
      auto slot = std::uint8_t(args.ok() ? number(args->find("id")) : 0);
      auto handed = app_->hand_over_to_page(inv.window_label, slot, blob_.size(), [this](std::span<std::uint8_t> into) {
        std::memcpy(into.data(), blob_.data(), blob_.size());
        return qv::Status<>(qv::ok_unit);
      });
      inv.respond(handed.ok() ? qv::Answer::json("{\"ok\":true}") : qv::Answer::error(handed.error()));
      return true;
    }
    if (inv.command == "bench_report") {
      inv.respond(qv::Answer::json("null"));
      // The code is stored before the exit is requested, so main can still read it once run has
      // returned.
      exit_code_ = report(std::string(inv.body.begin(), inv.body.end()));
      app_->request_exit(exit_code_);
      return true;
    }
    return false;
  }
  void on_ready() override {}
  bool on_exit_requested(std::optional<int>) override { return false; }
  bool on_window_close_requested(std::string_view) override { return false; }
  void on_window_destroyed(std::string_view) override {}
  void on_window_focus(std::string_view, bool) override {}
  void on_page_load(std::string_view, PageLoad) override {}
  void on_opened(const std::vector<std::string>&) override {}
  void on_files_dropped(std::string_view, const std::vector<std::string>&) override {}
  void on_files_dragged(std::string_view, const std::vector<std::string>&) override {}
  void on_menu_command(std::string_view) override {}

 private:
  // Prints the table and returns the process's exit code: 0 for a full report, 1 when the text
  // does not parse to an object or carries an error from the page.
  static int report(const std::string& text) {
    auto parsed = qv::json::parse(text);
    if (!parsed.ok() || !parsed->is_object()) {
      std::fprintf(stderr, "unreadable report: %s\n", text.c_str());
      return 1;
    }
    if (auto* err = parsed->find("error")) {
      std::fprintf(stderr, "the page failed: %s\n", err->as_string() ? err->as_string()->c_str() : text.c_str());
      return 1;
    }
    const qv::json::Value* m = parsed->find("median_ms");
    auto med = [&](const char* k) { return number(m ? m->find(k) : nullptr); };
    // Decimal megabytes, about 33.55, not MiB.
    double mb = double(kBlobSize) / 1e6;
    std::printf("samples (ms): %s\n", qv::json::write_compact(*parsed->find("samples_ms")).c_str());
    std::printf("medians of %d runs; ratio = ipc / http (of times, and of MB/s on the throughput line)\n", kReps);
    std::printf("%-34s %12s %12s %8s\n", "", "ipc", "http", "ratio");
    struct Row {
      const char* name;
      const char* ipc;
      const char* http;
    };
    for (Row r : {Row{"1000 sequential small calls (ms)", "seqIpc", "seqHttp"},
                  Row{"1000 concurrent small calls (ms)", "conIpc", "conHttp"}}) {
      double a = med(r.ipc), b = med(r.http);
      std::printf("%-34s %12.2f %12.2f %8.3f\n", r.name, a, b, a / b);
      // The totals are printed unchanged: 1000 calls in 250 ms are 250 microseconds per call.
      std::printf("%-34s %12.1f %12.1f\n", "  per call (us)", a, b);
    }
    double a = med("blobIpc"), b = med("blobHttp");
    std::printf("%-34s %12.2f %12.2f %8.3f\n", "32 MiB answer to arrayBuffer (ms)", a, b, a / b);
    // 33.55 MB in 20 ms gives about 1678 MB/s. Throughput is the inverse of time, so ipc / http
    // becomes b / a here: above 1 means ipc is faster, whereas on the lines of times that is below
    // 1.
    std::printf("%-34s %12.0f %12.0f %8.3f\n", "  throughput (MB/s)", mb / (a / 1e3), mb / (b / 1e3), b / a);
    double shm = med("blobShm");
    // Shared memory stands in the ipc column, against the same HTTP median as the blob above.
    std::printf("%-34s %12.2f %12.2f %8.3f\n", "  through shared memory (ms)", shm, b, shm / b);
    std::printf("%-34s %12.0f %12.0f %8.3f\n", "  throughput (MB/s)", mb / (shm / 1e3), mb / (b / 1e3), b / shm);
    for (const char* parts : {"4", "8"}) {
      double c = med((std::string("blobIpcSplit") + parts).c_str());
      std::printf("%-34s %12.2f %12.2f %8.3f\n", (std::string("  as ") + parts + " parallel parts (ms)").c_str(), c, b, c / b);
    }
    // Flushed here because the watchdog's _Exit would drop whatever is still buffered.
    std::fflush(stdout);
    return 0;
  }

  const qv::Bytes& blob_;
  qv::AppHandle* app_ = nullptr;
  int exit_code_ = 0;
};

std::string page_script(int port) {
  std::ifstream in(QV_BENCH_PAGE_SCRIPT);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  if (s.empty()) {
    std::fprintf(stderr, "cannot read %s\n", QV_BENCH_PAGE_SCRIPT);
    std::exit(2);
  }
  auto fill = [&](const std::string& key, const std::string& value) {
    // Searches from the start after each replacement, so a value must not contain its own key or
    // the loop would not end. The values used here are plain numbers.
    for (std::size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
  };
  fill("@PORT@", std::to_string(port));
  fill("@REPS@", std::to_string(kReps));
  return s;
}

// The compiled-in context is built on a thread with a deep stack, as the editor does.
qv::Result<qv::shell::ApplicationContext> build_context() {
  // Filled in place by the other thread through the void pointer; optional lets it start empty. It
  // lives on this function's stack, so the join below must come before it is read and before the
  // function returns.
  std::optional<qv::Result<qv::shell::ApplicationContext>> result;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 8 MiB.
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        static_cast<decltype(result)*>(p)->emplace(qv::shell::build_application_context());
        return nullptr;
      },
      &result);
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  return std::move(*result);
}

}  // namespace

int main(int argc, char** argv) {
  // Static because the server's detached threads and the hooks refer to the blob until the process
  // ends. The server starts before the context and the page script are prepared, as both need its
  // port.
  static const qv::Bytes blob = make_blob();
  static LoopbackServer server(blob);

  auto context = build_context();
  if (!context.ok()) {
    std::fprintf(stderr, "application context: %s\n", context.error().c_str());
    return 2;
  }
  // The page's policy would refuse the comparison fetch otherwise.
  std::string http = "http://127.0.0.1:" + std::to_string(server.port());
  // Extends the connect-src list that is already there, and must happen before the context is
  // moved into build_shell.
  for (auto& [name, sources] : context->csp)
    if (name == "connect-src") sources.push_back(http);

  qv::shell::ShellOptions options;
  options.extra_page_scripts = {page_script(server.port())};
  options.web_process_extensions_directory = QV_BENCH_EXTENSIONS_DIR;

  // A page that never reports must not hang the run.
  std::thread([] {
    // The time counts from here, so it includes building the shell and loading the page. _Exit
    // stops the process at once, without destructors, whatever the main thread is doing. Code 3
    // tells this case from 2, a failed setup, and 1, a bad report.
    std::this_thread::sleep_for(std::chrono::seconds(kWatchdogSeconds));
    std::fprintf(stderr, "no report from the page after %d s\n", kWatchdogSeconds);
    std::_Exit(3);
  }).detach();

  static qv::StateRegistry state;
  static BenchHooks hooks(blob);
  auto shell = qv::shell::build_shell(std::move(*context), hooks, state, std::move(options));
  if (!shell.ok()) {
    std::fprintf(stderr, "shell: %s\n", shell.error().c_str());
    return 2;
  }
  hooks.attach(shell->get());
  int code = (*shell)->run(argc, argv);
  // A failure of the shell itself takes precedence over the result of the report.
  return code != 0 ? code : hooks.exit_code();
}
