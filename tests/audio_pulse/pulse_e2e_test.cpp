// The native audio layer on a real PulseAudio daemon that each test starts on null sinks.
#include "audio/sys/native_audio.h"
#include "audio/watch_commands.h"
#include "platform/audio/pulse/pulse_audio.h"
#include "support/capture_collector.h"
#include "support/collecting_channel.h"
#include "support/pulse_daemon.h"

#include <chrono>
#include <cmath>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace {

namespace sys = norvane_lib::audio::sys;
using namespace std::chrono_literals;

using Collector = test_support::CaptureCollector;
using Packet = test_support::CapturedPacket;

// Frequency of a tone from its rising zero crossings.
double tone_frequency(const std::vector<float>& samples, double rate) {
    std::size_t first = 0, last = 0, crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            if (crossings == 0)
                first = i;
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0;
    return (crossings - 1) * rate / static_cast<double>(last - first);
}

// The given channel of every packet that is not silence, one after the other.
std::vector<float> sounding_samples(const std::vector<Packet>& packets, std::uint32_t channel) {
    std::vector<float> out;
    for (const auto& packet : packets) {
        bool silent = true;
        for (float sample : packet.samples)
            silent = silent && std::fabs(sample) < 0.01f;
        if (silent)
            continue;
        for (std::uint32_t i = 0; i < packet.frames; ++i)
            out.push_back(packet.samples[i * packet.channels + channel]);
    }
    return out;
}

// The monitor of a null sink stands for a microphone chosen by its id: what is played into
// the sink is what it hears, with the small latency of a real device. As the default source a
// monitor is no microphone, so the default one is a real source over that monitor.
constexpr char kMicSink[] = "norvane_mic_sink";
constexpr char kMic[] = "norvane_mic_sink.monitor";
constexpr char kDefaultMic[] = "norvane_mic";

class PulseAudioTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(daemon.running()) << daemon.error();
        sys::use_platform(std::make_shared<platform::audio::pulse::PulseAudioPlatform>());
    }
    void TearDown() override {
        sys::mic_capture_stop();
        sys::loopback_capture_stop();
        if (player.valid())
            player.wait();
        daemon.stop();
    }
    // Plays a tone into a sink while the test goes on.
    void play_tone(double frequency, double seconds, const std::string& sink) {
        auto file =
            daemon.folder() / ("tone-" + std::to_string(static_cast<int>(frequency)) + ".wav");
        test_support::write_tone_wav(file, frequency, seconds, 48000, 2);
        player =
            std::async(std::launch::async, [this, file, sink] { return daemon.play(file, sink); });
    }

    test_support::PulseDaemon daemon{{{"norvane_speakers", "NorvaneSpeakers", true},
                                      {"norvane_headset", "NorvaneHeadset"},
                                      {kMicSink, "MicSink"}}};
    // Members, so that TearDown stops a capture before the collector it writes into goes.
    Collector collector;
    Collector again; // for a capture after the server came back
    std::future<bool> player;
};

TEST_F(PulseAudioTest, MicCaptureOfAToneDeliversItAsMono48kPackets) {
    ASSERT_TRUE(daemon.load_module("module-remap-source",
                                   std::string("master=") + kMic + " source_name=" + kDefaultMic));
    ASSERT_TRUE(daemon.pactl({"set-default-source", kDefaultMic}));
    EXPECT_EQ(sys::mic_access_probe(), sys::permission_code::authorized);

    ASSERT_EQ(sys::native_mic_capture_start(&Collector::on_samples, &Collector::on_event,
                                            &collector, 48000, nullptr),
              0);
    play_tone(440.0, 1.5, kMicSink);
    ASSERT_TRUE(collector.wait_frames(48000, 10s));
    ASSERT_EQ(sys::mic_capture_stop(), 0);
    ASSERT_TRUE(player.get());

    // Packets of 10 ms, however the server cuts the stream, each dated 10 ms after the one
    // before once the first reads have settled the stream's start (playing into the sink
    // used to swing the dates by tens of milliseconds).
    auto packets = collector.packets();
    std::uint64_t previous = 0;
    std::int64_t worst_step_error_ns = 0;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const auto& packet = packets[i];
        EXPECT_EQ(packet.channels, 1u);
        EXPECT_EQ(packet.frames, 480u);
        EXPECT_GE(packet.timestamp_ns, previous);
        if (i > 10)
            worst_step_error_ns = std::max<std::int64_t>(
                worst_step_error_ns,
                std::abs(static_cast<std::int64_t>(packet.timestamp_ns - previous) - 10'000'000));
        previous = packet.timestamp_ns;
    }
    EXPECT_LT(worst_step_error_ns, 3'000'000);
    EXPECT_GE(packets.size(), 50u);
    auto tone = sounding_samples(packets, 0);
    ASSERT_GT(tone.size(), 24000u);
    EXPECT_NEAR(tone_frequency(tone, 48000), 440.0, 4.0);
    EXPECT_TRUE(collector.events().empty());
}

