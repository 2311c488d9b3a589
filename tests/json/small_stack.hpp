// Runs a test body on a thread whose stack is far smaller than the main thread's, so that code
// recursing once per level of a deep tree overflows it instead of passing by luck.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>

namespace qv::json::testing {

inline void on_small_stack(std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 512 * 1024);
  pthread_t thread;
  auto run = [](void* f) -> void* {
    (*static_cast<std::function<void()>*>(f))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &body), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace qv::json::testing
