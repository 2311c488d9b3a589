// The updater plug-in: "check" asks the feed of the application configuration for a newer
// release and keeps what it offers; "download_and_install" downloads that release with
// progress on the page's channel and installs it only once its signature verifies against the
// configured key. The network and file work runs off the main thread.
#include <memory>
#include <mutex>
#include <thread>

#include "json/text.hpp"
#include "logging/logging.hpp"
#include "services/updater.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/main_thread.hpp"

namespace qv::shell {

namespace {

// The log target both outcomes of an installation are written under.
constexpr const char* kUpdaterTarget = "quorvane::updater";

// State shared between the main thread and the detached workers. Both fields are read and written
// with lock held; the mutex is not recursive, so code already holding it must not call claim() or
// release().
struct UpdaterSlot {
  std::mutex lock;
  // Empty until a check finds a release, and emptied again when a later check fails or finds
  // nothing.
  std::optional<services::UpdateOffer> offer;  // the last check's
  bool busy = false;                           // one check or installation at a time
};
// The function-local static is built on first use, and C++ makes that safe when two threads arrive
// together.
UpdaterSlot& slot() {
  static UpdaterSlot s;
  return s;
}

struct UpdaterSettings {
  std::string endpoint, public_key;
};
// Reads the feed and key afresh for each call. Only the first endpoint is used, and a missing or
// non-string value gives nullopt. The strings are copied out because the pointers lead into the
// parsed document, which ends with this function.
std::optional<UpdaterSettings> updater_settings(const GtkShell& shell) {
  auto settings = json::parse(shell.context().plugin_settings_json);
  const json::Value* updater = settings.ok() ? settings->find("updater") : nullptr;
  const json::Value* endpoints = updater ? updater->find("endpoints") : nullptr;
  const json::Value* key = updater ? updater->find("pubkey") : nullptr;
  if (!endpoints || !endpoints->as_array() || endpoints->as_array()->empty() ||
      !endpoints->as_array()->front().is_string() || !key || !key->is_string())
    return std::nullopt;
  return UpdaterSettings{*endpoints->as_array()->front().as_string(), *key->as_string()};
}

// Notes and date that the offer lacks become JSON null, so the page finds the same four keys each
// time.
json::Value offer_value(const services::UpdateOffer& o, const std::string& current) {
  json::Value::Object v{{"version", json::Value(o.version)}, {"currentVersion", json::Value(current)}};
  v["body"] = o.notes ? json::Value(*o.notes) : json::Value(nullptr);
  v["date"] = o.date ? json::Value(*o.date) : json::Value(nullptr);
  return json::Value(std::move(v));
}

// Claims the updater for one piece of work; false while another runs.
bool claim() {
  std::lock_guard l(slot().lock);
  if (slot().busy) return false;
  // Test and set happen under one lock, so of two simultaneous calls exactly one gets true. Each
  // successful claim must be paired with one reset of busy on every path.
  slot().busy = true;
  return true;
}
void release() {
  std::lock_guard l(slot().lock);
  slot().busy = false;
}

// Hands the answer to the main thread. The lambda is mutable because a captured answer would
// otherwise be const and could not be moved out.
void reply_on_main(const std::shared_ptr<Respond>& respond, Answer a) {
  invoke_on_main([respond, a = std::move(a)]() mutable { (*respond)(std::move(a)); });
}

}  // namespace

bool updater_call(GtkShell& shell, GtkShell::Window& caller, std::string_view op, const json::Value& args,
                  Respond& respond) {
  // False means the operation is not one of the updater's, and respond is left untouched.
  if (op != "check" && op != "download_and_install" && op != "download" && op != "install") return false;
  if (op == "download" || op == "install")
    return answer(respond, Answer::error("the updater downloads and installs in one step: download_and_install"));
  auto settings = updater_settings(shell);
  if (!settings) return answer(respond, Answer::error("the updater has no feed or key configured"));
  // The claim comes after the configuration checks, so those early returns have nothing to
  // release.
  if (!claim()) return answer(respond, Answer::error("an update check or installation is already running"));
  // From here respond is moved from, and every answer has to go through reply.
  auto reply = std::make_shared<Respond>(std::move(respond));
  const std::string current = shell.context().version;
  if (op == "check") {
    std::thread([reply, settings = *settings, current] {
      auto offer = services::check_for_update(settings.endpoint, current);
      {
        // Offer and busy change together, before the reply is queued, so a page that installs as
        // soon as it hears of the release finds both the offer and a free updater.
        std::lock_guard l(slot().lock);
        slot().offer = offer.ok() ? *offer : std::nullopt;
        slot().busy = false;
      }
      if (!offer.ok()) return reply_on_main(reply, Answer::error(offer.error()));
      // A successful check without a newer release answers null, not an error.
      reply_on_main(reply, Answer::json(*offer ? json::write_compact(offer_value(**offer, current)) : "null"));
    }).detach();
    return true;
  }
  // Copied under the lock, so the worker needs no access to the slot for it.
  std::optional<services::UpdateOffer> offer;
  {
    std::lock_guard l(slot().lock);
    offer = slot().offer;
  }
  if (!offer) {
    release();
    return answer(*reply, Answer::error("no update is available: check for updates first"));
  }
  // Without a readable channel number the installation still runs, and send drops its progress
  // messages.
  std::optional<std::uint64_t> channel;
  if (const json::Value* on_event = args.find("onEvent"))
    if (const json::Value* id = on_event->find("__qvChannel")) channel = id->as_u64();
  const std::string label = caller.label;
  std::thread([&shell, reply, settings = *settings, current, offer = *offer, channel, label] {
    const auto send = [&](json::Value message) {
      if (channel) (void)shell.send_channel(label, *channel, json::write_compact(message));
    };
    services::DownloadProgress progress;
    progress.started = [&](std::optional<std::uint64_t> length) {
      send(json::Value::Object{
          {"event", json::Value("Started")},
          {"data", json::Value::Object{{"contentLength", length ? json::Value(*length) : json::Value(nullptr)}}}});
    };
    progress.chunk = [&](std::size_t n) {
      send(json::Value::Object{{"event", json::Value("Progress")},
                               {"data", json::Value::Object{{"chunkLength", json::Value(n)}}}});
    };
    auto package = services::download_update(offer, progress);
    // A failed download becomes the status itself, so it skips the installation and shares the
    // error branch below.
    Status<> installed = package.ok() ? Status<>(ok_unit) : Status<>(Err{package.error()});
    if (installed.ok()) {
      // Finished reports the end of the download only; whether the installation worked is told by
      // the reply.
      send(json::Value::Object{{"event", json::Value("Finished")}});
      auto dir = services::installed_editor_dir();
      installed = dir.ok() ? services::install_update(*package, offer, settings.public_key, current, *dir)
                           : Status<>(Err{dir.error()});
    }
    // Only busy is cleared. The offer stays, so a failed installation can be tried again without
    // another check.
    release();
    if (!installed.ok()) {
      log::error(kUpdaterTarget, "update install failed", {{"version", offer.version}, {"error", installed.error()}});
      return reply_on_main(reply, Answer::error(installed.error()));
    }
    log::info(kUpdaterTarget, "update installed", {{"version", offer.version}});
    reply_on_main(reply, Answer::json("null"));
  }).detach();
  return true;
}

}  // namespace qv::shell
