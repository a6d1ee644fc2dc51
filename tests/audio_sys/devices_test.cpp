// The device listers, the list writer and the device commands on the simulated platform.
#include "audio/device_commands.h"
#include "sim_fixture.h"

#include <string>
#include <vector>

namespace audio_sys_test {
namespace {

using nlohmann::ordered_json;
namespace audio = norvane_lib::audio;

TEST(WriteStringList, TakesTextsWhileTheyFitAndStopsAtTheFirstThatDoesNot) {
    struct Case {
        std::int32_t capacity;
        std::vector<std::string> texts;
        // The number of texts written, or -1 when the buffer is refused outright. A capacity of 2
        // with nothing that fits is no refusal: it answers 0 and leaves an empty string.
        std::int32_t answer;
        std::string written;
    };
    // Take capacity 6 in the last case: "ab" needs 3 bytes with its NUL, "ab\nlong" would need 8,
    // so writing ends there, although "ab\nc" would need only 5.
    const std::vector<Case> cases{
        {1, {"a"}, -1, ""},
        {2, {}, 0, ""},
        {2, {"ab"}, 0, ""},        // needs 3 bytes with its NUL
        {3, {"ab", "c"}, 1, "ab"}, // "ab\nc" would need 5
        {6, {"ab", "c"}, 2, "ab\nc"},
        {6, {"ab", "long", "c"}, 1, "ab"}, // a later, shorter text is not tried
    };
    for (const auto& c : cases) {
        // Filled with 'x' so that the text read back matches only if the writer put its own NUL
        // right behind the last text.
        std::vector<char> buffer(16, 'x');
        EXPECT_EQ(sys::write_string_list(buffer.data(), c.capacity, c.texts), c.answer)
            << c.capacity;
        // After -1 the buffer may hold no NUL to read up to.
        if (c.answer >= 0) {
            EXPECT_EQ(std::string(buffer.data()), c.written);
        }
    }
    EXPECT_EQ(sys::write_string_list(nullptr, 100, {"a"}), -1);
}

// The helpers add endpoints to those the base fixture already has, the default microphone {mic}
// and the default output Speakers, which come first in the lists below.
class DeviceListTest : public SimAudioTest {
  protected:
    void add_mic(const std::u16string& id, std::optional<std::u16string> name) {
        sim->add_endpoint({id, pa::DataFlow::capture, name, pa::float_format(48000, 1), {}});
    }
    void add_speaker(const std::u16string& id, const std::u16string& name, float peak) {
        sim->add_endpoint({id, pa::DataFlow::render, name, pa::float_format(48000, 2), {}});
        sim->set_peak(id, peak);
    }
};

TEST_F(DeviceListTest, ListsActiveMicrophonesInOrderWithNameAfterTheFirstSeparator) {
    // The name itself holds the separator byte 0x1f. Only the first one in a line splits uid from
    // name, so this one stays in the name.
    add_mic(u"{usb}", u"USB\x1f"
                      u"Mic");
    add_mic(u"{off}", u"Unplugged");
    sim->set_active(u"{off}", false);
    // A lone surrogate has no UTF-8 form: the name comes out empty, but the device stays listed.
    add_mic(u"{bad-name}", std::u16string(u"Broken \xD800"));
    EXPECT_EQ(audio::list_input_devices().dump(),
              R"([{"uid":"{mic}","name":"Desk Microphone"},{"uid":"{usb}","name":"USB)"
              "\\u001f"
              R"(Mic"},{"uid":"{bad-name}","name":""}])");
    EXPECT_EQ(sim->open_apartments(), 0);
}

TEST_F(DeviceListTest, AnyUnreadableMicrophoneEmptiesTheList) {
    add_mic(u"{usb}", u"USB");
    for (sim::Call call : {sim::Call::item, sim::Call::get_id, sim::Call::get_friendly_name}) {
        sim::Fault fault(call);
        // Only {usb} fails while {mic} stays readable, so an empty result shows that the list is
        // all or nothing.
        fault.endpoint = u"{usb}";
        sim->inject(fault);
        EXPECT_EQ(audio::list_input_devices(), ordered_json::array()) << static_cast<int>(call);
    }
    sim->inject(sim::Fault(sim::Call::create_enumerator));
    EXPECT_EQ(audio::list_input_devices(), ordered_json::array());
    sim->inject(sim::Fault(sim::Call::enum_endpoints));
    EXPECT_EQ(audio::list_input_devices(), ordered_json::array());
    // The next call reads everything again.
    EXPECT_EQ(audio::list_input_devices().size(), 2u);
}

