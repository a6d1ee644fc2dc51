// Default-device watchers: one process-wide notifier registered with the platform by the
// first watch start and kept until the process ends, and two registrations (input, output)
// through which a notification calls the watch's callback with the new default's name. A
// third registration hears of capture devices that come or go, so that a list of them can be
// read again.
#include "audio/sys/watch.h"

#include "audio/sys/capture.h"

namespace norvane_lib::audio::sys {

namespace {

struct DeviceNotifier {
    std::shared_ptr<pa::DeviceEnumerator> enumerator;
    std::shared_ptr<pa::NotificationClient> client;
    bool com_initialized = false;
};

// Registered once and kept until the process ends; never destroyed, so that a notification
// arriving while the process exits finds everything in place.
support::Poisonable<std::optional<DeviceNotifier>>& device_notifier() {
    static auto* notifier = new support::Poisonable<std::optional<DeviceNotifier>>;
    return *notifier;
}

void notify_device_list(const std::u16string& id);

// Our IMMNotificationClient: a change of default, and a device that comes or goes.
class DefaultDeviceClient : public pa::NotificationClient {
  public:
    pa::HRESULT on_device_state_changed(const std::u16string&, std::uint32_t) override {
        return pa::hresult::s_ok;
    }
    pa::HRESULT on_device_added(const std::u16string& id) override {
        notify_device_list(id);
        return pa::hresult::s_ok;
    }
    pa::HRESULT on_device_removed(const std::u16string& id) override {
        notify_device_list(id);
        return pa::hresult::s_ok;
    }
    pa::HRESULT on_default_device_changed(pa::DataFlow flow, pa::Role role,
                                          const std::u16string& id) override {
        on_default_device_changed_notice(flow, role, id);
        return pa::hresult::s_ok;
    }
    pa::HRESULT on_property_value_changed(const std::u16string&) override {
        return pa::hresult::s_ok;
    }
};

// Reads the current default's name and calls the registered callback, all under the
// registration's lock, so that a clear that returned can no longer be overtaken.
void notify_registration(WatchSlot& slot, pa::DataFlow flow) {
    try {
        auto guard = slot.lock();
        if (guard.poisoned() || !guard->callback)
            return;
        std::string name = default_endpoint_name(flow);
        if (name.find('\0') != std::string::npos)
            name.clear();
        guard->callback(name.c_str(), guard->user_data);
    } catch (...) {
        // A failure inside has poisoned the registration; the notifying thread goes on.
    }
}

// Calls the device-list registration with the device's id, under its lock as above.
void notify_device_list(const std::u16string& id) {
    try {
        auto guard = input_list_watch_slot().lock();
        if (guard.poisoned() || !guard->callback)
            return;
        std::string text = pwstr_into_string(id);
        if (text.find('\0') != std::string::npos)
            text.clear();
        guard->callback(text.c_str(), guard->user_data);
    } catch (...) {
        // As above: the registration is poisoned, the notifying thread goes on.
    }
}

std::int32_t watch_set(WatchSlot& slot, DefaultDeviceCallback callback, void* user_data) {
    if (!device_notifier_ensure())
        return watch_status::notifier_failed;
    auto guard = slot.lock();
    if (guard.poisoned())
        return watch_status::lock_poisoned;
    guard->callback = callback;
    guard->user_data = user_data;
    return watch_status::ok;
}

std::int32_t watch_clear(WatchSlot& slot) {
    auto guard = slot.lock();
    if (!guard.poisoned())
        guard->callback = nullptr;
    return watch_status::ok;
}

} // namespace

WatchSlot& input_watch_slot() {
    static auto* slot = new WatchSlot;
    return *slot;
}

WatchSlot& output_watch_slot() {
    static auto* slot = new WatchSlot;
    return *slot;
}

WatchSlot& input_list_watch_slot() {
    static auto* slot = new WatchSlot;
    return *slot;
}

bool device_notifier_ensure() {
    auto guard = device_notifier().lock();
    if (guard.poisoned())
        return false;
    if (guard->has_value())
        return true;
    auto platform = current_platform();
    bool com_initialized = pa::succeeded(platform->co_initialize_mta());
    std::shared_ptr<pa::DeviceEnumerator> enumerator;
    if (pa::failed(platform->create_device_enumerator(&enumerator)) || !enumerator) {
        if (com_initialized)
            platform->co_uninitialize();
        return false;
    }
    auto client = std::make_shared<DefaultDeviceClient>();
    if (pa::failed(enumerator->register_endpoint_notification_callback(client))) {
        client.reset();
        enumerator.reset();
        if (com_initialized)
            platform->co_uninitialize();
        return false;
    }
    *guard = DeviceNotifier{std::move(enumerator), std::move(client), com_initialized};
    return true;
}

void on_default_device_changed_notice(pa::DataFlow flow, pa::Role role, const std::u16string&) {
    if (role != pa::Role::console)
        return;
    if (flow == pa::DataFlow::capture)
        notify_registration(input_watch_slot(), flow);
    else if (flow == pa::DataFlow::render)
        notify_registration(output_watch_slot(), flow);
}

std::int32_t input_watch_set(DefaultDeviceCallback callback, void* user_data) {
    return watch_set(input_watch_slot(), callback, user_data);
}

std::int32_t output_watch_set(DefaultDeviceCallback callback, void* user_data) {
    return watch_set(output_watch_slot(), callback, user_data);
}

std::int32_t input_watch_clear() {
    return watch_clear(input_watch_slot());
}
std::int32_t output_watch_clear() {
    return watch_clear(output_watch_slot());
}

std::int32_t input_list_watch_set(DefaultDeviceCallback callback, void* user_data) {
    return watch_set(input_list_watch_slot(), callback, user_data);
}

std::int32_t input_list_watch_clear() {
    return watch_clear(input_list_watch_slot());
}

void output_watch_announce_current() {
    notify_registration(output_watch_slot(), pa::DataFlow::render);
}

std::string default_endpoint_name(pa::DataFlow flow) {
    auto platform = current_platform();
    ApartmentScope apartment(*platform);
    std::shared_ptr<pa::DeviceEnumerator> enumerator;
    if (pa::failed(platform->create_device_enumerator(&enumerator)) || !enumerator)
        return {};
    std::shared_ptr<pa::Device> device;
    if (pa::failed(enumerator->get_default_audio_endpoint(flow, pa::Role::console, &device)) ||
        !device)
        return {};
    std::u16string name;
    if (pa::failed(device->get_friendly_name(&name)))
        return {};
    return pwstr_into_string(name);
}

} // namespace norvane_lib::audio::sys
