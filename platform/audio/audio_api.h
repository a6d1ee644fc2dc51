// The audio platform as the native audio layer sees it: a narrow, Core-Audio-shaped
// interface (COM apartment, device enumerator, audio client, capture client, default-device
// notifications, the performance counter, auto-reset events, named threads). Every call
// answers an HRESULT; success codes are not all zero, so callers test succeeded()/failed().
// "Success with no object" is a success code with the out-pointer left null.
//
// Backends: sim/ (in memory, virtual time, for tests) and pulse/ (libpulse). A Windows
// backend would forward each method to the COM call of the same name.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace platform::audio {

using HRESULT = std::int32_t;

constexpr bool succeeded(HRESULT hr) {
    return hr >= 0;
}
constexpr bool failed(HRESULT hr) {
    return hr < 0;
}

// The HRESULT values, under their Windows names.
namespace hresult {
inline constexpr HRESULT s_ok = 0;
inline constexpr HRESULT s_false = 1;
inline constexpr HRESULT e_fail = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT e_pointer = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT e_nointerface = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT e_invalidarg = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT e_outofmemory = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT e_accessdenied = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT e_notfound = static_cast<HRESULT>(0x80070490u);
inline constexpr HRESULT rpc_e_changed_mode = static_cast<HRESULT>(0x80010106u);
inline constexpr HRESULT audclnt_e_not_initialized = static_cast<HRESULT>(0x88890001u);
inline constexpr HRESULT audclnt_e_wrong_endpoint_type = static_cast<HRESULT>(0x88890003u);
inline constexpr HRESULT audclnt_e_device_invalidated = static_cast<HRESULT>(0x88890004u);
inline constexpr HRESULT audclnt_e_unsupported_format = static_cast<HRESULT>(0x88890008u);
inline constexpr HRESULT audclnt_e_service_not_running = static_cast<HRESULT>(0x88890010u);
inline constexpr HRESULT audclnt_e_resources_invalidated = static_cast<HRESULT>(0x88890026u);
// A success code: a session that belongs to more than one process.
inline constexpr HRESULT audclnt_s_no_single_process = static_cast<HRESULT>(0x0889000Du);
// A success code: GetBuffer found no packet.
inline constexpr HRESULT audclnt_s_buffer_empty = static_cast<HRESULT>(0x08890001u);
} // namespace hresult

enum class DataFlow : std::uint32_t { render = 0, capture = 1, all = 2 };
enum class Role : std::uint32_t { console = 0, multimedia = 1, communications = 2 };

// AUDCLNT_STREAMFLAGS_*
inline constexpr std::uint32_t kStreamFlagsLoopback = 0x00020000;
inline constexpr std::uint32_t kStreamFlagsEventCallback = 0x00040000;
inline constexpr std::uint32_t kStreamFlagsSrcDefaultQuality = 0x08000000;
inline constexpr std::uint32_t kStreamFlagsAutoConvertPcm = 0x80000000;
// AUDCLNT_BUFFERFLAGS_*
inline constexpr std::uint32_t kBufferFlagsDataDiscontinuity = 0x1;
inline constexpr std::uint32_t kBufferFlagsSilent = 0x2;
inline constexpr std::uint32_t kBufferFlagsTimestampError = 0x4;
// WAVE_FORMAT_* tags
inline constexpr std::uint16_t kWaveFormatPcm = 1;
inline constexpr std::uint16_t kWaveFormatIeeeFloat = 3;
inline constexpr std::uint16_t kWaveFormatExtensible = 0xFFFE;
// AUDCLNT_SHAREMODE_SHARED, AudioCategory_Other, AUDCLNT_STREAMOPTIONS_RAW
inline constexpr std::uint32_t kShareModeShared = 0;
inline constexpr std::uint32_t kAudioCategoryOther = 0;
inline constexpr std::uint32_t kStreamOptionsRaw = 0x1;
// DEVICE_STATE_ACTIVE
inline constexpr std::uint32_t kDeviceStateActive = 0x1;
// WaitForSingleObject answers
inline constexpr std::uint32_t kWaitObject0 = 0;
inline constexpr std::uint32_t kWaitTimeout = 0x102;
inline constexpr std::uint32_t kWaitFailed = 0xFFFFFFFF;

