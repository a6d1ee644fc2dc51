// Call detection over a simulated consent store, audio sessions and process table.
#include "audio/sys/system_services.h"
#include "call_detection/call_detection.h"
#include "platform/system/sim/sim_process.h"
#include "platform/system/sim/sim_registry.h"
#include "sim_fixture.h"

#include <nlohmann/json.hpp>

namespace audio_sys_test {
namespace {

namespace cd = norvane_lib::call_detection;
namespace ps = platform::system;
using Names = std::vector<std::string>;

const std::u16string kMicKey = sys::consent_store_key(u"microphone");
const std::u16string kMicDesktop = kMicKey + u"\\NonPackaged";
const std::u16string kCamDesktop = sys::consent_store_key(u"webcam") + u"\\NonPackaged";

class CallDetectionTest : public SimAudioTest {
  protected:
    void SetUp() override {
        SimAudioTest::SetUp();
        sys::use_system(registry, processes);
        registry->add_key(kMicDesktop);
    }
    // A program using (stop 0) or having used the device, under the capability's key.
    void use(const std::u16string& key, const std::u16string& name, std::uint64_t stop = 0) {
        registry->set_qword(key + u"\\" + name, u"LastUsedTimeStop", stop);
    }
    std::shared_ptr<ps::sim::SimRegistry> registry = std::make_shared<ps::sim::SimRegistry>();
    std::shared_ptr<ps::sim::SimProcesses> processes = std::make_shared<ps::sim::SimProcesses>();
};

TEST_F(CallDetectionTest, ConsentStoreListsPackagedThenDesktopProgramsInUse) {
    // The desktop key spelt in capitals, in use itself: still no packaged program.
    registry = std::make_shared<ps::sim::SimRegistry>();
    sys::use_system(registry, processes);
    registry->set_qword(kMicKey + u"\\NONPACKAGED", u"LastUsedTimeStop", 0);
    use(kMicKey, u"Contoso.Chat_8wekyb3d8bbwe");
    use(kMicKey, u"Old.App", 133'000'000'000);
    use(kMicDesktop, u"C:#Tools#Phone#Phone.EXE");
    use(kMicDesktop, u"C:#Old#Gone.exe", 1);
    registry->add_key(kMicDesktop + u"\\C:#NoValue#x.exe");
    registry->set_dword(kMicDesktop + u"\\C:#Apps#ÄRGER.exe", u"LastUsedTimeStop", 0);
    use(kMicDesktop, u"plain");
    EXPECT_EQ(cd::consent_store_active_apps("microphone"),
              (Names{"contoso.chat_8wekyb3d8bbwe", "phone.exe", "ärger.exe", "plain"}));

    registry->fail_enum(kMicDesktop, 2, ps::lstatus::more_data); // ends that enumeration only
    EXPECT_EQ(cd::consent_store_active_apps("microphone"),
              (Names{"contoso.chat_8wekyb3d8bbwe", "phone.exe"}));
    EXPECT_EQ(cd::consent_store_active_apps("webcam"), std::nullopt);
    EXPECT_EQ(registry->open_keys(), 0);
}

TEST_F(CallDetectionTest, LowerCasingIsFullUnicode) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"PHONE.EXE", "phone.exe"}, {"ÄÖÜ.EXE", "äöü.exe"}, {"ДИКТОФОН", "диктофон"},
        {"ΟΔΟΣ", "οδο\xCF\x82"}, // a final capital sigma becomes the final form
        {"İ", "i\xCC\x87"},      // dotted capital I: i and a combining dot, one byte longer
    };
    for (const auto& [upper, lower] : cases)
        EXPECT_EQ(cd::lower_case(upper), lower) << upper;
}

TEST_F(CallDetectionTest, NameListsEndAtTheFirstNameThatDoesNotFit) {
    char small[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(cd::write_name_list({"ab"}, small, 1), -1);
    EXPECT_EQ(cd::write_name_list({"ab"}, small, 2), 0);
    EXPECT_EQ(small[0], '\0');

    // 41 names of 99 bytes: 40 of them and their separators take 3999 bytes; with the
    // 41st the text would be 4099 bytes, beyond the 4095 a provider buffer holds.
    Names many;
    for (int i = 0; i < 41; ++i)
        many.push_back(std::string(98, static_cast<char>('a' + i % 26)) + std::to_string(i % 10));
    for (const auto& name : many)
        use(kMicDesktop, sys::utf8_to_utf16(name));
    auto lines = cd::read_provider_lines(&cd::mic_users_provider);
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->size(), 40u);
    EXPECT_EQ(cd::read_provider_lines([](char*, std::int32_t) { return -1; }), std::nullopt);
}

