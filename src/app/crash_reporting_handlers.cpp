/*
 * Turns a fatal signal or an uncaught exception into a report file, then lets the process end as
 * it would have. install prepares the folder descriptor, event id, unwinder and alternate stack
 * before it hooks the signals and the terminate handler. Either hook claims g_report_state, sets
 * up an unwind cursor and calls write_report, which fills the static buffers and streams JSON
 * through SafeWriter into a temporary file, renamed at the end. Control then passes to the handler
 * that was there before. publish_scope may replace the scope text at any time.
 */
#include "app/crash_reporting_handlers.hpp"

#define UNW_LOCAL_ONLY
#include <cxxabi.h>
#include <fcntl.h>
#include <libunwind.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "app/crash_reporting_event.hpp"
#include "app/crash_reporting_folder.hpp"

namespace qv::crash_handlers {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kMaxFrames = 128, kNameBytes = 256, kMapsBytes = 256 * 1024, kAltStackBytes = 256 * 1024;

int g_folder_fd = -1;
// Holds 32 characters and a terminator, filled by install because building a std::string during a
// crash could allocate.
char g_event_id[33];
std::atomic<const std::string*> g_scope{nullptr};
struct sigaction g_previous[NSIG];
std::terminate_handler g_previous_terminate = nullptr;
// 0: no report yet; 1: one is being written; 2: written. One report per process.
std::atomic<int> g_report_state{0};

struct Frame {
  unw_word_t ip, offset;
  char name[kNameBytes];
};
// Static because they would crowd the alternate stack: g_maps alone is as large as the whole 256
// KiB. Only the thread that moved g_report_state from 0 to 1 may fill them.
Frame g_frames[kMaxFrames];
char g_maps[kMapsBytes];

// The decimal digits of `v`, at least `min_digits` of them, into `out` (24 bytes).
std::size_t format_dec(std::uint64_t v, int min_digits, char* out) {
  // Digits come out lowest first and are then turned round: 45 with min_digits 3 gives 5, 4, 0 and
  // ends as "045". Zero still prints one digit. No terminator is written, so callers need the
  // returned length.
  char reversed[24];
  int n = 0;
  do {
    reversed[n++] = char('0' + v % 10);
    v /= 10;
  } while (v || n < min_digits);
  for (int i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
  return std::size_t(n);
}

// Buffered output through write(2) only.
class SafeWriter {
 public:
  explicit SafeWriter(int fd) : fd_(fd) {}

  SafeWriter& raw(const char* s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) put(s[i]);
    return *this;
  }
  SafeWriter& raw(const char* s) { return raw(s, std::strlen(s)); }
  SafeWriter& dec(std::uint64_t v, int min_digits = 1) {
    char digits[24];
    return raw(digits, format_dec(v, min_digits, digits));
  }
  // A quoted "0x…" text, the form the service takes addresses in.
  SafeWriter& hex(std::uint64_t v) {
    char digits[16];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[v & 15];
      v >>= 4;
    } while (v);
    raw("\"0x");
    while (n) put(digits[--n]);
    return raw("\"");
  }
  // A quoted JSON string; bytes outside ASCII are escaped so the text stays valid JSON.
  SafeWriter& json(const char* s, std::size_t n) {
    put('"');
    for (std::size_t i = 0; i < n; ++i) {
      auto c = static_cast<unsigned char>(s[i]);
      if (c == '"' || c == '\\') {
        put('\\');
        put(char(c));
      } else if (c == '\n') {
        raw("\\n");
      } else if (c < 0x20 || c >= 0x7f) {
        raw("\\u00");
        put("0123456789abcdef"[c >> 4]);
        put("0123456789abcdef"[c & 15]);
      } else {
        put(char(c));
      }
    }
    put('"');
    return *this;
  }
  SafeWriter& json(const char* s) { return json(s, std::strlen(s)); }

  bool finish() {
    flush();
    return !failed_;
  }