TEST_F(PulseAudioTest, UnloadingTheMicrophonesModuleEndsTheCaptureWithDeviceLost) {
    auto module = daemon.load_module("module-null-sink", "sink_name=norvane_usb_mic");
    ASSERT_TRUE(module);
    ASSERT_EQ(sys::native_mic_capture_start(&Collector::on_samples, &Collector::on_event,
                                            &collector, 48000, "norvane_usb_mic.monitor"),
              0);
    ASSERT_TRUE(daemon.unload_module(*module));
    ASSERT_TRUE(collector.wait_event(5s));
    EXPECT_EQ(collector.events(), std::vector<std::int32_t>{sys::kAudioEventDeviceLost});
    EXPECT_EQ(sys::mic_capture_stop(), 0);
    EXPECT_EQ(sys::native_mic_capture_start(&Collector::on_samples, &Collector::on_event,
                                            &collector, 48000, "norvane_usb_mic.monitor"),
              sys::capture_status::device_not_found);
}

TEST_F(PulseAudioTest, LoopbackCapturesAToneFromTheDefaultSink) {
    ASSERT_TRUE(daemon.pactl({"set-default-sink", "norvane_speakers"}));
    ASSERT_EQ(sys::loopback_capture_start(&Collector::on_samples, &collector, 48000), 0);
    EXPECT_GT(sys::loopback_rate(), 0.0);
    ASSERT_TRUE(collector.wait_frames(4800, 10s)); // silence keeps pace before anything plays
    play_tone(1000.0, 1.0, "norvane_speakers");
    ASSERT_TRUE(player.get());
    ASSERT_TRUE(collector.wait_frames(collector.frames() + 9600, 10s));
    ASSERT_EQ(sys::loopback_capture_stop(), 0);
    EXPECT_EQ(sys::loopback_rate(), 0.0);

    auto packets = collector.packets();
    for (const auto& packet : packets)
        ASSERT_EQ(packet.channels, 2u);
    auto left = sounding_samples(packets, 0);
    auto right = sounding_samples(packets, 1);
    ASSERT_GT(left.size(), 40000u) << "the tone was not captured";
    EXPECT_NEAR(tone_frequency(left, 48000), 1000.0, 5.0);
    EXPECT_NEAR(tone_frequency(right, 48000), 1000.0, 5.0);
}

TEST_F(PulseAudioTest, DefaultSinkChangeReachesTheOutputWatch) {
    ASSERT_TRUE(daemon.pactl({"set-default-sink", "norvane_speakers"}));
    norvane_lib::audio::OutputWatchState state;
    auto channel = std::make_shared<test_support::CollectingChannel>();
    ASSERT_TRUE(norvane_lib::audio::start_default_output_watch(state, channel).ok());
    ASSERT_TRUE(daemon.pactl({"set-default-sink", "norvane_headset"}));
    ASSERT_TRUE(channel->wait_for(1, 5s));
    EXPECT_EQ(channel->messages().front(), "\"NorvaneHeadset\"");
    EXPECT_TRUE(norvane_lib::audio::stop_default_output_watch(state).ok());
}

