/*
 * Starts and stops the default-device watches and turns the notifier's calls into JSON for a
 * channel or for the app's pages. One start and one stop routine serve both directions, steered by
 * a small table of functions and error prefixes. The state slot owns the context while the native
 * layer holds only its raw address, so the native watch has to be cleared before the context is
 * freed. The slot stays locked for a whole start or stop, so commands on one slot run one after
 * the other.
 */
#include "audio/watch_commands.h"

#include "audio/sys/native_audio.h"

#include <exception>
#include <string>

namespace norvane_lib::audio {

namespace {

// What differs between the input and the output watch.
struct WatchKind {
    // Used by start_watch only; stop_watch answers the bare poisoned-lock text.
    const char* lock_prefix;
    const char* listener_prefix;
    std::int32_t (*set)(sys::DefaultDeviceCallback, void*);
    std::int32_t (*clear)();
};

constexpr WatchKind kInputWatch{
    "Input watch lock: ", "Default input listener failed with OSStatus ", &sys::input_watch_set,
    &sys::input_watch_clear};
constexpr WatchKind kOutputWatch{
    "Output watch lock: ", "Default output listener failed with OSStatus ", &sys::output_watch_set,
    &sys::output_watch_clear};

using Context = support::Poisonable<std::unique_ptr<DeviceWatchContext>>;

support::Result<nlohmann::json> start_watch(const WatchKind& kind, Context& slot,
                                            platform::host::ChannelPtr channel) {
    try {
        auto guard = slot.lock();
        if (guard.poisoned())
            return support::make_error(kind.lock_prefix + std::string(support::kPoisonedLockText));
        // A start while a watch runs replaces it. The native clear takes the lock under which
        // callbacks run, so once it returns no callback can still be using the old context.
        if (*guard) {
            kind.clear();
            guard->reset();
        }
        auto context = std::make_unique<DeviceWatchContext>(DeviceWatchContext{std::move(channel)});
        // Moving the unique_ptr into the slot afterwards does not change the address registered
        // here. A failed set has stored nothing, so the new context can simply be dropped; status
        // -2, for instance, ends the message with "OSStatus -2", and the slot stays empty.
        std::int32_t status = kind.set(&default_device_changed_callback, context.get());
        if (status != 0)
            return support::make_error(kind.listener_prefix + std::to_string(status));
        *guard = std::move(context);
        return nlohmann::json(nullptr);
    } catch (const std::exception& failure) {
        return support::make_error(failure.what());
    }
}

support::Result<nlohmann::json> stop_watch(const WatchKind& kind, Context& slot) {
    try {
        auto guard = slot.lock();
        if (guard.poisoned())
            return support::make_error(std::string(support::kPoisonedLockText));
        // Stopping when nothing runs is a success too, so a repeated stop does no harm.
        if (*guard) {
            kind.clear();
            guard->reset();
        }
        return nlohmann::json(nullptr);
    } catch (const std::exception& failure) {
        return support::make_error(failure.what());
    }
}

} // namespace

support::Result<nlohmann::json> start_default_input_watch(InputWatchState& state,
                                                          platform::host::ChannelPtr channel) {
    return start_watch(kInputWatch, state.context, std::move(channel));
}

support::Result<nlohmann::json> stop_default_input_watch(InputWatchState& state) {
    return stop_watch(kInputWatch, state.context);
}

support::Result<nlohmann::json> start_default_output_watch(OutputWatchState& state,
                                                           platform::host::ChannelPtr channel) {
    return start_watch(kOutputWatch, state.context, std::move(channel));
}

support::Result<nlohmann::json> stop_default_output_watch(OutputWatchState& state) {
    return stop_watch(kOutputWatch, state.context);
}

// The address of app stays registered and nothing here clears it, so app must outlive the notices.
bool start_input_device_notices(platform::host::App& app) {
    auto emit = [](const char* device_id, void* user_data) {
        // An exception leaving this callback would poison the registration, and later notices
        // would then be dropped.
        try {
            static_cast<platform::host::App*>(user_data)->emit(
                "input-devices-changed",
                nlohmann::json({{"id", sys::utf8_lossy(device_id ? device_id : "")}}).dump());
        } catch (...) {
            // A notice that cannot be sent is dropped; the page still reads the list afresh.
        }
    };
    return sys::input_list_watch_set(emit, &app) == 0;
}

// Runs under the registration's lock, which keeps the context alive during the call. The name is
// copied at once because the pointer is valid only until the return; a null name is sent as an
// empty JSON string.
void default_device_changed_callback(const char* device_name, void* user_data) {
    if (!user_data)
        return;
    try {
        std::string name = device_name ? sys::utf8_lossy(device_name) : std::string();
        auto* context = static_cast<DeviceWatchContext*>(user_data);
        if (context->channel)
            context->channel->send(nlohmann::json(name).dump());
    } catch (...) {
        // A name that cannot be sent is dropped; nothing unwinds into the notifying thread.
    }
}

} // namespace norvane_lib::audio
