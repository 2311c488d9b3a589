#include "mcp/bridge.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "json/text.hpp"
#include "mcp/bridge_lines.hpp"
#include "mcp/bridge_server.hpp"
#include "utils/process.hpp"

namespace qv::mcp {
namespace {

using Object = json::Value::Object;

constexpr std::size_t kLineLimit = std::size_t(8) << 20;
constexpr std::size_t kInFlightLimit = 64;
constexpr auto kDrainAfterEnd = std::chrono::seconds(5);
constexpr std::string_view kRevisionMeta = "io.modelcontextprotocol/protocolVersion";

// Standard input as lines, refusing one longer than 8 MiB as soon as its bytes arrive.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // The next line without its line feed; nothing at the end of input or on a read error.
  std::optional<std::string> next() {
    for (;;) {
      if (auto nl = pending_.find('\n', scanned_); nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        scanned_ = 0;
        return line;
      }
      scanned_ = pending_.size();
      if (ended_) {
        if (pending_.empty()) return std::nullopt;
        return std::exchange(pending_, std::string());
      }
      char buf[8192];
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ended_ = true;
        if (n < 0) pending_.clear();
        continue;
      }
      for (ssize_t i = 0; i < n; ++i) {
        line_bytes_ = buf[i] == '\n' ? 0 : line_bytes_ + 1;
        if (line_bytes_ > kLineLimit) {
          // "MCP message exceeds 8 MiB": the input counts as ended, the line goes unanswered.
          ended_ = true;
          pending_.clear();
          return std::nullopt;
        }
      }
      pending_.append(buf, std::size_t(n));
    }
  }

 private:
  int fd_;
  std::string pending_;
  std::size_t scanned_ = 0;
  std::uint64_t line_bytes_ = 0;
  bool ended_ = false;
};

// Protocol output only: each message one flushed line, never interleaved. A client that has
// closed its end makes the write fail (EPIPE), so the session ends as for a closed input rather
// than the signal ending the bridge before it has told the editor.
class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}
  bool write(const json::Value& message) {
    std::string line = json::write_compact(message) + "\n";
    std::lock_guard lock(mutex_);
    const HeldPipeSignal no_sigpipe;
    std::string_view rest(line);
    while (!rest.empty()) {
      ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      rest.remove_prefix(std::size_t(n));
    }
    return true;
  }

 private:
  int fd_;
  std::mutex mutex_;
};

json::Value response(const json::Value& id, RpcResult outcome) {
  Object o;
  o.insert_or_assign("jsonrpc", "2.0");
  o.insert_or_assign("id", id);
  if (outcome.ok()) {
    o.insert_or_assign("result", std::move(outcome).value());
  } else {
    Object error;
    error.insert_or_assign("code", outcome.error().code);
    error.insert_or_assign("message", outcome.error().message);
    if (outcome.error().data) error.insert_or_assign("data", *outcome.error().data);
    o.insert_or_assign("error", json::Value(std::move(error)));
  }
  return json::Value(std::move(o));
}

RpcError method_not_found(std::string_view method) { return RpcError{-32601, std::string(method), std::nullopt}; }

json::Value revision_list() {
  json::Value::Array list;
  for (auto r : kProtocolRevisions) list.emplace_back(r);
  return json::Value(std::move(list));
}

// The state of the one session: what the agent asked for at initialize and the calls in flight.
struct Session {
  Session(BridgeServer s, int fd) : server(std::move(s)), out(fd) {}
  BridgeServer server;
  LineWriter out;
  std::string initialize_revision;
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> in_flight;  // by compact id
  std::size_t running = 0;
};

// The answers the protocol layer gives itself; the handler's methods go to the bridge server.
RpcResult answer_request(Session& s, const BridgeMessage& m, const std::atomic<bool>* cancelled) {
  if (m.method == "initialize") {
    json::Value info = bridge_server_info();
    const json::Value* asked = m.params.find("protocolVersion");
    info.as_object()->insert_or_assign(
        "protocolVersion", settle_protocol_revision(asked && asked->is_string() ? *asked->as_string() : ""));
    return info;
  }
  std::string revision = s.initialize_revision;
  if (const json::Value* meta = m.params.find("_meta"))
    if (const json::Value* named = meta->find(kRevisionMeta); named && named->is_string()) {
      revision = *named->as_string();
      bool supported = false;
      for (auto r : kProtocolRevisions) supported = supported || r == revision;
      if (!supported) {
        Object data;
        data.insert_or_assign("requested", revision);
        data.insert_or_assign("supported", revision_list());
        return Err{RpcError{-32022, "Unsupported protocol version", json::Value(std::move(data))}};
      }
    }
  if (m.method == "ping") {
    if (revision >= "2026-07-28") return Err{method_not_found("ping")};
    return json::Value(Object{});
  }
  if (m.method == "server/discover") {
    json::Value info = bridge_server_info();
    info.as_object()->insert_or_assign("supportedVersions", revision_list());
    return info;
  }
  if (m.method == "completion/complete") {
    Object completion;
    completion.insert_or_assign("values", json::Value(json::Value::Array{}));
    Object o;
    o.insert_or_assign("completion", json::Value(std::move(completion)));
    return json::Value(std::move(o));
  }
  if (m.method == "resources/templates/list") {
    Object o;
    o.insert_or_assign("resourceTemplates", json::Value(json::Value::Array{}));
    return json::Value(std::move(o));
  }
  if (auto handled = handle_bridge_method(s.server, m.method, m.params.is_null() ? json::Value(Object{}) : m.params,
                                          cancelled))
    return std::move(*handled);
  return Err{method_not_found(m.method)};
}

