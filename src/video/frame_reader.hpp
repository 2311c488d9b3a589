// The readers of raw frames from a decoder's output pipe: a frame's bytes straight into its
// buffer, however the pipe hands them over.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv {

// Reads exactly `size` bytes; "unexpected end of file" when the output ends first, else the
// system's reason.
Status<> read_exact_frame(int fd, std::uint8_t* into, std::size_t size);

enum class ReadOutcome { Frame, Stopped, Failed };

// Fills `into` from a non-blocking descriptor, polling only while the pipe is empty and looking
// at `stop` every `stop_check` meanwhile; Failed at the end of the output, on an error, or once
// `limit` has passed.
ReadOutcome read_frame_until_stopped(int fd, std::span<std::uint8_t> into, const std::atomic<bool>& stop,
                                     std::chrono::milliseconds stop_check, std::chrono::milliseconds limit);

}  // namespace qv
