/*
 * Keeps the machine awake and reports sleep and wake-up by talking to logind over the system bus.
 * A request from create_request holds nothing until set_system_required obtains a descriptor from
 * logind; the block lasts while that descriptor is open and ends when it is closed or the request
 * is destroyed. register_suspend_resume instead subscribes to logind's sleep signal and translates
 * it into calls of the given function. The bus calls made here block the calling thread, those to
 * logind and the bus daemon for at most the shared timeout.
 */
#include "platform/system/linux/logind_power.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <string>
#include <unistd.h>

namespace platform::system::linux_backend {
namespace {

constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
constexpr int kCallTimeoutMs = 2000;

// Takes over one reference to the connection and drops it at the end. Copying is forbidden because
// two copies would release the same reference twice.
struct BusRef {
    GDBusConnection* bus = nullptr;
    explicit BusRef(GDBusConnection* connection) : bus(connection) {}
    BusRef(const BusRef&) = delete;
    BusRef& operator=(const BusRef&) = delete;
    ~BusRef() {
        if (bus)
            g_object_unref(bus);
    }
};

// Returns a reference the caller must release, or null when the bus cannot be reached. The
// connection itself is shared within the process.
GDBusConnection* system_bus() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (error)
        g_error_free(error);
    return bus;
}

// Asks the bus daemon and not logind, so the question does not start the service. A failed call
// counts as absent.
bool logind_present(GDBusConnection* bus) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", kLogindName), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (!reply) {
        g_error_free(error);
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

class InhibitRequest : public PowerRequest {
  public:
    InhibitRequest(GDBusConnection* bus, std::string reason)
        : bus_(bus), reason_(std::move(reason)) {}
    // Closing the descriptor here ends the block even if the caller never cleared it.
    ~InhibitRequest() override { clear_system_required(); }

    bool set_system_required() override {
        // A repeated call keeps the existing lock, so one clear_system_required is enough to undo
        // any number of sets.
        if (fd_ >= 0)
            return true;
        GError* error = nullptr;
        GUnixFDList* descriptors = nullptr;
        GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
            bus_.bus, kLogindName, kLogindPath, kLogindManager, "Inhibit",
            g_variant_new("(ssss)", "sleep:idle", "Norvane Desktop", reason_.c_str(), "block"),
            G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &descriptors,
            nullptr, &error);
        if (!reply) {
            g_error_free(error);
            return false;
        }
        // The reply carries an index into the descriptor list that came with the message, not a
        // usable descriptor number.
        gint32 index = -1;
        g_variant_get(reply, "(h)", &index);
        g_variant_unref(reply);
        if (descriptors) {
            fd_ = g_unix_fd_list_get(descriptors, index, nullptr); // a copy of our own
            g_object_unref(descriptors);
        }
        return fd_ >= 0;
    }

    bool clear_system_required() override {
        if (fd_ < 0)
            return true;
        const bool closed = ::close(fd_) == 0;
        // Forgotten even if close reports an error: Linux has released the number by then, and a
        // second close could hit a descriptor opened elsewhere since.
        fd_ = -1;
        return closed;
    }

  private:
    BusRef bus_;
    std::string reason_;
    int fd_ = -1;
};

using Notice = std::function<void(std::uint32_t)>;

void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
    // g_variant_get needs a value that matches its format, so a signal with other contents is
    // dropped first.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)")))
        return;
    // The signal comes twice per sleep: true before it, reported as kPowerSuspend, and false after
    // waking, reported as kPowerResumeAutomatic.
    gboolean going_to_sleep = FALSE;
    g_variant_get(parameters, "(b)", &going_to_sleep);
    (*static_cast<Notice*>(data))(going_to_sleep ? kPowerSuspend : kPowerResumeAutomatic);
}

} // namespace

// Null means there is no system bus. A missing logind shows only later, when set_system_required
// returns false.
std::unique_ptr<PowerRequest> LogindPower::create_request(std::string_view reason) {
    GDBusConnection* bus = system_bus();
    if (!bus)
        return nullptr;
    return std::make_unique<InhibitRequest>(bus, std::string(reason));
}

bool LogindPower::register_suspend_resume(std::function<void(std::uint32_t)> notice) {
    BusRef bus(system_bus());
    // Subscribing succeeds even if nobody will ever send the signal, so the check is needed for
    // false to mean that no notices will come. GLib delivers them in the main context that is the
    // default of the subscribing thread, which must therefore be running.
    if (!bus.bus || !logind_present(bus.bus))
        return false;
    // The subscription lasts for the rest of the process, and so does its connection.
    g_dbus_connection_signal_subscribe(bus.bus, kLogindName, kLogindManager, "PrepareForSleep",
                                       kLogindPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                       on_prepare_for_sleep, new Notice(std::move(notice)),
                                       [](gpointer data) { delete static_cast<Notice*>(data); });
    // The local BusRef drops its reference on return; this extra one keeps the connection alive
    // for the subscription.
    g_object_ref(bus.bus);
    return true;
}

} // namespace platform::system::linux_backend
