// The multi-threaded task runtime of the command bodies, with a separate pool for blocking
// work (renders, file and process I/O) so long work never starves short tasks.
#pragma once

#include <functional>
#include <memory>

namespace qv {

class TaskRuntime {
 public:
  // 0 threads means one per core (at least two).
  explicit TaskRuntime(unsigned task_threads = 0, unsigned blocking_threads = 0);
  ~TaskRuntime();  // waits for queued work to finish
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  void spawn(std::function<void()> fn);
  void spawn_blocking(std::function<void()> fn);

 private:
  struct Pools;
  std::unique_ptr<Pools> pools_;
};

}  // namespace qv