TEST_F(PulseAudioTest, LoopbackDeviceLossAnnouncesTheNewDefaultAndGoesOnWithSilence) {
    auto module = daemon.load_module(
        "module-null-sink", "sink_name=norvane_usb sink_properties=device.description=UsbDock");
    ASSERT_TRUE(module);
    ASSERT_TRUE(daemon.pactl({"set-default-sink", "norvane_usb"}));
    norvane_lib::audio::OutputWatchState state;
    auto channel = std::make_shared<test_support::CollectingChannel>();
    ASSERT_TRUE(norvane_lib::audio::start_default_output_watch(state, channel).ok());
    ASSERT_EQ(sys::loopback_capture_start(&Collector::on_samples, &collector, 48000), 0);
    ASSERT_TRUE(collector.wait_frames(4800, 10s));

    ASSERT_TRUE(daemon.unload_module(*module));
    // The loopback's announcement, and the server's own default change, both name the
    // device that is the default now.
    ASSERT_TRUE(channel->wait_for(1, 5s));
    auto messages = channel->messages();
    EXPECT_NE(messages.front(), "\"UsbDock\"");
    EXPECT_NE(messages.front(), "\"\"");

    auto before = collector.packets().size();
    std::this_thread::sleep_for(300ms);
    auto packets = collector.packets();
    EXPECT_GT(packets.size(), before + 10); // silence keeps coming
    for (std::size_t i = before; i < packets.size(); ++i)
        for (float sample : packets[i].samples)
            ASSERT_EQ(sample, 0.0f);
    EXPECT_TRUE(norvane_lib::audio::stop_default_output_watch(state).ok());
}

} // namespace

namespace {

TEST_F(PulseAudioTest, ALostServerIsDeviceLossAndTheBackendConnectsAgain) {
    ASSERT_TRUE(daemon.pactl({"set-default-sink", "norvane_speakers"}));
    norvane_lib::audio::OutputWatchState state;
    auto channel = std::make_shared<test_support::CollectingChannel>();
    ASSERT_TRUE(norvane_lib::audio::start_default_output_watch(state, channel).ok());
    ASSERT_EQ(sys::native_mic_capture_start(&Collector::on_samples, &Collector::on_event,
                                            &collector, 48000, kMic),
              0);

    daemon.stop();
    ASSERT_TRUE(collector.wait_event(5s));
    EXPECT_EQ(collector.events(), std::vector<std::int32_t>{sys::kAudioEventDeviceLost});
    EXPECT_EQ(sys::mic_capture_stop(), 0);

    ASSERT_TRUE(daemon.restart()) << daemon.error();
    // The next start connects again.
    ASSERT_EQ(sys::native_mic_capture_start(&Collector::on_samples, &Collector::on_event, &again,
                                            48000, kMic),
              0);
    play_tone(440.0, 0.5, kMicSink);
    EXPECT_TRUE(again.wait_frames(4800, 10s));
    // And the watch hears of default changes again, without a new start.
    ASSERT_TRUE(daemon.pactl({"set-default-sink", "norvane_headset"}));
    ASSERT_TRUE(channel->wait_for(1, 5s));
    EXPECT_EQ(channel->messages().back(), "\"NorvaneHeadset\"");
    EXPECT_TRUE(norvane_lib::audio::stop_default_output_watch(state).ok());
}

} // namespace

// A capture thread that the machine keeps from running for longer than the buffer it asked
// for (100 ms) finds everything the server recorded meanwhile: nothing is thrown away, so
// later samples are not taken for earlier ones.
TEST_F(PulseAudioTest, AReaderLateByMoreThanItsBufferLosesNothing) {
    namespace pa = platform::audio;
    auto platform = std::make_shared<pa::pulse::PulseAudioPlatform>();
    std::shared_ptr<pa::DeviceEnumerator> enumerator;
    ASSERT_EQ(platform->create_device_enumerator(&enumerator), pa::hresult::s_ok);
    std::shared_ptr<pa::Device> speakers;
    ASSERT_EQ(enumerator->get_device(u"norvane_speakers", &speakers), pa::hresult::s_ok);
    std::shared_ptr<pa::AudioClient> client;
    ASSERT_EQ(speakers->activate_audio_client(&client), pa::hresult::s_ok);
    ASSERT_EQ(client->initialize(pa::kShareModeShared, pa::kStreamFlagsLoopback, 1'000'000, 0,
                                 pa::float_format(48000, 2)),
              pa::hresult::s_ok);
    std::shared_ptr<pa::CaptureClient> capture;
    ASSERT_EQ(client->get_capture_client(&capture), pa::hresult::s_ok);
    ASSERT_EQ(client->start(), pa::hresult::s_ok);
    // Reads everything there is; the frames read.
    auto drain = [&] {
        std::uint64_t total = 0;
        for (;;) {
            const std::uint8_t* data = nullptr;
            std::uint32_t frames = 0, flags = 0;
            std::uint64_t position = 0;
            if (pa::failed(capture->get_buffer(&data, &frames, &flags, &position)) || frames == 0)
                return total;
            capture->release_buffer(frames);
            total += frames;
        }
    };
    // A null sink nobody listened to has played ahead; the stream runs once it delivers.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (drain() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    drain();
    const auto stalled = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(500ms);
    std::this_thread::sleep_for(20ms); // the last fragment arrives
    const std::uint64_t read = drain();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - stalled).count();
    EXPECT_GE(read, static_cast<std::uint64_t>((seconds - 0.03) * 48000)) << seconds << " s";
}