 private:
  void put(char c) {
    if (used_ == sizeof buf_) flush();
    buf_[used_++] = c;
  }
  // A short write moves p on and the rest is tried again; an interrupted one is repeated. After a
  // failure the remaining bytes are dropped but used_ still returns to 0, otherwise the next put
  // would store past buf_. failed_ is never cleared, so finish reports even an early failure.
  void flush() {
    const char* p = buf_;
    while (used_ > 0 && !failed_) {
      ssize_t n = ::write(fd_, p, used_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        failed_ = true;
      else {
        p += n;
        used_ -= static_cast<std::size_t>(n);
      }
    }
    used_ = 0;
  }

  int fd_;
  char buf_[2048];
  std::size_t used_ = 0;
  bool failed_ = false;
};

// Loops because /proc hands the map out in pieces. A map longer than the buffer is cut off, and 0
// means it could not be opened; frames without a mapping are written without a package.
std::size_t read_maps() {
  int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t used = 0;
  while (used < kMapsBytes) {
    ssize_t n = ::read(fd, g_maps + used, kMapsBytes - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return used;
}

// Moves p past lower-case hex digits to the first other character: "1a-" gives 1 * 16 + 10 = 26
// and leaves p on the dash.
unw_word_t parse_hex(const char*& p, const char* end) {
  unw_word_t v = 0;
  for (; p < end; ++p) {
    char c = *p;
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) break;
    v = v * 16 + unw_word_t(d);
  }
  return v;
}

void skip_field(const char*& p, const char* end) {
  while (p < end && *p != ' ') ++p;
  while (p < end && *p == ' ') ++p;
}

// path points into g_maps without a terminator, so it needs path_len and lasts until the maps are
// read again.
struct Module {
  const char* path = nullptr;
  std::size_t path_len = 0;
  unw_word_t base = 0;
};

// The mapped file that holds `ip`: "start-end perms offset dev inode path" lines.
bool find_module(unw_word_t ip, std::size_t maps_len, Module& out) {
  const char* p = g_maps;
  const char* end = g_maps + maps_len;
  while (p < end) {
    const char* line_end = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
    if (!line_end) line_end = end;
    const char* q = p;
    unw_word_t start = parse_hex(q, line_end);
    if (q < line_end && *q == '-') {
      ++q;
      unw_word_t stop = parse_hex(q, line_end);
      skip_field(q, line_end);  // to the permissions
      skip_field(q, line_end);  // to the offset
      unw_word_t offset = parse_hex(q, line_end);
      skip_field(q, line_end);  // to the device
      skip_field(q, line_end);  // to the inode
      skip_field(q, line_end);  // to the path
      if (ip >= start && ip < stop && q < line_end && *q == '/') {
        // Taking the file offset away gives the address of the file's start: a mapping at
        // 0x7f0000021000 with offset 0x21000 has base 0x7f0000000000.
        out = {q, std::size_t(line_end - q), start - offset};
        return true;
      }
    }
    p = line_end + 1;
  }
  return false;
}

// The caller must already own g_report_state, as the shared buffers are overwritten. A null cursor
// gives a report without frames; signal 0 leaves out the signal metadata and the fault address.
void write_report(const char* type, const char* value, const char* mechanism, int signal, const void* fault_address,
                  unw_cursor_t* cursor) {
  std::size_t frames = 0;
  if (cursor) {
    do {
      unw_word_t ip = 0;
      if (unw_get_reg(cursor, UNW_REG_IP, &ip) < 0 || ip == 0) break;
      Frame& f = g_frames[frames++];
      f.ip = ip;
      f.offset = 0;
      // A name cut to the buffer still names the function.
      if (int got = unw_get_proc_name(cursor, f.name, kNameBytes, &f.offset); got != 0 && got != -UNW_ENOMEM)
        f.name[0] = '\0';
    } while (frames < kMaxFrames && unw_step(cursor) > 0);
  }
  std::size_t maps_len = read_maps();

  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t ms = std::uint64_t(now.tv_sec) * 1000 + std::uint64_t(now.tv_nsec) / 1'000'000;

  // "<ms>-<pid>-crash.envelope", written as ".<that>.tmp" and renamed once complete.
  auto append = [](char*& at, const char* s, std::size_t n) {
    std::memcpy(at, s, n);
    at += n;
  };
  char name[80], temporary[96];
  char* p = name;
  // Padding to thirteen digits keeps the leading time equally wide, so names sort by time.
  p += format_dec(ms, 13, p);
  append(p, "-", 1);
  p += format_dec(std::uint64_t(::getpid()), 1, p);
  append(p, "-crash", 6);
  append(p, kReportSuffix.data(), kReportSuffix.size());
  *p = '\0';
  char* t = temporary;
  append(t, ".", 1);
  append(t, name, std::size_t(p - name));
  append(t, ".tmp", 5);

  int fd = ::openat(g_folder_fd, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  SafeWriter w(fd);
  w.raw("{\"event_id\":\"").raw(g_event_id).raw("\"}\n{\"type\":\"event\"}\n");
  // The milliseconds are padded: 1700000000045 becomes 1700000000.045, where unpadded it would end
  // in .45.
  w.raw("{\"event_id\":\"").raw(g_event_id).raw("\",\"timestamp\":").dec(ms / 1000).raw(".").dec(ms % 1000, 3);
  w.raw(",\"platform\":\"native\",\"logger\":\"quorvane\",\"level\":\"fatal\"");
  // The scope is written unescaped, so it must be JSON members without braces or a leading comma.
  if (const std::string* scope = g_scope.load(std::memory_order_acquire); scope && !scope->empty())
    w.raw(",").raw(scope->data(), scope->size());
  w.raw(",\"exception\":{\"values\":[{\"type\":").json(type).raw(",\"value\":").json(value);
  w.raw(",\"mechanism\":{\"type\":").json(mechanism).raw(",\"handled\":false");
  if (signal)
    w.raw(",\"meta\":{\"signal\":{\"number\":").dec(std::uint64_t(signal)).raw(",\"name\":").json(type).raw("}}");
  w.raw("},\"stacktrace\":{\"frames\":[");
  // The service lists frames from the outermost caller to the crashing one.
  for (std::size_t i = frames; i-- > 0;) {
    const Frame& f = g_frames[i];
    w.raw("{\"instruction_addr\":").hex(f.ip);
    // The address less its offset is the function's start: 0x401136 at offset 0x16 gives 0x401120.
    if (f.name[0]) w.raw(",\"function\":").json(f.name).raw(",\"symbol_addr\":").hex(f.ip - f.offset);
    if (Module m; find_module(f.ip, maps_len, m))
      w.raw(",\"package\":").json(m.path, m.path_len).raw(",\"image_addr\":").hex(m.base);
    w.raw(i ? "}," : "}");
  }
  w.raw("]}}]}");
  if (signal && signal != SIGABRT)
    w.raw(",\"extra\":{\"fault_address\":").hex(reinterpret_cast<std::uintptr_t>(fault_address)).raw("}");
  w.raw("}\n");
  // The data is flushed to disk before the rename, so the final name goes only to a report written
  // without error.
  bool written = w.finish() && ::fsync(fd) == 0;
  ::close(fd);
  if (written)
    ::renameat(g_folder_fd, temporary, g_folder_fd, name);
  else
    ::unlinkat(g_folder_fd, temporary, 0);
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    default:
      return "SIGABRT";
  }
}

const char* signal_description(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "Segmentation fault";
    case SIGBUS:
      return "Bus error";
    case SIGILL:
      return "Illegal instruction";
    case SIGFPE:
      return "Floating-point exception";
    default:
      return "Aborted";
  }
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  int saved_errno = errno;
  int expected = 0;
  if (g_report_state.compare_exchange_strong(expected, 1)) {
    unw_cursor_t cursor;
    // The context saved by the kernel starts the walk at the interrupted instruction, which keeps
    // this handler's own frames out of the report. The flag tells libunwind that the address is
    // not a return address.
    bool unwound = unw_init_local2(&cursor, static_cast<unw_context_t*>(context), UNW_INIT_SIGNAL_FRAME) == 0;
    write_report(signal_name(sig), signal_description(sig), "signalhandler", sig, info ? info->si_addr : nullptr,
                 unwound ? &cursor : nullptr);
    g_report_state.store(2);
  } else {
    // Another thread is writing the report: give it up to two seconds before this signal ends
    // the process.
    for (int i = 0; i < 200 && g_report_state.load() != 2; ++i) {
      timespec pause{0, 10'000'000};
      ::nanosleep(&pause, nullptr);
    }
  }
  // The previous disposition (usually the default: end the process) takes the signal again
  // once this handler returns.
  ::sigaction(sig, &g_previous[sig], nullptr);
  // The signal is blocked while its own handler runs, so raise leaves it pending until the return.
  errno = saved_errno;
  ::raise(sig);
}

// Writes the report, then passes on to the earlier terminate handler. That normally aborts and so
// enters on_fatal_signal with SIGABRT, where the state is already taken: no second report is made,
// and another thread still writing gets its waiting time.
[[noreturn]] void on_terminate() {
  std::string type = "std::terminate", value = "terminate called without an active exception";
  if (std::exception_ptr current = std::current_exception()) {
    if (const std::type_info* t = abi::__cxa_current_exception_type()) {
      int status = -1;
      char* demangled = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
      type = status == 0 && demangled ? demangled : t->name();
      std::free(demangled);
    }
    value.clear();
    // Rethrowing gives access to what(). An exception not derived from std::exception leaves the
    // value empty and is described by its type alone.
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      value = e.what();
    } catch (...) {
    }
  }
  int expected = 0;
  if (g_report_state.compare_exchange_strong(expected, 1)) {
    unw_context_t context;
    unw_cursor_t cursor;
    bool unwound = unw_getcontext(&context) == 0 && unw_init_local(&cursor, &context) == 0;
    write_report(type.c_str(), value.c_str(), "terminate", 0, nullptr, unwound ? &cursor : nullptr);
    g_report_state.store(2);
  }
  (g_previous_terminate ? g_previous_terminate : std::abort)();
  std::abort();
}

