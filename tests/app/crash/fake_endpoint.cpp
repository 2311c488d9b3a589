/*
 * Runs a small HTTPS server on a thread of its own, so that tests can see what the reporter really
 * sends. The constructor loads the certificate, takes a free loopback port and starts serve, which
 * accepts one connection at a time and hands it to answer. That parses a single request, replies
 * with the fixed status and stores the request under the mutex. Test threads read the store
 * through requests and wait_for, which share that mutex.
 */
#include "fake_endpoint.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace qv::testing {

FakeEndpoint::FakeEndpoint(const std::string& certificate, const std::string& key, int status) : status_(status) {
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (!ctx_ || SSL_CTX_use_certificate_file(ctx_, certificate.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("fake endpoint: cannot load the test certificate");
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the kernel picks a free one. getsockname then reads it back into the same
  // structure.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("fake endpoint: cannot listen on 127.0.0.1");
  port_ = ntohs(addr.sin_port);
  // Started last, because serve at once uses the listener and the TLS context.
  thread_ = std::thread([this] { serve(); });
}

FakeEndpoint::~FakeEndpoint() {
  stopping_ = true;
  // The thread must have ended before the socket and the context it uses are released.
  thread_.join();
  ::close(listener_);
  SSL_CTX_free(ctx_);
}

std::vector<FakeEndpoint::Request> FakeEndpoint::requests() {
  std::lock_guard lock(m_);
  return requests_;
}

bool FakeEndpoint::wait_for(std::size_t count, std::chrono::milliseconds wait) {
  std::unique_lock lock(m_);
  return arrived_.wait_for(lock, wait, [&] { return requests_.size() >= count; });
}

void FakeEndpoint::serve() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    // The 50 ms limit lets the loop look at stopping_ again when nobody connects, so destruction
    // is not held up by an idle listener.
    if (::poll(&p, 1, 50) <= 0) continue;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Connections are served one after another, so a silent client would block the thread for
    // good. After 5 seconds without data the read fails instead.
    timeval timeout{5, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    answer(client);
    ::close(client);
  }
}

void FakeEndpoint::answer(int client) {
  SSL* ssl = SSL_new(ctx_);
  SSL_set_fd(ssl, client);
  if (SSL_accept(ssl) != 1) {
    SSL_free(ssl);
    return;
  }
  std::string data;
  char buf[16384];
  std::size_t header_end = std::string::npos, body_length = 0;
  Request request;
  for (;;) {
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) break;
    data.append(buf, std::size_t(n));
    // The end of the headers may arrive split over two reads, so all data so far is searched until
    // it is found. The headers are then parsed once.
    if (header_end == std::string::npos && (header_end = data.find("\r\n\r\n")) != std::string::npos) {
      std::string head = data.substr(0, header_end);
      auto line_end = head.find("\r\n");
      std::string first = head.substr(0, line_end);
      request.method = first.substr(0, first.find(' '));
      // The path lies between the first and the last space: "POST /42 HTTP/1.1" gives "/42".
      request.path = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
      // Here at stands on the line break before a header line, hence the steps of 2. The last line
      // has no break after it, so next becomes npos and ends the loop.
      for (std::size_t at = line_end; at != std::string::npos && at < head.size();) {
        auto next = head.find("\r\n", at + 2);
        std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
          std::string name = line.substr(0, colon);
          for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
          auto value = line.substr(colon + 1);
          value.erase(0, value.find_first_not_of(' '));
          request.headers[name] = value;
        }
        at = next;
      }
      if (auto it = request.headers.find("content-length"); it != request.headers.end())
        body_length = std::stoul(it->second);
    }
    // The 4 is the length of the blank line's "\r\n\r\n". Without a content-length header the body
    // counts as empty.
    if (header_end != std::string::npos && data.size() >= header_end + 4 + body_length) break;
  }
  if (header_end != std::string::npos) {
    request.body = data.substr(header_end + 4, body_length);
    std::string reply =
        "HTTP/1.1 " + std::to_string(status_) + " Status\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    SSL_write(ssl, reply.data(), int(reply.size()));
    {
      // Stored after the reply was written, so a request that wait_for counts has already been
      // through the answering step.
      std::lock_guard lock(m_);
      requests_.push_back(std::move(request));
    }
    arrived_.notify_all();
  }
  SSL_shutdown(ssl);
  SSL_free(ssl);
}

}  // namespace qv::testing
