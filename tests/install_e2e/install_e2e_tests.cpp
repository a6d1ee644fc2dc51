// The program as a desktop user installs it: `cmake --install` into a prefix of the test's
// own, then the installed program started from there in a desktop session with clean data
// and configuration folders. What it writes at start (the link handler entry, launch at
// login) names the installed file, and its windows carry the class and icon of its entry.
#include "support/desktop_session.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using test_support::DesktopSession;
using test_support::eventually;
using test_support::read_file;
using test_support::RunningProgram;
using namespace std::chrono_literals;

namespace {

constexpr const char* kIdentifier = "com.kestrova.norvane.desktop";

std::string exec_line(const std::string& entry) {
    auto at = entry.find("\nExec=");
    return at == std::string::npos ? "" : entry.substr(at + 1, entry.find('\n', at + 1) - at - 1);
}

TEST(InstalledProgram, InstallsWithItsEntryAndIconAndStartsFromThePrefix) {
    DesktopSession session;
    // A prefix with a space in it: the entry must quote the program's path.
    const auto prefix = session.root() / "my apps";
    const std::string install = std::string("'") + NORVANE_CMAKE + "' --install '" +
                                NORVANE_BUILD_DIR + "' --prefix '" + prefix.string() +
                                "' >/dev/null";
    ASSERT_EQ(std::system(install.c_str()), 0) << install;

    const auto program = prefix / "bin" / "norvane-desktop";
    struct stat info {};
    ASSERT_EQ(stat(program.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0111, 0111u) << "the program is executable";
    EXPECT_FALSE(std::filesystem::exists(prefix / "bin" / "web-extension"))
        << "the program is one file";
    const std::string entry =
        read_file(prefix / "share" / "applications" / (std::string(kIdentifier) + ".desktop"));
    for (const std::string& line : std::vector<std::string>{
             "[Desktop Entry]", "Type=Application", "Name=Norvane",
             "Exec=\"" + program.string() + "\" %u", std::string("Icon=") + kIdentifier,
             "Categories=AudioVideo;Recorder;", std::string("StartupWMClass=") + kIdentifier})
        EXPECT_NE(("\n" + entry).find("\n" + line + "\n"), std::string::npos) << line << "\n"
                                                                              << entry;
    EXPECT_TRUE(std::filesystem::is_regular_file(prefix / "share" / "icons" / "hicolor" /
                                                 "scalable" / "apps" /
                                                 (std::string(kIdentifier) + ".svg")));

    // Started from the prefix, whose share folder the desktop reads as it would a system one.
    session.set_env("XDG_DATA_DIRS", (prefix / "share").string() + ":/usr/share");
    RunningProgram running(session, program);
    const auto link_entry =
        session.data_home() / "applications" / (std::string(kIdentifier) + "-links.desktop");
    const auto login_entry =
        session.config_home() / "autostart" / (std::string(kIdentifier) + ".desktop");
    ASSERT_TRUE(eventually([&] {
        return std::filesystem::exists(link_entry) && std::filesystem::exists(login_entry);
    })) << running.error_output();
    EXPECT_EQ(exec_line(read_file(link_entry)), "Exec=\"" + program.string() + "\" %u");
    EXPECT_EQ(exec_line(read_file(login_entry)), "Exec=\"" + program.string() + "\"");

    std::optional<std::string> window;
    ASSERT_TRUE(eventually([&] {
        window = session.xdotool({"search", "--onlyvisible", "--name", "^Norvane$"});
        return window && !window->empty();
    })) << running.error_output();
    const std::string id = window->substr(0, window->find('\n'));
    EXPECT_EQ(session.run("xprop -id " + id + " WM_CLASS"),
              "WM_CLASS(STRING) = \"norvane-desktop\", \"" + std::string(kIdentifier) + "\"\n");
    auto icon = session.run("xprop -id " + id + " _NET_WM_ICON");
    ASSERT_TRUE(icon);
    EXPECT_NE(icon->find("_NET_WM_ICON(CARDINAL) = "), std::string::npos)
        << "the window shows the installed icon: " << *icon;

    // Killed outright: the fixture then checks that nothing of its process group is left.
    running.send_signal(SIGKILL);
    running.wait_exit(10s);
    EXPECT_FALSE(running.running());
}

} // namespace
