/*
 * Switches event collection on and off and admits events only under the configuration in force.
 * begin_analytics_control opens a control session, claim_analytics_configuration trades its id and
 * a rising revision for a new generation, and activate_product_analytics applies that generation.
 * The status it answers carries the generation as a token, which track_analytics_event and
 * set_analytics_activity_eligibility demand back. The generation is an atomic outside both locks,
 * so a claim can outdate an activation still busy with the disk; finish_activation looks for that
 * at the end. Control and runtime have separate locks, and no function here takes both.
 */
#include "services/product_analytics.hpp"

#include <atomic>
#include <limits>

#include "json/text.hpp"
#include "services/analytics_queue.hpp"
#include "utils/random.hpp"
#include "json/value.hpp"
#include "state/service_state.hpp"

namespace qv::services {

namespace {

const std::string kUnavailable = "PRODUCT_ANALYTICS_UNAVAILABLE";
const std::string kStorage = "PRODUCT_ANALYTICS_STORAGE";
const std::string kStaleControl = "PRODUCT_ANALYTICS_STALE_CONTROL";
constexpr std::string_view kInvalidEvent = "PRODUCT_ANALYTICS_INVALID_EVENT";

// An applied generation of 0 means nothing is applied, so a cleared runtime stays off even while
// the current generation is 0 too.
bool enabled(const ProductAnalyticsRuntime& runtime, std::uint64_t current) {
  return runtime.active && runtime.applied_generation != 0 && runtime.applied_generation == current;
}

// The acquire pairs with the acq_rel increments in begin_analytics_control and
// claim_analytics_configuration.
std::uint64_t current_generation(const ProductAnalyticsState& state) {
  return state.configuration_generation->load(std::memory_order_acquire);
}

}  // namespace

// With 7 applied and 7 current, the token "7" passes. Once a claim raises the current generation
// to 8, "7" is refused until an activation applies 8 and hands out "8".
Status<> check_analytics_configuration_generation(std::uint64_t current, std::uint64_t applied, bool active,
                                                  std::string_view token) {
  // The canonical decimal text only: std::to_string never has a sign, a blank or a leading zero.
  if (!active || applied == 0 || applied != current || token != std::to_string(applied))
    return Err{std::string("PRODUCT_ANALYTICS_STALE_CONFIGURATION")};
  return ok_unit;
}

// When the applied generation is outdated but collection has not been cleared yet, "enabled" is
// false and the token null, while the queue counts and the disclosure version still show.
std::string write_analytics_status_json(const ProductAnalyticsRuntime& runtime, std::uint64_t current) {
  const bool on = enabled(runtime, current);
  const auto text_or_null = [](bool present, std::string text) {
    return present ? json::write_compact(json::Value(std::move(text))) : std::string("null");
  };
  const std::size_t queued = runtime.queue ? runtime.queue->events.size() : 0;
  const std::uint64_t dropped = runtime.queue ? runtime.queue->dropped_events : 0;
  return std::string("{\"enabled\":") + (on ? "true" : "false") +
         ",\"excluded\":" + (runtime.excluded_by_service ? "true" : "false") +
         ",\"queuedEvents\":" + std::to_string(queued) + ",\"droppedEvents\":" + std::to_string(dropped) +
         ",\"disclosureVersion\":" +
         text_or_null(runtime.active, std::string(kAnalyticsDisclosureVersion)) +
         ",\"configurationToken\":" + text_or_null(on, std::to_string(runtime.applied_generation)) + "}";
}

// Leaves storage_dir, storage_reset_pending, identity_changed, excluded_by_service and
// applied_consent_revision alone: the next activation reads them to decide whether and why to
// start afresh.
void clear_analytics_collection(ProductAnalyticsRuntime& runtime) {
  runtime.active = false;
  runtime.queue.reset();
  runtime.session_id.reset();
  runtime.next_upload_at.reset();
  runtime.collection_epoch += 1;  // a running upload sees it and drops its outcome
  runtime.applied_generation = 0;
  runtime.activity_eligible = false;
  runtime.upload_running = false;
  runtime.activity_task = false;  // the task sees the new epoch and ends
  runtime.upload_failures = 0;
}

// The removal's result is ignored because the pending flag outlives it: the next start_collection
// then removes the stored data again and fails if it cannot.
void reset_analytics_storage(ProductAnalyticsRuntime& runtime) {
  runtime.storage_reset_pending = true;
  clear_analytics_collection(runtime);
  if (runtime.storage_dir) (void)remove_analytics_storage_path(*runtime.storage_dir);
}

Status<> save_active_queue(ProductAnalyticsRuntime& runtime) {
  if (runtime.queue && runtime.storage_dir) return save_persisted_queue(*runtime.storage_dir, *runtime.queue);
  return ok_unit;
}

// A failed save ends collection altogether, in memory and on disk, and returns the save's own
// error. Later calls then find the runtime inactive and succeed without recording.
Status<> enqueue_analytics_event(ProductAnalyticsRuntime& runtime, document::ProductEvent event) {
  if (!runtime.active) return ok_unit;
  if (runtime.queue && runtime.session_id)
    append_queued_event(*runtime.queue, *runtime.session_id, utc_now(), std::move(event));
  if (auto saved = save_active_queue(runtime); !saved.ok()) {
    reset_analytics_storage(runtime);
    return saved;
  }
  return ok_unit;
}

Status<> track_analytics_event(ProductAnalyticsState& state, document::ProductEvent event, std::string_view token) {
  // Only start_collection writes this event, since it alone knows the reason for the start.
  if (std::holds_alternative<document::SessionStarted>(event)) return Err{std::string(kInvalidEvent)};
  // The lock is held from the token check until the queue is saved, so no activation can swap the
  // queue in between.
  auto runtime = state.runtime->lock();
  if (!runtime.ok()) return Err{kUnavailable};
  auto& r = **runtime;
  if (auto current =
          check_analytics_configuration_generation(current_generation(state), r.applied_generation, r.active, token);
      !current.ok())
    return current;
  return enqueue_analytics_event(r, std::move(event));
}

namespace {

// Two absent hints are equal; a hint on one side only is a difference.
bool account_hint_differs(const std::optional<std::string>& hint, const PersistedQueue& queue) {
  return hint != queue.account_hint;
}

bool queue_matches_configuration(const std::optional<std::string>& hint, const std::optional<std::string>& consent,
                                 const PersistedQueue& queue) {
  return hint == queue.account_hint && consent && *consent == queue.consent_revision;
}

// The end of every activation: applied only if no newer configuration arrived meanwhile.
Result<std::string> finish_activation(ProductAnalyticsState& state, ProductAnalyticsRuntime& r,
                                      std::uint64_t generation) {
  // begin and claim do not wait for the runtime lock, so the generation may have moved since the
  // activation began. If 5 was being applied and a claim made it 6, everything stored for 5 is
  // discarded here.
  if (current_generation(state) == generation) {
    r.applied_generation = generation;
    // Eligibility does not carry over: it has to be set again with the new token.
    r.activity_eligible = false;
    return write_analytics_status_json(r, generation);
  }
  r.storage_reset_pending = true;
  clear_analytics_collection(r);
  if (r.storage_dir && !remove_analytics_storage_path(*r.storage_dir).ok()) return Err{kStorage};
  return Err{kStaleControl};
}

// Loads or replaces the stored queue, opens a session and records its start.
Status<> start_collection(ProductAnalyticsRuntime& r, const AnalyticsActivation& req, bool identity_change,
                          bool consent_change) {
  // Clearing first means that each failure below leaves collection off.
  clear_analytics_collection(r);
  r.excluded_by_service = false;
  auto stored = load_persisted_queue(req.folder);
  if (!stored.ok()) return Err{kStorage};
  // Old data goes before the new queue is made; if it cannot be removed, the start fails rather
  // than mixing two accounts or consents.
  const auto start_new = [&](document::CollectionStart why, bool remove) -> Result<document::CollectionStart> {
    if (remove && !remove_analytics_storage_path(req.folder).ok()) return Err{kStorage};
    *stored = new_persisted_queue(req.account_hint, *req.consent_revision);
    return why;
  };
  using document::CollectionStart;
  Result<CollectionStart> start = CollectionStart::ExistingPreference;
  // The order decides the reason reported: a changed account wins over a changed consent. In the
  // last branch the hints are already known to match, so only the consent revision can differ.
  if (identity_change || (*stored && account_hint_differs(req.account_hint, **stored)))
    start = start_new(CollectionStart::IdentityChanged, true);
  else if (r.storage_reset_pending || consent_change)
    start = start_new(CollectionStart::EnabledNow, true);
  else if (!*stored)
    start = start_new(CollectionStart::EnabledNow, false);
  else if (!queue_matches_configuration(req.account_hint, req.consent_revision, **stored))
    start = start_new(CollectionStart::EnabledNow, true);
  // From here on stored holds a queue, either the loaded one or one made by start_new.
  if (!start.ok()) return Err{start.error()};
  if (!remove_pending_queue_files(req.folder).ok()) return Err{kStorage};
  PersistedQueue queue = std::move(**stored);
  std::string session = uuid_v4();
  append_queued_event(queue, session, utc_now(), document::SessionStarted{*start});
  if (!save_persisted_queue(req.folder, queue).ok()) return Err{kStorage};
  // The runtime changes only after the queue with its session start is on disk. A start that fails
  // earlier keeps a pending reset for the next attempt.
  r.queue = std::move(queue);
  r.session_id = std::move(session);
  r.active = true;
  r.identity_changed = false;
  r.storage_reset_pending = false;
  r.applied_consent_revision = req.consent_revision;
  return ok_unit;
}

}  // namespace

Result<std::string> activate_product_analytics(ProductAnalyticsState& state, const AnalyticsActivation& req) {
  auto runtime = state.runtime->lock();
  if (!runtime.ok()) return Err{kUnavailable};
  auto& r = **runtime;
  // An outdated request is turned away before it can touch the runtime or the disk.
  if (current_generation(state) != req.generation) return Err{kStaleControl};
  r.storage_dir = req.folder;
  // Switching off is applied like any other configuration: the generation is recorded but active
  // stays false, so the status shows no token.
  if (!req.enabled) {
    r.excluded_by_service = false;
    r.identity_changed = false;
    r.applied_consent_revision.reset();
    r.storage_reset_pending = true;
    clear_analytics_collection(r);
    if (!remove_analytics_storage_path(req.folder).ok()) return Err{kStorage};
    return finish_activation(state, r, req.generation);
  }
  const bool consent_complete = req.consent_revision && is_canonical_uuid_v4(*req.consent_revision) &&
                                req.disclosure_version == kAnalyticsDisclosureVersion &&
                                (!req.account_hint || is_valid_account_hint(*req.account_hint));
  // An incomplete consent also ends a collection that was already running and drops its data. An
  // account hint may be absent, but one that is given must be valid.
  if (!consent_complete) {
    r.storage_reset_pending = true;
    clear_analytics_collection(r);
    (void)remove_analytics_storage_path(req.folder);
    return Err{std::string("PRODUCT_ANALYTICS_INVALID_CONSENT")};
  }
  // The same account and consent keep the queue and the session; only the generation moves. A
  // collection running under 4 and activated again under 6 goes on with the token "6".
  if (r.active && r.queue && queue_matches_configuration(req.account_hint, req.consent_revision, *r.queue))
    return finish_activation(state, r, req.generation);
  // The live queue can be compared only while there is one; otherwise start_collection compares
  // the hint with the stored queue.
  const bool identity_change = r.identity_changed || (r.queue && account_hint_differs(req.account_hint, *r.queue));
  const bool consent_change = r.applied_consent_revision && r.applied_consent_revision != req.consent_revision;
  // An exclusion by the service outlasts repeated activations until the account or the consent
  // changes.
  if (r.excluded_by_service && !identity_change && !consent_change) return finish_activation(state, r, req.generation);
  if (auto started = start_collection(r, req, identity_change, consent_change); !started.ok()) return Err{started.error()};
  return finish_activation(state, r, req.generation);
}

// A new session shuts out the id of the one before and, by raising the generation, makes the
// applied configuration stale at once.
Result<std::string> begin_analytics_control(ProductAnalyticsState& state) {
  auto control = state.control->lock();
  if (!control.ok()) return Err{kUnavailable};
  auto& c = **control;
  // Refused rather than wrapped to 0, which claim_analytics_configuration takes as no session at
  // all.
  if (c.control_id == std::numeric_limits<std::uint64_t>::max()) return Err{kUnavailable};
  c.control_id += 1;
  c.last_request_revision = 0;
  state.configuration_generation->fetch_add(1, std::memory_order_acq_rel);
  return json::write_compact(json::Value(std::to_string(c.control_id)));
}

Result<std::uint64_t> claim_analytics_configuration(ProductAnalyticsState& state, std::string_view control_id,
                                                   std::uint64_t request_revision) {
  // 2^53 - 1 is 9007199254740991, the end of the range in which a double holds each integer
  // exactly. Revisions must rise strictly but may skip: after 5, another 5 is refused and 9 is
  // taken.
  constexpr std::uint64_t kLargestExactRevision = (std::uint64_t(1) << 53) - 1;
  auto control = state.control->lock();
  if (!control.ok()) return Err{kUnavailable};
  auto& c = **control;
  // The control id in its canonical decimal form only, as the token is.
  if (c.control_id == 0 || control_id != std::to_string(c.control_id) || request_revision == 0 ||
      request_revision > kLargestExactRevision || request_revision <= c.last_request_revision)
    return Err{kStaleControl};
  c.last_request_revision = request_revision;
  // fetch_add returns the value before the increment, so adding 1 gives this claim its own
  // generation.
  return state.configuration_generation->fetch_add(1, std::memory_order_acq_rel) + 1;
}

Result<std::string> analytics_status(ProductAnalyticsState& state) {
  auto runtime = state.runtime->lock();
  if (!runtime.ok()) return Err{kUnavailable};
  return write_analytics_status_json(**runtime, current_generation(state));
}

Status<> set_analytics_activity_eligibility(ProductAnalyticsState& state, bool eligible, std::string_view token) {
  auto runtime = state.runtime->lock();
  if (!runtime.ok()) return Err{kUnavailable};
  auto& r = **runtime;
  if (auto current = check_analytics_configuration_generation(current_generation(state), r.applied_generation,
                                                              r.active, token);
      !current.ok())
    return current;
  r.activity_eligible = eligible;
  return ok_unit;
}

}  // namespace qv::services
