/*
 * Holds off the desktop's idle state while a guard is active, by asking logind over the system bus
 * for an inhibitor. The inhibitor lasts as long as its file descriptor stays open, so the guard
 * owns the descriptor and closes it when it ends or is assigned over. Failing to get one is only
 * logged, and the caller receives a guard either way.
 */
#include "state/activity_guard.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <utility>

#include "logging/logging.hpp"

namespace qv {

namespace {

constexpr std::string_view kPowerTarget = "quorvane::macos_power";
constexpr int kLogindTimeoutMs = 500;

// The descriptor of a logind idle inhibitor, or -1 when logind cannot be reached or refuses.
int take_idle_inhibitor(const std::string& reason) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!bus) {
    log::debug(kPowerTarget, "logind idle inhibitor unavailable", {{"error", error->message}});
    g_error_free(error);
    return -1;
  }
  // The shared connection would otherwise end the process when the system bus goes away.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  GUnixFDList* fds = nullptr;
  // Waits at most 500 ms and does not start logind if it is not running, so a missing service
  // costs the caller little.
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
      g_variant_new("(ssss)", "idle", "quorvane", reason.c_str(), "block"), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kLogindTimeoutMs, nullptr, &fds, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    log::debug(kPowerTarget, "logind idle inhibitor unavailable", {{"error", error->message}});
    g_error_free(error);
    if (fds) g_object_unref(fds);
    return -1;
  }
  // The reply carries an index into the descriptor list, not a descriptor.
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  int fd = -1;
  if (fds) {
    gint count = 0;
    // Stealing makes this code the owner of every descriptor in the list, so each one must be
    // either kept or closed.
    gint* owned = g_unix_fd_list_steal_fds(fds, &count);
    for (gint i = 0; i < count; ++i) {
      if (i == index)
        fd = owned[i];
      else
        ::close(owned[i]);
    }
    g_free(owned);
    g_object_unref(fds);
  }
  return fd;
}

}  // namespace

AppNapGuard begin_app_nap_activity(std::string reason) {
  AppNapGuard guard(take_idle_inhibitor(reason));
  log::debug(kPowerTarget, "began NSActivity to prevent App Nap",
             {{"reason", reason}, {"options_bits", kAppNapOptionsBits}});
  return guard;
}

AppNapGuard::AppNapGuard(AppNapGuard&& other) noexcept
    : active_(std::exchange(other.active_, false)), inhibitor_fd_(std::exchange(other.inhibitor_fd_, -1)) {}

AppNapGuard& AppNapGuard::operator=(AppNapGuard&& other) noexcept {
  if (this != &other) {
    // Ends the guard's own activity first; overwriting the descriptor would leave it open with no
    // owner.
    end_app_nap_activity();
    active_ = std::exchange(other.active_, false);
    inhibitor_fd_ = std::exchange(other.inhibitor_fd_, -1);
  }
  return *this;
}

AppNapGuard::~AppNapGuard() { end_app_nap_activity(); }

void AppNapGuard::end_app_nap_activity() noexcept {
  // Clearing the flag while reading it makes a second call do nothing, which also covers guards
  // that were moved from.
  if (!std::exchange(active_, false)) return;
  if (inhibitor_fd_ >= 0) ::close(std::exchange(inhibitor_fd_, -1));
  log::debug(kPowerTarget, "ended NSActivity");
}

}  // namespace qv
