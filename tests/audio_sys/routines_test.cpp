// Shared routines of the native layer: resampler, down-mix, clock, timestamps, text.
#include "sim_fixture.h"

#include <cmath>
#include <limits>

namespace audio_sys_test {
namespace {

// Checks the routines that both captures rely on: resampling, down-mixing, text decoding, the
// nanosecond clock and packet timestamps, along with what start and stop answer in unusual states.
// The conversion tests call plain functions and need no fixture; the clock and capture tests run
// on the simulated platform, where time stands still unless a test moves it, so timestamps can be
// compared exactly. The ramp built here gives each sample its own index as value, so a resampled
// value shows directly which input position it was taken from.
std::vector<float> ramp(std::size_t count) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<float>(i);
    return out;
}

struct ResampleCase {
    const char* name;
    std::vector<float> input;
    std::uint32_t source_rate;
    std::uint32_t target_rate;
    std::size_t expected_length;
    std::vector<float> expected; // checked when not empty
};

TEST(ResampleLinear, LengthsAndValues) {
    // The length is count times target over source, rounded down: 480 * 48000 / 44100 = 522.4
    // gives 522, and two samples from 48000 to 8000 give 0.33, so none. Outputs are spread evenly
    // from the first input to the last: doubling three samples gives six, 2 / 5 = 0.4 apart. A
    // single input sample is copied whatever the rates, not repeated.
    const std::vector<ResampleCase> cases = {
        {"empty input", {}, 44100, 48000, 0, {}},
        {"one sample, any rates", {0.7f}, 8000, 96000, 1, {0.7f}},
        {"source rate 0 copies", {1, 2, 3}, 0, 48000, 3, {1, 2, 3}},
        {"equal rates copy", {1, 2, 3}, 48000, 48000, 3, {1, 2, 3}},
        {"doubling", {0, 1, 2}, 16000, 32000, 6, {0, 0.4f, 0.8f, 1.2f, 1.6f, 2}},
        {"one output is the first", ramp(10), 48000, 4800, 1, {0}},
        {"two outputs are first and last", ramp(20), 48000, 4800, 2, {0, 19}},
        {"10 ms at 44.1 kHz", ramp(441), 44100, 48000, 480, {}},
        {"480 samples at 44.1 kHz", ramp(480), 44100, 48000, 522, {}},
        {"too short for one output", {1, 2}, 48000, 8000, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out =
            sys::resample_linear(c.input.data(), c.input.size(), c.source_rate, c.target_rate);
        // A wrong length has to end the test here, since the loop below would read past the end of
        // a shorter result.
        ASSERT_EQ(out.size(), c.expected_length);
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_NEAR(out[i], c.expected[i], 1e-6) << "at " << i;
    }
}

TEST(ResampleLinear, EndsOnTheInputsEnds) {
    auto input = ramp(441);
    auto out = sys::resample_linear(input.data(), input.size(), 44100, 48000);
    EXPECT_EQ(out.front(), 0.0f);
    EXPECT_EQ(out.back(), 440.0f);
}

TEST(DownmixToMono, GroupsAndShortLastGroup) {
    const float input[] = {1, 3, 5};
    // The last group holds only the 5, yet it is divided by the channel count of 2 and gives 2.5,
    // as if the missing channel were zero.
    EXPECT_EQ(sys::downmix_to_mono(input, 3, 2), (std::vector<float>{2, 2.5f}));
    const float six[] = {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 6};
    EXPECT_EQ(sys::downmix_to_mono(six, 12, 6), (std::vector<float>{1, 1}));
}

TEST(DownmixToMono, SumStartsFromNegativeZero) {
    // A sum started from +0.0 would turn a frame of negative zeros into +0.0.
    const float input[] = {-0.0f, -0.0f};
    auto out = sys::downmix_to_mono(input, 2, 2);
    ASSERT_EQ(out.size(), 1u);
    // -0.0f compares equal to 0.0f, so only the sign bit can tell the two apart.
    EXPECT_TRUE(std::signbit(out[0]));
}

TEST(PwstrIntoString, DecodesOrGivesEmptyForUnpairedSurrogates) {
    EXPECT_EQ(sys::pwstr_into_string(u"Mikrofon (USB) \u00e9"), "Mikrofon (USB) \xc3\xa9");
    EXPECT_EQ(sys::pwstr_into_string(u"\U0001F3A4"), "\xf0\x9f\x8e\xa4");
    // One lone surrogate empties the whole result; the valid letters beside it are not kept. Both
    // kinds are covered, a high one at the end and a low one at the start.
    EXPECT_EQ(sys::pwstr_into_string(std::u16string(u"ab") + char16_t(0xD800)), "");
    EXPECT_EQ(sys::pwstr_into_string(std::u16string(1, char16_t(0xDC00)) + u"x"), "");
}

TEST(Utf8Lossy, ReplacesInvalidSequences) {
    EXPECT_EQ(sys::utf8_lossy("ok \xc3\xa9"), "ok \xc3\xa9");
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // \xff escape.
    EXPECT_EQ(sys::utf8_lossy("a\xff"
                              "b"),
              "a\xef\xbf\xbd"
              "b");
    // These three bytes would encode a surrogate, which UTF-8 does not allow. Each byte is
    // replaced by itself, so three replacement characters come out and not one.
    EXPECT_EQ(sys::utf8_lossy("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
}

class QpcTest : public SimAudioTest {};

// The frequency is read once per process; each of these runs in a process of its own.
TEST_F(QpcTest, ConvertsTheCounterToNanoseconds) {
    EXPECT_EQ(sys::qpc_now_ns(), sim->now_ns());
    // The step is a whole number of ticks, so the conversion loses nothing and the two clocks
    // match exactly.
    sim->advance(123'456'700); // the 10 MHz counter ticks every 100 ns
    EXPECT_EQ(sys::qpc_now_ns(), sim->now_ns());
}

TEST_F(QpcTest, FailedFrequencyCountsAsOne) {
    sim->set_frequency(0, false);
    // The sim's counter then ticks once a second: 1000 s.
    EXPECT_EQ(sys::qpc_now_ns(), 1000ull * 1'000'000'000ull);
    sim->set_counter_fails(true);
    // A failed counter read gives 0, not the last good value.
    EXPECT_EQ(sys::qpc_now_ns(), 0u);
}

TEST_F(SimAudioTest, PacketTimestampsFollowTheQpcPositionOrTheClock) {
    struct Case {
        std::uint64_t position;
        std::uint32_t flags;
        std::uint64_t expected; // 0: the clock at handling time
    };
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Positions count 100 ns units, so 12'345 becomes 1'234'500 ns. Position 0 or the timestamp
    // error flag makes the capture use the clock, while the discontinuity flag changes nothing.
    // 2^62 times 100 does not fit in 64 bits and is held at the maximum instead of wrapping round
    // to a small, believable time.
    const std::vector<Case> cases = {
        {12'345, 0, 1'234'500},
        {0, 0, 0},
        {12'345, pa::kBufferFlagsTimestampError, 0},
        {1ull << 62, 0, max},
        {12'345, pa::kBufferFlagsDataDiscontinuity, 1'234'500},
    };
    ASSERT_EQ(start_mic(), 0);
    for (const auto& c : cases)
        sim->push(kMic, sim::Step::packet({0.5f}, 1, c.position, c.flags));
    ASSERT_TRUE(sim->settle());
    auto packets = collector.packets();
    ASSERT_EQ(packets.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(packets[i].timestamp_ns, cases[i].expected ? cases[i].expected : sim->now_ns())
            << "case " << i;
}

TEST_F(SimAudioTest, StopsWithoutACaptureAnswerZero) {
    EXPECT_EQ(sys::mic_capture_stop(), 0);
    EXPECT_EQ(sys::loopback_capture_stop(), 0);
    EXPECT_EQ(sys::loopback_rate(), 0.0);
}

// A poisoned slot turns away both start and stop with -2, and the start is refused before a thread
// is spawned. Each capture has its own slot, so both are marked.
TEST_F(SimAudioTest, PoisonedSlotsAnswerMinusTwo) {
    sys::mic_capture_slot().mark_poisoned();
    sys::loopback_capture_slot().mark_poisoned();
    EXPECT_EQ(start_mic(), -2);
    EXPECT_EQ(sys::mic_capture_stop(), -2);
    EXPECT_EQ(start_loopback(), -2);
    EXPECT_EQ(sys::loopback_capture_stop(), -2);
    EXPECT_TRUE(sim->spawned_thread_names().empty());
}

} // namespace
} // namespace audio_sys_test
