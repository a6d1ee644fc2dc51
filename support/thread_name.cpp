/*
 * Cuts a thread name to the byte limit before calling pthread_setname_np, which rejects longer
 * names outright.
 */
#include "support/thread_name.h"

#include <pthread.h>

namespace support {

std::string fit_thread_name(std::string_view name) {
    return std::string(name.substr(0, kMaxThreadNameBytes));
}

void set_current_thread_name(std::string_view name) {
    pthread_setname_np(pthread_self(), fit_thread_name(name).c_str());
}

} // namespace support
