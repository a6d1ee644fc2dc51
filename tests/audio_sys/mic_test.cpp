// Microphone capture on the simulated platform.
#include "sim_fixture.h"

namespace audio_sys_test {
namespace {

using Kind = sim::Step::Kind;
// Attempts 1 and 2 of the microphone set-up use kConverting with the requested format; attempts 3
// and 4 use kEventOnly with the device's mix format, and the capture then converts by itself.
constexpr std::uint32_t kConverting = 0x88040000;
constexpr std::uint32_t kEventOnly = 0x40000;

// Different values for left and right make a down-mix visible: 0.5 and 0.25 must average to 0.375,
// where picking one channel would give another number.
std::vector<float> stereo_frames(std::size_t frames, float left, float right) {
    std::vector<float> out;
    for (std::size_t i = 0; i < frames; ++i) {
        out.push_back(left);
        out.push_back(right);
    }
    return out;
}

TEST_F(SimAudioTest, MicDeliversMonoPacketsAndStops) {
    ASSERT_EQ(start_mic(), 0);
    EXPECT_EQ(sim->spawned_thread_names(), (std::vector<std::string>{"wasapi-mic"}));
    sim->push(kMic, sim::Step::packet({0.25f, -0.5f, 1.0f}, 1));
    ASSERT_TRUE(sim->settle());
    auto packets = collector.packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].samples, (std::vector<float>{0.25f, -0.5f, 1.0f}));
    EXPECT_EQ(packets[0].channels, 1u);

    EXPECT_EQ(sys::mic_capture_stop(), 0);
    // Read with no wait after the stop, these counts show that it returns only once the event is
    // closed and the thread's client and apartment are gone.
    EXPECT_EQ(sim->events_closed(), 1);
    EXPECT_EQ(sim->live_audio_clients(), 0);
    EXPECT_EQ(sim->open_apartments(), 0);
}

TEST_F(SimAudioTest, MicRateBelowOneCapturesAt48k) {
    // The rate is signed, so -44100 has to be caught before it turns into a huge unsigned number.
    // The second start follows without a stop, and back() picks its call from a log that still
    // holds the first one.
    for (std::int32_t rate : {0, -44100}) {
        ASSERT_EQ(start_mic(nullptr, rate), 0);
        EXPECT_EQ(sim->initialize_calls().back().format.samples_per_sec, 48000u) << rate;
    }
}

TEST_F(SimAudioTest, MicFirstAttemptIsRawWithTheRequestedFormat) {
    ASSERT_EQ(start_mic(nullptr, 16000), 0);
    auto calls = sim->initialize_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].raw);
    EXPECT_EQ(calls[0].stream_flags, kConverting);
    // The duration is in units of 100 ns, so this is 100 ms.
    EXPECT_EQ(calls[0].buffer_duration, 1'000'000);
    EXPECT_EQ(calls[0].format.format_tag, pa::kWaveFormatIeeeFloat);
    EXPECT_EQ(calls[0].format.channels, 1);
    EXPECT_EQ(calls[0].format.samples_per_sec, 16000u);
    // 16000 frames a second times 4 bytes for one float channel.
    EXPECT_EQ(calls[0].format.avg_bytes_per_sec, 64000u);
    EXPECT_EQ(calls[0].format.block_align, 4);
}

