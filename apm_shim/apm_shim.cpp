#include "apm_shim/apm_shim.h"

#include "api/audio/echo_canceller3_config.h"
#include "api/audio/echo_control.h"
#include "api/scoped_refptr.h"
#include "modules/audio_processing/aec3/echo_canceller3.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "rtc_base/logging.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr int32_t kMinRateHz = 8000;
constexpr int32_t kMaxRateHz = 96000;

// Makes every echo canceller of an instance from one fixed, tuned configuration.
class PresetAec3Factory : public webrtc::EchoControlFactory {
  public:
    explicit PresetAec3Factory(const webrtc::EchoCanceller3Config& config) : config_(config) {}

    std::unique_ptr<webrtc::EchoControl> Create(int sample_rate_hz, int num_render_channels,
                                                int num_capture_channels) override {
        return std::make_unique<webrtc::EchoCanceller3>(config_, absl::nullopt, sample_rate_hz,
                                                        static_cast<size_t>(num_render_channels),
                                                        static_cast<size_t>(num_capture_channels));
    }

  private:
    webrtc::EchoCanceller3Config config_;
};

using Mask = webrtc::EchoCanceller3Config::Suppressor::MaskingThresholds;

// The suppressor rows of the presets. Preset 3 (the one the junction uses) lets most
// near-end speech through and suppresses hard only where the echo clearly dominates;
// preset 2 suppresses much harder; preset 0 sits in between. Any other number keeps the
// library's own tuning. Every row keeps transparent < suppress, which the library requires.
webrtc::EchoCanceller3Config config_for_preset(int32_t preset) {
    webrtc::EchoCanceller3Config config;
    auto& suppressor = config.suppressor;
    auto tune = [&](Mask normal, Mask nearend, float enr_threshold, int hold, int trigger) {
        suppressor.normal_tuning.mask_lf = normal;
        suppressor.nearend_tuning.mask_lf = nearend;
        suppressor.dominant_nearend_detection.enr_threshold = enr_threshold;
        suppressor.dominant_nearend_detection.hold_duration = hold;
        suppressor.dominant_nearend_detection.trigger_threshold = trigger;
    };
    switch (preset) {
    case 0:
        tune(Mask(0.5f, 0.65f, 0.3f), Mask(1.5f, 1.6f, 0.3f), 0.125f, 100, 6);
        break;
    case 2:
        tune(Mask(0.1f, 0.15f, 0.3f), Mask(0.3f, 0.4f, 0.3f), 0.5f, 25, 24);
        break;
    case 3:
        tune(Mask(0.9f, 1.1f, 0.3f), Mask(2.5f, 2.6f, 0.3f), 0.0625f, 200, 3);
        break;
    default:
        break;
    }
    return config;
}

// The library logs to standard error by default; the shim must print nothing.
void silence_library_logging() {
    static std::once_flag once;
    std::call_once(once, [] {
        rtc::LogMessage::LogToDebug(rtc::LS_NONE);
        rtc::LogMessage::SetLogToStderr(false);
    });
}

// The configuration a preset gives, as the factory receives it. The presets are valid as
// they stand; Validate only keeps the library's own guard against a tuning it would reject.
webrtc::EchoCanceller3Config validated_config(int32_t preset) {
    webrtc::EchoCanceller3Config config = config_for_preset(preset);
    webrtc::EchoCanceller3Config::Validate(&config);
    return config;
}

double value_or_nan(const absl::optional<double>& value) {
    return value ? *value : std::numeric_limits<double>::quiet_NaN();
}

} // namespace

struct apm_shim::ApmShim {
    int32_t sample_rate_hz;
    int32_t preset;
    int32_t frame_size;
    int32_t render_channels;
    webrtc::StreamConfig capture_config;
    webrtc::StreamConfig render_config;
    rtc::scoped_refptr<webrtc::AudioProcessing> apm;
    std::vector<float> render_left;
    std::vector<float> render_right;
};

