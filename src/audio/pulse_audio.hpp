// The PulseAudio side of live audio: the server's sources, record streams with a short
// fragment (the server's default record buffer is seconds long) and the monitor playback
// stream. Each stream runs its own threaded main loop; the data callbacks run on that loop's
// thread. libpulse's headers stay in the .cpp file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "utils/result.hpp"

namespace qv::audio {

struct PulseSource {
  std::string name;         // the server's name, which streams are opened by
  std::string description;  // what the user sees
  bool is_monitor = false;  // the monitor of a sink: the sound that sink plays
};

struct PulseSources {
  std::vector<PulseSource> sources;  // the server's order
  std::string default_source;        // empty when the server names none
  std::string default_sink_monitor;  // the default sink's monitor source; empty without a sink
};

// The server is PulseAudio's usual choice (PULSE_SERVER, the user's runtime folder).
Result<PulseSources> list_pulse_sources();

// What a stream delivers: 32-bit floats, interleaved, at the source's own rate and channels.
struct PulseStreamFormat {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::string format_name;  // "F32"
};

class PulseRecordStream {
 public:
  // `on_data` gets interleaved samples (a count of floats, not frames); `on_error` the server's
  // error text once, when the stream fails or its source goes away. Both on the loop's thread.
  using DataFn = std::function<void(const float* samples, std::size_t count)>;
  using ErrorFn = std::function<void(const std::string& error)>;
  static Result<std::unique_ptr<PulseRecordStream>> open(const std::string& source_name, DataFn on_data,
                                                         ErrorFn on_error);
  ~PulseRecordStream();
  const PulseStreamFormat& format() const;
  // Opened corked, so nothing arrives before the capture is ready for it.
  Status<> start();

  struct Impl;

 private:
  explicit PulseRecordStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class PulsePlaybackStream {
 public:
  // `fill` writes `count` interleaved floats (frames × channels) on the loop's thread.
  using FillFn = std::function<void(float* samples, std::size_t count, std::uint16_t channels)>;
  // On the default sink, at its own rate and channels.
  static Result<std::unique_ptr<PulsePlaybackStream>> open_default(FillFn fill);
  ~PulsePlaybackStream();
  const PulseStreamFormat& format() const;

  struct Impl;

 private:
  explicit PulsePlaybackStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::audio
