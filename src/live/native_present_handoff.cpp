/*
 * Passes frames and viewports from their producers to the native presentation worker and decides
 * which of them are still current. Each frame carries a session, an epoch and a handoff nonce; a
 * new session, a new epoch or a newer nonce makes earlier frames stale. A frame goes straight into
 * the presenter's one-slot mailbox or is parked first and claimed later by generation and lane,
 * while a viewport waits in a slot beside the mailbox. Locks nest in one order: lifecycle gate,
 * identity lock, then the locks of the parked frames or the presenter. The parsers at the end
 * check viewport values, header ids and binary frame layouts.
 */
#include "live/native_present_handoff.hpp"

#include <algorithm>

#include "live/native_present_diagnostics.hpp"
#include "logging/logging.hpp"

namespace qv {
namespace {

// Guards the pointer in the slot, not the presenter behind it, whose mailbox has its own lock.
std::mutex& presenter_slot_lock() {
  static std::mutex m;
  return m;
}
// Null while no presenter is published. Shared ownership lets a thread finish with a presenter it
// fetched even when that one is withdrawn meanwhile.
std::shared_ptr<NativePresenterShared>& presenter_slot() {
  static std::shared_ptr<NativePresenterShared> slot;
  return slot;
}
// Kept apart from the lifecycle's session, so that resetting the session to 0 does not restart the
// numbering and give an old number to a new session.
std::atomic<std::uint64_t>& session_counter() {
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

struct ParkedFrames {
  std::mutex lock;
  std::deque<PendingNativeFrame> frames;  // oldest first
};
ParkedFrames& parked_frames() {
  static ParkedFrames store;
  return store;
}

}  // namespace

NativePresentLifecycle& native_present_lifecycle() {
  static NativePresentLifecycle lifecycle;
  return lifecycle;
}
// Taken before the identity lock wherever both are needed. Session and nonce change only under it,
// so its holder can rely on the pair.
std::mutex& native_present_lifecycle_gate() {
  static std::mutex gate;
  return gate;
}
// Held shared while an identity is checked and acted on, exclusively while a newer nonce is
// admitted.
std::shared_mutex& native_present_identity_lock() {
  static std::shared_mutex lock;
  return lock;
}

std::uint64_t begin_native_present_session() {
  std::lock_guard gate(native_present_lifecycle_gate());
  // Sessions count from 1 and wrap past 0.
  auto after = [](std::uint64_t g) { return g == UINT64_MAX ? std::uint64_t{1} : g + 1; };
  std::uint64_t previous = session_counter().load();
  std::uint64_t next = after(previous);
  while (!session_counter().compare_exchange_weak(previous, next)) next = after(previous);
  auto& l = native_present_lifecycle();
  l.revealed_session.store(0, std::memory_order_release);
  l.present_sequence.store(0, std::memory_order_release);
  // With nonce 0 no identity matches, so nothing of the new session counts as current until a
  // handoff is admitted.
  l.admitted_handoff_nonce.store(0, std::memory_order_release);
  l.presented_handoff_nonce.store(0, std::memory_order_release);
  // Already names the new session before it has shown a frame; `revealed_session` stays 0 until
  // its first recorded present.
  l.presented_session.store(next, std::memory_order_release);
  // Stored last with release order: a reader that acquires the new session number also sees the
  // cells above cleared, not the values of the session before.
  l.session.store(next, std::memory_order_release);
  return next;
}

// Session 0 matches no identity, so all earlier work becomes stale. The epoch and the session
// counter are left alone and keep counting up.
void reset_native_present_session() {
  std::lock_guard gate(native_present_lifecycle_gate());
  auto& l = native_present_lifecycle();
  for (auto* cell : {&l.session, &l.revealed_session, &l.presented_session, &l.present_sequence,
                     &l.admitted_handoff_nonce, &l.presented_handoff_nonce})
    cell->store(0, std::memory_order_release);
}

// Nonces only rise within a session: after 5 is admitted, 4 is refused, 5 is accepted again
// without a change, and 6 takes over and makes frames carrying 5 stale.
bool admit_native_present_handoff(std::uint64_t session, std::uint64_t handoff_nonce) {
  if (session == 0 || handoff_nonce == 0) return false;
  std::lock_guard gate(native_present_lifecycle_gate());
  auto& l = native_present_lifecycle();
  {
    // Has its own block because a std::shared_mutex cannot be upgraded: asking for the exclusive
    // lock while still holding the shared one would block this thread on itself.
    std::shared_lock read(native_present_identity_lock());
    if (session != l.session.load(std::memory_order_acquire)) return false;
    const std::uint64_t admitted = l.admitted_handoff_nonce.load(std::memory_order_acquire);
    if (handoff_nonce < admitted) return false;
    if (handoff_nonce == admitted) return true;
  }
  // The gate stays held across the upgrade: nothing can come between.
  std::unique_lock write(native_present_identity_lock());
  l.admitted_handoff_nonce.store(handoff_nonce, std::memory_order_release);
  return true;
}

// Takes no lock. The two callers below hold the gate and the shared identity lock, so session and
// nonce stay put between the check and its use. Zero ids are refused first, or the cleared state
// after a reset would match them.
bool native_present_identity_matches(std::uint64_t session, std::uint64_t epoch, std::uint64_t handoff_nonce) {
  const auto& l = native_present_lifecycle();
  return session != 0 && handoff_nonce != 0 && session == l.session.load(std::memory_order_acquire) &&
         epoch == l.epoch.load(std::memory_order_acquire) &&
         handoff_nonce == l.admitted_handoff_nonce.load(std::memory_order_acquire);
}

// The locks are released on return, so the answer holds for the moment of the check;
// record_native_present_presented checks again before it counts a frame.
bool is_native_present_identity_current(std::uint64_t session, std::uint64_t epoch, std::uint64_t handoff_nonce) {
  std::lock_guard gate(native_present_lifecycle_gate());
  std::shared_lock read(native_present_identity_lock());
  return native_present_identity_matches(session, epoch, handoff_nonce);
}

// A stale identity changes nothing and gives false. Otherwise the sequence advances by one before
// the presented nonce and session are stored, so whoever acquires the new nonce also sees the
// advanced sequence.
bool record_native_present_presented(std::uint64_t session, std::uint64_t epoch, std::uint64_t handoff_nonce) {
  std::lock_guard gate(native_present_lifecycle_gate());
  std::shared_lock read(native_present_identity_lock());
  if (!native_present_identity_matches(session, epoch, handoff_nonce)) return false;
  auto& l = native_present_lifecycle();
  // Wrapping would make a new frame look like the first of the session to every observer.
  std::uint64_t sequence = l.present_sequence.load(std::memory_order_acquire);
  // A failed exchange reloads `sequence`, so the limit is tested again on each turn; the weak form
  // may also fail without another writer.
  do {
    if (sequence == UINT64_MAX) {
      log::error("quorvane::native_present", "native present lifecycle sequence exhausted",
                 {{"session", session}});
      return false;
    }
  } while (!l.present_sequence.compare_exchange_weak(sequence, sequence + 1, std::memory_order_acq_rel));
  l.presented_handoff_nonce.store(handoff_nonce, std::memory_order_release);
  l.presented_session.store(session, std::memory_order_release);
  // The exchange returns the session revealed before, so the message appears for a session's first
  // recorded frame and not for the following ones.
  if (l.revealed_session.exchange(session, std::memory_order_acq_rel) != session)
    log::debug("quorvane::native_present", "native present full-view surface revealed after first frame",
               {{"session", session}});
  return true;
}

// Affects a waiting ticket only; one that is Finishing or Ready keeps its state, as its frame has
// already been submitted.
void abandon_native_present_ticket(NativePresentTicket& ticket) {
  {
    std::lock_guard l(ticket.lock);
    if (ticket.state == NativePresentTicket::Waiting) ticket.state = NativePresentTicket::Abandoned;
  }
  ticket.changed.notify_all();
}

// Moves a ticket from Waiting through Finishing to Ready. Of several calls, or a call and an
// abandonment, only the first to find it Waiting wins; the others get false. Between the two
// locked blocks another thread can see Finishing, and enqueue_native_present_frame then waits
// before it decides how to count a displacement.
bool make_native_present_ticket_ready(NativePresentTicket& ticket) {
  {
    std::lock_guard l(ticket.lock);
    if (ticket.state != NativePresentTicket::Waiting) return false;
    ticket.state = NativePresentTicket::Finishing;
  }
  ticket.changed.notify_all();
  {
    std::lock_guard l(ticket.lock);
    ticket.state = NativePresentTicket::Ready;
    // A frame displaced while it waited is counted once, now that it was submitted.
    if (ticket.displaced) ticket.displacement_counted = true;
  }
  ticket.changed.notify_all();
  return true;
}

// Returns a share of the presenter, not a promise that it still runs: `running` has to be checked
// under its mailbox_lock before work is handed over.
std::shared_ptr<NativePresenterShared> native_presenter_shared() {
  std::lock_guard l(presenter_slot_lock());
  return presenter_slot();
}

// The fields are filled in before the pointer is published, so nobody sees a presenter without its
// session. An earlier presenter in the slot is replaced but not stopped; withdraw it first.
std::shared_ptr<NativePresenterShared> publish_native_presenter(std::uint64_t session) {
  auto shared = std::make_shared<NativePresenterShared>();
  shared->bound_session = session;
  shared->running = true;
  std::lock_guard l(presenter_slot_lock());
  presenter_slot() = shared;
  return shared;
}

// Empties the slot first, so new callers find no presenter, then clears `running` under
// mailbox_lock, so callers that already hold the pointer are refused too.
void withdraw_native_presenter() {
  std::shared_ptr<NativePresenterShared> old;
  {
    std::lock_guard l(presenter_slot_lock());
    old = std::move(presenter_slot());
  }
  if (!old) return;
  std::optional<NativePresentFrame> dropped;
  {
    std::lock_guard l(old->mailbox_lock);
    old->running = false;
    dropped = std::move(old->mailbox);
    // A moved-from optional still counts as holding a value, so without the reset the mailbox
    // would look occupied.
    old->mailbox.reset();
  }
  // Done after mailbox_lock is released, so the ticket's lock is not nested in it. Whoever waits
  // on the ticket learns that the frame will not be drawn.
  if (dropped && dropped->ticket) abandon_native_present_ticket(*dropped->ticket);
  // Also wakes drain_native_presenter, which then reports the stopped worker instead of sleeping
  // until its deadline.
  old->wake.notify_all();
}

// The newest frame wins: one the worker has not fetched yet is replaced rather than queued, so a
// slow worker skips frames instead of falling behind.
NativeEnqueue enqueue_native_present_frame(NativePresentFrame frame) {
  frame.handed_at = std::chrono::steady_clock::now();
  auto shared = native_presenter_shared();
  if (!shared) return NativeEnqueue::Refused;
  std::optional<NativePresentFrame> displaced;
  {
    std::lock_guard l(shared->mailbox_lock);
    // Refusing frames of a draining session lets the drain end; a steady producer could otherwise
    // refill the mailbox forever.
    if (!shared->running || shared->bound_session != frame.session || shared->drain_session == frame.session)
      return NativeEnqueue::Refused;
    displaced = std::move(shared->mailbox);
    shared->mailbox = std::move(frame);
    if (displaced) ++shared->displaced_frames;
  }
  note_native_present_mailbox_event(displaced.has_value());
  if (displaced && displaced->ticket) {
    auto& t = *displaced->ticket;
    std::unique_lock l(t.lock);
    // Finishing lasts a few instructions of its producer; the wait is bounded all the same.
    t.changed.wait_for(l, std::chrono::seconds(1), [&] { return t.state != NativePresentTicket::Finishing; });
    // A ticket still waiting is only marked, and make_native_present_ticket_ready counts it on
    // submission. A ready one is counted here, once, guarded by `displacement_counted`. An
    // abandoned ticket is left as it is.
    if (t.state == NativePresentTicket::Waiting) t.displaced = true;
    else if (t.state == NativePresentTicket::Ready && !t.displacement_counted) t.displaced = t.displacement_counted = true;
  }
  shared->wake.notify_all();
  return NativeEnqueue::Accepted;
}

// A viewport may be the first to carry a new nonce, so offering it admits the handoff, and frames
// with an older nonce become stale. The admission stands even when no presenter takes the
// viewport.
bool offer_native_present_viewport(const NativePresentHandoff& id, const NativeViewportPayload& payload) {
  if (!admit_native_present_handoff(id.session, id.handoff_nonce)) return false;
  auto shared = native_presenter_shared();
  if (!shared) return false;
  {
    std::lock_guard l(shared->mailbox_lock);
    if (!shared->running || shared->bound_session != id.session || shared->drain_session == id.session) return false;
    // Replaces a viewport the worker has not taken yet, so only the latest one is applied.
    shared->pending_viewport = PendingNativeViewport{payload, id.session, id.handoff_nonce};
  }
  shared->wake.notify_all();
  return true;
}

std::uint64_t begin_native_present_epoch() {
  // Raised before the parked frames are dropped: a frame of the old epoch that is parked
  // afterwards still fails the epoch check in present_pending_native_frame.
  const std::uint64_t epoch = native_present_lifecycle().epoch.fetch_add(1, std::memory_order_acq_rel) + 1;
  std::deque<PendingNativeFrame> dropped;
  {
    std::lock_guard l(parked_frames().lock);
    // Swapped out so that the payloads are released after the lock, when `dropped` goes out of
    // scope.
    dropped.swap(parked_frames().frames);
  }
  return epoch;
}

// Refuses zero ids and any session or nonce that is not the current one. The epoch is not checked
// here but when the frame is claimed.
bool park_native_present_frame(PendingNativeFrame frame) {
  if (frame.session == 0 || frame.handoff_nonce == 0 || frame.generation == 0) return false;
  std::lock_guard gate(native_present_lifecycle_gate());
  std::shared_lock read(native_present_identity_lock());
  const auto& l = native_present_lifecycle();
  if (frame.session != l.session.load() || frame.handoff_nonce != l.admitted_handoff_nonce.load()) return false;
  std::lock_guard p(parked_frames().lock);
  auto& frames = parked_frames().frames;
  for (auto it = frames.begin(); it != frames.end();) {
    // Parking the same lane, session, nonce and generation again replaces the earlier frame. The
    // new one goes to the end, so it is also the last to be pushed out when the store is full.
    const bool same = it->lane == frame.lane && it->session == frame.session &&
                      it->handoff_nonce == frame.handoff_nonce && it->generation == frame.generation;
    it = same ? frames.erase(it) : it + 1;
  }
  frames.push_back(std::move(frame));
  while (frames.size() > kParkedNativeFrames) frames.pop_front();
  return true;
}

std::size_t parked_native_present_frames() {
  std::lock_guard l(parked_frames().lock);
  return parked_frames().frames.size();
}

// An error is kept for an unknown lane; a stale identity, an absent frame and a mailbox that
// refuses all give false. Without a lane, lane 0 is meant.
Result<bool> present_pending_native_frame(std::uint64_t generation, std::optional<std::int64_t> lane,
                                          std::uint64_t session, std::uint64_t handoff_nonce) {
  const std::int64_t chosen = lane.value_or(0);
  if (chosen != 0 && chosen != 1) return Err{"unknown native present lane: " + std::to_string(chosen)};
  std::lock_guard gate(native_present_lifecycle_gate());
  std::shared_lock read(native_present_identity_lock());
  const auto& l = native_present_lifecycle();
  if (session == 0 || handoff_nonce == 0 || session != l.session.load() ||
      handoff_nonce != l.admitted_handoff_nonce.load())
    return false;
  std::optional<PendingNativeFrame> taken;
  {
    std::lock_guard p(parked_frames().lock);
    auto& frames = parked_frames().frames;
    auto it = std::find_if(frames.begin(), frames.end(), [&](const PendingNativeFrame& f) {
      return f.lane == chosen && f.session == session && f.handoff_nonce == handoff_nonce && f.generation == generation;
    });
    if (it == frames.end()) return false;
    taken = std::move(*it);
    frames.erase(it);
  }
  // Tested after the frame has left the store, so a frame of an ended epoch is discarded by the
  // attempt instead of keeping its place.
  if (taken->epoch != l.epoch.load()) return false;
  NativePresentFrame frame;
  frame.epoch = taken->epoch;
  frame.payload = std::move(taken->payload);
  frame.session = taken->session;
  frame.handoff_nonce = taken->handoff_nonce;
  frame.width = taken->width;
  frame.height = taken->height;
  frame.color_space = taken->color_space;
  // Gate and identity lock are still held, so no newer nonce can be admitted between the check
  // above and the frame's arrival in the mailbox.
  return enqueue_native_present_frame(std::move(frame)) == NativeEnqueue::Accepted;
}

Result<std::chrono::steady_clock::time_point> native_present_drain_deadline(std::chrono::steady_clock::time_point now) {
  using Clock = std::chrono::steady_clock;
  // Compared by subtraction, because computing `now` plus the wait to test it would already be the
  // overflow.
  if (now.time_since_epoch() > Clock::duration::max() - kNativePresentDrainWait)
    return Err{std::string("native presentation drain deadline overflowed")};
  return now + kNativePresentDrainWait;
}

// Blocks until the mailbox, the pending viewport and both in-flight sets hold nothing of this
// session. While `drain_session` is set, new frames and viewports of the session are refused.
Status<> drain_native_presenter(std::uint64_t session, std::chrono::steady_clock::time_point deadline) {
  auto shared = native_presenter_shared();
  if (!shared) return Err{std::string("native presentation mailbox is unavailable")};
  // A session that ended (or was replaced) will never drain: its frames are dropped, not drawn.
  auto session_changed = [&] {
    // Beginning or resetting a session does not notify `wake`, so such a change is noticed at the
    // next wake-up or at the deadline.
    return native_present_lifecycle().session.load(std::memory_order_acquire) != session ||
           shared->bound_session != session;
  };
  std::unique_lock l(shared->mailbox_lock);
  shared->drain_session = session;
  shared->wake.notify_all();
  // The wait releases mailbox_lock while it sleeps, which the worker needs to take out what is
  // left.
  const bool drained = shared->wake.wait_until(l, deadline, [&] {
    return !shared->running || session_changed() || ((!shared->mailbox || shared->mailbox->session != session) &&
                                (!shared->pending_viewport || shared->pending_viewport->session != session) &&
                                !shared->in_flight_frames.contains(session) &&
                                !shared->in_flight_viewports.contains(session));
  });
  // Cleared on every outcome, timeout included; otherwise the session's frames would be refused
  // from then on.
  shared->drain_session.reset();
  // The wait also ends as satisfied when the session changed or the worker stopped, so both are
  // ruled out before `drained` may count as success.
  if (session_changed()) return Err{std::string("native presenter session changed during drain")};
  if (!shared->running) return Err{std::string("native presentation worker stopped during drain")};
  if (!drained)
    return Err{"native presentation worker did not drain within " + std::to_string(kNativePresentDrainWait.count()) +
               " seconds"};
  return ok_unit;
}

namespace {

// Checks the shape but not the range: values outside 0..1 pass and are clamped when the picture is
// composed.
Result<std::array<float, 4>> colour_of(const json::Value& v, std::string_view name) {
  const auto* a = v.as_array();
  if (!a || a->size() != 4) return Err{"`" + std::string(name) + "` must be an array of 4 numbers"};
  std::array<float, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    auto n = (*a)[i].as_f64();
    if (!n) return Err{"`" + std::string(name) + "` must be an array of 4 numbers"};
    out[i] = static_cast<float>(*n);
  }
  return out;
}

}  // namespace

// Takes an object with these names or an array in their order. Both are reduced to `fields` first,
// so the conversion exists once; further keys of an object are ignored.
Result<NativeViewportPayload> native_viewport_payload_from_value(const json::Value& v) {
  static constexpr std::array<std::string_view, 16> kNames = {
      "surfaceX", "surfaceY", "surfaceWidth", "surfaceHeight", "x", "y", "width", "height", "devicePixelRatio",
      "checkerA", "checkerB", "checkerCell", "background", "gridColor", "gridSpacing", "gridLineWidth"};
  const json::Value* fields[16] = {};
  if (const auto* a = v.as_array()) {
    if (a->size() != 16) return Err{std::string("a viewport array holds exactly 16 values")};
    for (std::size_t i = 0; i < 16; ++i) fields[i] = &(*a)[i];
  } else if (v.is_object()) {
    for (std::size_t i = 0; i < 16; ++i)
      if (!(fields[i] = v.find(kNames[i]))) return Err{"missing field `" + std::string(kNames[i]) + "`"};
  } else {
    return Err{std::string("a viewport is an object or an array of 16 values")};
  }
  NativeViewportPayload p;
  // Follows the first nine entries of `kNames`; the three must change together.
  double* numbers[] = {&p.surface_x, &p.surface_y, &p.surface_width, &p.surface_height, &p.x, &p.y,
                       &p.width, &p.height, &p.device_pixel_ratio};
  for (std::size_t i = 0; i < 9; ++i) {
    auto n = fields[i]->as_f64();
    if (!n) return Err{"`" + std::string(kNames[i]) + "` must be a number"};
    *numbers[i] = *n;
  }
  // Both tables are indexed by i - 9, and the nulls keep them aligned with `kNames`: checkerCell,
  // i 11, is rest[2], and gridSpacing, i 14, is rest[5].
  std::array<float, 4>* colours[] = {&p.checker_a, &p.checker_b, nullptr, &p.background, &p.grid_color};
  double* rest[] = {nullptr, nullptr, &p.checker_cell, nullptr, nullptr, &p.grid_spacing, &p.grid_line_width};
  for (std::size_t i = 9; i < 16; ++i) {
    // Entries 11, 14 and 15 are numbers; 9, 10, 12 and 13 are colours.
    if (i == 11 || i >= 14) {
      auto n = fields[i]->as_f64();
      if (!n) return Err{"`" + std::string(kNames[i]) + "` must be a number"};
      *rest[i - 9] = *n;
    } else {
      auto c = colour_of(*fields[i], kNames[i]);
      if (!c.ok()) return Err{c.error()};
      *colours[i - 9] = *c;
    }
  }
  return p;
}

Status<> check_native_present_header_text(std::string_view header, const std::optional<std::string_view>& value) {
  if (!value) return Err{"missing required " + std::string(header) + " request header"};
  // Tab and printable ASCII pass. Read as unsigned char, bytes from 0x80 up are large instead of
  // negative and fail the upper bound. An empty value passes here and is refused when it is parsed
  // as an id.
  for (unsigned char c : *value)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return Err{"invalid " + std::string(header) + " request header"};
  return ok_unit;
}

// Accepts digits after at most one plus sign: "+7" is 7, while an empty text, "+" and "-1" are
// invalid. Zero gets its own message, as it stands for no session or handoff elsewhere.
Result<std::uint64_t> parse_native_present_header_id(std::string_view header, std::string_view value) {
  const std::string invalid = "invalid " + std::string(header) + " request header";
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return Err{invalid};
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return Err{invalid};
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so `n` never wraps. 18446744073709551615 passes; with a last
    // digit of 6 the bound is 1844674407370955160, one less than `n`, and the value is refused.
    if (n > (UINT64_MAX - digit) / 10) return Err{invalid};
    n = n * 10 + digit;
  }
  if (n == 0) return Err{std::string(header) + " request header must be positive"};
  return n;
}

