// System-audio loopback on the simulated platform: conversion, silence fill, device loss.
#include "audio/watch_commands.h"
#include "sim_fixture.h"
#include "support/collecting_channel.h"

namespace audio_sys_test {
namespace {

// Runs the loopback capture against a simulated platform and checks the blocks it hands on, their
// timestamps and the status codes. A test starts the capture, queues packets or errors on an
// endpoint or moves the simulated clock, lets the capture thread settle, and only then reads what
// the collector or the watch channel received; reading before that could miss work still under
// way. Table tests call SetUp again for each row, so call logs and client counts start afresh. The
// conversion routine is also tested alone, with no thread and no clock.
constexpr std::uint64_t kMs = 1'000'000;

// Samples are interleaved, so the length is frames times channels: 480 stereo frames are 960
// floats.
std::vector<float> frames_of(std::size_t frames, std::size_t channels, float value) {
    return std::vector<float>(frames * channels, value);
}

class LoopbackTest : public SimAudioTest {
  protected:
    // Starts and lets the thread reach its first wait; answers the loop's start time.
    std::uint64_t start_and_settle() {
        EXPECT_EQ(start_loopback(), 0);
        EXPECT_TRUE(sim->settle());
        return sim->now_ns();
    }
};

TEST_F(LoopbackTest, RequestsStereoFloatAtTheRateAndPublishesTheMixRate) {
    // A requested rate of 0 is taken as 48000, which the format checked below shows.
    EXPECT_EQ(start_loopback(0), 0);
    auto calls = sim->initialize_calls();
    ASSERT_EQ(calls.size(), 1u);
    // The fallback request in FallsBackToTheMixFormat carries 0x60000, so the two differ in the
    // 0x88000000 bits alone.
    EXPECT_EQ(calls[0].stream_flags, 0x88060000u);
    EXPECT_EQ(calls[0].format.samples_per_sec, 48000u);
    EXPECT_EQ(calls[0].format.channels, 2);
    // Two channels of 4-byte floats make 8 bytes a frame.
    EXPECT_EQ(calls[0].format.block_align, 8);
    EXPECT_EQ(sys::loopback_rate(), 48000.0);
    EXPECT_EQ(sim->spawned_thread_names(), (std::vector<std::string>{"wasapi-loopback"}));
    EXPECT_EQ(sys::loopback_capture_stop(), 0);
    EXPECT_EQ(sys::loopback_rate(), 0.0);
    // These counts are read straight after the stop, with no wait between, so the stop must have
    // closed the event and released the client before it returned.
    EXPECT_EQ(sim->events_closed(), 1);
    EXPECT_EQ(sim->live_audio_clients(), 0);
}

TEST_F(LoopbackTest, SilenceKeepsPaceWithTheClockWhileNothingPlays) {
    const std::uint64_t start_ns = start_and_settle();
    sim->run_for(200 * kMs);
    auto packets = collector.packets();
    // The lag stays between 30 and 40 ms: 16 to 17 blocks after 200 ms.
    ASSERT_GE(packets.size(), 16u);
    ASSERT_LE(packets.size(), 17u);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].frames, 480u);
        EXPECT_EQ(packets[i].channels, 2u);
        // Block i starts exactly i times 10 ms after the loop's start, since 480 frames at 48 kHz
        // last 10 ms. A stamp taken from the clock at hand-over would carry the lag and fail here.
        EXPECT_EQ(packets[i].timestamp_ns, start_ns + i * 10 * kMs);
        EXPECT_EQ(packets[i].samples, frames_of(480, 2, 0.0f));
    }
}

// Nothing is filled until the deficit reaches 1920 frames (40 ms); then whole 480-frame blocks go
// out until 1440 frames remain. A deficit of 48000 gives (48000 - 1440) / 480 = 97 blocks, and
// 1920 gives one. 39'979'167 ns is the first whole nanosecond at which 48 kHz reaches 1919 frames,
// one short of the threshold.
TEST_F(LoopbackTest, FillHandsOnWholeBlocksBeyondTheThreshold) {
    struct Case {
        std::uint64_t elapsed_ns;
        std::size_t blocks;
    };
    const std::vector<Case> cases = {
        {1'000'000'000, 97}, // deficit 48000: leaves exactly 1440
        {39'979'167, 0},     // deficit 1919
        {40'000'000, 1},     // deficit 1920
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elapsed_ns);
        SetUp();
        Collector local;
        ASSERT_EQ(sys::loopback_capture_start(&Collector::on_samples, &local, 48000), 0);
        ASSERT_TRUE(sim->settle());
        sim->advance(c.elapsed_ns);
        ASSERT_TRUE(sim->settle());
        EXPECT_EQ(local.packets().size(), c.blocks);
        // The capture holds a pointer to this row's collector, so it has to stop before the
        // collector goes out of scope.
        sys::loopback_capture_stop();
    }
}

