// MIDI control input through a JACK server of the test's own (dummy driver, no sound card): the
// test's RtMidi output port is the sender the editor lists, connects and watches.
#include <gtest/gtest.h>
#include <rtmidi/RtMidi.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "session_support.hpp"

extern char** environ;

namespace qv::testing {
namespace {

using namespace std::chrono_literals;

// jackd under a server name of this process, so parallel tests never share one.
class JackServer {
 public:
  JackServer() {
    name_ = "qv-test-" + std::to_string(::getpid());
    ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    posix_spawn_file_actions_t io;
    posix_spawn_file_actions_init(&io);
    posix_spawn_file_actions_addopen(&io, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&io, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"jackd", "--no-realtime", "-t", "10000", "-n", name_.c_str(), "-d", "dummy", "-r", "48000", "-p", "1024", nullptr};
    if (posix_spawnp(&pid_, "jackd", &io, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&io);
    if (pid_ > 0) {
      const std::string wait = "jack_wait -s " + name_ + " -w -t 20 >/dev/null 2>&1";
      ready_ = std::system(wait.c_str()) == 0;
    }
  }
  ~JackServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool ready() const { return ready_; }

 private:
  std::string name_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// A loaded server may refuse a new client for a moment, as it may the editor's (which asks again).
std::unique_ptr<RtMidiOut> open_sender() {
  for (int attempt = 1;; ++attempt) {
    try {
      auto out = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "qv-test-sender");
      out->openVirtualPort("out");
      return out;
    } catch (const RtMidiError&) {
      if (attempt == 5) throw;
      std::this_thread::sleep_for(100ms * attempt);
    }
  }
}

// The id the editor lists for the test's sender, or nothing.
std::optional<std::string> listed_sender_id(Harness& h) {
  json::Value ports = answer_value(h.call("list_control_midi_ports"));
  if (!ports.as_array()) return std::nullopt;
  for (const json::Value& p : *ports.as_array())
    if (*p.find("name")->as_string() == "qv-test-sender:out") return *p.find("id")->as_string();
  return std::nullopt;
}

std::string events_text(const std::string& poll) {
  const auto from = poll.find("\"events\":"), to = poll.find(",\"status\":");
  return from == std::string::npos || to == std::string::npos ? poll : poll.substr(from + 9, to - from - 9);
}

TEST(ControlInputMidi, NotesAndControlChangesArriveAndAVanishedSenderEndsTheSession) {
  JackServer jack;
  if (!jack.ready()) GTEST_SKIP() << "jackd with the dummy driver cannot run on this machine";
  Harness h;
  auto sender = open_sender();
  std::optional<std::string> id;
  ASSERT_TRUE(eventually([&] { return (id = listed_sender_id(h)).has_value(); }));
  ASSERT_FALSE(id->empty());

  // The id stays the same for a sender that comes back under its name.
  sender.reset();
  ASSERT_TRUE(eventually([&] { return !listed_sender_id(h); }));
  sender = open_sender();
  ASSERT_TRUE(eventually([&] { return listed_sender_id(h) == id; }));

  EXPECT_EQ(answer_error(h.call("start_control_input", R"({"config":{"midiPortId":" )" + *id + R"( "}})")),
            "Selected MIDI input port is unavailable; refresh and reselect it.");
  ControlSession s = start_session(h, R"({"midiPortId":")" + *id + R"(","oscPort":null})");
  ASSERT_FALSE(s.id.empty());
  const std::vector<std::vector<unsigned char>> messages = {
      {0x90, 60, 100},  // note on, channel 1
      {0xE0, 0, 64},    // pitch bend: nothing
      {0xC0, 5},        // program change: nothing
      {0x90, 61, 0},    // note on at velocity 0
      {0x8F, 62, 64},   // note off, channel 16: value 0 whatever the velocity
      {0xD0, 40},       // channel pressure: nothing
      {0xB3, 7, 100},   // control change, channel 4
  };
  for (const auto& m : messages) sender->sendMessage(&m);
  const std::string expected =
      R"([{"sequence":1,"event":{"kind":"midi","channel":1,"message":"note","number":60,"value":100}},)"
      R"({"sequence":2,"event":{"kind":"midi","channel":1,"message":"note","number":61,"value":0}},)"
      R"({"sequence":3,"event":{"kind":"midi","channel":16,"message":"note","number":62,"value":0}},)"
      R"({"sequence":4,"event":{"kind":"midi","channel":4,"message":"cc","number":7,"value":100}}])";
  std::string got;
  eventually([&] {
    const std::string poll = h.call("poll_control_input", R"({"sessionId":")" + s.id + "\"}")->text;
    std::string events = events_text(poll);
    if (events != "[]") got += got.empty() ? events : "+" + events;
    return got.size() >= expected.size();
  });
  EXPECT_EQ(got, expected);

  sender.reset();
  const auto gone = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return !s.status().find("error")->is_null(); }));
  const auto noticed = std::chrono::steady_clock::now() - gone;
  json::Value status = s.status();
  EXPECT_EQ(*status.find("error"), json::Value("Selected MIDI input disconnected; refresh and reselect it."));
  EXPECT_EQ(*status.find("running"), json::Value(false));
  // The port is checked every 500 ms; listing the ports takes the rest, longer on a loaded
  // machine (up to 0.9 s with two cores shared six ways).
  EXPECT_LE(noticed, 1200ms);
}

}  // namespace
}  // namespace qv::testing
