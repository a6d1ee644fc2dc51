// The permission commands: whether the page may capture the microphone and the system audio,
// as a permission text. None fails: what cannot be known is "unknown". The microphone's
// status is read from the consent store (the registry); a request tries to open the default
// capture endpoint. System audio needs no permission.
#pragma once

#include "platform/host/task_runtime.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace norvane_lib::audio {

// PermissionCode as text: 0 "notDetermined", 1 "restricted", 2 "denied", 3 "authorized",
// any other value "unknown".
std::string permission_text(std::int32_t code);

// The consent store's answer for the microphone: 2 denied, 3 authorized, -1 unknown.
std::int32_t consent_store_mic_permission();

nlohmann::json mic_permission_status();
// Runs the access probe as a blocking job; a job that fails answers "unknown".
nlohmann::json request_mic_permission(platform::host::TaskRuntime& runtime);
nlohmann::json system_audio_permission_status();
nlohmann::json request_system_audio_permission(platform::host::TaskRuntime& runtime);

} // namespace norvane_lib::audio
