/*
 * Runs one upload round for queued analytics events in three steps: the first copies a batch under
 * the runtime lock, the second sends it with the lock released, and the third takes the lock again
 * to record the result. The upload_running flag ties them together: preparing sets it and applying
 * clears it, so a snapshot that never reaches the last step blocks further uploads until a clear.
 * Collection epoch, generation and account are compared again before sending, and epoch and
 * generation before applying, so a change in between drops the round. Failures push next_upload_at
 * back, and acknowledged events leave the queue.
 */
#include "services/analytics_upload.hpp"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <thread>

#include "json/record.hpp"
#include "json/text.hpp"
#include "services/account_signin.hpp"
#include "services/account_store.hpp"
#include "services/analytics_queue.hpp"
#include "services/http_request.hpp"
#include "services/product_analytics.hpp"
#include "state/service_state.hpp"
#include "utils/random.hpp"

namespace qv::services {

namespace {

using Clock = std::chrono::steady_clock;
using Outcome = AnalyticsUploadOutcome;

constexpr std::uint64_t kRetryAfterCap = 86400;
constexpr std::chrono::seconds kAfterAcknowledgement{60};

// An applied generation of 0 never counts as current, even when the counter itself is 0.
bool collection_current(const ProductAnalyticsRuntime& r, std::uint64_t generation) {
  return r.active && r.applied_generation != 0 && r.applied_generation == generation;
}

std::uint64_t generation_of(const ProductAnalyticsState& state) {
  return state.configuration_generation->load(std::memory_order_acquire);
}

std::array<std::uint8_t, 32> sha256_of(std::string_view text) {
  std::array<std::uint8_t, 32> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return digest;
}

// Builds the whole body anew for each n, so the caller can shrink the batch until it fits. The
// token passes through the JSON writer, which quotes and escapes it; without a token the key is
// left out.
std::string upload_body(const std::vector<QueuedEvent>& events, std::size_t n, const std::optional<std::string>& token) {
  std::string body = "{\"events\":[";
  for (std::size_t i = 0; i < n; ++i) body += (i ? "," : "") + json::to_compact(events[i]);
  body += "]";
  if (token) body += ",\"refreshToken\":" + json::write_compact(json::Value(*token));
  return body + "}";
}

Outcome failed(std::optional<std::uint64_t> delay = std::nullopt) { return Outcome{Outcome::Kind::Failed, delay, {}, {}}; }

}  // namespace

// The unnamed pointer is never read; its type alone picks this overload.
const json::RecordDesc& record_desc(const Acknowledgements*) {
  using A = Acknowledgements;
  static const json::RecordDesc d = json::record<A>("Acknowledgements",
                                                    {
                                                        json::field<&A::accepted>("accepted"),
                                                        json::field<&A::duplicates>("duplicates"),
                                                        json::field<&A::invalid>("invalid"),
                                                        json::field<&A::excluded>("excluded"),
                                                    },
                                                    {.deny_unknown = true});
  return d;
}

std::optional<AnalyticsUploadSnapshot> prepare_analytics_upload(ProductAnalyticsState& state, Clock::time_point now) {
  auto runtime = state.runtime->lock();
  if (!runtime.ok()) return std::nullopt;
  auto& r = **runtime;
  if (!collection_current(r, generation_of(state))) return std::nullopt;
  // Trimming and saving come before the check for a due upload, so the queue's limits are applied
  // even while a back-off is running.
  if (r.queue) {
    enforce_queue_limits(*r.queue, utc_now());
    if (!save_active_queue(r).ok()) {
      reset_analytics_storage(r);
      return std::nullopt;
    }
  }
  if (r.upload_running || (r.next_upload_at && now < *r.next_upload_at) || !r.queue || r.queue->events.empty())
    return std::nullopt;
  // An anonymous queue goes up only while nobody is signed in; an account's only with its session.
  const auto& hint = r.queue->account_hint;
  // Whole optionals are compared, so with a hint present an unknown account counts as a mismatch
  // and stops the round.
  if (hint ? (r.known_account_id != hint || !r.account_digest) : r.known_account_id.has_value()) return std::nullopt;
  // Set under the same lock as the check above, so two threads cannot both take a batch.
  r.upload_running = true;
  return AnalyticsUploadSnapshot{r.collection_epoch, r.applied_generation, hint ? r.known_account_id : std::nullopt,
                                 r.account_digest, take_queue_batch(*r.queue, kUploadBatchEvents)};
}

AnalyticsUploadOutcome upload_analytics_batch(ProductAnalyticsState& state, const AnalyticsUploadSnapshot& snapshot,
                                              const AnalyticsUploadSource& source) {
  auto token = source.refresh_token();
  if (!token.ok()) return failed();
  if (!snapshot.account_id) {
    // Anonymous events never leave while a session is stored.
    if (*token || snapshot.account_digest) return failed();
  } else if (!*token || !snapshot.account_digest || sha256_of(**token) != *snapshot.account_digest) {
    // The stored token must still hash to the digest in the snapshot; a token replaced since then
    // fails here and is not sent with the earlier account's events.
    return failed();
  }
  const std::optional<std::string> sent_token = snapshot.account_id ? *token : std::nullopt;
  std::size_t n = snapshot.batch.size();
  // Events are dropped from the end of the batch until the body fits. With 25 events of 2000 bytes
  // and no token the body is about 50000 bytes, and it shrinks to 16 events at 32028 bytes. The
  // dropped events stay queued.
  std::string body = upload_body(snapshot.batch, n, sent_token);
  while (n > 0 && body.size() > kUploadBodyLimit) body = upload_body(snapshot.batch, --n, sent_token);
  // Reached with an empty batch, or when even a single event passes the limit.
  if (n == 0) return failed();
  {
    // The token read ran without the lock, so the state may have moved on. This block checks it
    // again and releases the lock before the network call, which can take seconds.
    auto runtime = state.runtime->lock();
    if (!runtime.ok()) return failed();
    const auto& r = **runtime;
    // Queue, runtime and snapshot must name the same account; for an anonymous upload all three
    // are absent, which also compares equal.
    const bool same_account = r.queue && r.queue->account_hint == r.known_account_id &&
                              r.known_account_id == snapshot.account_id;
    if (!r.active || r.collection_epoch != snapshot.collection_epoch ||
        r.applied_generation != snapshot.applied_generation || !same_account ||
        r.account_digest != snapshot.account_digest)
      return failed();
  }
  auto base = source.base_url();
  if (!base.ok()) return failed();
  std::string url = *base;
  while (!url.empty() && url.back() == '/') url.pop_back();
  HttpRequest request;
  request.url = url + "/v1/product-events";
  request.headers = {"Content-Type: application/json"};
  request.body = std::move(body);
  request.loopback_http = true;
  request.body_limit = kUploadAnswerLimit;
  request.timeout_seconds = 10;
  request.connect_timeout_seconds = 5;
  auto response = send_request(request);
  // The body may hold the refresh token, so its bytes are zeroed right after the transfer, ahead
  // of every return below.
  OPENSSL_cleanse(request.body.data(), request.body.size());
  if (!response.ok()) return failed();
  std::optional<std::uint64_t> delay;
  if (response->retry_after) delay = parse_retry_after(*response->retry_after, std::chrono::system_clock::now());
  // Only an answer outside 2xx passes its requested delay on; a transport failure or an unreadable
  // answer gets the plain back-off.
  if (response->status < 200 || response->status > 299) return failed(delay);
  auto ack = json::from_text<Acknowledgements>(response->body);
  if (!ack.ok()) return failed();
  if (ack->accepted.size() + ack->duplicates.size() + ack->invalid.size() > kUploadAnswerIds) return failed();
  Outcome outcome{Outcome::Kind::Acknowledged, std::nullopt, std::move(ack).value(), {}};
  // Only the first n events went out, so only their ids can be acknowledged later.
  for (std::size_t i = 0; i < n; ++i) outcome.sent_ids.insert(snapshot.batch[i].event_id);
  return outcome;
}

void apply_analytics_upload_outcome(ProductAnalyticsState& state, const AnalyticsUploadSnapshot& snapshot,
                                    const AnalyticsUploadOutcome& outcome, Clock::time_point now,
                                    const std::function<std::uint64_t(std::uint64_t)>& jitter) {
  auto runtime = state.runtime->lock();
  if (!runtime.ok()) return;
  auto& r = **runtime;
  // A clear since the snapshot already released this upload.
  if (r.collection_epoch != snapshot.collection_epoch) return;
  // Cleared before the generation check, so an outcome dropped for a changed configuration still
  // lets the next round start.
  r.upload_running = false;
  if (!collection_current(r, generation_of(state)) || r.applied_generation != snapshot.applied_generation) return;
  if (outcome.kind == Outcome::Kind::Failed) {
    // Stops at the maximum, because wrapping to 0 would restart the back-off at its shortest.
    if (r.upload_failures != std::numeric_limits<std::uint32_t>::max()) r.upload_failures += 1;
    // Same base as in the back-off function, needed here to bound the jitter at a quarter: after
    // the first failure 60 << 1 is 120 seconds, with up to 30 added.
    const std::uint64_t base = 60ull << std::min<std::uint32_t>(r.upload_failures, 8);
    r.next_upload_at = now + analytics_upload_backoff(r.upload_failures, outcome.retry_after_seconds, jitter(base / 4));
    return;
  }
  if (outcome.acknowledgements.excluded.value_or(false)) {
    r.excluded_by_service = true;
    reset_analytics_storage(r);
    return;
  }
  if (r.queue) {
    // Events recorded during the upload are not among the sent ids, so they stay queued.
    remove_acknowledged_events(*r.queue, collect_acknowledged_ids(outcome.acknowledgements, outcome.sent_ids));
    enforce_queue_limits(*r.queue, utc_now());
  }
  r.upload_failures = 0;
  r.next_upload_at = now + kAfterAcknowledgement;
  if (!save_active_queue(r).ok()) reset_analytics_storage(r);
}

// Ids the service names but was not sent are ignored. Rejected ids count too, so an invalid event
// leaves the queue rather than being sent again.
std::set<std::string> collect_acknowledged_ids(const Acknowledgements& ack, const std::set<std::string>& sent) {
  std::set<std::string> ids;
  for (const auto* list : {&ack.accepted, &ack.duplicates, &ack.invalid})
    for (const std::string& id : *list)
      if (sent.count(id)) ids.insert(id);
  return ids;
}

// The base doubles with each failure up to the eighth, and jitter is clipped to a quarter of it: 2
// failures with jitter 100 give 240 + 60 = 300 seconds. A longer retry_after wins, and it is
// applied after the six-hour cap, so it may exceed that.
std::chrono::seconds analytics_upload_backoff(std::uint32_t failures, std::optional<std::uint64_t> retry_after,
                                              std::uint64_t jitter_seconds) {
  const std::uint64_t base = 60ull << std::min<std::uint32_t>(failures, 8);
  std::uint64_t delay = std::min<std::uint64_t>(base + std::min(jitter_seconds, base / 4), 21600);
  if (retry_after) delay = std::max(delay, *retry_after);
  return std::chrono::seconds(static_cast<std::int64_t>(delay));
}

// Accepts a count of seconds with an optional leading plus, or an HTTP date. "+120" gives 120, and
// a date two days ahead gives 86400.
std::optional<std::uint64_t> parse_retry_after(std::string_view value, std::chrono::system_clock::time_point now) {
  // This also refuses NUL bytes, so the C string parsed below covers the whole value.
  for (char c : value)
    if (!(c == '\t' || (c >= ' ' && c <= '~'))) return std::nullopt;
  std::string_view digits = value.starts_with('+') ? value.substr(1) : value;
  if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::uint64_t seconds = 0;
    for (char c : digits) {
      // Tests before multiplying, so the sum cannot wrap; a number too large for 64 bits gives no
      // delay rather than the cap.
      if (seconds > (std::numeric_limits<std::uint64_t>::max() - std::uint64_t(c - '0')) / 10) return std::nullopt;
      seconds = seconds * 10 + std::uint64_t(c - '0');
    }
    return std::min(seconds, kRetryAfterCap);
  }
  std::tm tm{};
  const std::string text(value);
  const char* end = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  // Text left over after GMT makes the date invalid.
  if (!end || *end != '\0') return std::nullopt;
  // timegm reads the fields as UTC, whatever the machine's time zone.
  const auto at = std::chrono::system_clock::from_time_t(::timegm(&tm));
  if (at <= now) return 0;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(at - now).count();
  return std::min<std::uint64_t>(std::uint64_t(seconds), kRetryAfterCap);
}

void request_analytics_upload(ProductAnalyticsState& state) {
  // The thread owns its own references to the shared state, so it may outlive the command.
  std::thread([state]() mutable {
    auto snapshot = prepare_analytics_upload(state, Clock::now());
    if (!snapshot) return;
    const AnalyticsUploadSource source{read_refresh_token_for_upload, auth_backend_base_url};
    const auto outcome = upload_analytics_batch(state, *snapshot, source);
    // Failed uploads come through here as well, since this call releases upload_running. The
    // modulus is most + 1, so the draw can reach most itself.
    apply_analytics_upload_outcome(state, *snapshot, outcome, Clock::now(),
                                   [](std::uint64_t most) { return random_u64() % (most + 1); });
  }).detach();
}

}  // namespace qv::services
