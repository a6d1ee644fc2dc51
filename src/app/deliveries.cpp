/*
 * Finds the audio state objects by type in the host's registry and passes them to the stop calls
 * of the audio and canceller modules. One path stops everything at exit; the other stops only what
 * has a closed channel. The stops' results are dropped, so a failed one does not keep the next
 * from running.
 */
#include "app/deliveries.h"

#include "aec/aec.h"
#include "audio/capture_commands.h"
#include "audio/state.h"
#include "audio/watch_commands.h"

#include <cstdio>

namespace norvane_lib {

namespace {

// The canceller's worker handles the frames queued before its stop; that takes a few
// milliseconds, not seconds.
constexpr auto kWorkerDrain = std::chrono::seconds(3);

} // namespace

void stop_deliveries_for_exit(platform::host::App& app) {
    auto& states = app.states();
    auto* mic = states.try_get<audio::MicState>();
    auto* system_audio = states.try_get<audio::AudioState>();
    // Captures go first: their callbacks feed the canceller, which is stopped after them.
    if (mic && system_audio)
        audio::stop_captures_now(*mic, *system_audio);
    if (auto* watch = states.try_get<audio::InputWatchState>())
        (void)audio::stop_default_input_watch(*watch);
    if (auto* watch = states.try_get<audio::OutputWatchState>())
        (void)audio::stop_default_output_watch(*watch);
    (void)aec::stop_echo_cancel(std::nullopt);
    if (!aec::wait_for_workers(kWorkerDrain))
        std::fprintf(stderr, "[aec] the junction's worker did not end before the exit\n");
}

void stop_deliveries_to_lost_page(platform::host::App& app, const std::string& window_label) {
    std::fprintf(stderr, "[norvane] stopping what the page of window %s was capturing\n",
                 window_label.c_str());
    // The job keeps a reference to app, so app must outlive it; the label serves only the log line
    // above.
    app.runtime().spawn_blocking([&app] {
        auto& states = app.states();
        auto* mic = states.try_get<audio::MicState>();
        auto* system_audio = states.try_get<audio::AudioState>();
        if (mic && system_audio)
            audio::stop_captures_of_closed_channels(*mic, *system_audio);
        (void)aec::stop_echo_cancel_of_closed_channel();
    });
}

} // namespace norvane_lib
