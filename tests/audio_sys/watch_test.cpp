// The default-device watch commands over the native watchers, on the simulated platform.
#include "audio/sys/watch.h"
#include "audio/watch_commands.h"
#include "sim_fixture.h"
#include "support/collecting_channel.h"

namespace audio_sys_test {
namespace {

namespace audio = norvane_lib::audio;
using test_support::CollectingChannel;
using Messages = std::vector<std::string>;

// What a channel collects is JSON text, so an expected name carries its own quotes: Speakers
// arrives as "Speakers" with the quote characters included.
class WatchTest : public SimAudioTest {
  protected:
    std::shared_ptr<CollectingChannel> channel = std::make_shared<CollectingChannel>();
    audio::InputWatchState input;
    audio::OutputWatchState output;
};

// Windows keeps a default device per role, so one switch to a headset can raise several
// notifications. The watch answers the console one, which keeps a switch from being sent three
// times.
TEST_F(WatchTest, ConsoleRoleChangeSendsTheNewDefaultsName) {
    ASSERT_TRUE(audio::start_default_output_watch(output, channel).ok());
    sim->add_endpoint(
        {u"{headset}", pa::DataFlow::render, u"Headset \u00e9", pa::float_format(48000, 2), {}});
    // Changing the default sends nothing by itself here: the list is still empty after this line
    // and the two notifications for other roles.
    sim->set_default_all_roles(pa::DataFlow::render, u"{headset}");
    sim->fire_default_changed(pa::DataFlow::render, pa::Role::multimedia);
    sim->fire_default_changed(pa::DataFlow::render, pa::Role::communications);
    EXPECT_TRUE(channel->messages().empty());
    sim->fire_default_changed(pa::DataFlow::render, pa::Role::console);
    sim->fire_default_changed(pa::DataFlow::capture, pa::Role::console); // not this watch
    // The one message names the headset, although Speakers was the default when the watch started,
    // so the name is looked up at the time of the notification.
    EXPECT_EQ(channel->messages(), (Messages{"\"Headset \u00e9\""}));
}

// Each watch gets its own channel, so a name that crossed over to the other flow would show up in
// the wrong list.
TEST_F(WatchTest, InputAndOutputWatchesAreSeparate) {
    auto output_channel = std::make_shared<CollectingChannel>();
    ASSERT_TRUE(audio::start_default_input_watch(input, channel).ok());
    ASSERT_TRUE(audio::start_default_output_watch(output, output_channel).ok());
    sim->fire_default_changed(pa::DataFlow::capture, pa::Role::console);
    EXPECT_EQ(channel->messages(), (Messages{"\"Desk Microphone\""}));
    EXPECT_TRUE(output_channel->messages().empty());
    EXPECT_EQ(sim->calls(sim::Call::register_notification), 1); // one notifier for both
}

// The watch is started and stopped again first, so the test covers a registration that has to be
// removed and not just one that was absent.
TEST_F(WatchTest, NothingIsSentWithoutARunningWatch) {
    ASSERT_TRUE(audio::start_default_input_watch(input, channel).ok());
    ASSERT_TRUE(audio::stop_default_input_watch(input).ok());
    sim->fire_default_changed(pa::DataFlow::capture, pa::Role::console);
    EXPECT_TRUE(channel->messages().empty());
}

// The counts of zero show that stopping an idle watch succeeds without entering COM or creating a
// device enumerator.
TEST_F(WatchTest, StopWithoutAWatchCallsNothing) {
    auto answer = audio::stop_default_input_watch(input);
    ASSERT_TRUE(answer.ok());
    EXPECT_TRUE(answer->is_null());
    EXPECT_EQ(sim->calls(sim::Call::create_enumerator), 0);
    EXPECT_EQ(sim->calls(sim::Call::co_initialize), 0);
}

TEST_F(WatchTest, RestartMovesNamesToTheNewChannel) {
    auto second = std::make_shared<CollectingChannel>();
    ASSERT_TRUE(audio::start_default_input_watch(input, channel).ok());
    // There is no stop in between: the second start itself has to replace the first channel. If
    // both stayed registered, the first list would not be empty.
    ASSERT_TRUE(audio::start_default_input_watch(input, second).ok());
    sim->fire_default_changed(pa::DataFlow::capture, pa::Role::console);
    EXPECT_TRUE(channel->messages().empty());
    EXPECT_EQ(second->messages(), (Messages{"\"Desk Microphone\""}));
}

// Four changes give four empty texts: a missing name, a name with a NUL, a lone surrogate and no
// default device. The listener still hears of the change when the name cannot be given.
TEST_F(WatchTest, UnreadableNamesAreSentAsEmptyText) {
    ASSERT_TRUE(audio::start_default_input_watch(input, channel).ok());
    sim->add_endpoint(
        {u"{nameless}", pa::DataFlow::capture, std::nullopt, pa::float_format(48000, 1), {}});
    // The explicit length of 4 keeps a, b, NUL and c. Built from the pointer alone, the string
    // would end at the NUL and be the readable name ab.
    sim->add_endpoint({u"{nul}",
                       pa::DataFlow::capture,
                       std::u16string(u"ab\0c", 4),
                       pa::float_format(48000, 1),
                       {}});
    // 0xD800 is the first half of a surrogate pair. Without its second half it has no valid UTF-8
    // form.
    sim->add_endpoint({u"{surrogate}",
                       pa::DataFlow::capture,
                       std::u16string(1, char16_t(0xD800)),
                       pa::float_format(48000, 1),
                       {}});
    for (const char16_t* id : {u"{nameless}", u"{nul}", u"{surrogate}"}) {
        // Setting the console role is enough, as that is the one the watch looks at.
        sim->set_default(pa::DataFlow::capture, pa::Role::console, id);
        sim->fire_default_changed(pa::DataFlow::capture, pa::Role::console);
    }
    // The fourth case: the notification arrives while no default device exists to take a name
    // from.
    sim->clear_default(pa::DataFlow::capture, pa::Role::console);
    sim->fire_default_changed(pa::DataFlow::capture, pa::Role::console);
    EXPECT_EQ(channel->messages(), (Messages{"\"\"", "\"\"", "\"\"", "\"\""}));
}

// Setting up the notifier fails at two different steps, and both give status -1 in the text. The
// third start succeeds with nothing reset in between, so a failed attempt must not be remembered
// as a running notifier.
TEST_F(WatchTest, NotifierFailureIsReportedAndRetried) {
    sim->inject({sim::Call::create_enumerator});
    auto answer = audio::start_default_input_watch(input, channel);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error_text(), "Default input listener failed with OSStatus -1");
    // A start that fails after COM was initialized has to undo that initialization, or the
    // apartment count would stay above zero.
    EXPECT_EQ(sim->open_apartments(), 0);

