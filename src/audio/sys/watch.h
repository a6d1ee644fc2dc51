// The watchers' process-wide records, for the layer and its tests (the layer's interface is
// native_audio.h).
#pragma once

#include "audio/sys/native_audio.h"
#include "support/poisonable.h"

namespace norvane_lib::audio::sys {

struct WatchRegistration {
    DefaultDeviceCallback callback = nullptr; // absent while no watch runs
    void* user_data = nullptr;
};

using WatchSlot = support::Poisonable<WatchRegistration>;

// INPUT_WATCH and OUTPUT_WATCH, and the registration told of capture devices that come or go.
WatchSlot& input_watch_slot();
WatchSlot& output_watch_slot();
WatchSlot& input_list_watch_slot();

// Creates and registers the notifier unless it exists; true when it exists afterwards.
bool device_notifier_ensure();

// What the notifier does on OnDefaultDeviceChanged.
void on_default_device_changed_notice(platform::audio::DataFlow flow, platform::audio::Role role,
                                      const std::u16string& id);

} // namespace norvane_lib::audio::sys
