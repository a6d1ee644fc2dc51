// The Linux stand-ins of platform/system: the consent store's view and the process table,
// read the way the call detection reads them, with this test's own process as the program
// that uses the microphone.
#include "platform/system/linux/consent_store.h"
#include "platform/system/linux/linux_process.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

namespace ps = platform::system;
using ps::linux_backend::ConsentStoreView;
using ps::linux_backend::LinuxProcesses;

const std::u16string kStore =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore";

std::u16string own_subkey_name() {
    auto path = std::get<std::string>(ps::linux_backend::executable_path("/proc", getpid()));
    std::replace(path.begin(), path.end(), '/', '#');
    return std::u16string(path.begin(), path.end()); // the build path is ASCII
}

std::vector<std::u16string> subkeys(ps::Registry& registry, const ps::RegistryKey& key) {
    std::vector<std::u16string> names;
    std::u16string name;
    for (std::uint32_t i = 0; registry.enum_key(key, i, &name) == ps::lstatus::success; ++i)
        names.push_back(name);
    return names;
}

TEST(ConsentStoreView, MicrophoneUsersAreDesktopSubkeysInUseNow) {
    const auto own = static_cast<std::uint32_t>(getpid());
    ConsentStoreView view([own] {
        return std::vector<ConsentStoreView::MicrophoneUser>{{own, ""}, {own, "Tester"}, {0, "x"}};
    });
    std::unique_ptr<ps::RegistryKey> capability;
    // Key names compare without regard to case, as the registry's do.
    ASSERT_EQ(view.open_key(nullptr, kStore + u"\\MICROPHONE", ps::kKeyRead, &capability),
              ps::lstatus::success);
    EXPECT_EQ(subkeys(view, *capability), std::vector<std::u16string>{u"NonPackaged"});

    std::unique_ptr<ps::RegistryKey> desktop;
    ASSERT_EQ(view.open_key(capability.get(), u"nonpackaged", ps::kKeyRead, &desktop),
              ps::lstatus::success);
    // One subkey per program, however many of its streams record; unknown ids left out.
    EXPECT_EQ(subkeys(view, *desktop), std::vector<std::u16string>{own_subkey_name()});

    std::unique_ptr<ps::RegistryKey> program;
    ASSERT_EQ(view.open_key(desktop.get(), own_subkey_name(), ps::kKeyRead, &program),
              ps::lstatus::success);
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    ASSERT_EQ(view.query_value(*program, u"LastUsedTimeStop", &type, &data), ps::lstatus::success);
    EXPECT_EQ(type, ps::value_type::qword);
    EXPECT_EQ(data, std::vector<std::uint8_t>(8, 0));
    // The name the program gave the sound server, from whichever of its streams has one.
    ASSERT_EQ(view.query_value(*program, u"DisplayName", &type, &data), ps::lstatus::success);
    EXPECT_EQ(type, ps::value_type::sz);
    EXPECT_EQ(data,
              std::vector<std::uint8_t>({'T', 0, 'e', 0, 's', 0, 't', 0, 'e', 0, 'r', 0, 0, 0}));
    // No allow/deny choice exists to read.
    EXPECT_EQ(view.query_value(*capability, u"Value", &type, &data), ps::lstatus::file_not_found);
    EXPECT_EQ(view.open_key(desktop.get(), u"#usr#bin#other", ps::kKeyRead, &program),
              ps::lstatus::file_not_found);
    EXPECT_EQ(view.open_key(nullptr, kStore + u"\\location", ps::kKeyRead, &program),
              ps::lstatus::file_not_found);
    EXPECT_EQ(view.open_key(nullptr, u"Software\\Other", ps::kKeyRead, &program),
              ps::lstatus::file_not_found);
}

TEST(ConsentStoreView, AnUnknownMomentIsAKeyThatCannotBeOpened) {
    ConsentStoreView view([] { return std::nullopt; });
    std::unique_ptr<ps::RegistryKey> key;
    EXPECT_EQ(view.open_key(nullptr, kStore + u"\\microphone", ps::kKeyRead, &key),
              ps::lstatus::file_not_found);
    // The camera is read from /proc: the key opens (nobody here holds a camera).
    ASSERT_EQ(view.open_key(nullptr, kStore + u"\\webcam\\NonPackaged", ps::kKeyRead, &key),
              ps::lstatus::success);
}

TEST(LinuxProcesses, ImagePathsOfRunningProcesses) {
    LinuxProcesses processes;
    std::unique_ptr<ps::ProcessHandle> own;
    ASSERT_EQ(processes.open_process(ps::kProcessQueryLimitedInformation,
                                     static_cast<std::uint32_t>(getpid()), &own),
              ps::process_error::success);
    std::u16string path;
    ASSERT_EQ(processes.query_full_process_image_name(*own, 1024, &path),
              ps::process_error::success);
    EXPECT_TRUE(path.ends_with(u"/system_linux_tests"));
    EXPECT_EQ(processes.query_full_process_image_name(*own, 4, &path),
              ps::process_error::insufficient_buffer);

    std::unique_ptr<ps::ProcessHandle> none;
    EXPECT_EQ(processes.open_process(ps::kProcessQueryLimitedInformation, 0, &none),
              ps::process_error::invalid_parameter);
    EXPECT_EQ(processes.open_process(ps::kProcessQueryLimitedInformation, 0x7FFFFFF0, &none),
              ps::process_error::invalid_parameter);
}

} // namespace
