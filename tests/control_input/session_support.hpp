// A control-input session driven through the commands, as the page drives it.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "json/text.hpp"
#include "osc_packets.hpp"
#include "support.hpp"

namespace qv::testing {

// The zeroed address asks for port 0, so the system picks the number. The socket is closed before
// the return, so nothing holds the port until the caller has it bound.
inline std::uint16_t free_udp_port() {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// UDP needs no connection, so this works whether or not a listener is bound yet.
inline void send_datagram(std::uint16_t port, const Packet& p) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::close(fd);
}

// A wrong kind of answer is recorded as a test failure but does not stop the test; the caller goes
// on with the parsed text, or with a null value if there is none.
inline json::Value answer_value(const std::optional<Answer>& a) {
  EXPECT_TRUE(a && a->kind == Answer::Kind::Json) << (a ? a->text : "no answer");
  auto v = json::parse(a ? a->text : "null");
  return v.ok() ? std::move(v).value() : json::Value();
}

inline std::string answer_error(const std::optional<Answer>& a) {
  if (!a) return "no answer";
  return a->kind == Answer::Kind::Error ? a->text : "answered " + a->text;
}

// Polls `check` until it holds, for a machine that may be loaded many times over.
inline bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look after the deadline, for a condition that came true during the final sleep. It
  // also means a zero limit still checks once.
  return check();
}

// Keeps a reference to the harness, which must outlive the session.
struct ControlSession {
  Harness& h;
  std::string id;
  std::uint64_t next_sequence = 1;  // what the next delivered event must carry

  json::Value status() { return answer_value(h.call("get_control_input_status")); }
  json::Value poll() { return answer_value(h.call("poll_control_input", R"({"sessionId":")" + id + "\"}")); }
  // The key must be present. A value that is no unsigned integer becomes the largest 64-bit
  // number, which no expected count will match.
  static std::uint64_t number(const json::Value& v, std::string_view key) { return v.find(key)->as_u64().value_or(~0ull); }
};

// An answer without a text `sessionId` leaves the id empty, so a test should assert on it before
// polling.
inline ControlSession start_session(Harness& h, const std::string& config) {
  auto v = answer_value(h.call("start_control_input", R"({"config":)" + config + "}"));
  const json::Value* id = v.find("sessionId");
  return {h, id && id->is_string() ? *id->as_string() : std::string()};
}

}  // namespace qv::testing