namespace {

// When a sound first rises above a whisper on the given channel: the capture date of that
// sample, in ns; 0 when it never does.
std::uint64_t onset_ns(const std::vector<Packet>& packets, std::uint32_t channel) {
    for (const auto& packet : packets)
        for (std::uint32_t i = 0; i < packet.frames; ++i)
            if (std::fabs(packet.samples[i * packet.channels + channel]) > 0.05f)
                return packet.timestamp_ns + std::uint64_t{i} * 1'000'000'000 / 48000;
    return 0;
}

// A microphone that hears the speakers themselves, through sources that hold audio for a
// while or hand it on in pieces of their own (remapped, twice, filtered, echo-cancelled).
// Whatever a source does, a sound dated by the microphone and by the system audio falls on
// the same instant. (The speakers take nothing back: over a sink that rewinds, the server
// holds a filter source's audio back by up to the rewind, unreported; see the fixture.)
struct LatencyCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> modules; // loaded in order
    const char* microphone;
};

class CaptureDatesTest : public PulseAudioTest,
                         public ::testing::WithParamInterface<LatencyCase> {};

TEST_P(CaptureDatesTest, TheMicrophoneAndTheSystemAudioDateOneSoundAlike) {
    for (const auto& [module, args] : GetParam().modules)
        ASSERT_TRUE(daemon.load_module(module, args)) << module << " " << args;
    ASSERT_TRUE(daemon.pactl({"set-default-sink", "norvane_speakers"}));
    ASSERT_EQ(sys::loopback_capture_start(&Collector::on_samples, &collector, 48000), 0);
    ASSERT_EQ(sys::native_mic_capture_start(&Collector::on_samples, &Collector::on_event, &again,
                                            48000, GetParam().microphone),
              0);
    // The dates settle over the first reads (and the first word from the server).
    ASSERT_TRUE(collector.wait_frames(96000, 10s));
    ASSERT_TRUE(again.wait_frames(48000, 10s));
    play_tone(440.0, 0.5, "norvane_speakers");
    ASSERT_TRUE(player.get());
    ASSERT_TRUE(again.wait_frames(again.frames() + 24000, 10s));
    ASSERT_EQ(sys::mic_capture_stop(), 0);
    ASSERT_EQ(sys::loopback_capture_stop(), 0);

    const std::uint64_t system = onset_ns(collector.packets(), 0);
    const std::uint64_t microphone = onset_ns(again.packets(), 0);
    ASSERT_NE(system, 0u);
    ASSERT_NE(microphone, 0u);
    const double apart_ms = (static_cast<double>(microphone) - static_cast<double>(system)) / 1e6;
    std::printf("[%s] microphone dated %.1f ms after the system audio\n", GetParam().name,
                apart_ms);
    EXPECT_LT(std::abs(apart_ms), 3.0);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, CaptureDatesTest,
    ::testing::Values(
        LatencyCase{"monitor", {}, "norvane_speakers.monitor"},
        LatencyCase{"remap",
                    {{"module-remap-source",
                      "master=norvane_speakers.monitor source_name=norvane_remapped"}},
                    "norvane_remapped"},
        LatencyCase{"remap_of_remap",
                    {{"module-remap-source",
                      "master=norvane_speakers.monitor source_name=norvane_remapped"},
                     {"module-remap-source", "master=norvane_remapped source_name=norvane_twice"}},
                    "norvane_twice"},
        LatencyCase{
            "echo_cancel",
            {{"module-echo-cancel",
              "aec_method=null source_master=norvane_speakers.monitor "
              "sink_master=norvane_headset source_name=norvane_ec sink_name=norvane_ec_sink"}},
            "norvane_ec"},
        LatencyCase{"virtual",
                    {{"module-virtual-source",
                      "master=norvane_speakers.monitor source_name=norvane_virtual"}},
                    "norvane_virtual"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