namespace apm_shim {
namespace {

// Builds a fresh instance for the handle's rate, preset and render channels and puts it in
// place of the old one. False (old instance kept) when the library gives none.
bool apm_configure(ApmShim& shim) {
    webrtc::AudioProcessingBuilder builder;
    builder.SetEchoControlFactory(
        std::make_unique<PresetAec3Factory>(validated_config(shim.preset)));
    rtc::scoped_refptr<webrtc::AudioProcessing> fresh = builder.Create();
    if (!fresh)
        return false;

    webrtc::AudioProcessing::Config processing;
    processing.pipeline.maximum_internal_processing_rate = 48000;
    processing.pipeline.multi_channel_render = shim.render_channels == 2;
    processing.pipeline.multi_channel_capture = false;
    processing.high_pass_filter.enabled = true;
    processing.high_pass_filter.apply_in_full_band = true;
    processing.echo_canceller.enabled = true;
    processing.echo_canceller.mobile_mode = false;
    processing.echo_canceller.enforce_high_pass_filtering = true;
    processing.noise_suppression.enabled = false;
    processing.transient_suppression.enabled = false;
    processing.gain_controller1.enabled = false;
    processing.gain_controller2.enabled = false;
    processing.pre_amplifier.enabled = false;
    processing.capture_level_adjustment.enabled = false;
    fresh->ApplyConfig(processing);

    shim.apm = std::move(fresh);
    return true;
}

} // namespace

ApmShim* apm_create(int32_t sample_rate_hz, int32_t preset, int32_t render_channels) {
    if (sample_rate_hz < kMinRateHz || sample_rate_hz > kMaxRateHz)
        return nullptr;
    if (render_channels != 1 && render_channels != 2)
        return nullptr;
    silence_library_logging();

    const int32_t frame_size = sample_rate_hz / 100;
    auto shim = std::unique_ptr<ApmShim>(new ApmShim{
        sample_rate_hz,
        preset,
        frame_size,
        render_channels,
        webrtc::StreamConfig(sample_rate_hz, 1),
        webrtc::StreamConfig(sample_rate_hz, static_cast<size_t>(render_channels)),
        nullptr,
        std::vector<float>(static_cast<size_t>(frame_size), 0.0f),
        std::vector<float>(static_cast<size_t>(frame_size), 0.0f),
    });
    if (!apm_configure(*shim))
        return nullptr;
    return shim.release();
}

void apm_destroy(ApmShim* handle) {
    delete handle;
}

int32_t apm_reconfigure(ApmShim* handle) {
    if (handle == nullptr)
        return -1;
    return apm_configure(*handle) ? 0 : -1;
}

int32_t apm_process_render(ApmShim* handle, const float* left, const float* right, int32_t frames) {
    if (handle == nullptr || left == nullptr || frames != handle->frame_size)
        return -1;
    const bool stereo = handle->render_channels == 2;
    if ((right == nullptr) == stereo)
        return -1;

    // The library processes the render frame in place; it works on the shim's copies so the
    // caller's arrays are never written.
    std::copy(left, left + frames, handle->render_left.begin());
    if (stereo)
        std::copy(right, right + frames, handle->render_right.begin());
    float* channels[2] = {handle->render_left.data(), handle->render_right.data()};
    return handle->apm->ProcessReverseStream(channels, handle->render_config, handle->render_config,
                                             channels);
}

int32_t apm_process_capture(ApmShim* handle, float* samples, int32_t frames) {
    if (handle == nullptr || samples == nullptr || frames != handle->frame_size)
        return -1;
    float* channels[1] = {samples};
    return handle->apm->ProcessStream(channels, handle->capture_config, handle->capture_config,
                                      channels);
}

void apm_set_stream_delay(ApmShim* handle, int32_t delay_ms) {
    if (handle == nullptr)
        return;
    handle->apm->set_stream_delay_ms(delay_ms);
}

void apm_get_stats(ApmShim* handle, ApmStats* out) {
    if (handle == nullptr || out == nullptr)
        return;
    const webrtc::AudioProcessingStats stats = handle->apm->GetStatistics();
    out->echo_return_loss = value_or_nan(stats.echo_return_loss);
    out->echo_return_loss_enhancement = value_or_nan(stats.echo_return_loss_enhancement);
    out->delay_ms = stats.delay_ms ? static_cast<double>(*stats.delay_ms)
                                   : std::numeric_limits<double>::quiet_NaN();
}

SuppressorTuning preset_tuning(int32_t preset) {
    const auto suppressor = validated_config(preset).suppressor;
    const auto& normal = suppressor.normal_tuning.mask_lf;
    const auto& nearend = suppressor.nearend_tuning.mask_lf;
    const auto& detection = suppressor.dominant_nearend_detection;
    return SuppressorTuning{
        {normal.enr_transparent, normal.enr_suppress, normal.emr_transparent},
        {nearend.enr_transparent, nearend.enr_suppress, nearend.emr_transparent},
        detection.enr_threshold,
        detection.hold_duration,
        detection.trigger_threshold,
    };
}

} // namespace apm_shim