// WAVEFORMATEX with the WAVEFORMATEXTENSIBLE tail (meaningful when format_tag is 0xFFFE;
// of the SubFormat GUID only its first 32-bit field matters here).
struct WaveFormat {
    std::uint16_t format_tag = 0;
    std::uint16_t channels = 0;
    std::uint32_t samples_per_sec = 0;
    std::uint32_t avg_bytes_per_sec = 0;
    std::uint16_t block_align = 0;
    std::uint16_t bits_per_sample = 0;
    std::uint16_t cb_size = 0;
    std::uint16_t valid_bits_per_sample = 0;
    std::uint32_t channel_mask = 0;
    std::uint32_t sub_format_data1 = 0;
};

// Plain 32-bit float formats, as WAVEFORMATEX and as WAVEFORMATEXTENSIBLE.
WaveFormat float_format(std::uint32_t rate, std::uint16_t channels);
WaveFormat extensible_format(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits,
                             std::uint32_t sub_format /* 1 PCM, 3 float */);

struct AudioClientProperties {
    std::uint32_t cb_size = sizeof(AudioClientProperties);
    bool is_offload = false;
    std::uint32_t category = kAudioCategoryOther;
    std::uint32_t options = 0;
};

// A Windows auto-reset event: set() wakes one wait (or the next one); wait() answers
// kWaitObject0, kWaitTimeout or kWaitFailed. close() is CloseHandle by its owner; other
// holders may keep the object alive after it.
class AutoResetEvent {
  public:
    virtual ~AutoResetEvent() = default;
    virtual bool set() = 0;
    virtual std::uint32_t wait(std::uint32_t timeout_ms) = 0;
    virtual bool close() = 0;
};

// IAudioCaptureClient. The data pointer (32-bit floats, interleaved, in the format the
// client was initialised with) stays valid until release_buffer.
class CaptureClient {
  public:
    virtual ~CaptureClient() = default;
    virtual HRESULT get_buffer(const std::uint8_t** data, std::uint32_t* frames,
                               std::uint32_t* flags, std::uint64_t* qpc_position) = 0;
    virtual HRESULT release_buffer(std::uint32_t frames) = 0;
};

// IAudioClient2 (only the raw-mode switch is used).
class AudioClient2 {
  public:
    virtual ~AudioClient2() = default;
    virtual HRESULT set_client_properties(const AudioClientProperties& properties) = 0;
};

// IAudioClient. Dropping the last reference releases the stream.
class AudioClient {
  public:
    virtual ~AudioClient() = default;
    virtual HRESULT query_client2(std::shared_ptr<AudioClient2>* out) = 0;
    virtual HRESULT get_mix_format(WaveFormat* out) = 0;
    // buffer_duration and periodicity in 100 ns units; no session GUID.
    virtual HRESULT initialize(std::uint32_t share_mode, std::uint32_t stream_flags,
                               std::int64_t buffer_duration, std::int64_t periodicity,
                               const WaveFormat& format) = 0;
    virtual HRESULT set_event_handle(std::shared_ptr<AutoResetEvent> event) = 0;
    virtual HRESULT get_capture_client(std::shared_ptr<CaptureClient>* out) = 0;
    virtual HRESULT start() = 0;
    virtual HRESULT stop() = 0;
    // True when a loopback stream keeps delivering (silence) while nothing plays, so that a
    // pause in its packets is only a late delivery, never silence still to make up. A WASAPI
    // loopback stream delivers nothing then; a PulseAudio monitor always delivers.
    virtual bool delivers_silence() const { return false; }
};

// IAudioMeterInformation: the endpoint's current peak, 0.0 to 1.0.
class MeterInformation {
  public:
    virtual ~MeterInformation() = default;
    virtual HRESULT get_peak_value(float* out) = 0;
};

// AudioSessionState
enum class SessionState : std::uint32_t { inactive = 0, active = 1, expired = 2 };