TEST_F(DeviceListTest, ALongListEndsBeforeTheFirstLineThatDoesNotFit) {
    // Lines of 3000 + 6 bytes: two fit in 8191 bytes, the third does not.
    for (char16_t tag : {u'a', u'b', u'c'})
        add_mic(std::u16string(u"{x") + tag + u"}", std::u16string(3000, tag));
    // The {mic} line takes 22 bytes, so with two long ones the text is 22 + 2 * 3006 = 6034 bytes;
    // a third would make it 9040.
    auto devices = audio::list_input_devices();
    ASSERT_EQ(devices.size(), 3u); // "{mic}" and two long ones
    EXPECT_EQ(devices[2]["uid"], "{xb}");
}

TEST_F(DeviceListTest, DefaultMicrophoneOrNull) {
    EXPECT_EQ(audio::default_input_device().dump(), R"({"uid":"{mic}","name":"Desk Microphone"})");

    add_mic(u"{long}", std::u16string(1100, u'n'));
    sim->set_default(pa::DataFlow::capture, pa::Role::console, u"{long}");
    EXPECT_TRUE(audio::default_input_device().is_null()); // 1100 bytes do not fit in 1023

    add_mic(std::u16string(u"\xDC00"), u"Nameless id");
    sim->set_default(pa::DataFlow::capture, pa::Role::console, std::u16string(u"\xDC00"));
    EXPECT_TRUE(audio::default_input_device().is_null()); // an empty uid

    sim->clear_default(pa::DataFlow::capture, pa::Role::console);
    EXPECT_TRUE(audio::default_input_device().is_null());
}

TEST_F(DeviceListTest, RenderPeaksMarkTheDefaultAndLeaveOutWhatCannotBeMetered) {
    add_speaker(u"{hdmi}", u"HDMI", 0.5f);
    add_speaker(u"{dock}", u"Dock", 0.25f);
    // A failed meter drops just that endpoint. The fault is spent by one listing, so Dock is back
    // in the next.
    sim::Fault no_meter(sim::Call::activate_meter);
    no_meter.endpoint = u"{dock}";
    sim->inject(no_meter);
    EXPECT_EQ(audio::system_audio_render_peaks().dump(),
              R"([{"name":"Speakers","isDefault":true,"peak":0.0},)"
              R"({"name":"HDMI","isDefault":false,"peak":0.5}])");

    sim::Fault no_peak(sim::Call::get_peak_value);
    no_peak.endpoint = u"{hdmi}";
    sim->inject(no_peak);
    // Without an endpoint the fault hits the first name read.
    sim->inject(sim::Fault(sim::Call::get_friendly_name)); // Speakers: kept, unnamed
    EXPECT_EQ(audio::system_audio_render_peaks().dump(),
              R"([{"name":"","isDefault":true,"peak":0.0},)"
              R"({"name":"Dock","isDefault":false,"peak":0.25}])");

    sim->clear_default(pa::DataFlow::render, pa::Role::console);
    for (const auto& peak : audio::system_audio_render_peaks())
        EXPECT_FALSE(peak["isDefault"].get<bool>());

    // Without a count there is nothing to walk, so here the whole list is empty.
    sim->inject(sim::Fault(sim::Call::get_count));
    EXPECT_EQ(audio::system_audio_render_peaks(), ordered_json::array());
}

TEST_F(DeviceListTest, OutputStateCommands) {
    EXPECT_EQ(audio::system_tap_input_rate(), 0.0);
    EXPECT_EQ(audio::output_audio_state().error_text(), "No default output device");
    EXPECT_EQ(audio::output_route_kind(), "unsupported");
    // Widened to double, 0.1f would print as 0.10000000149011612; the number must keep the short
    // float form.
    EXPECT_EQ(audio::float_number(0.1f).dump(), "0.1");
}

} // namespace
} // namespace audio_sys_test
