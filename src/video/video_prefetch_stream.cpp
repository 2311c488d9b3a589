/*
 * Decodes a consumer's schedule ahead of it with ffmpeg child processes and puts the frames into
 * the video's shared cache. The schedule is cut into rising runs, each read from one decoder, and
 * the decoder for the next run is started before the current one ends. The stream pauses when it
 * gets too far ahead of the consumer's position, by a distance that follows from the cache budget
 * and the number of active consumers. Eviction spares the frames those consumers need next. The
 * stop flag ends the thread early, and done is set on every way out.
 */
#include "video/video_prefetch_stream.hpp"

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include "image/color_convert.hpp"
#include "logging/logging.hpp"
#include "render_context/render_perf.hpp"
#include "utils/owned_fd.hpp"
#include "utils/process.hpp"
#include "utils/utf8.hpp"
#include "video/frame_buffers.hpp"
#include "video/frame_pipe_reader.hpp"
#include "video/native_frames.hpp"
#include "video/video_frame_decode.hpp"

namespace qv {

namespace {

constexpr const char* kStreamTarget = "quorvane::video";
// Caps how far a stream runs ahead, and also sets how many frames before a segment's end the next
// decoder is started.
constexpr std::uint64_t kMaxLookahead = 24;
constexpr auto kStreamPoll = std::chrono::milliseconds(4);
// How often a read waiting on ffmpeg looks at the stop flag, and how long one frame may take.
constexpr auto kStopCheck = std::chrono::milliseconds(20);
constexpr auto kFrameReadLimit = std::chrono::milliseconds(30000);
// Time a decoder gets to exit by itself after its last frame has been read; past it, the decoder
// is killed.
constexpr auto kSegmentExitWait = std::chrono::seconds(2);
constexpr int kStreamDecoderThreads = 2;
// Frames read from a decoder before the stream takes them: the decoder writes on while the last
// one is converted and stored.
constexpr std::size_t kFramesReadAhead = 2;
// A stream converts one frame while its decoder decodes the next, so one thread keeps pace and
// no core is spent handing slices around.
constexpr int kStreamConvertThreads = 1;

// Saturates instead of wrapping, so a position near the 64-bit limit cannot turn into a small one
// and make the stream look far ahead or point back to the schedule's start.
std::uint64_t stream_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Takes the frame cache lock itself, so it must not be called while that lock is held. When the
// lock fails, the default budget stands in.
std::uint64_t cache_budget(VideoSource& source) {
  auto cache = source.frame_cache.lock();
  return cache.ok() ? (*cache)->budget_bytes : kVideoFrameBudgetBytes;
}

// One decoder run: the contiguous source frames from the segment's first to its last, of which
// the segment's own are kept. Picking by index keeps every frame exact whatever the stride.
struct StreamDecoder {
  std::optional<ChildProcess> child;
  std::unique_ptr<FramePipeReader> reader;
  // Schedule position of the segment's first frame, counted through loops. The stream compares it
  // with its own position to tell whether a prepared decoder is the one it needs.
  std::uint64_t start_position = 0;
  // Source frame number of the first frame the reader delivers; later frames follow one by one.
  std::uint64_t first_frame = 0;
  std::chrono::steady_clock::time_point spawned;
  // Set when the decoder writes the video's own pixel format: each frame is converted here, and
  // its buffer read into again.
  std::unique_ptr<NativeFrameConverter> converter;
  // Size of one native frame without the alignment slack of its buffer, or 0 when the decoder
  // writes RGBA.
  std::size_t native_bytes = 0;
};

using StreamDecoderPtr = std::unique_ptr<StreamDecoder>;

// Accepts null and leaves null behind, so callers can use it whether or not a decoder exists. The
// child is reaped after the kill, which keeps it from staying a zombie.
void kill_decoder_child(StreamDecoderPtr& decoder) {
  if (!decoder) return;
  // Killed first, so the reader meets the end of the output at once.
  if (decoder->child) decoder->child->signal(SIGKILL);
  decoder->reader.reset();
  if (decoder->child) (void)decoder->child->reap();
  decoder.reset();
}

Result<StreamDecoderPtr> spawn_stream_decoder(const VideoSource& source, std::uint32_t width, std::uint32_t height,
                                              const StreamSegment& segment, std::uint64_t position) {
  if (to_valid_utf8(source.source_path) != source.source_path) return Err{std::string("non-UTF8 video path")};
  if (auto s = check_video_decode_size(width, height, "Video decode"); !s.ok()) return Err{s.error()};
  const std::uint64_t first = segment.frames.front();
  // Counts the gaps too, as the decoder outputs every source frame in the range: a segment of 10,
  // 12, 14 has a total of 5.
  const std::uint64_t total = segment.frames.back() - first + 1;
  VideoDecodeRequest request{.ffmpeg = source.ffmpeg_path,
                             .video_path = source.source_path,
                             .first_frame = first,
                             .frame_count = std::uint32_t(std::min<std::uint64_t>(total, UINT32_MAX)),
                             .width = width,
                             .height = height,
                             .frame_rate = source.fps,
                             .preroll_secs = source.pre_seek_pad_secs,
                             .exact_seek = source.exact_seek};
  const auto native = native_frame_format(source.metadata, width, height);
  std::unique_ptr<NativeFrameConverter> converter;
  // Native output is chosen only once its converter exists. If creating it fails, native_pix_fmt
  // stays unset and the decoder delivers RGBA, which costs speed but not the stream.
  if (native) {
    auto made = NativeFrameConverter::create(source.metadata, *native, width, height, kStreamConvertThreads);
    if (made.ok()) {
      converter = std::move(*made);
      request.native_pix_fmt = native->pix_fmt;
    } else {
      log::warn(kStreamTarget, "video frames decoded as RGBA", {{"error", made.error()}});
    }
  }
  // Standard error goes to /dev/null: nothing has to drain it while frames are read.
  // Few threads per decoder: a stream runs beside other streams and renders, and a decoder of
  // few threads ends at once when it is stopped.
  std::vector<std::string> args = video_decode_args_to_socket(request);
  // Inserted right after the program name, ahead of the input, because ffmpeg applies per-file
  // options to the next file named; here -threads must limit the decoder.
  args.insert(args.begin() + 1, {"-threads", std::to_string(kStreamDecoderThreads), "-filter_threads", "1"});
  auto output = open_decoder_output();
  if (!output.ok()) return Err{"Failed to spawn ffmpeg stream: " + output.error()};
  auto child = ChildProcess::spawn(args, {.in = false, .out = false, .err = false, .files = {output->child.get()}});
  if (!child.ok()) return Err{"Failed to spawn ffmpeg stream: " + child.error()};
  // Drops the parent's copy of the child's end. While it stayed open, the reader would not see the
  // end of the output when ffmpeg exits.
  output->child = OwnedFd();
  auto decoder = std::make_unique<StreamDecoder>();
  decoder->child.emplace(std::move(*child));
  OwnedFd out = std::move(output->ours);
  ::fcntl(out.get(), F_SETFL, ::fcntl(out.get(), F_GETFL) | O_NONBLOCK);
  decoder->start_position = position;
  decoder->first_frame = first;
  decoder->spawned = std::chrono::steady_clock::now();
  // Native frames land in buffers of their own with room to align them; RGBA frames straight
  // in the frame buffers the cache keeps.
  const std::size_t read_bytes = converter ? native->frame_bytes : std::size_t(width) * height * 4;
  FramePipeReader::MakeBuffer make = [read_bytes] { return std::make_unique<Bytes>(take_frame_buffer(read_bytes)); };
  if (converter) make = [read_bytes] { return std::make_unique<Bytes>(read_bytes + kVideoFrameAlign - 1); };
  // The converter is moved away here, so the buffer choice above had to test it first and the next
  // line must test the decoder's member instead.
  decoder->converter = std::move(converter);
  decoder->native_bytes = decoder->converter ? read_bytes : 0;
  auto reader = FramePipeReader::start(std::move(out), read_bytes, kFramesReadAhead, std::move(make), kFrameReadLimit);
  if (!reader.ok()) {
    // The child is already running at this point, so it has to be killed and reaped before the
    // error is returned.
    kill_decoder_child(decoder);
    return Err{"Failed to spawn ffmpeg stream: " + reader.error()};
  }
  decoder->reader = std::move(*reader);
  return decoder;
}

// True when every scheduled frame is cached in the consumer's bucket, which lets a looping stream
// rest. A schedule larger than the budget does not get there, so its stream goes on decoding each
// round.
bool whole_schedule_cached(VideoSource& source, const VideoPrefetchConsumer& c) {
  auto cache = source.frame_cache.lock();
  if (!cache.ok() || (*cache)->frames.empty()) return false;
  return std::all_of(c.schedule->begin(), c.schedule->end(), [&](std::uint64_t f) {
    return (*cache)->frames.contains(video_frame_key(c.scale_bucket, f));
  });
}

void store_frame(VideoSource& source, std::uint64_t key, DecodedVideoFrame frame, std::uint64_t frame_bytes,
                 CanvasColorSpace space) {
  // Budget, consumers and protected keys are gathered before the cache lock below is taken, since
  // cache_budget locks the same cache.
  const std::uint64_t budget = cache_budget(source);
  const auto consumers = active_prefetch_consumers(source);
  const std::uint64_t lookahead = stream_lookahead_frames(budget, consumers.size(), frame_bytes);
  std::vector<std::uint64_t> protected_keys;
  // The keys of all active consumers are joined, so one stream does not push out frames another
  // consumer is about to show.
  for (const auto& c : consumers) {
    auto keys = collect_protected_frame_keys(*c->schedule, c->consumer_position.load(std::memory_order_acquire),
                                             lookahead, c->loop, c->scale_bucket);
    protected_keys.insert(protected_keys.end(), keys.begin(), keys.end());
  }
  auto cache = source.frame_cache.lock();
  // Converted for another canvas than the cache now serves: of no use to it.
  if (!cache.ok() || (*cache)->space != space) return;
  store_streamed_frame(**cache, key, std::move(frame), protected_keys);
}

// Waits (bounded) while the stream is more than a lookahead ahead of its consumer; false when
// it was stopped meanwhile.
bool throttle(VideoSource& source, VideoPrefetchConsumer& c, std::uint64_t frame_bytes) {
  for (;;) {
    if (c.stop.load(std::memory_order_acquire)) return false;
    // Recomputed on every pass, because consumers come and go and each gets a share of the budget.
    // With the consumer at position 10 and a lookahead of 7, the stream goes on at 17 and waits at
    // 18.
    const std::uint64_t lookahead =
        stream_lookahead_frames(cache_budget(source), active_prefetch_consumers(source).size(), frame_bytes);
    if (c.producer_position.load(std::memory_order_acquire) <=
        stream_add(c.consumer_position.load(std::memory_order_acquire), lookahead))
      return true;
    std::this_thread::sleep_for(kStreamPoll);
  }
}

void record_lifecycle(std::uint64_t start, std::uint8_t bucket, std::optional<std::chrono::nanoseconds> latency,
                      std::uint64_t frames, const char* reason) {
  log_video_prefetch_stream_lifecycle(start, bucket, latency, frames, reason);
}

}  // namespace

// Gathers frames from the position on while they rise and fit one even stride, and stops at the
// schedule's end without wrapping. A repeat or a step back therefore starts a new segment, as one
// forward decoder run could not deliver it. Yields nothing for an empty schedule, an unusable
// frame rate, or a position past the end without looping.
std::optional<StreamSegment> plan_stream_segment(std::span<const std::uint64_t> schedule, std::uint64_t position,
                                                 bool loop, double fps) {
  if (schedule.empty() || !(std::isfinite(fps) && fps > 0) || (!loop && position >= schedule.size()))
    return std::nullopt;
  const std::size_t index = std::size_t(position % schedule.size());
  StreamSegment segment;
  segment.frames.push_back(schedule[index]);
  const double f0 = double(schedule[index]);
  double lo = 0, hi = std::numeric_limits<double>::infinity();
  for (std::size_t i = index + 1; i < schedule.size() && segment.frames.size() < 4294967295u; ++i) {
    const std::uint64_t t = schedule[i];
    if (t <= segment.frames.back()) break;
    const double v = double(t) - f0, u = double(segment.frames.size());
    // lo and hi bound the strides that keep each frame less than half a frame from its even spot.
    // For 0, 2, 5 the first step allows about 1.5 to 2.5 and the second 2.25 to 2.75, leaving 2.25
    // to 2.5. A following 100 would need about 33, so the segment ends before it.
    const double lo2 = std::max(lo, (v - 0.499999) / u), hi2 = std::min(hi, (v + 0.499999) / u);
    if (lo2 > hi2) break;
    segment.frames.push_back(t);
    lo = lo2;
    hi = hi2;
  }
  const double stride = segment.frames.size() == 1 ? 1 : std::max((lo + hi) / 2, 0x1p-52);
  segment.output_rate = fps / stride;
  return segment;
}

// With 200,000,000 bytes, 2 consumers and frames of 8,294,400 bytes, each share holds 12 frames
// and the lookahead is 10. It stays between 1 and 24, so a tiny budget still lets the stream move,
// and zero consumers or bytes count as 1.
std::uint64_t stream_lookahead_frames(std::uint64_t budget, std::size_t consumers, std::uint64_t frame_bytes) {
  std::uint64_t q = budget / std::max<std::uint64_t>(consumers, 1) / std::max<std::uint64_t>(frame_bytes, 1);
  q = std::max<std::uint64_t>(q, 1);
  q = q >= 2 ? q - 2 : 0;
  return std::min<std::uint64_t>(std::max<std::uint64_t>(q, 1), kMaxLookahead);
}

// Covers the current position as well as the lookahead after it. Schedule 5, 6, 7 at position 2
// with a lookahead of 3 visits 7, 5, 6, 7 when looping and returns three keys; without looping it
// returns just the key of 7.
std::vector<std::uint64_t> collect_protected_frame_keys(std::span<const std::uint64_t> schedule,
                                                        std::uint64_t position, std::uint64_t lookahead, bool loop,
                                                        std::uint8_t bucket) {
  std::vector<std::uint64_t> keys;
  if (schedule.empty()) return keys;
  for (std::uint64_t j = 0; j <= lookahead; ++j) {
    const std::uint64_t p = stream_add(position, j);
    if (p >= schedule.size() && !loop) break;
    const std::uint64_t key = video_frame_key(bucket, schedule[std::size_t(p % schedule.size())]);
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  }
  return keys;
}

// Prunes readers that no longer exist, then returns strong references so the consumers stay alive
// after the lock is gone. Only stop excludes a consumer: one whose stream has finished still
// counts, and its coming frames stay protected.
std::vector<std::shared_ptr<VideoPrefetchConsumer>> active_prefetch_consumers(VideoSource& source) {
  std::vector<std::shared_ptr<VideoPrefetchConsumer>> active;
  auto readers = source.readers.lock();
  if (!readers.ok()) return active;
  std::erase_if(**readers, [](const auto& weak) { return weak.expired(); });
  for (const auto& weak : **readers)
    if (auto c = weak.lock(); c && !c->stop.load(std::memory_order_acquire)) active.push_back(std::move(c));
  return active;
}

// The order runs from oldest to newest store, and the caller must hold the cache lock. With a
// budget of three equal frames holding A, B, C, storing D while A is protected evicts B.
void store_streamed_frame(VideoFrameCache& cache, std::uint64_t key, DecodedVideoFrame frame,
                          std::span<const std::uint64_t> protected_keys) {
  auto drop = [&](std::deque<std::uint64_t>::iterator at) {
    if (auto it = cache.frames.find(*at); it != cache.frames.end()) {
      // Capped at the current count so the unsigned total cannot wrap below zero. The map entry
      // goes before the order entry, because the key is read through the iterator.
      cache.used_bytes -= std::min<std::uint64_t>(cache.used_bytes, it->second ? it->second->size() : 0);
      cache.frames.erase(it);
    }
    cache.order.erase(at);
  };
  // A key stored again loses its old entry first, so its bytes are not counted twice and it moves
  // to the newest end.
  if (auto at = std::find(cache.order.begin(), cache.order.end(), key); at != cache.order.end()) drop(at);
  cache.used_bytes += frame ? frame->size() : 0;
  cache.frames[key] = std::move(frame);
  cache.order.push_back(key);
  // The last frame stays even when it alone exceeds the budget. If every key is protected, the
  // oldest goes anyway, so the loop comes to an end.
  while (cache.used_bytes > cache.budget_bytes && cache.order.size() > 1) {
    auto victim = std::find_if(cache.order.begin(), cache.order.end(), [&](std::uint64_t k) {
      return std::find(protected_keys.begin(), protected_keys.end(), k) == protected_keys.end();
    });
    drop(victim == cache.order.end() ? cache.order.begin() : victim);
  }
}

void run_video_prefetch_stream(std::shared_ptr<VideoSource> source_ptr, std::shared_ptr<VideoPrefetchConsumer> c_ptr,
                               std::uint32_t width, std::uint32_t height) {
  VideoSource& source = *source_ptr;
  VideoPrefetchConsumer& c = *c_ptr;
  StreamDecoderPtr prepared;
  // Runs on every return: the prepared decoder is killed and reaped before done is published, so
  // whoever sees done knows that child is gone. The current decoder is not covered and has to be
  // ended on its own paths.
  struct Done {
    StreamDecoderPtr& prepared;
    VideoPrefetchConsumer& c;
    ~Done() {
      kill_decoder_child(prepared);
      c.done.store(true, std::memory_order_seq_cst);
    }
  } done{prepared, c};

  if (auto s = check_video_decode_size(width, height, "Video stream"); !s.ok()) {
    log::warn(kStreamTarget, "rejected unsupported streaming frame dimensions", {{"error", s.error()}});
    return;
  }
  const std::uint64_t frame_bytes = std::uint64_t(width) * height * 4;
  const auto& schedule = *c.schedule;
  bool idled = false;
  while (!c.stop.load(std::memory_order_acquire)) {
    std::uint64_t p = c.producer_position.load(std::memory_order_acquire);
    // The position keeps growing across loops, so from the second round on this branch is entered
    // before each segment, not just once per round.
    if (p >= schedule.size()) {
      if (!c.loop) return;
      // With the loop fully cached no decoder is needed. The stream polls until it is stopped or
      // some frame of the schedule is evicted.
      if (whole_schedule_cached(source, c)) {
        kill_decoder_child(prepared);
        std::this_thread::sleep_for(kStreamPoll);
        idled = true;
        continue;
      }
      // While the stream idled the consumer moved on, so decoding resumes at its position instead
      // of working through rounds already shown.
      if (idled) p = c.consumer_position.load(std::memory_order_acquire);
      c.producer_position.store(p, std::memory_order_release);
      idled = false;
    }
    auto segment = plan_stream_segment(schedule, p, c.loop, source.fps);
    if (!segment) return;
    const std::uint64_t length = segment->frames.size();
    StreamDecoderPtr current;
    // A jump after idling makes the prepared decoder start at the wrong place; it is then killed
    // and a fresh one started.
    if (prepared && prepared->start_position == p) {
      current = std::move(prepared);
    } else {
      kill_decoder_child(prepared);
      auto spawned = spawn_stream_decoder(source, width, height, *segment, p);
      if (!spawned.ok()) {
        record_lifecycle(segment->frames.front(), c.scale_bucket, std::nullopt, 0, "spawn_error");
        return;
      }
      current = std::move(*spawned);
    }
    // The colour space is the cache's when the segment starts; frames of another are not stored.
    CanvasColorSpace space = CanvasColorSpace::Srgb;
    if (auto cache = source.frame_cache.lock(); cache.ok()) space = (*cache)->space;
    bool successor_tried = false;
    std::optional<std::chrono::nanoseconds> latency;
    std::uint64_t next_source = current->first_frame;
    for (std::uint64_t j = 0; j < length; ++j) {
      const auto fail = [&](const char* reason) {
        record_lifecycle(segment->frames.front(), c.scale_bucket, latency, j, reason);
        kill_decoder_child(current);
      };
      if (c.stop.load(std::memory_order_acquire)) return fail("abort");
      if (!throttle(source, c, frame_bytes)) return fail("abort");
      // In a segment of 100 frames the next decoder starts at j = 76, and in one of 24 or fewer at
      // once, so its start-up overlaps the frames still to come. It is tried once per segment;
      // after a failure the outer loop spawns again when it gets there.
      if (!successor_tried && length - j <= kMaxLookahead) {
        successor_tried = true;
        if (auto next = plan_stream_segment(schedule, stream_add(p, length), c.loop, source.fps)) {
          auto spawned = spawn_stream_decoder(source, width, height, *next, stream_add(p, length));
          if (!spawned.ok()) {
            log::warn(kStreamTarget, "video successor preparation failed", {{"error", spawned.error()}});
          } else {
            kill_decoder_child(prepared);
            prepared = std::move(*spawned);
          }
        }
      }
      // Frames between the segment's own pass by unkept.
      const std::uint64_t wanted = segment->frames[j];
      std::unique_ptr<Bytes> read;
      ReadOutcome got = ReadOutcome::Frame;
      // Reads up to the wanted frame: after 10, a wanted 12 reads 11, hands its buffer back and
      // then reads 12. next_source must rise with each read, as it is the sole record of where the
      // decoder stands.
      while (next_source <= wanted && got == ReadOutcome::Frame) {
        current->reader->recycle(std::move(read));
        got = current->reader->next(read, c.stop, kStopCheck);
        ++next_source;
      }
      if (got == ReadOutcome::Stopped) return fail("abort");
      if (got == ReadOutcome::Failed) return fail("read_error_or_eof");
      std::unique_ptr<Bytes> pixels;
      if (current->converter) {
        pixels = std::make_unique<Bytes>(take_frame_buffer(std::size_t(frame_bytes)));
        if (!current->converter->convert(frame_bytes_in(*read, current->native_bytes).data(), pixels->data()).ok())
          return fail("read_error_or_eof");
        current->reader->recycle(std::move(read));
      } else {
        pixels = std::move(read);
      }
      // For a prepared decoder this includes the time it waited for the previous segment to
      // finish.
      if (j == 0) latency = std::chrono::steady_clock::now() - current->spawned;
      // Decoded pixels are sRGB up to here and are converted in place, before the buffer is shared
      // and others may read it.
      if (!image::convert_rgba_color_space(*pixels, CanvasColorSpace::Srgb, space).ok()) return fail("abort");
      auto frame = share_frame_buffer(std::move(*pixels));
      // Filled once: a frame carried over from the previous consumer or stored earlier is kept.
      if (auto held = c.held.lock(); held.ok() && !**held) **held = HeldVideoFrame{frame, wanted, width, height};
      store_frame(source, video_frame_key(c.scale_bucket, wanted), std::move(frame), frame_bytes, space);
      // Advanced after the frame was stored, because a warm-up wait takes this count as frames
      // that are ready.
      c.producer_position.fetch_add(1, std::memory_order_acq_rel);
    }
    current->reader.reset();
    if (!current->child->wait_for_exit(kSegmentExitWait)) current->child->signal(SIGKILL);
    (void)current->child->reap();
    record_lifecycle(segment->frames.front(), c.scale_bucket, latency, length, "schedule_segment_complete");
  }
}

}  // namespace qv
