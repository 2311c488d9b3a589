// Running work on the GLib main loop, and owning GObject references from C++.
#pragma once

#include <glib-object.h>

#include <functional>
#include <utility>

namespace qv::shell {

// Runs fn on the thread that owns the default main context: at once when that is the calling
// thread, otherwise queued. Exceptions from fn are logged, never passed into GLib.
void invoke_on_main(std::function<void()> fn);

// Runs work on a GLib worker thread, then done on the main thread.
void run_off_main(std::function<void()> work, std::function<void()> done);

// One strong reference to a GObject.
template <class T>
class GRef {
 public:
  GRef() = default;
  // Takes over a reference the caller owns.
  static GRef adopt(T* p) {
    GRef r;
    r.p_ = p;
    return r;
  }
  // Adds a reference of its own.
  static GRef retain(T* p) { return adopt(p ? static_cast<T*>(g_object_ref(p)) : nullptr); }
  GRef(const GRef& o) : p_(o.p_ ? static_cast<T*>(g_object_ref(o.p_)) : nullptr) {}
  GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GRef& operator=(GRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GRef() {
    if (p_) g_object_unref(p_);
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace qv::shell
