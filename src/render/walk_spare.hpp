// The spare buffer of one stack walk: the image the walk dropped last, when nothing else held
// it, offered to the next item (its effect, a group's children, a mask's items) to write a new
// image into instead of a new zero-filled buffer. Both walks keep theirs this way.
#pragma once

#include "state/effect_cache.hpp"
#include "utils/bytes.hpp"
#include "utils/offered_buffer.hpp"

namespace qv {

class WalkSpare {
 public:
  // Starts from the spare offered by the walk this one is nested in, else from the one the
  // last walk left.
  WalkSpare();
  // Hands the spare back the same way: to the enclosing walk's offer when that is empty, else
  // to the next walk.
  ~WalkSpare();
  WalkSpare(const WalkSpare&) = delete;
  WalkSpare& operator=(const WalkSpare&) = delete;

  // The image the walk no longer holds: its bytes become the spare only when nothing else holds
  // them (a cache entry, a checkpoint, a history or the caller keeps its own reference); the
  // spare they displace is carried for the next walk when it is larger than the one
  // carried.
  void keep(LayerImage&& dropped);
  Bytes& bytes() { return spare_; }

 private:
  Bytes spare_;
};

// An image a step inside a walk is done with: its bytes, when nothing else holds them, fill the
// walk's offered spare if that is empty.
void return_to_offer(LayerImage&& dropped);

}  // namespace qv