TEST_F(LoopbackTest, SilenceContinuesFromTheEndOfTheLastPacket) {
    const std::uint64_t start_ns = start_and_settle();
    // Five milliseconds before the loop's start puts the packet off the grid that silence would
    // follow by itself. The blocks after it land on stamp + 10 ms and stamp + 20 ms only if the
    // fill restarts from the packet's end.
    const std::uint64_t stamp = start_ns - 5 * kMs;
    // Packet positions are in units of 100 ns, hence the division; the capture multiplies them
    // back to nanoseconds.
    sim->push(kSpeaker, sim::Step::packet(frames_of(480, 2, 0.5f), 2, stamp / 100));
    ASSERT_TRUE(sim->settle());
    sim->advance(100 * kMs);
    ASSERT_TRUE(sim->settle());
    auto packets = collector.packets();
    ASSERT_GE(packets.size(), 2u);
    EXPECT_EQ(packets[0].timestamp_ns, stamp);
    EXPECT_EQ(packets[0].samples, frames_of(480, 2, 0.5f));
    EXPECT_EQ(packets[1].timestamp_ns, stamp + 10 * kMs);
    EXPECT_EQ(packets[2].timestamp_ns, stamp + 20 * kMs);
}

// A stream that delivers its own silence (a PulseAudio monitor) is never filled while it
// runs: a pause in its packets is a late delivery, and what arrives after it is all there is.
TEST_F(LoopbackTest, AStreamThatDeliversSilenceItselfIsNotFilledWhileItRuns) {
    sim->remove_endpoint(kSpeaker);
    sim->add_endpoint({u"{monitor}",
                       pa::DataFlow::render,
                       u"Monitor",
                       pa::extensible_format(48000, 2, 32, 3),
                       {},
                       true});
    sim->set_default_all_roles(pa::DataFlow::render, u"{monitor}");
    const std::uint64_t start_ns = start_and_settle();
    // On an ordinary endpoint this pause would bring 16 or 17 blocks of silence, as in
    // SilenceKeepsPaceWithTheClockWhileNothingPlays.
    sim->advance(200 * kMs); // nothing for 200 ms
    ASSERT_TRUE(sim->settle());
    EXPECT_TRUE(collector.packets().empty());
    for (int i = 0; i < 20; ++i)
        sim->push(u"{monitor}",
                  sim::Step::packet(frames_of(480, 2, 0.25f), 2, (start_ns + i * 10 * kMs) / 100));
    ASSERT_TRUE(sim->settle());
    auto packets = collector.packets();
    // Exactly the 20 pushed packets arrive, although their stamps begin 200 ms behind the clock.
    // Silence put in during the pause would have covered the same stretch of time twice.
    ASSERT_EQ(packets.size(), 20u);
    for (std::size_t i = 0; i < packets.size(); ++i)
        EXPECT_EQ(packets[i].timestamp_ns, start_ns + i * 10 * kMs);
}

