/*
 * Serves HTTP on a loopback port for paired clients, one request per connection. One listener
 * thread runs the socket handlers: a connection reads and checks the headers, reads the body and
 * hands it to handle_automation_rpc, on a separate thread if the call may need the page. That
 * thread posts its result back to the listener thread for writing, which is why the connection's
 * flags need no lock. A listener is bound first, which fixes its port, and then started; stopping
 * ends accepting but lets open connections finish.
 */
#include "mcp/endpoint.hpp"

#include <boost/asio.hpp>
#include <pthread.h>

#include <array>
#include <thread>

#include "host/app_handle.hpp"
#include "json/writer.hpp"
#include "logging/logging.hpp"
#include "mcp/client_store.hpp"
#include "mcp/control_state.hpp"
#include "mcp/dispatch.hpp"
#include "mcp/http_request.hpp"

namespace qv::mcp {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr std::uint32_t kMaxConnections = 32;
// Until its headers are in and its token checked, a caller gets little time; a paired one gets
// enough for the largest body on loopback.
constexpr auto kHeaderDeadline = std::chrono::seconds(5);
constexpr auto kRequestDeadline = std::chrono::seconds(20);
constexpr auto kWriteDeadline = std::chrono::seconds(5);
constexpr auto kMaxAcceptBackoff = std::chrono::milliseconds(1000);
constexpr std::size_t kDrainLimit = 256 * 1024;
constexpr std::string_view kLogTarget = "quorvane::automation";

std::string http_response(int status, std::string_view body) {
  std::string out = status == 200 ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 400 Bad Request\r\n";
  out += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n";
  out.append(body);
  return out;
}

std::string refusal_body(std::string_view text) {
  std::string out = "{\"error\":";
  json::append_quoted(out, text);
  out += "}";
  return out;
}

}  // namespace

class AutomationListener : public std::enable_shared_from_this<AutomationListener> {
 public:
  AutomationListener(AppHandle& app, AutomationControlState& state)
      : app_(app), state_(state), acceptor_(io_), backoff_timer_(io_) {}

  Status<> bind() {
    boost::system::error_code ec;
    // Port 0 lets the system choose a free port, so the real number has to be read back from the
    // socket afterwards.
    tcp::endpoint at(asio::ip::address_v4::loopback(), 0);
    if (acceptor_.open(at.protocol(), ec); ec) return Err{ec.message()};
    if (acceptor_.bind(at, ec); ec) return Err{ec.message()};
    if (acceptor_.listen(asio::socket_base::max_listen_connections, ec); ec) return Err{ec.message()};
    auto local = acceptor_.local_endpoint(ec);
    if (ec) return Err{ec.message()};
    port_ = local.port();
    return ok_unit;
  }

  std::uint16_t port() const { return port_; }

  Status<> start() {
    // An accept must be outstanding before the thread starts, because run returns as soon as the
    // context has no work.
    accept_next();
    try {
      std::thread thread([self = shared_from_this()] {
        pthread_setname_np(pthread_self(), "quorvane-mcp");
        self->io_.run();
      });
      thread.detach();
    } catch (const std::system_error& e) {
      return Err{std::string(e.what())};
    }
    return ok_unit;
  }

  void stop() {
    // Posted because the acceptor and the timer belong to the listener thread. With no accept left
    // to renew, run returns once the open connections are done, and the detached thread ends.
    asio::post(io_, [self = shared_from_this()] {
      boost::system::error_code ignored;
      self->acceptor_.close(ignored);
      self->backoff_timer_.cancel();
    });
  }

  AppHandle& app() { return app_; }
  AutomationControlState& state() { return state_; }
  asio::io_context& io() { return io_; }

 private:
  void accept_next() {
    acceptor_.async_accept([self = shared_from_this()](boost::system::error_code ec, tcp::socket socket) {
      self->on_accept(ec, std::move(socket));
    });
  }
  void on_accept(boost::system::error_code ec, tcp::socket socket);

  AppHandle& app_;
  AutomationControlState& state_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  asio::steady_timer backoff_timer_;
  std::chrono::milliseconds backoff_{0};
  std::uint16_t port_ = 0;
};

namespace {

// One accepted socket from its first byte to its close. Pending handlers and the call's thread
// hold shared pointers to it, and these alone keep it alive.
class AutomationConnection : public std::enable_shared_from_this<AutomationConnection> {
 public:
  AutomationConnection(std::shared_ptr<AutomationListener> listener, tcp::socket socket)
      : listener_(std::move(listener)), socket_(std::move(socket)), deadline_(listener_->io()) {}

  // Gives back the slot taken in on_accept. The call's thread also holds the connection, so one
  // whose caller has left still counts until that thread is done.
  ~AutomationConnection() { listener_->state().active_connections.fetch_sub(1); }