void start_request(const std::shared_ptr<Session>& session, BridgeMessage m) {
  std::string key = json::write_compact(m.id);
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  {
    std::unique_lock lock(session->mutex);
    // A runaway agent waits here instead of growing threads without bound.
    session->changed.wait(lock, [&] { return session->running < kInFlightLimit; });
    if (auto old = session->in_flight.find(key); old != session->in_flight.end()) old->second->store(true);
    session->in_flight[key] = cancelled;
    ++session->running;
  }
  std::thread([session, m = std::move(m), key, cancelled] {
    auto outcome = answer_request(*session, m, cancelled.get());
    bool still_wanted = false;
    {
      std::lock_guard lock(session->mutex);
      auto entry = session->in_flight.find(key);
      if (entry != session->in_flight.end() && entry->second == cancelled) {
        session->in_flight.erase(entry);
        still_wanted = true;
      }
    }
    if (still_wanted) (void)session->out.write(response(m.id, std::move(outcome)));
    std::lock_guard lock(session->mutex);
    --session->running;
    session->changed.notify_all();
  }).detach();
}

void cancel_request(Session& s, const json::Value& params) {
  const json::Value* id = params.find("requestId");
  if (!id) return;
  std::lock_guard lock(s.mutex);
  if (auto entry = s.in_flight.find(json::write_compact(*id)); entry != s.in_flight.end()) {
    entry->second->store(true);
    s.in_flight.erase(entry);
  }
}

json::Value invalid_request() {
  Object error;
  error.insert_or_assign("code", -32600);
  error.insert_or_assign("message", "Invalid request");
  Object o;
  o.insert_or_assign("jsonrpc", "2.0");
  o.insert_or_assign("id", json::Value());
  o.insert_or_assign("error", json::Value(std::move(error)));
  return json::Value(std::move(o));
}

// The next message, answering invalid lines on the way; nothing at the end of input.
std::optional<BridgeMessage> next_message(LineReader& in, LineWriter& out) {
  while (auto line = in.next()) {
    BridgeLine read = classify_bridge_line(*line);
    if (read.outcome == BridgeLine::Outcome::Message) return std::move(read.message);
    if (read.outcome == BridgeLine::Outcome::InvalidRequest && !out.write(invalid_request())) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

Status<> run_mcp_bridge(const std::string& connection_file) {
  auto client = create_mcp_bridge_client(connection_file);
  if (!client.ok()) return Err{client.error()};
  // Only protocol messages may reach the agent: anything a library prints goes to standard
  // error instead, and the protocol keeps a descriptor of its own.
  int protocol_out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (protocol_out < 0) return Err{"standard output is not available"};
  ::dup2(STDERR_FILENO, STDOUT_FILENO);

  // Shared with the request threads, which may outlive a drain that gave up on them.
  auto session = std::make_shared<Session>(BridgeServer{*client}, protocol_out);
  LineReader in(STDIN_FILENO);
  for (;;) {
    auto m = next_message(in, session->out);
    if (!m) return Err{"the input ended before initialization"};
    if (m->kind != BridgeMessage::Kind::Request) return Err{"expected an initialize request"};
    if (m->method == "ping" || m->method == "server/discover") {
      if (!session->out.write(response(m->id, answer_request(*session, *m, nullptr))))
        return Err{"cannot write to standard output"};
      continue;
    }
    if (m->method != "initialize") return Err{"expected an initialize request, received " + m->method};
    const json::Value* asked = m->params.find("protocolVersion");
    session->initialize_revision = asked && asked->is_string() ? *asked->as_string() : "";
    if (!session->out.write(response(m->id, answer_request(*session, *m, nullptr))))
      return Err{"cannot write to standard output"};
    break;
  }
  while (auto m = next_message(in, session->out)) {
    if (m->kind == BridgeMessage::Kind::Request) start_request(session, std::move(*m));
    else if (m->kind == BridgeMessage::Kind::Notification && m->method == "notifications/cancelled")
      cancel_request(*session, m->params);
    // Other notifications need nothing; the bridge sends no requests, so no answer is awaited.
  }
  // The end of input cancels nothing: running calls get a few seconds to answer.
  std::unique_lock lock(session->mutex);
  session->changed.wait_for(lock, kDrainAfterEnd, [&] { return session->running == 0; });
  return ok_unit;
}

}  // namespace qv::mcp
