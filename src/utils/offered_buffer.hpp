// A buffer the calling thread no longer needs, offered for the length of a scope to the code it
// calls, which takes it for the new image it makes instead of allocating one: a new buffer is
// zero-filled and, image-sized, first touched page by page, two passes over bytes the image then
// overwrites. A stack walk offers the image it dropped two layers back.
#pragma once

#include <cstddef>

#include "utils/bytes.hpp"

namespace qv {

class OfferedBuffer {
 public:
  // `spare` is offered until the scope ends; taken, it is left empty.
  explicit OfferedBuffer(Bytes& spare);
  ~OfferedBuffer();
  OfferedBuffer(const OfferedBuffer&) = delete;
  OfferedBuffer& operator=(const OfferedBuffer&) = delete;

 private:
  Bytes* previous_;
};

// The buffer offered to the calling thread now, or none: a nested walk starts from it and hands
// it back.
Bytes* offered_buffer();

// `size` bytes, every one of which the caller overwrites: the offered buffer when its room fits
// `size` closely (its old bytes still in it), else a new zeroed one.
Bytes buffer_to_overwrite(std::size_t size);

}  // namespace qv
