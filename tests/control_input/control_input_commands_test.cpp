// The control-input commands with OSC from `oscsend` and from hand-made datagrams.
#include <gtest/gtest.h>

#include <cstdlib>

#include "session_support.hpp"

namespace qv::testing {
namespace {

const std::string kFader = "/quorvane/controls/fader_1";

// A null MIDI port leaves OSC as the only input, so these tests need no MIDI device.
std::string osc_config(std::uint16_t port) { return R"({"midiPortId":null,"oscPort":)" + std::to_string(port) + "}"; }

// The arguments go through the shell as they are: address, type letters, then values. The
// assertion ends only this helper, so the calling test carries on after a failed send.
void oscsend(std::uint16_t port, const std::string& args) {
  const std::string command = "oscsend 127.0.0.1 " + std::to_string(port) + " " + args;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The events of polls until `count` have come, as "address=value" lines.
std::string poll_osc_events(ControlSession& s, std::size_t count) {
  std::string seen;
  std::size_t n = 0;
  // The result is not checked here. If too few events come, the text returned is short and the
  // caller's comparison fails, showing what did arrive.
  eventually([&] {
    json::Value poll = s.poll();
    for (const json::Value& e : *poll.find("events")->as_array()) {
      // The counter lives in the session, so a gap or a repeat is noticed across polls and across
      // separate calls of this helper.
      EXPECT_EQ(ControlSession::number(e, "sequence"), s.next_sequence++);
      const json::Value& event = *e.find("event");
      seen += *event.find("address")->as_string() + "=" + json::write_compact(*event.find("value")) + "\n";
      ++n;
    }
    // One poll may bring more than was asked for. The extra lines stay in the text, so unexpected
    // events fail the comparison too.
    return n >= count;
  });
  return seen;
}

TEST(ControlInputOsc, OscsendValuesArriveExactlyAndInSequence) {
  Harness h;
  const std::uint16_t port = free_udp_port();
  ControlSession s = start_session(h, osc_config(port));
  // The length of a UUID in its usual text form.
  ASSERT_EQ(s.id.size(), 36u);
  oscsend(port, kFader + " f 0.25");
  oscsend(port, "/quorvane/transport/play i 1");
  oscsend(port, kFader + " i -3");
  // Integers arrive as decimal numbers, -3 as -3.0, and 0.25 survives exactly because a 32-bit
  // float can hold it without rounding.
  EXPECT_EQ(poll_osc_events(s, 3), kFader + "=0.25\n/quorvane/transport/play=1.0\n" + kFader + "=-3.0\n");
  json::Value status = s.status();
  EXPECT_EQ(*status.find("running"), json::Value(true));
  EXPECT_EQ(ControlSession::number(status, "rejectedPackets"), 0u);
  // The answer to a stop already shows the idle state, with the session id and port cleared.
  EXPECT_EQ(h.call("stop_control_input", R"({"sessionId":")" + s.id + "\"}")->text,
            R"({"sessionId":null,"running":false,"midiPortId":null,"oscPort":null,"queuedEvents":0,"droppedEvents":0,"rejectedPackets":0,"error":null})");
}

TEST(ControlInputOsc, EveryRefusedDatagramCountsOnceAndYieldsNothing) {
  Harness h;
  const std::uint16_t port = free_udp_port();
  ControlSession s = start_session(h, osc_config(port));
  // The type counts as well as the address: play is refused with a float but accepted with an
  // integer in the test above. In the fifth entry a valid fader message shares a bundle with an
  // unknown address, and the whole bundle is refused, so the fader yields no event.
  const Packet refused[] = {
      osc_float("/quorvane/transport/play", 1.0f),
      osc_int("/quorvane/transport/rewind", 1),
      osc_text(kFader) + osc_text(",ff") + be32(0) + be32(0),
      osc_bundle({osc_int(kFader, 1)}, 0),
      osc_bundle({osc_int(kFader, 1), osc_int("/quorvane/elsewhere", 1)}),
      Packet{1, 2, 3, 4, 5, 6},
      Packet(8196, 0),
  };
  for (const Packet& p : refused) send_datagram(port, p);
  oscsend(port, "/quorvane/controls/last f 1");  // the worker takes datagrams in order
  // Once this last message is out, the refused datagrams before it have been dealt with, so the
  // count read next is final. It being the only line shows that none of them produced an event.
  EXPECT_EQ(poll_osc_events(s, 1), "/quorvane/controls/last=1.0\n");
  EXPECT_EQ(ControlSession::number(s.status(), "rejectedPackets"), std::size(refused));

  // A nested bundle is flattened in place, so b comes between a and stop.
  send_datagram(port, osc_bundle({osc_int("/quorvane/controls/a", 1), osc_bundle({osc_float("/quorvane/controls/b", 2)}),
                                  osc_int("/quorvane/transport/stop", 1)}));
  EXPECT_EQ(poll_osc_events(s, 3), "/quorvane/controls/a=1.0\n/quorvane/controls/b=2.0\n/quorvane/transport/stop=1.0\n");
}

TEST(ControlInputOsc, FloodingStopsTheSessionAtTheQueueLimit) {
  Harness h;
  const std::uint16_t port = free_udp_port();
  ControlSession s = start_session(h, osc_config(port));
  Packet full = osc_bundle({});
  // Each element is 36 bytes: the 24-character address padded to 28, 4 for the type tag and 4 for
  // the integer. With its size field it takes 40, so 128 of them and the 16-byte bundle header
  // make 5136 bytes, below the 8196 refused in the test above.
  for (int i = 0; i < 128; ++i) full = full + be32(36) + osc_int("/quorvane/transport/play", 1);
  // 33 datagrams of 128: the 4097th event overflows, the rest are not even counted.
  for (std::uint64_t i = 1; i <= 33; ++i) {
    // The queue holds 4096 events, which is 32 datagrams of 128. The last datagram gets no queue
    // wait because its first event ends the session and empties the queue.
    send_datagram(port, full);
    // One at a time, so the socket's own buffer never drops one.
    if (i < 33) ASSERT_TRUE(eventually([&] { return ControlSession::number(s.status(), "queuedEvents") == 128 * i; }));
  }
  ASSERT_TRUE(eventually([&] { return ControlSession::number(s.status(), "droppedEvents") == 1; }));
  json::Value poll = s.poll();
  // The 4096 events already queued are thrown away with the overflow instead of being handed out
  // late.
  EXPECT_TRUE(poll.find("events")->as_array()->empty());
  const json::Value& status = *poll.find("status");
  EXPECT_EQ(*status.find("running"), json::Value(false));
  EXPECT_EQ(*status.find("error"), json::Value("Control input queue overflowed; stop and re-enable input."));
  EXPECT_EQ(ControlSession::number(status, "droppedEvents"), 1u);
  EXPECT_EQ(ControlSession::number(status, "queuedEvents"), 0u);
  // The session is stopped but not forgotten: its id still gets this answer instead of the stale
  // one, and it blocks a new start until it is explicitly stopped.
  EXPECT_EQ(answer_error(h.call("discard_control_input_events", R"({"sessionId":")" + s.id + "\"}")),
            "Control input is not running; re-enable input first.");
  EXPECT_EQ(answer_error(h.call("start_control_input", R"({"config":)" + osc_config(free_udp_port()) + "}")),
            "Stop the current control input session before starting another.");
}

TEST(ControlInputOsc, DiscardDropsWhatCameBeforeAndSequencesGoOn) {
  Harness h;
  const std::uint16_t port = free_udp_port();
  ControlSession s = start_session(h, osc_config(port));
  oscsend(port, "/quorvane/controls/first f 1");
  EXPECT_EQ(poll_osc_events(s, 1), "/quorvane/controls/first=1.0\n");
  oscsend(port, "/quorvane/controls/old f 2");
  // The discard must not overtake the datagram, or the old event would arrive afterwards and be
  // taken for a new one.
  ASSERT_TRUE(eventually([&] { return ControlSession::number(s.status(), "queuedEvents") == 1; }));
  EXPECT_EQ(h.call("discard_control_input_events", R"({"sessionId":")" + s.id + "\"}")->text, "1");
  oscsend(port, "/quorvane/controls/new f 3");
  json::Value events;
  // Polled by hand because the discarded event used up sequence 1, so the next expected number in
  // poll_osc_events would not match. The sequences are 0 for first, 1 for old and 2 for new, while
  // the generation rises to 1 with the discard.
  ASSERT_TRUE(eventually([&] {
    json::Value poll = s.poll();
    EXPECT_EQ(ControlSession::number(poll, "generation"), 1u);
    events = *poll.find("events");
    return !events.as_array()->empty();
  }));
  ASSERT_EQ(events.as_array()->size(), 1u);
  EXPECT_EQ(json::write_compact((*events.as_array())[0]),
            R"({"event":{"address":"/quorvane/controls/new","kind":"osc","value":3.0},"sequence":2})");
}