// IAudioSessionControl with IAudioSessionControl2's process id (the QueryInterface between
// them collapses into the one object).
class SessionControl {
  public:
    virtual ~SessionControl() = default;
    virtual HRESULT get_state(SessionState* out) = 0;
    virtual HRESULT get_process_id(std::uint32_t* out) = 0;
};

// IAudioSessionManager2 and IAudioSessionEnumerator in one: the sessions of one endpoint as
// they were when the manager was activated.
class SessionManager {
  public:
    virtual ~SessionManager() = default;
    virtual HRESULT get_session_count(std::int32_t* out) = 0;
    virtual HRESULT get_session(std::int32_t index, std::shared_ptr<SessionControl>* out) = 0;
};

// IMMDevice with its property store collapsed to the one property read here.
class Device {
  public:
    virtual ~Device() = default;
    virtual HRESULT get_id(std::u16string* out) = 0;
    // PKEY_Device_FriendlyName as text (OpenPropertyStore, GetValue, PropVariantToStringAlloc).
    virtual HRESULT get_friendly_name(std::u16string* out) = 0;
    virtual HRESULT activate_audio_client(std::shared_ptr<AudioClient>* out) = 0;
    virtual HRESULT activate_meter(std::shared_ptr<MeterInformation>* out) = 0;
    virtual HRESULT activate_session_manager(std::shared_ptr<SessionManager>* out) = 0;
};

// IMMDeviceCollection.
class DeviceCollection {
  public:
    virtual ~DeviceCollection() = default;
    virtual HRESULT get_count(std::uint32_t* out) = 0;
    virtual HRESULT item(std::uint32_t index, std::shared_ptr<Device>* out) = 0;
};

// IMMNotificationClient, implemented by the caller. The backend calls it from a thread of
// its own that holds none of the caller's locks, and keeps it until the process ends.
class NotificationClient {
  public:
    virtual ~NotificationClient() = default;
    virtual HRESULT on_device_state_changed(const std::u16string& id, std::uint32_t state) = 0;
    virtual HRESULT on_device_added(const std::u16string& id) = 0;
    virtual HRESULT on_device_removed(const std::u16string& id) = 0;
    virtual HRESULT on_default_device_changed(DataFlow flow, Role role,
                                              const std::u16string& default_id) = 0;
    virtual HRESULT on_property_value_changed(const std::u16string& id) = 0;
};

// IMMDeviceEnumerator.
class DeviceEnumerator {
  public:
    virtual ~DeviceEnumerator() = default;
    virtual HRESULT get_default_audio_endpoint(DataFlow flow, Role role,
                                               std::shared_ptr<Device>* out) = 0;
    virtual HRESULT get_device(const std::u16string& id, std::shared_ptr<Device>* out) = 0;
    // The endpoints of that flow whose state is in state_mask, in a fixed order.
    virtual HRESULT enum_audio_endpoints(DataFlow flow, std::uint32_t state_mask,
                                         std::shared_ptr<DeviceCollection>* out) = 0;
    virtual HRESULT
    register_endpoint_notification_callback(std::shared_ptr<NotificationClient> client) = 0;
};

// The root object, chosen by whoever starts the process (program: pulse; tests: sim).
class AudioPlatform {
  public:
    virtual ~AudioPlatform() = default;

    // CoInitializeEx(COINIT_MULTITHREADED) and CoUninitialize on the calling thread.
    virtual HRESULT co_initialize_mta() = 0;
    virtual void co_uninitialize() = 0;

    // CoCreateInstance(CLSID_MMDeviceEnumerator, CLSCTX_ALL).
    virtual HRESULT create_device_enumerator(std::shared_ptr<DeviceEnumerator>* out) = 0;

    // QueryPerformanceFrequency / QueryPerformanceCounter; false = the call failed.
    virtual bool query_performance_frequency(std::int64_t* out) = 0;
    virtual bool query_performance_counter(std::int64_t* out) = 0;

    // CreateEvent (auto-reset, unsignalled, unnamed); null when it fails.
    virtual std::shared_ptr<AutoResetEvent> create_auto_reset_event() = 0;

    // Starts a thread with that name running body; false when it cannot be started.
    virtual bool spawn_thread(const std::string& name, std::function<void()> body,
                              std::thread* out) = 0;
};

} // namespace platform::audio
