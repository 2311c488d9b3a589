// A stand-in for the reporting service: HTTPS on 127.0.0.1 with the test certificate,
// recording every request and answering each with one status.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv::testing {

class FakeEndpoint {
 public:
  struct Request {
    std::string method, path;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
  };

  FakeEndpoint(const std::string& certificate, const std::string& key, int status = 200);
  ~FakeEndpoint();
  FakeEndpoint(const FakeEndpoint&) = delete;
  FakeEndpoint& operator=(const FakeEndpoint&) = delete;

  int port() const { return port_; }
  std::vector<Request> requests();
  // Whether `count` requests arrived within `wait`.
  bool wait_for(std::size_t count, std::chrono::milliseconds wait);

 private:
  void serve();
  void answer(int client);

  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  int status_;
  std::atomic<bool> stopping_{false};
  std::mutex m_;
  std::condition_variable arrived_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace qv::testing