TEST(ControlInputCommands, StartRefusalsLeaveNoSession) {
  Harness h;
  const std::string taken_port = std::to_string(free_udp_port());
  // These configs are well formed but select nothing usable, so they get messages meant for the
  // user. Port 0 belongs here because it still fits the field's type.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"midiPortId":null,"oscPort":null})", "Select a MIDI port or enable an OSC port."},
      {R"({})", "Select a MIDI port or enable an OSC port."},
      {R"({"midiPortId":"  \t "})", "Select an available MIDI input port."},
      {R"({"oscPort":0})", "OSC port must be between 1 and 65535."},
  };
  for (const auto& [config, error] : cases) {
    EXPECT_EQ(answer_error(h.call("start_control_input", R"({"config":)" + config + "}")), error) << config;
    EXPECT_EQ(*answer_value(h.call("get_control_input_status")).find("sessionId"), json::Value());
  }
  // These fail while the config is being read, before those rules apply: 65536 and -1 do not fit
  // the port's type, and the array form needs exactly two entries.
  for (const char* config : {R"({"oscPort":65536})", R"({"oscPort":1.5})", R"({"oscPort":-1})", R"({"other":1})",
                             R"([null])", R"([null,1,2])"})
    EXPECT_TRUE(answer_error(h.call("start_control_input", std::string(R"({"config":)") + config + "}"))
                    .starts_with("invalid args `config` for command `start_control_input`"))
        << config;
  EXPECT_EQ(answer_error(h.call("start_control_input", R"({"config":{"oscPort":1}})", "preferences")),
            "Control input is owned by the main editor window.");

  // The array form, and a port in use.
  const std::uint16_t port = free_udp_port();
  ControlSession s = start_session(h, "[null," + std::to_string(port) + "]");
  EXPECT_EQ(ControlSession::number(s.status(), "oscPort"), port);
  // The port has to be released before the next session can bind it.
  h.call("stop_control_input", R"({"sessionId":")" + s.id + "\"}");
  ControlSession holder = start_session(h, osc_config(port));
  // A second harness is needed to reach the bind at all; in the first one the running session
  // would be refused earlier, with the message about stopping it.
  Harness other;
  EXPECT_EQ(answer_error(other.call("start_control_input", R"({"config":)" + osc_config(port) + "}")),
            "Cannot bind OSC loopback port " + std::to_string(port) + ": Address already in use");
}

TEST(ControlInputCommands, OldOrMissingSessionsAreStale) {
  Harness h;
  for (const char* command : {"poll_control_input", "discard_control_input_events", "stop_control_input"})
    EXPECT_EQ(answer_error(h.call(command, R"({"sessionId":"none"})")), "Stale or unavailable control input session.");
  ControlSession first = start_session(h, osc_config(free_udp_port()));
  h.call("stop_control_input", R"({"sessionId":")" + first.id + "\"}");
  ControlSession second = start_session(h, osc_config(free_udp_port()));
  EXPECT_NE(first.id, second.id);
  // A session is running here, so the refusal rests on the id alone: a holder of the old id cannot
  // drain the new session's events.
  EXPECT_EQ(answer_error(h.call("poll_control_input", R"({"sessionId":")" + first.id + "\"}")),
            "Stale or unavailable control input session.");
  EXPECT_EQ(answer_error(h.call("get_control_input_status", "{}", "preferences")),
            "Control input is owned by the main editor window.");
}

}  // namespace
}  // namespace qv::testing