namespace {

// From this many pixels on, four bytes per pixel no longer fit in 64 bits.
constexpr std::uint64_t kTwoTo62 = std::uint64_t{1} << 62;

// Shifts make the result independent of the host's byte order: 80 07 00 00 reads as 1920. The
// caller must have checked that four bytes are there.
std::uint32_t read_le32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

std::string dims_text(std::uint32_t w, std::uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

}  // namespace

// The pixels start after a head of 9 bytes and must fill the rest exactly: a 2 x 1 frame takes 9 +
// 8 = 17 bytes. The result holds offset and length, not a copy, so the buffer has to outlive its
// use.
Result<NativePresentBody> parse_native_present_frame_body(std::span<const std::uint8_t> b) {
  if (b.size() < 9) return Err{"frame payload too short: " + std::to_string(b.size()) + " bytes (need at least 9)"};
  NativePresentBody f{read_le32(b, 0), read_le32(b, 4), b[8], 9, b.size() - 9};
  // Widened first, since the product of two 32-bit numbers fits in 64 bits but not in 32.
  const std::uint64_t area = std::uint64_t{f.width} * f.height;
  if (area >= kTwoTo62) return Err{"frame dims overflow: " + dims_text(f.width, f.height)};
  if (f.width == 0 || f.height == 0) return Err{"degenerate frame dims: " + dims_text(f.width, f.height)};
  if (f.pixel_bytes != area * 4)
    return Err{"frame byte length " + std::to_string(f.pixel_bytes) + " != " + dims_text(f.width, f.height) + "x4 (" +
               std::to_string(area * 4) + ")"};
  return f;
}

Result<NativePresentBody> parse_native_present_render_payload(std::span<const std::uint8_t> b) {
  if (b.size() < 18) return Err{"render payload too short: " + std::to_string(b.size()) + " bytes (need at least 18)"};
  NativePresentBody f{read_le32(b, 0), read_le32(b, 4), b[8], 18, 0};
  // Decides what follows the 18-byte head: pixels for 0 and 1, one more byte for 2, nothing for 3.
  // The two acknowledgements keep a `pixel_bytes` of 0.
  const std::uint8_t flag = b[17];
  if (flag == 2) {
    if (b.size() != 19) return Err{"shared render ack length " + std::to_string(b.size()) + " != 19"};
  } else if (flag == 3) {
    if (b.size() != 18) return Err{"native render ack length " + std::to_string(b.size()) + " != 18"};
  } else if (flag > 3) {
    return Err{"unknown render transport flag: " + std::to_string(flag)};
  } else {
    const std::uint64_t area = std::uint64_t{f.width} * f.height;
    if (area >= kTwoTo62) return Err{"render dims overflow: " + dims_text(f.width, f.height)};
    if (b.size() - 18 != area * 4)
      return Err{"render byte length " + std::to_string(b.size() - 18) + " != " + dims_text(f.width, f.height) +
                 "x4 (" + std::to_string(area * 4) + ")"};
    f.pixel_bytes = b.size() - 18;
  }
  // Comes after the branches because acknowledgements need real dimensions too. A 0 x 5 payload
  // without pixels passes the length check, 0 bytes for 0 pixels, and is caught here.
  if (f.width == 0 || f.height == 0) return Err{"degenerate render frame dims: " + dims_text(f.width, f.height)};
  return f;
}

}  // namespace qv
