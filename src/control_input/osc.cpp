/*
 * Turns one UDP datagram into a list of address and number pairs, and opens the loopback socket
 * that such datagrams arrive on. The parser walks nested bundles with an explicit work list
 * instead of recursion, hands every element that is not a bundle to the message parser, and
 * returns at the first fault, so a caller gets the complete list or an error. Strings are read as
 * views into the caller's bytes and copied once a message is accepted.
 */
#include "control_input/osc.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>
#include <system_error>

#include "utils/utf8.hpp"

namespace qv::control_input {
namespace {

using ByteView = std::span<const std::uint8_t>;

constexpr std::size_t kMaxMessages = 128;
// Counted over the whole packet, not per bundle, and a nested bundle counts as an element too.
constexpr std::size_t kMaxBundleElements = 512;
// The packet itself has depth 0 and the test is for a greater depth, so bundles at depths 0 to 3
// pass and one at depth 4 is refused.
constexpr int kMaxBundleDepth = 3;
constexpr std::string_view kTransportPrefix = "/quorvane/transport/";
constexpr std::string_view kControlsPrefix = "/quorvane/controls/";
constexpr std::string_view kTransportActions[] = {"play",  "pause", "playPause",     "stop",     "start",
                                                  "end",   "loop",  "previousFrame", "nextFrame"};

// Does no bounds check: the caller must know that four bytes stand at `at`. The casts come before
// the shifts because a plain byte would be promoted to a signed int.
std::uint32_t read_be32(ByteView b, std::size_t at) {
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

struct OscString {
  std::string_view text;
  std::size_t end = 0;  // just past the padding
};

// The text is followed by one to four zero bytes that bring its length to a multiple of four. With
// k = 5 the string takes 8 bytes; with k = 4 it also takes 8, since the terminator needs a new
// group. The returned view points into `element`.
Result<OscString> read_osc_string(ByteView element, std::size_t start) {
  std::size_t zero = start;
  while (zero < element.size() && element[zero] != 0) ++zero;
  if (zero >= element.size()) return Err{"Unterminated OSC string"};
  const std::size_t k = zero - start;
  const std::size_t end = start + 4 * (k / 4 + 1);
  if (end > element.size()) return Err{"Truncated OSC padding"};
  for (std::size_t i = zero + 1; i < end; ++i)
    if (element[i] != 0) return Err{"Invalid OSC padding"};
  std::string_view text(reinterpret_cast<const char*>(element.data()) + start, k);
  // Text that the conversion to valid UTF-8 would change is refused, not repaired.
  if (to_valid_utf8(text) != text) return Err{"Invalid OSC string"};
  return OscString{text, end};
}

bool is_control_identifier_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool osc_address_supported(std::string_view a) {
  if (a.starts_with(kTransportPrefix)) {
    std::string_view action = a.substr(kTransportPrefix.size());
    for (std::string_view known : kTransportActions)
      if (action == known) return true;
    return false;
  }
  // The part after the prefix must have 1 to 128 characters.
  if (a.size() < kControlsPrefix.size() + 1 || a.size() > kControlsPrefix.size() + 128) return false;
  if (!a.starts_with(kControlsPrefix)) return false;
  for (char c : a.substr(kControlsPrefix.size()))
    if (!is_control_identifier_char(c)) return false;
  return true;
}

Result<OscMessage> parse_osc_message(ByteView element) {
  auto address = read_osc_string(element, 0);
  if (!address.ok()) return Err{address.error()};
  if (!osc_address_supported(address->text)) return Err{"Unsupported OSC address"};
  auto tags = read_osc_string(element, address->end);
  if (!tags.ok()) return Err{tags.error()};
  // Requiring exactly four bytes after the tags also makes the read below stay in range.
  if (element.size() != tags->end + 4) return Err{"OSC requires exactly one numeric argument"};
  const bool is_int = tags->text == ",i";
  if (!is_int && tags->text != ",f") return Err{"OSC requires one int32 or float32 argument"};
  const std::uint32_t bits = read_be32(element, tags->end);
  // The same four bytes are reinterpreted by tag: 0x3F800000 is 1.0 under ",f" but 1065353216
  // under ",i".
  const double value = is_int ? double(std::bit_cast<std::int32_t>(bits)) : double(std::bit_cast<float>(bits));
  if (!std::isfinite(value)) return Err{"Non-finite OSC argument"};
  // A float 1.0 is refused here as well, because the tag is tested along with the value.
  if (address->text.starts_with(kTransportPrefix) && (!is_int || value != 1))
    return Err{"OSC transport requires integer 1"};
  return OscMessage{std::string(address->text), value};
}

bool is_bundle(ByteView element) {
  static constexpr std::uint8_t tag[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};
  return element.size() >= 8 && std::memcmp(element.data(), tag, 8) == 0;
}

}  // namespace

Result<std::vector<OscMessage>> parse_osc_packet(std::span<const std::uint8_t> bytes) {
  struct Pending {
    ByteView element;
    int depth = 0;
  };
  std::vector<OscMessage> messages;
  std::vector<Pending> work{{bytes, 0}};
  std::vector<ByteView> elements;
  std::size_t bundle_elements = 0;
  while (!work.empty()) {
    const Pending next = work.back();
    work.pop_back();
    const ByteView e = next.element;
    if (!is_bundle(e)) {
      if (messages.size() >= kMaxMessages) return Err{"Too many OSC messages"};
      auto m = parse_osc_message(e);
      if (!m.ok()) return Err{std::move(m).error()};
      messages.push_back(std::move(m).value());
      continue;
    }
    // The size test must stand first, since the two reads need bytes 8 to 15. Those bytes are the
    // time tag, and the value 1 means "immediately".
    if (e.size() < 16 || next.depth > kMaxBundleDepth || read_be32(e, 8) != 0 || read_be32(e, 12) != 1)
      return Err{"Only bounded immediate OSC bundles are supported"};
    elements.clear();
    for (std::size_t at = 16; at < e.size();) {
      const std::size_t remaining = e.size() - at;
      if (remaining < 4) return Err{"Invalid OSC bundle element size"};
      const auto size = std::bit_cast<std::int32_t>(read_be32(e, at));
      // The sign is tested before the cast, as a negative size would become a huge unsigned one.
      // `remaining - 4` cannot wrap because of the test above.
      if (size < 1 || size % 4 != 0 || std::size_t(size) > remaining - 4) return Err{"Invalid OSC bundle element size"};
      if (++bundle_elements > kMaxBundleElements) return Err{"Too many OSC bundle elements"};
      elements.push_back(e.subspan(at + 4, std::size_t(size)));
      at += 4 + std::size_t(size);
    }
    // Last first, so the elements come off the work list in the order they stand.
    for (auto it = elements.rbegin(); it != elements.rend(); ++it) work.push_back({*it, next.depth + 1});
  }
  return messages;
}

Result<OwnedFd> bind_osc_loopback_socket(std::uint16_t port) {
  auto bind_error = [port](int err) {
    return Err{"Cannot bind OSC loopback port " + std::to_string(port) + ": " + std::generic_category().message(err)};
  };
  OwnedFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  // The argument copies errno before the message text is built, which could change it.
  if (fd.get() < 0) return bind_error(errno);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return bind_error(errno);
  timeval timeout{0, 50000};
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0)
    return Err{std::generic_category().message(errno)};
  return fd;
}

OscReceived receive_osc_datagram(int socket, std::span<std::uint8_t> buffer) {
  const ssize_t n = ::recv(socket, buffer.data(), buffer.size(), 0);
  // Zero is a valid result for UDP, an empty datagram, and not a closed connection; the caller's
  // size check refuses it.
  if (n >= 0) return {OscReceived::Kind::Datagram, std::size_t(n), {}};
  const int err = errno;
  if (err == EAGAIN || err == EWOULDBLOCK || err == ETIMEDOUT || err == EINTR) return {};
  return {OscReceived::Kind::Failed, 0, std::generic_category().message(err)};
}

}  // namespace qv::control_input