TEST_F(CallDetectionTest, DuplexProgramsUseTheMicrophoneAndPlayOnTheDefaultOutput) {
    use(kMicDesktop, u"C:#Apps#Phone.exe");
    use(kMicDesktop, u"C:#Apps#Recorder.exe");
    processes->add(10, u"C:\\Apps\\PHONE.EXE");
    processes->add(11, u"/opt/apps/recorder.exe");
    processes->add(12, u"C:\\Apps\\Recorder.exe");
    using S = sim::Session;
    struct Case {
        const char* what;
        std::vector<S> sessions;
        Names duplex;
    };
    const std::vector<Case> cases{
        {"phone plays", {{10, pa::SessionState::active}}, {"phone.exe"}},
        {"both play",
         {{11, pa::SessionState::active}, {10, pa::SessionState::active}},
         {"phone.exe", "recorder.exe"}},
        {"phone's session inactive", {{10, pa::SessionState::inactive}}, {}},
        {"process id 0", {{0, pa::SessionState::active}}, {}},
        {"unknown process", {{99, pa::SessionState::active}}, {}},
    };
    for (const auto& c : cases) {
        sim->set_sessions(kSpeaker, c.sessions);
        EXPECT_EQ(cd::read_provider_lines(&cd::duplex_users_provider), c.duplex) << c.what;
    }
    // A session on another output does not count.
    sim->add_endpoint({u"{hdmi}", pa::DataFlow::render, u"HDMI", pa::float_format(48000, 2), {}});
    sim->set_sessions(u"{hdmi}", {{10, pa::SessionState::active}});
    sim->set_sessions(kSpeaker, {});
    EXPECT_EQ(cd::read_provider_lines(&cd::duplex_users_provider), Names{});
    // A failing session chain leaves the list empty; the microphone list is unaffected.
    sim->set_sessions(kSpeaker, {{10, pa::SessionState::active}});
    sim->inject(sim::Fault(sim::Call::activate_session_manager));
    EXPECT_EQ(cd::read_provider_lines(&cd::duplex_users_provider), Names{});
    EXPECT_EQ(sim->open_apartments(), 0);
}

TEST_F(CallDetectionTest, ProcessImageNames) {
    processes->add(1, u"C:\\Program Files\\Phone\\PHONE.EXE");
    processes->add(2, u"/usr/bin/Pacat");
    processes->add(3, std::u16string(u"C:\\x\\bad\xD800.exe"));
    processes->add(4, u"C:\\" + std::u16string(1100, u'a'));
    processes->add(5, u"C:\\denied.exe");
    processes->fail_open(5, ps::process_error::access_denied);
    EXPECT_EQ(cd::process_image_name(1), "phone.exe");
    EXPECT_EQ(cd::process_image_name(2), "pacat");
    EXPECT_EQ(cd::process_image_name(3), "bad\xEF\xBF\xBD.exe"); // U+FFFD
    EXPECT_EQ(cd::process_image_name(4), std::nullopt);
    EXPECT_EQ(cd::process_image_name(5), std::nullopt);
    EXPECT_EQ(cd::process_image_name(6), std::nullopt);
}

TEST_F(CallDetectionTest, PassesReportUseThenOneEndAndRememberOnlyWhileAFlagIsOn) {
    bool was_active = false;
    // Both flags off: nothing is read at all.
    use(kMicDesktop, u"C:#Apps#Phone.exe");
    int before = registry->calls();
    EXPECT_EQ(cd::mic_activity_pass(false, false, was_active), std::nullopt);
    EXPECT_EQ(registry->calls(), before);

    use(kCamDesktop, u"C:#Apps#Phone.exe");
    // The payload is exactly its four keys; the name the program gives itself is asked for
    // apart (mic_activity_names), by the name the payload knows it by.
    registry->set_string(kMicDesktop + u"\\C:#Apps#Phone.exe", u"DisplayName", u"Phone Calls");
    const std::string active =
        R"({"active":true,"bundleIds":["phone.exe"],"duplexBundleIds":[],"cameraActive":true})";
    for (int second = 0; second < 3; ++second)
        EXPECT_EQ(cd::mic_activity_pass(false, true, was_active), active);
    EXPECT_EQ(cd::microphone_app_display_names(),
              (std::map<std::string, std::string>{{"phone.exe", "Phone Calls"}}));
    use(kMicDesktop, u"C:#Apps#Phone.exe", 5);
    EXPECT_EQ(cd::mic_activity_pass(false, true, was_active),
              R"({"active":false,"bundleIds":[],"duplexBundleIds":[],"cameraActive":false})");
    EXPECT_EQ(cd::mic_activity_pass(false, true, was_active), std::nullopt);

    // In use again, then both flags go off: no closing event, and the memory is gone.
    use(kMicDesktop, u"C:#Apps#Phone.exe");
    EXPECT_TRUE(cd::mic_activity_pass(true, false, was_active));
    EXPECT_EQ(cd::mic_activity_pass(false, false, was_active), std::nullopt);
    use(kMicDesktop, u"C:#Apps#Phone.exe", 5);
    EXPECT_EQ(cd::mic_activity_pass(true, false, was_active), std::nullopt);

    // A consent store that cannot be read skips the pass and keeps the memory.
    use(kMicDesktop, u"C:#Apps#Phone.exe");
    EXPECT_TRUE(cd::mic_activity_pass(true, false, was_active));
    registry->fail_open(kMicKey, ps::lstatus::access_denied);
    EXPECT_EQ(cd::mic_activity_pass(true, false, was_active), std::nullopt);
    EXPECT_TRUE(was_active);
}

} // namespace
} // namespace audio_sys_test