// The four set-up attempts, in order, on a device that only takes its own mix format.
TEST_F(SimAudioTest, MicFallsBackThroughTheFourAttempts) {
    struct Case {
        const char* name;
        pa::WaveFormat mix;
        bool refuse_raw_mix; // makes attempt 3 fail too
        std::int32_t status;
        std::size_t attempts;
    };
    // A device with a float mix format refuses the first two attempts and takes the third, or the
    // fourth if raw mode is refused as well. With a 16-bit mix the set-up gives up after two
    // attempts, since asking for a format the conversion cannot read would be no help.
    const std::vector<Case> cases = {
        {"float mix, attempt 3", pa::extensible_format(44100, 2, 32, 3), false, 0, 3},
        {"float mix, attempt 4", pa::float_format(44100, 2), true, 0, 4},
        {"16-bit mix", pa::extensible_format(44100, 2, 16, 1), false, -8, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        add_strict_endpoint(
            u"{strict}", pa::DataFlow::capture, c.mix,
            [&](const sim::InitializeCall& call) { return c.refuse_raw_mix && call.raw; });
        EXPECT_EQ(start_mic(), c.status);
        auto calls = sim->initialize_calls();
        ASSERT_EQ(calls.size(), c.attempts);
        // The three tables are indexed by attempt, raw and not raw in turn. A row that stops early
        // checks only the first entries: the 16-bit one makes two calls, both at 48000.
        const bool raw[] = {true, false, true, false};
        const std::uint32_t flags[] = {kConverting, kConverting, kEventOnly, kEventOnly};
        const std::uint32_t rates[] = {48000, 48000, 44100, 44100};
        for (std::size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].raw, raw[i]) << i;
            EXPECT_EQ(calls[i].stream_flags, flags[i]) << i;
            EXPECT_EQ(calls[i].format.samples_per_sec, rates[i]) << i;
        }
        sys::mic_capture_stop();
    }
}

// 441 stereo frames at 44.1 kHz are 10 ms and become 480 mono samples. A silent packet is scaled
// in the same way, so it takes up as much time as one with sound.
TEST_F(SimAudioTest, MicConvertsMixFormatPacketsToMono48k) {
    add_strict_endpoint(u"{strict}", pa::DataFlow::capture, pa::extensible_format(44100, 2, 32, 3));
    ASSERT_EQ(start_mic(), 0);
    sim->push(u"{strict}", sim::Step::packet(stereo_frames(441, 0.5f, 0.25f), 2));
    sim->push(u"{strict}", sim::Step::silent(441));
    ASSERT_TRUE(sim->settle());
    auto packets = collector.packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].frames, 480u);
    EXPECT_EQ(packets[0].channels, 1u);
    EXPECT_FLOAT_EQ(packets[0].samples[100], 0.375f);
    EXPECT_EQ(packets[1].samples, std::vector<float>(480, 0.0f));
}

TEST_F(SimAudioTest, MicSilentPacketAt96kGivesAtLeastOneZero) {
    add_strict_endpoint(u"{strict}", pa::DataFlow::capture, pa::float_format(96000, 1));
    ASSERT_EQ(start_mic(), 0);
    // One frame at 96 kHz scales to half a sample at 48 kHz, which rounds down to none, yet one
    // zero is handed on. The 960 frames that follow give the plain 480.
    sim->push(u"{strict}", sim::Step::silent(1));
    sim->push(u"{strict}", sim::Step::silent(960));
    ASSERT_TRUE(sim->settle());
    auto packets = collector.packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].samples, std::vector<float>{0.0f});
    EXPECT_EQ(packets[1].frames, 480u);
}

TEST(MicConversion, MonoAtTheRequestedRateIsTheDeviceBufferItself) {
    const float data[] = {0.1f, 0.2f};
    auto packet = sys::convert_mic_packet(data, 2, 0, 48000, 1, 48000);
    // This compares pointers, not values: nothing is copied when no conversion is needed, so the
    // packet must be used up before the device buffer is given back.
    EXPECT_EQ(packet.samples, data);
    EXPECT_EQ(packet.count, 2u);
}

