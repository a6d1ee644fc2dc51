#include "aec/apm_api.h"

#include <atomic>

namespace aec {

namespace {
std::atomic<const ApmApi*> installed{nullptr};
}

const ApmApi& shim_apm_api() {
    static const ApmApi api{
        apm_shim::apm_create,
        apm_shim::apm_destroy,
        apm_shim::apm_reconfigure,
        apm_shim::apm_process_render,
        apm_shim::apm_process_capture,
        apm_shim::apm_set_stream_delay,
        apm_shim::apm_get_stats,
        // The band-splitting filters of the canceller at 48 kHz (an impulse comes out 9 ms
        // later, whatever the echo path; a test of the junction checks it).
        432,
    };
    return api;
}

const ApmApi& current_apm_api() {
    const ApmApi* api = installed.load();
    return api ? *api : shim_apm_api();
}

void set_apm_api(const ApmApi* api) {
    installed.store(api);
}

} // namespace aec
