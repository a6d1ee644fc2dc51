// A small C-callable layer over the AEC3 echo canceller: one audio-processing instance set up
// for echo cancellation only, tuned by a preset number, driven with 10 ms frames of 32-bit
// floats (rate / 100 samples per channel). The capture side is mono; the render (far-end)
// side has one or two channels, fixed when the handle is created.
//
// Everything runs on the caller's thread: no thread of its own, no lock, nothing printed.
// A handle is used by one thread at a time.
#pragma once

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdint.h>
#endif

#ifdef __cplusplus
namespace apm_shim {
extern "C" {
#endif

typedef struct ApmShim ApmShim;

// Statistics of the canceller; a field is a quiet NaN when the library has no value for it.
typedef struct ApmStats {
    double echo_return_loss;             // dB
    double echo_return_loss_enhancement; // dB
    double delay_ms;                     // the library's whole-millisecond delay estimate
} ApmStats;

// A new handle, or null when sample_rate_hz is outside 8000..96000, render_channels is not
// 1 or 2, or the library gives no instance. Any preset number is accepted (see apm_shim.cpp).
ApmShim* apm_create(int32_t sample_rate_hz, int32_t preset, int32_t render_channels);
// Releases the handle; null is ignored.
void apm_destroy(ApmShim* handle);
// Replaces the instance with a fresh one (all adaptive state starts over): 0, or -1 for a
// null handle or when no new instance could be made (the old one is kept then).
int32_t apm_reconfigure(ApmShim* handle);
// Feeds one far-end frame. right must be given exactly when the handle has 2 render
// channels. The caller's arrays are only read. -1 for bad arguments, otherwise the
// library's result (0 = success).
int32_t apm_process_render(ApmShim* handle, const float* left, const float* right, int32_t frames);
// Cancels the echo in one microphone frame, in place. -1 for bad arguments, otherwise the
// library's result (0 = success).
int32_t apm_process_capture(ApmShim* handle, float* samples, int32_t frames);
// The delay between a far-end frame's render call and the capture call holding its echo.
void apm_set_stream_delay(ApmShim* handle, int32_t delay_ms);
// Fills out; nothing happens for a null handle or a null out.
void apm_get_stats(ApmShim* handle, ApmStats* out);

#ifdef __cplusplus
} // extern "C"
#endif

#ifdef __cplusplus
// The suppressor tuning that a preset number gives, read back from the canceller
// configuration that apm_create builds for it. Only for checking the preset table.
struct SuppressorTuning {
    float normal_mask_lf[3];  // enr_transparent, enr_suppress, emr_transparent
    float nearend_mask_lf[3]; // the same for the near-end tuning
    float enr_threshold;      // dominant near-end detection
    int hold_duration;
    int trigger_threshold;
};
SuppressorTuning preset_tuning(int32_t preset);

} // namespace apm_shim
#endif