    // The enumerator can be created this time, and the failure comes one step later. The HRESULT
    // does not appear in the error text.
    sim->inject({sim::Call::register_notification, pa::hresult::e_outofmemory});
    answer = audio::start_default_output_watch(output, channel);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error_text(), "Default output listener failed with OSStatus -1");

    ASSERT_TRUE(audio::start_default_input_watch(input, channel).ok());
    sim->fire_default_changed(pa::DataFlow::capture, pa::Role::console);
    EXPECT_EQ(channel->messages(), (Messages{"\"Desk Microphone\""}));
}

TEST_F(WatchTest, PoisonedLocksGiveTheirTexts) {
    // This poisons the native slot, which the command reports as status -2. Stopping still
    // succeeds on the same slot.
    sys::output_watch_slot().mark_poisoned();
    auto answer = audio::start_default_output_watch(output, channel);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error_text(), "Default output listener failed with OSStatus -2");
    EXPECT_TRUE(audio::stop_default_output_watch(output).ok());

    // This is the lock in the command's own state, not the native slot, so the answer carries the
    // lock's text and no status number. Start puts a prefix before that text and stop does not.
    input.context.mark_poisoned();
    answer = audio::start_default_input_watch(input, channel);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error_text(), "Input watch lock: poisoned lock: another task failed inside");
    answer = audio::stop_default_input_watch(input);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error_text(), "poisoned lock: another task failed inside");
}

// A failure inside a notification poisons that registration and reaches nobody else.
TEST_F(WatchTest, FailingCallbackPoisonsOnlyItsRegistration) {
    // The lambda stands in for the command's callback, and 0 means it was registered.
    ASSERT_EQ(
        sys::input_watch_set([](const char*, void*) { throw std::runtime_error("boom"); }, nullptr),
        0);
    // The exception is thrown in here and must not leave the notification, or the test would end
    // at this line.
    sim->fire_default_changed(pa::DataFlow::capture, pa::Role::console);
    // The next use of the input slot finds the poison and answers -2, even with a callback that
    // does not throw.
    EXPECT_EQ(sys::input_watch_set(&audio::default_device_changed_callback, nullptr), -2);
    ASSERT_TRUE(audio::start_default_output_watch(output, channel).ok());
    // Sends the current default's name without a change having been fired, which shows that the
    // output side still works.
    sys::output_watch_announce_current();
    EXPECT_EQ(channel->messages(), (Messages{"\"Speakers\""}));
}

} // namespace
} // namespace audio_sys_test