  void start() {
    accepted_at_ = std::chrono::steady_clock::now();
    arm_deadline(accepted_at_ + kHeaderDeadline, "HTTP request headers did not arrive in time");
    read_more();
  }

 private:
  void arm_deadline(std::chrono::steady_clock::time_point at, const char* why) {
    // Setting a new expiry cancels the wait before it, whose handler then gets an error and does
    // nothing, so one deadline holds at a time. The text is kept as a bare pointer and has to be a
    // literal.
    deadline_.expires_at(at);
    deadline_.async_wait([self = shared_from_this(), why](boost::system::error_code ec) {
      if (!ec) self->drop(why);
    });
  }

  void read_more() {
    socket_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](boost::system::error_code ec,
                                                                                std::size_t n) {
      if (self->closed_) return;
      if (ec) return self->drop(ec == asio::error::eof ? "connection closed before HTTP request completed"
                                                       : "failed to read HTTP request: " + ec.message());
      self->on_bytes(std::string_view(self->buffer_.data(), n));
    });
  }

  void on_bytes(std::string_view bytes) {
    using State = HttpRequestReader::State;
    State s = reader_.feed(bytes);
    if (s == State::HeadersDone) {
      // The caller is judged before the rest of its body is read, so an unpaired one cannot make
      // the endpoint collect a large body.
      if (auto refused = check_headers(); !refused.empty()) return answer(400, refusal_body(refused));
      // Counted from the accept, not from now: headers that took 4 seconds leave 16 for the body.
      arm_deadline(accepted_at_ + kRequestDeadline, "HTTP request body did not arrive in time");
      s = reader_.begin_body();
    }
    switch (s) {
      case State::NeedHeaders:
      case State::NeedBody:
        return read_more();
      case State::Complete:
        return dispatch();
      case State::Malformed:
        return answer(400, refusal_body(reader_.error()));
      default:
        return drop(reader_.error());
    }
  }

  // The refusal text, or empty when the caller may send its body.
  std::string check_headers() {
    if (reader_.method() != "POST" || reader_.target() != "/rpc") return "Unknown MCP endpoint";
    // Browsers add Origin to cross-site POST requests, so its presence points to a web page rather
    // than a client program.
    if (reader_.header("origin")) return "Browser-origin requests are not accepted";
    boost::system::error_code ec;
    auto local = socket_.local_endpoint(ec);
    if (ec) return ec.message();
    std::string expected_host = local.address().to_string() + ":" + std::to_string(local.port());
    // The Host must match the numeric address and port of this very socket; the name localhost
    // with the right port is refused as well.
    if (reader_.header("host").value_or("") != expected_host) return "Invalid loopback Host";
    instance_id_ = std::string(reader_.header("x-quorvane-instance").value_or(""));
    {
      auto control = listener_->state().control.lock();
      if (!control.ok()) return control.error();
      if (!(*control)->enabled || (*control)->instance_id != instance_id_)
        return "INSTANCE_CHANGED: Reconnect to quorvane";
    }
    std::string_view authorization = reader_.header("authorization").value_or("");
    std::string_view token = authorization.starts_with("Bearer ") ? authorization.substr(7) : std::string_view();
    std::string_view client_id = reader_.header("x-quorvane-client").value_or("");
    auto client = with_client_store(listener_->state(), [&](McpClientStore& store) {
      return find_mcp_client_by_token(store.clients, client_id, token);
    });
    if (!client.ok()) return client.error();
    client_ = std::move(client).value();
    return {};
  }

  // A forwarded call waits for the page for up to two minutes, so it is dispatched on a thread
  // of its own (at most one per connection) and the listener keeps serving meanwhile; what needs
  // no page is answered here, where a thread would cost more than the answer.
  void dispatch() {
    // From here the call's own time-out applies; the body deadline would cut off a long wait for
    // the page.
    deadline_.cancel();
    if (answered_without_page(reader_.body())) {
      auto answer_text = handle_automation_rpc(reader_.body(), listener_->app(), listener_->state(), client_, instance_id_);
      if (answer_text.ok()) answer(200, answer_text.value());
      else answer(400, refusal_body(answer_text.error()));
      return;
    }
    std::thread([self = shared_from_this()] {
      auto answer_text = handle_automation_rpc(self->reader_.body(), self->listener_->app(), self->listener_->state(),
                                               self->client_, self->instance_id_, &self->caller_);
      // Socket and flags belong to the listener thread, so the answer goes back there. If the
      // caller has left meanwhile, it is discarded.
      asio::post(self->listener_->io(), [self, answer_text = std::move(answer_text)] {
        if (self->closed_) return;
        // Has to be set before the cancel: the watch ends with an error, which watch_caller would
        // otherwise take for a departed caller and close the connection unanswered.
        self->answering_ = true;
        boost::system::error_code ignored;
        self->socket_.cancel(ignored);  // ends the watch below; the answer starts its own reads
        if (answer_text.ok()) self->answer(200, answer_text.value());
        else self->answer(400, refusal_body(answer_text.error()));
      });
    }).detach();
    // Started after the thread, yet still ahead of its answer: that is posted to the thread
    // running this code and waits for it to return.
    watch_caller();
  }

  // A caller that closes its connection while its call waits (an agent that cancelled) ends the
  // call, so the page's work is withdrawn instead of holding the request gate.
  void watch_caller() {
    socket_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](boost::system::error_code ec,
                                                                                std::size_t) {
      if (self->closed_ || self->answering_) return;
      if (!ec) return self->watch_caller();  // bytes after the body are ignored
      // End of file counts as leaving too, so a caller has to keep its sending side open until it
      // has the answer. Firing wakes the call's thread, whose answer then finds the connection
      // closed.
      self->caller_.fire();
      self->close();
    });
  }

  void answer(int status, std::string_view body) {
    // Kept in a member because the write reads from it after this function has returned. The
    // deadline set next also covers the drain that follows.
    response_ = http_response(status, body);
    arm_deadline(std::chrono::steady_clock::now() + kWriteDeadline, "HTTP response could not be sent in time");
    asio::async_write(socket_, asio::buffer(response_), [self = shared_from_this()](boost::system::error_code ec,
                                                                                     std::size_t) {
      if (self->closed_) return;
      if (ec) return self->drop("failed to write HTTP response: " + ec.message());
      boost::system::error_code ignored;
      self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
      self->drain();
    });
  }

  // Reads what the caller still sends after an early refusal, so that closing does not reset
  // the connection before the caller has read the answer.
  void drain() {
    socket_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](boost::system::error_code ec,
                                                                                std::size_t n) {
      if (self->closed_) return;
      self->drained_ += n;
      if (ec || self->drained_ > kDrainLimit) return self->close();
      self->drain();
    });
  }

  void drop(const std::string& why) {
    if (closed_) return;
    log::debug(kLogTarget, "MCP connection ended", {{"error", why}});
    close();
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    boost::system::error_code ignored;
    deadline_.cancel();
    socket_.close(ignored);
  }

  std::shared_ptr<AutomationListener> listener_;
  tcp::socket socket_;
  asio::steady_timer deadline_;
  std::chrono::steady_clock::time_point accepted_at_;
  std::array<char, 4096> buffer_{};
  HttpRequestReader reader_;
  std::string instance_id_;
  document::Client client_;
  std::string response_;
  std::size_t drained_ = 0;
  CallerGone caller_;
  bool answering_ = false;
  bool closed_ = false;
};

}  // namespace

