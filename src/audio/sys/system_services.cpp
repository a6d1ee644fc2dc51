/*
 * Keeps the process-wide registry and process table behind one mutex and hands them out as shared
 * pointers, so a caller keeps the object it got even when use_system replaces it meanwhile.
 */
#include "audio/sys/system_services.h"

#include <mutex>

namespace norvane_lib::audio::sys {

namespace {
std::mutex g_mutex;
std::shared_ptr<platform::system::Registry> g_registry;
std::shared_ptr<platform::system::ProcessApi> g_processes;
} // namespace

void use_system(std::shared_ptr<platform::system::Registry> registry,
                std::shared_ptr<platform::system::ProcessApi> processes) {
    std::lock_guard<std::mutex> hold(g_mutex);
    g_registry = std::move(registry);
    g_processes = std::move(processes);
}

std::shared_ptr<platform::system::Registry> current_registry() {
    std::lock_guard<std::mutex> hold(g_mutex);
    // The default is stored, so later calls get the same one until use_system sets another;
    // passing null there brings the default back.
    if (!g_registry)
        g_registry = platform::system::empty_registry();
    return g_registry;
}

std::shared_ptr<platform::system::ProcessApi> current_processes() {
    std::lock_guard<std::mutex> hold(g_mutex);
    if (!g_processes)
        g_processes = platform::system::no_processes();
    return g_processes;
}

std::u16string consent_store_key(const std::u16string& capability) {
    return std::u16string(kConsentStorePath) + u'\\' + capability;
}

} // namespace norvane_lib::audio::sys
