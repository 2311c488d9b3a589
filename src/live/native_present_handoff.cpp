#include "live/native_present_handoff.hpp"

#include "state/live_state.hpp"

namespace qv {
namespace {

std::mutex& presenter_slot_lock() {
  static std::mutex m;
  return m;
}
std::shared_ptr<NativePresenterShared>& presenter_slot() {
  static std::shared_ptr<NativePresenterShared> slot;
  return slot;
}
std::atomic<std::uint64_t>& session_counter() {
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

}  // namespace

NativePresentLifecycle& native_present_lifecycle() {
  static NativePresentLifecycle lifecycle;
  return lifecycle;
}
std::mutex& native_present_lifecycle_gate() {
  static std::mutex gate;
  return gate;
}
std::shared_mutex& native_present_identity_lock() {
  static std::shared_mutex lock;
  return lock;
}

std::uint64_t begin_native_present_session() {
  std::lock_guard gate(native_present_lifecycle_gate());
  std::uint64_t previous = session_counter().load();
  std::uint64_t next = next_generation(previous);
  while (!session_counter().compare_exchange_weak(previous, next)) next = next_generation(previous);
  auto& l = native_present_lifecycle();
  l.revealed_session.store(0, std::memory_order_release);
  l.present_sequence.store(0, std::memory_order_release);
  l.admitted_handoff_nonce.store(0, std::memory_order_release);
  l.presented_handoff_nonce.store(0, std::memory_order_release);
  l.presented_session.store(next, std::memory_order_release);
  l.session.store(next, std::memory_order_release);
  return next;
}

void reset_native_present_session() {
  std::lock_guard gate(native_present_lifecycle_gate());
  auto& l = native_present_lifecycle();
  for (auto* cell : {&l.session, &l.revealed_session, &l.presented_session, &l.present_sequence,
                     &l.admitted_handoff_nonce, &l.presented_handoff_nonce})
    cell->store(0, std::memory_order_release);
}

bool admit_native_present_handoff(std::uint64_t session, std::uint64_t handoff_nonce) {
  if (session == 0 || handoff_nonce == 0) return false;
  std::lock_guard gate(native_present_lifecycle_gate());
  auto& l = native_present_lifecycle();
  {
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

bool native_present_identity_matches(std::uint64_t session, std::uint64_t epoch, std::uint64_t handoff_nonce) {
  const auto& l = native_present_lifecycle();
  return session != 0 && handoff_nonce != 0 && session == l.session.load(std::memory_order_acquire) &&
         epoch == l.epoch.load(std::memory_order_acquire) &&
         handoff_nonce == l.admitted_handoff_nonce.load(std::memory_order_acquire);
}

bool is_native_present_identity_current(std::uint64_t session, std::uint64_t epoch, std::uint64_t handoff_nonce) {
  std::lock_guard gate(native_present_lifecycle_gate());
  std::shared_lock read(native_present_identity_lock());
  return native_present_identity_matches(session, epoch, handoff_nonce);
}

void abandon_native_present_ticket(NativePresentTicket& ticket) {
  {
    std::lock_guard l(ticket.lock);
    if (ticket.state == NativePresentTicket::Waiting) ticket.state = NativePresentTicket::Abandoned;
  }
  ticket.changed.notify_all();
}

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

std::shared_ptr<NativePresenterShared> native_presenter_shared() {
  std::lock_guard l(presenter_slot_lock());
  return presenter_slot();
}

std::shared_ptr<NativePresenterShared> publish_native_presenter(std::uint64_t session) {
  auto shared = std::make_shared<NativePresenterShared>();
  shared->bound_session = session;
  shared->running = true;
  std::lock_guard l(presenter_slot_lock());
  presenter_slot() = shared;
  return shared;
}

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
    old->mailbox.reset();
  }
  if (dropped && dropped->ticket) abandon_native_present_ticket(*dropped->ticket);
  old->wake.notify_all();
}

NativeEnqueue enqueue_native_present_frame(NativePresentFrame frame) {
  auto shared = native_presenter_shared();
  if (!shared) return NativeEnqueue::Refused;
  std::optional<NativePresentFrame> displaced;
  {
    std::lock_guard l(shared->mailbox_lock);
    if (!shared->running || shared->bound_session != frame.session) return NativeEnqueue::Refused;
    displaced = std::move(shared->mailbox);
    shared->mailbox = std::move(frame);
    if (displaced) ++shared->displaced_frames;
  }
  if (displaced && displaced->ticket) {
    auto& t = *displaced->ticket;
    std::unique_lock l(t.lock);
    // Finishing lasts a few instructions of its producer; the wait is bounded all the same.
    t.changed.wait_for(l, std::chrono::seconds(1), [&] { return t.state != NativePresentTicket::Finishing; });
    if (t.state == NativePresentTicket::Waiting) t.displaced = true;
    else if (t.state == NativePresentTicket::Ready && !t.displacement_counted) t.displaced = t.displacement_counted = true;
  }
  shared->wake.notify_all();
  return NativeEnqueue::Accepted;
}

Status<> check_native_present_header_text(std::string_view header, const std::optional<std::string_view>& value) {
  if (!value) return Err{"missing required " + std::string(header) + " request header"};
  for (unsigned char c : *value)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return Err{"invalid " + std::string(header) + " request header"};
  return ok_unit;
}

Result<std::uint64_t> parse_native_present_header_id(std::string_view header, std::string_view value) {
  const std::string invalid = "invalid " + std::string(header) + " request header";
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return Err{invalid};
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return Err{invalid};
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return Err{invalid};
    n = n * 10 + digit;
  }
  if (n == 0) return Err{std::string(header) + " request header must be positive"};
  return n;
}

}  // namespace qv
