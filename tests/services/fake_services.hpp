// The fake online services (fake_services.py) as a test sees them: started on 127.0.0.1 with
// a certificate authority of their own, trusted by the transport for the test's lifetime, and
// steered over the same https connection.
#pragma once

#include <sys/types.h>

#include <string>

#include "json/value.hpp"

namespace qv::testing {

class FakeServices {
 public:
  FakeServices();
  ~FakeServices();
  FakeServices(const FakeServices&) = delete;
  FakeServices& operator=(const FakeServices&) = delete;

  int port() const { return port_; }
  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  const std::string& ca_file() const { return ca_; }
  // Queues one canned answer for the path; `body` is sent as it stands.
  void answer(const std::string& path, int status, const std::string& body, double delay = 0);
  // The same with headers of its own (a null value leaves the header out); `body` is any bytes.
  void answer_raw(const std::string& path, int status, const std::string& body, json::Value::Object headers);
  // Every request that reached a service route, oldest first.
  json::Value requests();

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int port_ = 0;
  std::string ca_;
};

}  // namespace qv::testing
