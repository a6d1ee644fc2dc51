// The registry and the process table the audio engine reads (the microphone permission, the
// programs using the microphone and what they run). Like the audio platform, chosen once by
// whoever starts the process; until then an empty registry and no processes.
#pragma once

#include "platform/system/process.h"
#include "platform/system/registry.h"

#include <memory>

namespace norvane_lib::audio::sys {

void use_system(std::shared_ptr<platform::system::Registry> registry,
                std::shared_ptr<platform::system::ProcessApi> processes);
std::shared_ptr<platform::system::Registry> current_registry();
std::shared_ptr<platform::system::ProcessApi> current_processes();

// HKEY_CURRENT_USER's privacy consent store and a capability key below it.
inline constexpr char16_t kConsentStorePath[] =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore";
std::u16string consent_store_key(const std::u16string& capability);

} // namespace norvane_lib::audio::sys
