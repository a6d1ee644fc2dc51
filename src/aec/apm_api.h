// The echo canceller as the junction calls it: the functions of apm_shim behind a table, so
// that a test can put a scripted canceller in its place.
#pragma once

#include "apm_shim/apm_shim.h"

#include <cstdint>

namespace aec {

struct ApmApi {
    apm_shim::ApmShim* (*create)(int32_t sample_rate_hz, int32_t preset, int32_t render_channels);
    void (*destroy)(apm_shim::ApmShim* handle);
    int32_t (*reconfigure)(apm_shim::ApmShim* handle);
    int32_t (*process_render)(apm_shim::ApmShim* handle, const float* left, const float* right,
                              int32_t frames);
    int32_t (*process_capture)(apm_shim::ApmShim* handle, float* samples, int32_t frames);
    void (*set_stream_delay)(apm_shim::ApmShim* handle, int32_t delay_ms);
    void (*get_stats)(apm_shim::ApmShim* handle, apm_shim::ApmStats* out);
    // How many frames the processed capture lags the capture handed in, at the junction's
    // 48 kHz: its sample n is made of input sample n - capture_delay_frames.
    std::int32_t capture_delay_frames = 0;
};

// The real canceller.
const ApmApi& shim_apm_api();

// The table that workers started from now on use; the real canceller unless a test set
// another. The table must outlive every worker that uses it.
const ApmApi& current_apm_api();
void set_apm_api(const ApmApi* api); // null puts the real canceller back

} // namespace aec
