// A thread that flags its own end, so a shut-down can wait for it with a bound, say when the
// bound passed, and still join it: a detached thread could outlive what it uses.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

namespace qv {

struct FlaggedThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);

  template <class F>
  static FlaggedThread start(F body) {
    FlaggedThread t;
    t.thread = std::thread([body = std::move(body), done = t.done]() mutable {
      body();
      done->store(true, std::memory_order_release);
    });
    return t;
  }
  bool finished() const { return done->load(std::memory_order_acquire); }
  // Waits for the end until `deadline`, then joins regardless, calling `late` first when the
  // deadline passed (the join may then take as long as the thread does).
  template <class Late>
  void join_by(std::chrono::steady_clock::time_point deadline, Late late) {
    while (!finished() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (!finished()) late();
    thread.join();
  }
};

}  // namespace qv