TEST_F(SimAudioTest, MicDeviceIdSelectsTheEndpoint) {
    sim->add_endpoint(
        {u"{headset}", pa::DataFlow::capture, u"Headset", pa::float_format(48000, 1), {}});
    // Only the communications default moves to the headset. The console default stays on kMic, so
    // the empty id below tells the two roles apart.
    sim->set_default(pa::DataFlow::capture, pa::Role::communications, u"{headset}");
    // An unknown id is refused with -5 before any thread is spawned.
    EXPECT_EQ(start_mic("{nothing}"), -5);
    EXPECT_TRUE(sim->spawned_thread_names().empty());

    ASSERT_EQ(start_mic(""), 0); // the console default, not the communications one
    ASSERT_EQ(start_mic("{headset}"), 0);
    auto calls = sim->initialize_calls();
    EXPECT_EQ(calls.front().device_id, kMic);
    EXPECT_EQ(calls.back().device_id, u"{headset}");
}

TEST_F(SimAudioTest, MicReadFailuresEndTheCaptureOnTheThirdInARow) {
    const auto fail = sim::Step::error(pa::hresult::e_fail);
    const auto packet = sim::Step::packet({0.5f}, 1);
    struct Case {
        const char* name;
        std::vector<sim::Step> steps;
        std::size_t events;
        std::size_t packets;
    };
    // A packet sets the failure count back to zero, so two failures, a packet and two more do not
    // end the capture. Three in a row do, and so does a single invalidated device or invalidated
    // resources. Once it has ended, queued packets are left unread: the last row delivers the
    // packet before the loss and not the one after it.
    const std::vector<Case> cases = {
        {"two, packet, two", {fail, fail, packet, fail, fail}, 0, 1},
        {"three in a row", {fail, fail, fail, packet}, 1, 0},
        {"empty reads are no failures",
         {fail, fail, sim::Step::empty(), sim::Step::empty(), packet},
         0,
         1},
        {"device invalidated", {sim::Step::error(pa::hresult::audclnt_e_device_invalidated)}, 1, 0},
        {"resources invalidated",
         {packet, sim::Step::error(pa::hresult::audclnt_e_resources_invalidated), packet},
         1,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Collector local;
        ASSERT_EQ(
            sys::mic_capture_start(&Collector::on_samples, &Collector::on_event, &local, 48000, ""),
            0);
        for (const auto& step : c.steps)
            sim->push(kMic, step);
        ASSERT_TRUE(sim->settle());
        // The vector holds c.events entries of the value 1, so this checks both the number of
        // events and their code.
        EXPECT_EQ(local.events(), std::vector<std::int32_t>(c.events, 1));
        EXPECT_EQ(local.packets().size(), c.packets);
        if (c.events) {
            // Ended by itself: the record stays until the next stop, which closes the event.
            EXPECT_TRUE(sim->wait_threads_ended());
            EXPECT_EQ(sim->events_closed(), 0);
            EXPECT_EQ(sys::mic_capture_stop(), 0);
            EXPECT_EQ(sim->events_closed(), 1);
        }
        // Where the capture ended by itself, this second stop finds nothing and still answers 0.
        // In the other rows it ends a running capture, which must happen before the collector it
        // points to is destroyed.
        EXPECT_EQ(sys::mic_capture_stop(), 0);
    }
}

TEST_F(SimAudioTest, MicSetUpLongerThanFiveSecondsTimesOutAndStaysSilent) {
    sim->hold_next_spawn();
    const std::uint64_t before = sim->now_ns();
    EXPECT_EQ(start_mic(), -6);
    // The wait runs on simulated time, so it can be checked to the nanosecond.
    EXPECT_EQ(sim->now_ns() - before, 5'000'000'000ull);
    // Both steps are queued while the thread is still held. If it went on to capture after the
    // timeout, the packet or the loss would reach the collector.
    sim->push(kMic, sim::Step::packet({0.5f}, 1));
    sim->push(kMic, sim::Step::error(pa::hresult::audclnt_e_device_invalidated));
    sim->release_held_thread();
    EXPECT_TRUE(sim->wait_threads_ended());
    EXPECT_TRUE(collector.packets().empty());
    EXPECT_TRUE(collector.events().empty());
    EXPECT_EQ(sys::mic_capture_stop(), 0); // nothing was stored
}

TEST_F(SimAudioTest, MicStartFailuresAnswerTheirStatus) {
    struct Case {
        const char* name;
        sim::Fault fault;
        std::int32_t status;
    };
    // The enumerator is created twice, first by the caller and then by the capture thread. A
    // failure in the caller gives -3; one tied to the thread name wasapi-mic gives -8. Initialize
    // has to fail four times, as any attempt left over would let the start succeed.
    const std::vector<Case> cases = {
        {"no enumerator", {sim::Call::create_enumerator}, -3},
        {"enumerator without object", {sim::Call::create_enumerator, 0, true}, -3},
        {"no default endpoint", {sim::Call::get_default_endpoint, pa::hresult::e_notfound}, -3},
        {"no wake event", {sim::Call::create_event}, -3},
        {"no thread", {sim::Call::spawn}, -4},
        {"thread apartment",
         {sim::Call::co_initialize, pa::hresult::rpc_e_changed_mode, false, 1, "wasapi-mic"},
         -7},
        {"thread enumerator",
         {sim::Call::create_enumerator, pa::hresult::e_fail, false, 1, "wasapi-mic"},
         -8},
        {"activate",
         {sim::Call::activate, pa::hresult::audclnt_e_device_invalidated, false, -1},
         -8},
        {"mix format", {sim::Call::get_mix_format}, -8},
        {"all four attempts", {sim::Call::initialize, pa::hresult::e_fail, false, 4}, -8},
        {"event handle", {sim::Call::set_event_handle}, -8},
        {"capture client", {sim::Call::get_capture_client, 0, true}, -8},
        {"start", {sim::Call::start}, -8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        sim->inject(c.fault);
        EXPECT_EQ(start_mic(), c.status);
        // The thread releases its client and apartment as it ends, so the counts below are taken
        // only after that.
        EXPECT_TRUE(sim->wait_threads_ended());
        EXPECT_EQ(sim->live_audio_clients(), 0);
        EXPECT_EQ(sim->open_apartments(), 0);
        // A failed start stores no capture, so stopping afterwards has nothing to do and answers
        // 0.
        EXPECT_EQ(sys::mic_capture_stop(), 0);
    }
}

// The probe answers 3 when the microphone may be used, 2 when initialize is denied access, and -1
// for other failures, which say nothing about permission. It goes as far as initializing a client
// but never starts a stream, and it leaves no client or apartment behind.
TEST_F(SimAudioTest, AccessProbeAnswers) {
    struct Case {
        const char* name;
        std::optional<sim::Fault> fault;
        std::int32_t code;
    };
    const std::vector<Case> cases = {
        {"allowed", std::nullopt, 3},
        {"access denied", sim::Fault{sim::Call::initialize, pa::hresult::e_accessdenied}, 2},
        {"other failure", sim::Fault{sim::Call::initialize, pa::hresult::e_fail}, -1},
        {"no default endpoint",
         sim::Fault{sim::Call::get_default_endpoint, pa::hresult::e_notfound}, -1},
        {"no mix format", sim::Fault{sim::Call::get_mix_format}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.fault)
            sim->inject(*c.fault);
        EXPECT_EQ(sys::mic_access_probe(), c.code);
        EXPECT_EQ(sim->started_streams(), 0);
        EXPECT_EQ(sim->live_audio_clients(), 0);
        EXPECT_EQ(sim->open_apartments(), 0);
    }
}

} // namespace
} // namespace audio_sys_test

namespace audio_sys_test {
namespace {

// The slots outlive static destruction: a process may end while a capture runs.
TEST_F(SimAudioTest, ProcessExitWhileCapturingIsClean) {
    // The block runs in a child process, so its captures don't touch the other tests. std::exit
    // runs static destructors while both threads may still be working, and code 3 comes back only
    // if the process gets through them; a crash there would end it with another status.
    EXPECT_EXIT(
        {
            start_mic();
            start_loopback();
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "");
}

} // namespace
} // namespace audio_sys_test
