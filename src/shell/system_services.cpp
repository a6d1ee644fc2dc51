/*
 * Keeps one process-wide set of service pointers behind a mutex; callers get a copy, whose shared
 * ownership keeps a service alive even if the set is replaced meanwhile.
 */
#include "shell/system_services.h"

#include <mutex>

namespace norvane_lib {
namespace {

std::mutex& services_lock() {
    static std::mutex lock;
    return lock;
}

SystemServices& services_slot() {
    static SystemServices services;
    return services;
}

} // namespace

void use_system_services(SystemServices services) {
    std::lock_guard hold(services_lock());
    services_slot() = std::move(services);
}

SystemServices system_services() {
    std::lock_guard hold(services_lock());
    return services_slot();
}

} // namespace norvane_lib