// When the endpoint refuses the first request, the capture asks again with the device's mix format
// and converts by itself. Stereo stays stereo and six channels become one. A 16-bit mix cannot be
// used, so that start fails with -8 after a single initialize call.
TEST_F(LoopbackTest, FallsBackToTheMixFormat) {
    struct Case {
        const char* name;
        pa::WaveFormat mix;
        std::int32_t status;
        std::uint32_t channels;      // of what is handed on
        std::uint32_t packet_frames; // for a 10 ms packet
    };
    const std::vector<Case> cases = {
        {"44.1 kHz stereo float", pa::extensible_format(44100, 2, 32, 3), 0, 2, 480},
        {"48 kHz 6-channel float", pa::extensible_format(48000, 6, 32, 3), 0, 1, 480},
        {"16-bit", pa::extensible_format(44100, 2, 16, 1), -8, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Collector local;
        add_strict_endpoint(u"{strict}", pa::DataFlow::render, c.mix);
        ASSERT_EQ(sys::loopback_capture_start(&Collector::on_samples, &local, 48000), c.status);
        auto calls = sim->initialize_calls();
        if (c.status != 0) {
            EXPECT_EQ(calls.size(), 1u);
            EXPECT_EQ(sys::loopback_rate(), 0.0);
            continue;
        }
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1].stream_flags, 0x60000u);
        // The published rate is that of the mix, 44100 in the first row, while the packets handed
        // on are resampled to the requested 48000.
        EXPECT_EQ(sys::loopback_rate(), static_cast<double>(c.mix.samples_per_sec));
        // Ten milliseconds at the mix rate: 441 frames at 44.1 kHz, which come out as 480.
        const std::uint32_t frames = c.mix.samples_per_sec / 100;
        sim->push(u"{strict}", sim::Step::packet(frames_of(frames, c.mix.channels, 0.5f),
                                                 c.mix.channels, 1'000));
        sim->push(u"{strict}", sim::Step::silent(frames, 2'000));
        ASSERT_TRUE(sim->settle());
        auto packets = local.packets();
        ASSERT_EQ(packets.size(), 2u);
        for (const auto& packet : packets) {
            EXPECT_EQ(packet.channels, c.channels);
            EXPECT_EQ(packet.frames, c.packet_frames);
        }
        // A constant signal has to survive both steps unchanged: the average of six channels at
        // 0.5 is 0.5, and so is any point interpolated between equal samples.
        EXPECT_FLOAT_EQ(packets[0].samples[7], 0.5f);
        EXPECT_EQ(packets[1].samples, frames_of(c.packet_frames, c.channels, 0.0f));

        // Silence blocks take the same shape.
        sim->advance(100 * kMs);
        ASSERT_TRUE(sim->settle());
        packets = local.packets();
        ASSERT_GT(packets.size(), 2u);
        EXPECT_EQ(packets.back().samples.size(), 480u * c.channels);
        sys::loopback_capture_stop();
        EXPECT_EQ(sys::loopback_rate(), 0.0);
    }
}

TEST(LoopbackConversion, StereoResamplingAndShortPackets) {
    std::vector<float> silence(960, 0.0f);
    std::vector<float> stereo;
    // Left rises while right falls, so any mixing of the two channels during resampling would
    // show. The last frame must come out as exactly 440 and -440, because the output's ends are
    // mapped onto the input's ends.
    for (int i = 0; i < 441; ++i) {
        stereo.push_back(static_cast<float>(i));
        stereo.push_back(static_cast<float>(-i));
    }
    auto packet = sys::convert_loopback_packet(stereo.data(), 441, 0, 44100, 2, 48000, 2, silence);
    EXPECT_EQ(packet.frames, 480u);
    EXPECT_EQ(packet.sample_count, 960u);
    EXPECT_EQ(packet.samples[958], 440.0f);
    EXPECT_EQ(packet.samples[959], -440.0f);

    auto one = sys::convert_loopback_packet(stereo.data(), 1, 0, 44100, 2, 48000, 2, silence);
    EXPECT_EQ(one.frames, 1u); // a single frame is copied, not resampled

    auto same = sys::convert_loopback_packet(stereo.data(), 441, 0, 48000, 2, 48000, 2, silence);
    // With equal rates and channel counts the packet points at the input itself. It therefore
    // stays valid only as long as the caller's buffer does.
    EXPECT_EQ(same.samples, stereo.data());

    // The silent flag means the data pointer is not read, so null is allowed. The 960 stereo
    // frames need 1920 zeros, twice what the buffer holds, so the call grows it; that may move its
    // storage, and pointers taken into it earlier must not be used afterwards.
    auto long_silence = sys::convert_loopback_packet(nullptr, 960, pa::kBufferFlagsSilent, 48000, 2,
                                                     48000, 2, silence);
    EXPECT_EQ(long_silence.sample_count, 1920u);
    EXPECT_EQ(silence.size(), 1920u); // lengthened, never shortened
}

class LoopbackLossTest : public LoopbackTest {
  protected:
    void SetUp() override {
        LoopbackTest::SetUp();
        // Each SetUp makes a new channel, so a table row counts only its own announcements.
        channel = std::make_shared<test_support::CollectingChannel>();
        ASSERT_TRUE(norvane_lib::audio::start_default_output_watch(state, channel).ok());
    }
    void TearDown() override {
        LoopbackTest::TearDown();
        (void)norvane_lib::audio::stop_default_output_watch(state);
    }
    norvane_lib::audio::OutputWatchState state;
    std::shared_ptr<test_support::CollectingChannel> channel;
};

TEST_F(LoopbackLossTest, DeviceLossAnnouncesTheDefaultOutputOnceThenSilenceOnly) {
    start_and_settle();
    sim->push(kSpeaker, sim::Step::error(pa::hresult::audclnt_e_device_invalidated));
    ASSERT_TRUE(sim->settle());
    EXPECT_EQ(channel->messages(), (std::vector<std::string>{"\"Speakers\""}));
    // The read count is taken after the loss and must not change, although a packet is queued
    // next. This shows that reading has stopped, and not merely that the packet was dropped.
    const int reads = sim->calls(sim::Call::get_buffer);
    sim->push(kSpeaker, sim::Step::packet(frames_of(480, 2, 0.5f), 2));
    sim->run_for(100 * kMs);
    EXPECT_EQ(sim->calls(sim::Call::get_buffer), reads);
    EXPECT_EQ(channel->messages().size(), 1u);
    auto packets = collector.packets();
    ASSERT_FALSE(packets.empty());
    for (const auto& packet : packets)
        EXPECT_EQ(packet.samples, frames_of(480, 2, 0.0f));
    EXPECT_EQ(sys::loopback_rate(), 48000.0); // still running, on silence
}

// A packet sets the failure count back to zero, so two failures on each side of one never add up
// to three. An empty read leaves the count as it is: two failures, an empty read and one more
// failure reach three and announce the default output.
TEST_F(LoopbackLossTest, ThirdReadFailureWithoutAPacketSuspendsReading) {
    const auto fail = sim::Step::error(pa::hresult::e_fail);
    const auto packet = sim::Step::packet(frames_of(480, 2, 0.5f), 2);
    struct Case {
        const char* name;
        std::vector<sim::Step> steps;
        std::size_t announcements;
    };
    const std::vector<Case> cases = {
        {"two, packet, two", {fail, fail, packet, fail, fail}, 0},
        {"two, empty, one", {fail, fail, sim::Step::empty(), fail}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        start_and_settle();
        for (const auto& step : c.steps)
            sim->push(kSpeaker, step);
        ASSERT_TRUE(sim->settle());
        EXPECT_EQ(channel->messages().size(), c.announcements);
        sys::loopback_capture_stop();
    }
}

TEST_F(LoopbackTest, SetUpLongerThanFiveSecondsTimesOutAndWritesNoRate) {
    sim->hold_next_spawn();
    EXPECT_EQ(start_loopback(), -6);
    // The held thread has to be let go before the wait below, or it could not end. Running late,
    // it must see that its start was given up: it publishes no rate and hands on no packet.
    sim->release_held_thread();
    EXPECT_TRUE(sim->wait_threads_ended());
    EXPECT_EQ(sys::loopback_rate(), 0.0);
    EXPECT_TRUE(collector.packets().empty());
}

TEST_F(LoopbackTest, StartFailuresAnswerTheirStatus) {
    struct Case {
        const char* name;
        sim::Fault fault;
        std::int32_t status;
    };
    // Failures before the thread runs have their own codes, -3 for the event and -4 for the
    // thread. Once it runs, a failed apartment gives -7 and every later set-up step gives -8. The
    // fault on initialize is set to strike twice, because a single one would let the fallback
    // succeed.
    const std::vector<Case> cases = {
        {"no wake event", {sim::Call::create_event}, -3},
        {"no thread", {sim::Call::spawn}, -4},
        {"apartment", {sim::Call::co_initialize}, -7},
        {"enumerator", {sim::Call::create_enumerator, 0, true}, -8},
        {"no default output", {sim::Call::get_default_endpoint, pa::hresult::e_notfound}, -8},
        {"activate", {sim::Call::activate}, -8},
        {"mix format", {sim::Call::get_mix_format}, -8},
        {"request and fallback", {sim::Call::initialize, pa::hresult::e_fail, false, 2}, -8},
        {"event handle", {sim::Call::set_event_handle}, -8},
        {"capture client", {sim::Call::get_capture_client}, -8},
        {"start", {sim::Call::start}, -8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        sim->inject(c.fault);
        EXPECT_EQ(start_loopback(), c.status);
        // Clients and apartments are released on the capture thread, so they are counted only
        // after it has ended.
        EXPECT_TRUE(sim->wait_threads_ended());
        EXPECT_EQ(sys::loopback_rate(), 0.0);
        EXPECT_EQ(sim->live_audio_clients(), 0);
        EXPECT_EQ(sim->open_apartments(), 0);
    }
}

} // namespace
} // namespace audio_sys_test
