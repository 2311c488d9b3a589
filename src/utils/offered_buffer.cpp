#include "utils/offered_buffer.hpp"

#include <utility>

namespace qv {

namespace {
thread_local Bytes* t_offered = nullptr;
}

OfferedBuffer::OfferedBuffer(Bytes& spare) : previous_(std::exchange(t_offered, &spare)) {}

OfferedBuffer::~OfferedBuffer() { t_offered = previous_; }

Bytes* offered_buffer() { return t_offered; }

Bytes buffer_to_overwrite(std::size_t size) {
  // A much larger buffer would hold memory the image does not need.
  if (Bytes* spare = t_offered; spare && spare->capacity() >= size && spare->capacity() - size <= size / 8) {
    Bytes out = std::move(*spare);
    spare->clear();
    out.resize(size);  // within its room: only a grown tail is zeroed
    return out;
  }
  return Bytes(size);
}

}  // namespace qv
