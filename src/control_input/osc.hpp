// OSC input: the strict parser of one datagram and the loopback UDP socket it arrives on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "utils/owned_fd.hpp"
#include "utils/result.hpp"

namespace qv::control_input {

struct OscMessage {
  std::string address;
  double value = 0;  // finite
  friend bool operator==(const OscMessage&, const OscMessage&) = default;
};

inline constexpr std::size_t kOscReceiveBufferSize = 65536;
inline constexpr std::size_t kOscMaxDatagramSize = 8192;

// Datagrams of any other length are refused before parsing.
inline bool osc_datagram_size_ok(std::size_t size) {
  return size >= 4 && size <= kOscMaxDatagramSize && size % 4 == 0;
}

// Every message of the packet in order, or the first fault; one fault refuses the whole packet.
Result<std::vector<OscMessage>> parse_osc_packet(std::span<const std::uint8_t> bytes);

// Bound to 127.0.0.1 with a 50 ms receive time-out, so the worker sees a stop promptly.
Result<OwnedFd> bind_osc_loopback_socket(std::uint16_t port);

struct OscReceived {
  enum class Kind { TimedOut, Datagram, Failed } kind = Kind::TimedOut;
  std::size_t size = 0;  // bytes of the datagram in the buffer
  std::string error;     // the system's text of a failure
};
// Waits at most the socket's time-out for one datagram. A signal that interrupts the wait counts
// as a time-out: the editor gets SIGCHLD whenever a child process such as ffmpeg ends.
OscReceived receive_osc_datagram(int socket, std::span<std::uint8_t> buffer);

}  // namespace qv::control_input