void AutomationListener::on_accept(boost::system::error_code ec, tcp::socket socket) {
  // After stop the aborted accept arrives here, and not renewing it is what lets the listener
  // thread end.
  if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
  if (ec) {
    // Out of descriptors or the like: wait and try again rather than stop serving.
    backoff_ = std::min(kMaxAcceptBackoff, std::max(std::chrono::milliseconds(10), backoff_ * 2));
    log::debug(kLogTarget, "MCP accept failed", {{"error", ec.message()}});
    // Repeated failures wait 10, 20, 40 ms and so on up to 640, then 1000; one success starts the
    // series over.
    backoff_timer_.expires_after(backoff_);
    backoff_timer_.async_wait([self = shared_from_this()](boost::system::error_code wait) {
      if (!wait) self->accept_next();
    });
    return;
  }
  backoff_ = std::chrono::milliseconds(0);
  // fetch_add returns the count before this socket: the 32nd sees 31 and is served, the 33rd sees
  // 32 and is closed without a response.
  if (state_.active_connections.fetch_add(1) >= kMaxConnections) {
    state_.active_connections.fetch_sub(1);
    boost::system::error_code ignored;
    socket.close(ignored);
  } else {
    // The temporary pointer is gone after this line; the handlers that start has queued keep the
    // connection alive.
    std::make_shared<AutomationConnection>(shared_from_this(), std::move(socket))->start();
  }
  accept_next();
}

// Binding without starting lets the caller learn the port, or a bind failure, before any
// connection is handled.
Result<std::shared_ptr<AutomationListener>> bind_automation_listener(AppHandle& app, AutomationControlState& state) {
  auto listener = std::make_shared<AutomationListener>(app, state);
  if (auto bound = listener->bind(); !bound.ok()) return Err{bound.error()};
  return listener;
}

std::uint16_t automation_listener_port(const AutomationListener& listener) { return listener.port(); }

Status<> start_automation_listener(const std::shared_ptr<AutomationListener>& listener) { return listener->start(); }

void stop_automation_listener(AutomationListener& listener) { listener.stop(); }

}  // namespace qv::mcp