// libunwind sets itself up on first use; do that here, not inside a signal handler.
void warm_up_unwinder() {
  unw_context_t context;
  unw_cursor_t cursor;
  if (unw_getcontext(&context) != 0 || unw_init_local(&cursor, &context) != 0) return;
  char name[64];
  unw_word_t offset;
  unw_get_proc_name(&cursor, name, sizeof name, &offset);
  unw_step(&cursor);
}

}  // namespace

// Must not run twice: the second call would save on_fatal_signal and on_terminate as the previous
// handlers, and a crash would keep coming back to them.
void install(int folder_fd) {
  g_folder_fd = folder_fd;
  std::string id = new_event_id();
  std::memcpy(g_event_id, id.c_str(), sizeof g_event_id);
  warm_up_unwinder();

  // A stack overflow leaves no stack to run the handler on.
  void* stack = ::mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack != MAP_FAILED) {
    stack_t ss{};
    ss.ss_sp = stack;
    ss.ss_size = kAltStackBytes;
    ::sigaltstack(&ss, nullptr);
  }
  struct sigaction sa {};
  sa.sa_sigaction = on_fatal_signal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : kFatalSignals) ::sigaction(sig, &sa, &g_previous[sig]);
  g_previous_terminate = std::set_terminate(on_terminate);
}

void publish_scope(std::string members) {
  // Every published scope is kept: a crash on another thread may be reading an older one.
  static std::mutex lock;
  // The strings sit behind pointers so that their addresses survive the vector's growth. Memory
  // use rises with each publish.
  static std::vector<std::unique_ptr<const std::string>> kept;
  std::lock_guard hold(lock);
  kept.push_back(std::make_unique<const std::string>(std::move(members)));
  // Pairs with the acquire load in write_report: a crashing thread that sees the pointer also sees
  // the finished text.
  g_scope.store(kept.back().get(), std::memory_order_release);
}

}  // namespace qv::crash_handlers
