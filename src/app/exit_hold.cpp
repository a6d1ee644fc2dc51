#include "app/exit_hold.h"

#include "audio/state.h"
#include "recording_store/unwritten_parts.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

namespace norvane_lib {

namespace host = platform::host;

namespace {

template <class State> bool capture_running(host::App& app) {
    auto* state = app.states().try_get<State>();
    if (state == nullptr)
        return false;
    auto record = state->record.lock();
    return record->callback_context != nullptr;
}

// Ends (or restarts) the program after the bound unless the page has done so before; the
// second request finds the hold's flag set and goes ahead.
void finish_anyway_after(host::App* app, bool restart, int code, std::chrono::milliseconds limit) {
    std::this_thread::sleep_for(limit);
    std::fprintf(stderr,
                 "[norvane] the page did not finish the recording within %lld ms; "
                 "ending without what it had not written\n",
                 static_cast<long long>(limit.count()));
    if (restart)
        app->restart();
    else
        app->exit(code);
}

bool parts_wait_to_be_written(host::App& app) {
    auto* unwritten = app.states().try_get<recording_store::UnwrittenParts>();
    return unwritten != nullptr && unwritten->any();
}

} // namespace

bool recording_runs(host::App& app) {
    // The system audio runs through a whole recording; the microphone may have gone.
    return capture_running<audio::AudioState>(app) || capture_running<audio::MicState>(app);
}

bool hold_exit_for_recording(host::App& app, host::RunEvent& event,
                             std::chrono::milliseconds limit) {
    if (event.kind != host::RunEvent::Kind::ExitRequested || !event.exit_code)
        return false;
    auto* hold = app.states().try_get<ExitHold>();
    if (hold == nullptr || hold->finishing.load() ||
        !(recording_runs(app) || parts_wait_to_be_written(app)))
        return false;
    hold->finishing.store(true);
    event.prevent_exit();
    const nlohmann::json payload = {{"then", event.restart ? "restart" : "exit"},
                                    {"withinMs", limit.count()}};
    app.emit("finish-recording-request", payload.dump());
    try {
        std::thread(finish_anyway_after, &app, event.restart, *event.exit_code, limit).detach();
    } catch (const std::system_error&) {
        hold->finishing.store(false);
        return false; // nothing would end the program later: let this request go ahead
    }
    return true;
}

} // namespace norvane_lib
