/*
 * Posts each function to one of two Boost.Asio thread pools, whose sizes are fixed at
 * construction.
 */
#include "app/task_runtime.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <thread>

namespace qv {

namespace {
// hardware_concurrency may return 0 when the count is unknown, and max then gives 2. An explicit
// request is not raised: 1 stays 1.
unsigned pick(unsigned requested) { return requested ? requested : std::max(2u, std::thread::hardware_concurrency()); }
}  // namespace

struct TaskRuntime::Pools {
  Pools(unsigned t, unsigned b) : tasks(t), blocking(b) {}
  boost::asio::thread_pool tasks;
  boost::asio::thread_pool blocking;
};

TaskRuntime::TaskRuntime(unsigned task_threads, unsigned blocking_threads)
    : pools_(std::make_unique<Pools>(pick(task_threads), pick(blocking_threads))) {}

// Blocks the destroying thread until the short tasks, then the blocking ones, have ended.
TaskRuntime::~TaskRuntime() {
  pools_->tasks.join();
  pools_->blocking.join();
}

void TaskRuntime::spawn(std::function<void()> fn) { boost::asio::post(pools_->tasks, std::move(fn)); }
void TaskRuntime::spawn_blocking(std::function<void()> fn) { boost::asio::post(pools_->blocking, std::move(fn)); }

}  // namespace qv
