// The permission commands over a simulated consent store and audio platform.
#include "audio/permission_commands.h"
#include "audio/sys/system_services.h"
#include "platform/host/task_runtime.h"
#include "platform/system/sim/sim_registry.h"
#include "sim_fixture.h"

namespace audio_sys_test {
namespace {

namespace audio = norvane_lib::audio;
namespace ps = platform::system;

// Both keys are built during static initialization, in the order they are written, so kDesktopKey
// has to stay below the key it extends.
const std::u16string kMicKey = sys::consent_store_key(u"microphone");
const std::u16string kDesktopKey = kMicKey + u"\\NonPackaged";

class PermissionTest : public SimAudioTest {
  protected:
    void SetUp() override {
        SimAudioTest::SetUp();
        sys::use_system(registry, ps::no_processes());
    }
    void TearDown() override {
        // A key that a status query opened and did not close would show up here, after the test
        // body has run.
        EXPECT_EQ(registry->open_keys(), 0);
        SimAudioTest::TearDown();
    }
    std::shared_ptr<ps::sim::SimRegistry> registry = std::make_shared<ps::sim::SimRegistry>();
};

TEST_F(PermissionTest, ConsentStoreValuesGiveTheMicrophoneStatus) {
    struct Case {
        const char* what;
        std::optional<std::u16string> main, desktop;
        const char* text;
    };
    // The main value decides, and the desktop value can only take away: Deny there overrules
    // Allow, while Allow there cannot stand in for a missing main value. Letter case is ignored,
    // but the whole word must match, so Allowed counts as neither.
    const std::vector<Case> cases{
        {"allow, desktop deny", u"Allow", u"Deny", "denied"},
        {"ALLOW alone", u"ALLOW", std::nullopt, "authorized"},
        {"one letter too many", u"Allowed", std::nullopt, "unknown"},
        {"only desktop allow", std::nullopt, u"Allow", "unknown"},
        {"deny wins over desktop allow", u"dEnY", u"Allow", "denied"},
        {"no values at all", std::nullopt, std::nullopt, "unknown"},
    };
    for (const auto& c : cases) {
        registry = std::make_shared<ps::sim::SimRegistry>();
        // The services keep the registry they were given, so a new one has to be put in again for
        // each row.
        sys::use_system(registry, ps::no_processes());
        registry->add_key(kMicKey);
        if (c.main)
            registry->set_string(kMicKey, u"Value", *c.main);
        if (c.desktop)
            registry->set_string(kDesktopKey, u"Value", *c.desktop);
        EXPECT_EQ(audio::mic_permission_status(), c.text) << c.what;
    }
    // A value of another type counts as missing.
    registry->set_dword(kMicKey, u"Value", 3);
    EXPECT_EQ(audio::mic_permission_status(), "unknown");
}

TEST_F(PermissionTest, NoConsentStoreKeyIsUnknown) {
    EXPECT_EQ(audio::mic_permission_status(), "unknown");
    registry->set_string(kMicKey, u"Value", u"Allow");
    // The value says Allow, but the key cannot be opened. Being refused access to the store is not
    // read as the microphone being denied.
    registry->fail_open(kMicKey, ps::lstatus::access_denied);
    EXPECT_EQ(audio::mic_permission_status(), "unknown");
}

// Runs each blocking job at once; or, told to, drops it unrun (a failed task).
class JobRuntime : public platform::host::TaskRuntime {
  public:
    void spawn(std::function<void()> task) override { task(); }
    void spawn_blocking(std::function<void()> job) override {
        // A dropped job never sets a result, so the caller has to answer without one; otherwise
        // the result is ready as soon as spawn_blocking returns.
        if (!drop)
            job();
    }
    bool drop = false;
};

// The steps build on each other. With no default microphone, the microphone request turns to
// unknown while system audio still answers authorized, so that answer does not depend on a
// microphone.
TEST_F(PermissionTest, RequestsProbeTheDefaultMicrophone) {
    JobRuntime runtime;
    EXPECT_EQ(audio::request_mic_permission(runtime), "authorized");
    sim->inject(sim::Fault(sim::Call::initialize, pa::hresult::e_accessdenied));
    EXPECT_EQ(audio::request_mic_permission(runtime), "denied");
    sim->clear_default(pa::DataFlow::capture, pa::Role::console);
    EXPECT_EQ(audio::request_mic_permission(runtime), "unknown");
    EXPECT_EQ(audio::request_system_audio_permission(runtime), "authorized");
    EXPECT_EQ(audio::system_audio_permission_status(), "authorized");
    runtime.drop = true;
    // The default microphone is put back first, so that unknown can come only from the dropped job
    // and not from a missing device.
    sim->set_default_all_roles(pa::DataFlow::capture, kMic);
    EXPECT_EQ(audio::request_mic_permission(runtime), "unknown");
    EXPECT_EQ(audio::request_system_audio_permission(runtime), "unknown");
    // No request in this test leads to codes 0 and 1, so their texts are asked for directly.
    EXPECT_EQ(audio::permission_text(0), "notDetermined");
    EXPECT_EQ(audio::permission_text(1), "restricted");
}

} // namespace
} // namespace audio_sys_test
