/*
 * Keeps returned frame buffers in lists keyed by exact size, all behind one mutex.
 * share_frame_buffer gives a frame a deleter that hands its buffer back, and take_frame_buffer
 * pops one of the same size or allocates anew. kept_bytes follows the lists, so the bound holds
 * across all sizes together.
 */
#include "video/frame_buffers.hpp"

#include <mutex>
#include <unordered_map>
#include <vector>

namespace qv {

namespace {

struct KeptFrameBuffers {
  std::mutex mutex;
  std::unordered_map<std::size_t, std::vector<Bytes>> by_size;
  std::size_t kept_bytes = 0;
};

// Never destroyed: frames dropped while the process exits still find it.
KeptFrameBuffers& kept_frame_buffers() {
  static auto* kept = new KeptFrameBuffers;
  return *kept;
}

void give_back_frame_buffer(Bytes buffer) {
  KeptFrameBuffers& kept = kept_frame_buffers();
  std::lock_guard lock(kept.mutex);
  if (buffer.empty() || kept.kept_bytes + buffer.size() > kKeptFrameBufferBytes) return;
  // Counted before the move, while the buffer still tells its size. One that would pass the bound
  // was already left to be freed.
  kept.kept_bytes += buffer.size();
  kept.by_size[buffer.size()].push_back(std::move(buffer));
}

}  // namespace

Bytes take_frame_buffer(std::size_t size) {
  {
    KeptFrameBuffers& kept = kept_frame_buffers();
    std::lock_guard lock(kept.mutex);
    if (auto it = kept.by_size.find(size); it != kept.by_size.end() && !it->second.empty()) {
      Bytes buffer = std::move(it->second.back());
      it->second.pop_back();
      kept.kept_bytes -= size;
      return buffer;
    }
  }
  return Bytes(size);
}

DecodedVideoFrame share_frame_buffer(Bytes buffer) {
  return DecodedVideoFrame(new Bytes(std::move(buffer)), [](const Bytes* frame) {
    std::unique_ptr<Bytes> owned(const_cast<Bytes*>(frame));
    give_back_frame_buffer(std::move(*owned));
  });
}

}  // namespace qv
