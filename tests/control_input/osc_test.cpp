// The OSC parser's vocabulary and limits, and the socket's time-outs.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <limits>
#include <thread>

#include "control_input/osc.hpp"
#include "osc_packets.hpp"

namespace qv::control_input {
namespace {

using namespace qv::testing;

const std::string kOscFader = "/quorvane/controls/fader_1";

// Folds success into the text "accepted", so that accepted and refused packets can be checked with
// one string comparison.
std::string parse_error(const Packet& p) {
  auto r = parse_osc_packet(p);
  return r.ok() ? "accepted" : r.error();
}

// Wraps one message in `depth` bundles, one inside the other. Four levels are accepted and five
// refused, so callers use it to stand on either side of that limit.
Packet nested(int depth) {
  Packet p = osc_int(kOscFader, 7);
  for (int i = 0; i < depth; ++i) p = osc_bundle({p});
  return p;
}

TEST(OscParse, AcceptsTheVocabularyWithExactValues) {
  struct Case {
    Packet packet;
    std::string address;
    double value;
  };
  // The last row holds the longest control name that passes, 128 characters; 129 is refused in the
  // next test.
  const Case cases[] = {
      {osc_int("/quorvane/transport/play", 1), "/quorvane/transport/play", 1},
      {osc_int("/quorvane/transport/previousFrame", 1), "/quorvane/transport/previousFrame", 1},
      {osc_float(kOscFader, 0.25f), kOscFader, 0.25},
      {osc_int(kOscFader, -3), kOscFader, -3},
      // Widened from single precision, not read back as the decimal the sender typed.
      {osc_float(kOscFader, 0.1f), kOscFader, double(0.1f)},
      {osc_int("/quorvane/controls/" + std::string(128, 'a'), 5), "/quorvane/controls/" + std::string(128, 'a'), 5},
  };
  for (const Case& c : cases) {
    auto r = parse_osc_packet(c.packet);
    ASSERT_TRUE(r.ok()) << c.address << ": " << r.error();
    ASSERT_EQ(r->size(), 1u);
    // Exact equality works because a float widens to double without loss.
    EXPECT_EQ((*r)[0], (OscMessage{c.address, c.value}));
  }
}

// Some rows break more than one rule, and the expected text shows which check comes first. With
// ",ff" and 8 argument bytes the byte count is refused; with 4 bytes the count passes and the type
// tag is refused instead.
TEST(OscParse, RefusesWithTheFirstFault) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // The address has 26 characters and is padded to 28 bytes. Index 26 is its terminator, so the
  // 'x' lands on index 27, the one byte that is pure padding.
  Packet bad_padding = osc_int(kOscFader, 1);
  bad_padding[kOscFader.size() + 1] = 'x';
  // Index 19 is the 'a' after the 19-character prefix. 0xC3 opens a two-byte UTF-8 sequence, but
  // the 'b' that follows cannot continue it.
  Packet bad_utf8 = osc_int("/quorvane/controls/ab", 1);
  bad_utf8[19] = 0xC3;
  // The last four rows put a hand-made element size after an empty bundle: 0, then 6, which is no
  // multiple of four, then 12 with 4 bytes left, then a value near the top of 32 bits, which would
  // wrap if it were added to an offset in 32-bit arithmetic.
  const std::pair<Packet, std::string> cases[] = {
      {osc_float("/quorvane/transport/play", 1.0f), "OSC transport requires integer 1"},
      {osc_int("/quorvane/transport/play", 0), "OSC transport requires integer 1"},
      {osc_int("/quorvane/transport/play", 2), "OSC transport requires integer 1"},
      {osc_int("/quorvane/transport/rewind", 1), "Unsupported OSC address"},
      {osc_int("/quorvane/controls/", 1), "Unsupported OSC address"},
      {osc_int("/quorvane/controls/a/b", 1), "Unsupported OSC address"},
      {osc_int("/quorvane/controls/a.b", 1), "Unsupported OSC address"},
      {osc_int("/quorvane/controls/a b", 1), "Unsupported OSC address"},
      {osc_int("/quorvane/controls/" + std::string(129, 'a'), 1), "Unsupported OSC address"},
      {osc_int("/Quorvane/controls/a", 1), "Unsupported OSC address"},
      {osc_text(kOscFader) + osc_text(",ff") + be32(0) + be32(0), "OSC requires exactly one numeric argument"},
      {osc_text(kOscFader) + osc_text(",ff") + be32(0), "OSC requires one int32 or float32 argument"},
      {osc_text(kOscFader) + osc_text(",d") + be32(0) + be32(0), "OSC requires exactly one numeric argument"},
      {osc_text(kOscFader) + osc_text(",s") + osc_text("abc"), "OSC requires one int32 or float32 argument"},
      {osc_text(kOscFader), "Unterminated OSC string"},
      {osc_text(kOscFader) + be32(0x2c696969u), "Unterminated OSC string"},
      {bad_padding, "Invalid OSC padding"},
      {bad_utf8, "Invalid OSC string"},
      {osc_float(kOscFader, nan), "Non-finite OSC argument"},
      {osc_float(kOscFader, -inf), "Non-finite OSC argument"},
      {osc_bundle({osc_int(kOscFader, 1)}, 0), "Only bounded immediate OSC bundles are supported"},
      {osc_text("#bundle") + be32(0), "Only bounded immediate OSC bundles are supported"},
      {nested(5), "Only bounded immediate OSC bundles are supported"},
      {osc_bundle({osc_int(kOscFader, 1), osc_int("/quorvane/elsewhere", 1)}), "Unsupported OSC address"},
      {osc_bundle({}) + be32(0), "Invalid OSC bundle element size"},
      {osc_bundle({}) + be32(6) + be32(0) + be32(0), "Invalid OSC bundle element size"},
      {osc_bundle({}) + be32(12) + be32(0), "Invalid OSC bundle element size"},
      {osc_bundle({}) + be32(0xFFFFFFFCu) + be32(0), "Invalid OSC bundle element size"},
  };
  for (const auto& [packet, error] : cases) EXPECT_EQ(parse_error(packet), error) << error;
}

TEST(OscParse, BundlesKeepTheirOrderWithinTheLimits) {
  // The inner bundle sits between two messages, so the result shows that its messages are spliced
  // in at its place rather than put before or after the outer ones.
  auto r = parse_osc_packet(osc_bundle({osc_int("/quorvane/controls/a", 1),
                                        osc_bundle({osc_int("/quorvane/controls/b", 2), osc_int("/quorvane/controls/c", 3)}),
                                        osc_int("/quorvane/controls/d", 4)}));
  ASSERT_TRUE(r.ok()) << r.error();
  std::string order;
  for (const auto& m : *r) order += m.address.back();
  EXPECT_EQ(order, "abcd");

  auto empty = parse_osc_packet(osc_bundle({}));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(parse_error(nested(4)), "accepted");

  // One such message takes 36 bytes: 28 for the padded address, 4 for the tag and 4 for the
  // integer. With its size field that is 40, so 128 of them and the header make 5136 bytes, and it
  // is the message count, not the datagram size, that refuses the 129th.
  Packet full = osc_bundle({});
  for (int i = 0; i < 128; ++i) full = full + be32(36) + osc_int("/quorvane/transport/play", 1);
  ASSERT_EQ(parse_error(full), "accepted");
  EXPECT_EQ(parse_osc_packet(full)->size(), 128u);
  EXPECT_EQ(parse_error(full + be32(36) + osc_int("/quorvane/transport/play", 1)), "Too many OSC messages");

  // Counted as they are read, before any of them is parsed.
  Packet many = osc_bundle({});
  // Four zero bytes are no valid message, so parsing the elements first would give a different
  // error.
  for (int i = 0; i < 513; ++i) many = many + be32(4) + be32(0);
  EXPECT_EQ(parse_error(many), "Too many OSC bundle elements");
}

TEST(OscParse, DatagramSizesOutsideTheLimitAreRefusedUnread) {
  // A size must be a multiple of four from 4 to 8192: 6 fails on the first rule, 0 and 8196 on the
  // range.
  for (auto [size, ok] : {std::pair{0, false}, {4, true}, {6, false}, {8192, true}, {8196, false}})
    EXPECT_EQ(osc_datagram_size_ok(std::size_t(size)), ok) << size;
}

// The handler has nothing to do, but it must exist: the default action of SIGUSR1 would end the
// test process.
void ignore_signal(int) {}

TEST(OscSocket, ASignalDuringTheWaitIsATimeOut) {
  struct sigaction action {};
  action.sa_handler = ignore_signal;  // no SA_RESTART: the wait ends with EINTR
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  auto socket = bind_osc_loopback_socket(0);
  ASSERT_TRUE(socket.ok()) << socket.error();
  // A wait longer than one time-out, so the signal lands inside it.
  timeval slow{2, 0};
  ASSERT_EQ(setsockopt(socket->get(), SOL_SOCKET, SO_RCVTIMEO, &slow, sizeof slow), 0);
  std::atomic<bool> waiting{false};
  // Starts as a failure, so the final check passes only if the receiver thread has stored a
  // result. The main thread reads it after the join, which makes the plain variable sound to
  // share.
  OscReceived received{OscReceived::Kind::Failed, 0, "not yet"};
  std::thread receiver([&] {
    std::vector<std::uint8_t> buffer(64);
    waiting = true;
    received = receive_osc_datagram(socket->get(), buffer);
  });
  while (!waiting) std::this_thread::yield();
  // The flag is raised just before the receive call, not inside it, so the pause gives the thread
  // time to block in the kernel.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Aimed at the receiver thread; a signal sent to the whole process could be handled by the main
  // thread and leave the wait undisturbed.
  pthread_kill(receiver.native_handle(), SIGUSR1);
  receiver.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(received.kind, OscReceived::Kind::TimedOut) << received.error;
}

TEST(OscSocket, APortInUseNamesThePortAndTheReason) {
  // Port 0 lets the system choose a free port, which getsockname then reads back. `first` stays
  // open to the end of the test, so the second bind meets a port in use.
  auto first = bind_osc_loopback_socket(0);
  ASSERT_TRUE(first.ok());
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(first->get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::uint16_t port = ntohs(addr.sin_port);
  auto second = bind_osc_loopback_socket(port);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Cannot bind OSC loopback port " + std::to_string(port) + ": Address already in use");
}

}  // namespace
}  // namespace qv::control_input
