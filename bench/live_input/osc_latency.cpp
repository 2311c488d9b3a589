// From an OSC packet sent to the loopback port to the poll answer that carries it, with the page's
// polling while mappings are active (every 17 ms), against liblo's `oscdump` printing the same
// packets as they arrive. Prints the medians and 95th percentiles and their ratio.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "control_input/service.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace ci = qv::control_input;

constexpr int kPackets = 300;
constexpr auto kPagePoll = std::chrono::milliseconds(17);

std::vector<std::uint8_t> control_packet(float value) {
  std::vector<std::uint8_t> p;
  auto text = [&](const std::string& s) {
    p.insert(p.end(), s.begin(), s.end());
    p.resize(p.size() + 4 - s.size() % 4, 0);
  };
  text("/quorvane/controls/bench");
  text(",f");
  const auto bits = std::bit_cast<std::uint32_t>(value);
  for (int shift = 24; shift >= 0; shift -= 8) p.push_back(std::uint8_t(bits >> shift));
  return p;
}

std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Sends the packets at irregular gaps, so they land at every phase of the polling; answers the
// send time of each.
std::vector<Clock::time_point> send_packets(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::mt19937 random(7);
  std::vector<Clock::time_point> sent;
  for (int i = 0; i < kPackets; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(5000 + random() % 20000));
    auto p = control_packet(float(i));
    sent.push_back(Clock::now());
    ::sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ::close(fd);
  return sent;
}

struct Figures {
  double median_ms = 0, p95_ms = 0;
  int received = 0;
};

Figures figures(const std::vector<Clock::time_point>& sent, const std::map<int, Clock::time_point>& got) {
  std::vector<double> ms;
  for (auto [i, t] : got) ms.push_back(std::chrono::duration<double, std::milli>(t - sent[std::size_t(i)]).count());
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return {};
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)], int(ms.size())};
}

Figures ours() {
  ci::ControlInputState state;
  const std::uint16_t port = free_port();
  auto status = ci::start_control_input(state, {std::nullopt, port});
  if (!status.ok()) {
    std::fprintf(stderr, "start failed: %s\n", status.error().c_str());
    return {};
  }
  std::map<int, Clock::time_point> got;
  std::atomic<bool> done{false};
  std::thread poller([&] {
    auto next = Clock::now();
    while (!done) {
      auto poll = ci::poll_control_input(state, *status->session_id);
      const auto now = Clock::now();
      if (poll.ok())
        for (const auto& e : poll->events)
          if (auto* osc = std::get_if<qv::document::OscInputEvent>(&e.event)) got.emplace(int(osc->value), now);
      next += kPagePoll;
      std::this_thread::sleep_until(next);
    }
  });
  auto sent = send_packets(port);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  done = true;
  poller.join();
  ci::stop_control_input_service(state);
  return figures(sent, got);
}

// `oscdump -L` prints one line per message as it arrives (after its time tag); the time a line is
// read is its receipt.
Figures peer() {
  const std::uint16_t port = free_port();
  // Bounded, so a lost last packet cannot hold the run.
  const std::string command = "exec timeout 30 oscdump -L " + std::to_string(port);
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return {};
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // bound before the first packet
  std::map<int, Clock::time_point> got;
  std::thread reader([&] {
    char line[512];
    while (std::fgets(line, sizeof line, out)) {
      const auto now = Clock::now();
      float v = 0;
      if (std::sscanf(line, "%*s /quorvane/controls/bench f %f", &v) == 1) got.emplace(int(v), now);
      if (int(v) == kPackets - 1) break;
    }
  });
  auto sent = send_packets(port);
  reader.join();
  ::pclose(out);
  return figures(sent, got);
}

}  // namespace

int main() {
  const Figures a = ours(), b = peer();
  std::printf("OSC packet -> answer, %d packets, polled every %lld ms\n", kPackets, (long long)kPagePoll.count());
  std::printf("  poll_control_input: median %.2f ms, p95 %.2f ms (%d received) gate p95 <= 20 ms: %s\n", a.median_ms,
              a.p95_ms, a.received, a.p95_ms <= 20 ? "holds" : "FAILS");
  std::printf("  oscdump (as a process): median %.3f ms, p95 %.3f ms (%d received)\n", b.median_ms, b.p95_ms, b.received);
  if (b.p95_ms > 0) std::printf("  p95 ratio poll/oscdump: %.1f (target <= 1.5)\n", a.p95_ms / b.p95_ms);
  return a.p95_ms <= 20 ? 0 : 1;
}
