// A one-shot completion between a waiting command and the call that answers it: exactly one
// side answers (success or an error text), and the answering side learns whether anyone was
// still waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace qv {

class OneShot {
 public:
  enum class Outcome { Success, Failed, Cancelled, TimedOut };

  // Delivers the answer (no text: success). False when it was already answered or closed, or
  // the waiter has given up.
  bool complete(std::optional<std::string> error = std::nullopt) {
    std::lock_guard lock(mutex_);
    if (state_ != State::Pending) return false;
    state_ = error ? State::Failed : State::Succeeded;
    error_ = std::move(error);
    changed_.notify_all();
    return true;
  }

  // Ends the completion without an answer; the waiter sees it as cancelled.
  void close() {
    std::lock_guard lock(mutex_);
    if (state_ != State::Pending) return;
    state_ = State::Closed;
    changed_.notify_all();
  }

  // Waits for the answer; after a time-out later answers are refused.
  Outcome wait_for(std::chrono::nanoseconds limit, std::string* error) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return state_ != State::Pending; })) {
      state_ = State::Abandoned;
      return Outcome::TimedOut;
    }
    switch (state_) {
      case State::Succeeded: return Outcome::Success;
      case State::Failed:
        if (error) *error = *error_;
        return Outcome::Failed;
      default: return Outcome::Cancelled;
    }
  }

 private:
  enum class State { Pending, Succeeded, Failed, Closed, Abandoned };
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::Pending;
  std::optional<std::string> error_;
};

}  // namespace qv
