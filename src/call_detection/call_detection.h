// Call detection: which programs use the microphone (and the camera), read from the consent
// store, and which of them also play audio on the default output. Two loops, started once by
// setup and never stopped: "mic-activity" once a second while call detection or the
// recording watch is on and some program uses the microphone (and once more when none does
// any longer), and "watch-tick" every 30 s. Nothing here reports an error to anyone.
#pragma once

#include "platform/host/app.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace norvane_lib::call_detection {

// StringListProvider: fills buffer with names joined by "\n" and a NUL; answers how many, or
// -1 when it has no answer or the buffer is unusable.
using StringListProvider = std::int32_t (*)(char* buffer, std::int32_t capacity);

// The programs whose "LastUsedTimeStop" is 0 under the capability's consent-store key:
// packaged ones by their subkey name, then desktop ones (below "NonPackaged") by the part of
// the subkey name after the last "#", each lower-cased; nothing when the key cannot be opened.
std::optional<std::vector<std::string>> consent_store_active_apps(const std::string& capability);

// The names that desktop programs using the microphone give themselves ("DisplayName" of
// their subkey, where one is kept), by the name consent_store_active_apps gives them. For
// showing a person; the consent-store names stay what programs are known by.
std::map<std::string, std::string> microphone_app_display_names();

std::int32_t mic_users_provider(char* buffer, std::int32_t capacity);
std::int32_t mic_users_provider_impl(char* buffer, std::int32_t capacity);
// The microphone users that also own an active audio session on the default output.
std::int32_t duplex_users_provider(char* buffer, std::int32_t capacity);

// The lower-cased file name of the process's executable, or nothing.
std::optional<std::string> process_image_name(std::uint32_t process_id);
// Names joined by "\n" while they fit in capacity - 1 bytes, then a NUL; -1 for no buffer or
// a capacity below 2.
std::int32_t write_name_list(const std::vector<std::string>& names, char* buffer,
                             std::int32_t capacity);
// The provider's names (through a 4096-byte buffer), empty ones dropped; nothing for -1.
std::optional<std::vector<std::string>> read_provider_lines(StringListProvider provider);

// Full Unicode lower-case mapping (root locale) of UTF-8 text.
std::string lower_case(const std::string& text);

// One pass of the mic-activity loop, after its sleep. was_active is the loop's memory.
// Answers the "mic-activity" payload to emit, if any.
std::optional<std::string> mic_activity_pass(bool call_detection_active,
                                             bool recording_watch_active, bool& was_active);

void mic_activity_loop(platform::host::App* app,
                       std::shared_ptr<std::atomic<bool>> call_detection_active,
                       std::shared_ptr<std::atomic<bool>> recording_watch_active);
void watch_tick_loop(platform::host::App* app);

} // namespace norvane_lib::call_detection
