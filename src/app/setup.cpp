/*
 * Fills the host builder before the application is built, then finishes start-up once the loop is
 * ready. The state objects registered here are what setup_app and the exit path later look up by
 * type. setup_app goes from the window to the relaunch marker, tray, autostart, background threads
 * and sleep listener; a missing window, a failed tray or a thread that cannot start ends it with
 * an error and skips the rest.
 */
#include "app/setup.h"

#include "app/exit_hold.h"
#include "app/setup_steps.h"
#include "audio/state.h"
#include "audio/watch_commands.h"
#include "files/dropped_files.h"
#include "recording_store/unwritten_parts.h"
#include "shell/autostart.h"
#include "shell/lifecycle.h"
#include "shell/power.h"
#include "shell/state.h"
#include "updater/updater_plugin.h"

#include <system_error>
#include <thread>

namespace norvane_lib {

namespace host = platform::host;

void register_facilities(host::Builder& builder, const std::string& identifier) {
    builder.add_facility(host::SingleInstanceFacility{on_second_instance});
    builder.add_facility(host::DeepLinkFacility{});
    builder.add_facility(host::NotificationsFacility{});
    // The login entry starts the program with no arguments.
    builder.add_facility(host::AutostartFacility{identifier, {}});
    builder.add_facility(host::UpdaterFacility{&updater::add_configured_updater_bodies});
    builder.add_facility(host::ProcessFacility{});
    builder.add_facility(host::DialogFacility{});
    // The front end registers and removes its shortcuts itself.
    builder.add_facility(host::GlobalShortcutFacility{{}});
}

// setup_app uses TrayPolicyFlag and CallDetectionState without a null check, so both must be
// registered before it runs.
void register_state_objects(host::Builder& builder) {
    builder.manage(std::make_shared<audio::AudioState>());
    builder.manage(std::make_shared<audio::MicState>());
    builder.manage(std::make_shared<audio::InputWatchState>());
    builder.manage(std::make_shared<audio::OutputWatchState>());
    builder.manage(std::make_shared<PickedUploadFile>());
    builder.manage(std::make_shared<PickedUploadFiles>());
    builder.manage(std::make_shared<files::DroppedFiles>());
    builder.manage(std::make_shared<CallDetectionState>());
    builder.manage(std::make_shared<UpdatePendingFlag>());
    builder.manage(std::make_shared<TrayPolicyFlag>());
    builder.manage(std::make_shared<ExitHold>());
    builder.manage(std::make_shared<recording_store::UnwrittenParts>());
}

support::Result<void> setup_app(host::App& app) {
    host::Window* main = app.window("main");
    if (main == nullptr)
        return support::make_error("Window 'main' not found");

    restore_main_window_geometry(*main);

    // Any policy but None starts with the window hidden; Accessory also sets the tray flag.
    const RelaunchPolicy policy = take_relaunch_marker(app);
    if (policy != RelaunchPolicy::None)
        (void)main->hide(); // a plain hide: no "main-window-hidden" here
    if (policy == RelaunchPolicy::Accessory)
        app.states().try_get<TrayPolicyFlag>()->value.exchange(true);

    // Comes before the threads, so a tray failure returns with none of them started.
    if (auto tray = create_tray(app); !tray)
        return tray;

    init_autostart_once(app);

    // The two loops run until the process ends and are never joined.
    try {
        // The detached threads hold app by bare pointer or reference, so it must stay alive as
        // long as they use it.
        std::thread(watch_tick_loop, &app).detach();
        // Connecting to the sound server may take a while: not on the way to the first paint.
        std::thread([&app] { audio::start_input_device_notices(app); }).detach();
        // std::thread copies the shared pointers, so the loop holds its own share of both flags.
        auto* flags = app.states().try_get<CallDetectionState>();
        std::thread(mic_activity_loop, &app, flags->call_detection_active,
                    flags->recording_watch_active)
            .detach();
    } catch (const std::system_error& e) {
        // Threads already started go on running: if the third fails, the first two are detached by
        // then.
        return support::make_error(std::string("failed to spawn thread: ") + e.what());
    }

    start_sleep_wake_listener(app);
    return {};
}

void install_handlers(host::Builder& builder, host::CommandHandler commands) {
    builder.set_setup(setup_app);
    builder.add_window_event_listener(on_window_event);
    builder.set_command_handler(std::move(commands));
}

} // namespace norvane_lib
