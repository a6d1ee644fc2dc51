// The Linux system services on the real file system and with real child processes.
#include "platform/system/linux/linux_os_services.h"
#include "platform/system/linux/xdg_autostart.h"
#include "support/temp_dir.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace {

namespace linux_backend = platform::system::linux_backend;
using test_support::read_file;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_file;

// Checks the Linux services in two ways: tables of inputs for the functions that only convert
// text, and real files, environment variables and child processes for the rest. TempDir and
// ScopedEnv point the services at folders made for the test, so results do not depend on the
// user's own settings. The variables are set before the call that reads them. Failures are checked
// next to successes, since callers must tell "nothing found" from "could not run".
TEST(LinuxOsServices, LocalesBecomeLanguageTags) {
    // The encoding after the dot and the modifier after the @ are dropped, and the underscore
    // becomes a hyphen. "C" and "POSIX" name no language and so give no tag.
    const struct {
        const char* locale;
        const char* tag; // null: not usable
    } cases[] = {
        {"de_DE.UTF-8", "de-DE"},       {"pt_BR@euro", "pt-BR"}, {"en", "en"},
        {"sr_RS.UTF-8@latin", "sr-RS"}, {"C", nullptr},          {"POSIX", nullptr},
        {"C.UTF-8", nullptr},           {"", nullptr},
    };
    for (const auto& c : cases) {
        auto tag = linux_backend::locale_to_language_tag(c.locale);
        if (c.tag)
            EXPECT_EQ(tag, std::optional<std::string>(c.tag)) << c.locale;
        else
            EXPECT_FALSE(tag) << c.locale;
    }
}

TEST(LinuxOsServices, TheFirstUsableLocaleVariableWins) {
    ScopedEnv language("LANGUAGE", "");
    // "C" gives no tag, so the search moves on instead of stopping at LC_ALL. LC_MESSAGES comes
    // next and wins over LANG.
    ScopedEnv all("LC_ALL", "C");
    ScopedEnv messages("LC_MESSAGES", "fr_CA.UTF-8");
    ScopedEnv lang("LANG", "de_DE.UTF-8");
    linux_backend::LinuxOsServices os;
    auto languages = os.preferred_ui_languages();
    ASSERT_FALSE(languages.empty());
    // Only the first entry is fixed; further languages may follow it.
    EXPECT_EQ(languages.front(), "fr-CA");
}

TEST(LinuxOsServices, KernelReleasesBecomeThreeNumbers) {
    const struct {
        const char* release;
        std::uint32_t major, minor, build;
    } cases[] = {
        {"6.1.0-18-amd64", 6, 1, 0},
        {"5.15.133.1-microsoft-standard-WSL2", 5, 15, 133},
        {"6.8", 6, 8, 0},
        {"4.19.0+", 4, 19, 0},
        {"", 0, 0, 0},
        {"99999999999.1.2", 4294967295u, 1, 2},
    };
    for (const auto& c : cases) {
        auto version = linux_backend::parse_kernel_release(c.release);
        EXPECT_EQ(version.major, c.major) << c.release;
        EXPECT_EQ(version.minor, c.minor) << c.release;
        EXPECT_EQ(version.build, c.build) << c.release;
    }
}

// The page names are Windows settings links, translated to a program and its argument for the
// given desktop. An empty list means that there is no command for the page.
TEST(LinuxOsServices, SettingsPagesHaveACommandOnEitherDesktop) {
    EXPECT_EQ(linux_backend::settings_command("ms-settings:sound", "gnome"),
              (std::vector<std::string>{"gnome-control-center", "sound"}));
    EXPECT_EQ(linux_backend::settings_command("ms-settings:privacy-microphone", "kde"),
              (std::vector<std::string>{"systemsettings", "kcm_pulseaudio"}));
    EXPECT_TRUE(linux_backend::settings_command("ms-settings:display", "gnome").empty());
}

TEST(LinuxOsServices, AProgramsOutputAndExitCode) {
    linux_backend::LinuxOsServices os;
    // A non-zero exit code is still a result, and the output keeps its outer spaces.
    auto output = os.run_for_output("sh", {"-c", "printf ' 1.2 '; exit 3"});
    ASSERT_TRUE(output);
    EXPECT_EQ(output->standard_output, " 1.2 ");
    EXPECT_EQ(output->exit_code, 3);
    // No result means that the program could not be started. sw_vers is a macOS tool, so the test
    // counts on Linux not having it.
    EXPECT_FALSE(os.run_for_output("sw_vers", {"-productVersion"}));
}

TEST(LinuxOsServices, OtherProgramsStartWithoutTheWebEnginesAllocatorSwitch) {
    ScopedEnv web_allocator("Malloc", "1");
    ScopedEnv other("NORVANE_TEST_KEPT", "kept");
    linux_backend::LinuxOsServices os;
    // ${Malloc-unset} prints "unset" only if the variable is absent; one that was merely emptied
    // would print nothing. The second variable shows that the rest of the environment is passed
    // on.
    auto output = os.run_for_output(
        "sh", {"-c", "printf '%s %s' \"${Malloc-unset}\" \"$NORVANE_TEST_KEPT\""});
    ASSERT_TRUE(output);
    EXPECT_EQ(output->standard_output, "unset kept");
}

TEST(LinuxOsServices, ALinkGoesToXdgOpenAsOneArgumentAndTheChildIsReaped) {
    TempDir bin;
    const auto record = bin.path() / "args";
    // Stands in for xdg-open and writes one line per argument, so a link split in two would show
    // as two lines. It writes to a .tmp file and then renames it, so the waiting loop below never
    // sees a half-written record.
    write_file(bin.path() / "xdg-open",
               "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() +
                   ".tmp'\nmv '" + record.string() + ".tmp' '" + record.string() + "'\n");
    chmod((bin.path() / "xdg-open").c_str(), 0755);
    // The test's folder comes first so that its script is found before any installed one; the
    // system folders stay because the script calls mv.
    ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");

    linux_backend::LinuxOsServices os;
    // Holds a space, a semicolon, a command substitution and quotes, all of which a shell would
    // act on if the link passed through one.
    const std::string url = "https://example.com/a b;$(touch x)&c='d'";
    ASSERT_TRUE(os.open_with_default_handler(url));
    // Waits up to 2 s for the record, because a successful start does not mean that the script has
    // finished.
    for (int i = 0; i < 200 && !std::filesystem::exists(record); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(read_file(record), url + "\n");

    // This folder does not exist and the system folders are gone from the path, so no xdg-open can
    // be found and the failure must reach the caller.
    ScopedEnv no_path("PATH", bin.path().string() + "/none");
    auto failed = os.open_with_default_handler(url);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error_text(), "No such file or directory (os error 2)");
}

TEST(LinuxOsServices, InstalledApplicationsComeFromTheDataFolders) {
    TempDir root;
    std::filesystem::create_directories(root.path() / "home/applications");
    std::filesystem::create_directories(root.path() / "sys/applications");
    write_file(root.path() / "home/applications/b.desktop",
               "[Desktop Entry]\nName=Velmora Meet\nName[de]=X\n");
    write_file(root.path() / "home/applications/a.desktop", "[Other]\nName=Hidden\n");
    write_file(root.path() / "sys/applications/c.desktop", "[Desktop Entry]\nName=Editor\n");
    ScopedEnv home("XDG_DATA_HOME", (root.path() / "home").string());
    ScopedEnv dirs("XDG_DATA_DIRS",
                   (root.path() / "missing").string() + ":" + (root.path() / "sys").string());
    linux_backend::LinuxOsServices os;
    auto lists = os.installed_applications();
    // One list per folder, in search order: the user's, then those of XDG_DATA_DIRS. The missing
    // folder keeps its place as a list without a value, so the indexes still match the folders.
    ASSERT_EQ(lists.size(), 3u);
    ASSERT_TRUE(lists[0]);
    ASSERT_EQ(lists[0]->size(), 2u);
    // Entries are ordered by file name, although b.desktop was written first. A file without a
    // usable name keeps its entry, and the German name does not replace the plain one.
    EXPECT_FALSE((*lists[0])[0].display_name); // a.desktop: no main group
    EXPECT_EQ((*lists[0])[1].display_name, std::optional<std::string>("Velmora Meet"));
    EXPECT_FALSE(lists[1]);
    EXPECT_EQ((*lists[2])[0].display_name, std::optional<std::string>("Editor"));
}

TEST(XdgAutostart, AnEntryThatStartsThisProgramIsWrittenWholeAndRemoved) {
    TempDir config;
    ScopedEnv home("XDG_CONFIG_HOME", config.path().string());
    // The space and the dollar sign in the path force both quoting and escaping in the Exec line.
    linux_backend::XdgAutostart login("com.example.app", "/opt/My App/run$1", {});
    const auto entry = config.path() / "autostart/com.example.app.desktop";
    EXPECT_EQ(login.entry_path(), entry);

    EXPECT_EQ(login.is_enabled().value(), false);
    ASSERT_TRUE(login.enable());
    EXPECT_TRUE(login.is_enabled().value());
    const auto text = read_file(entry);
    // The file holds two backslashes before $1: quoting the argument adds one, and the escaping of
    // strings in desktop files doubles it. The line breaks in the search text make sure that the
    // whole line matches.
    EXPECT_NE(text.find("\nExec=\"/opt/My App/run\\\\$1\"\n"), std::string::npos) << text;
    struct stat info {};
    ASSERT_EQ(stat(entry.c_str(), &info), 0);
    // The entry names a program run at login, so other users must not be able to write to it.
    EXPECT_EQ(info.st_mode & S_IWOTH, 0u);
    // A single file in the folder shows that writing the entry left no temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry.parent_path()), {}), 1);

    // Hidden=true marks a desktop entry as deleted, so it counts as disabled although the file
    // exists. disable still removes the file.
    write_file(entry, "[Desktop Entry]\nExec=x\nHidden=true\n");
    EXPECT_FALSE(login.is_enabled().value());
    ASSERT_TRUE(login.disable());
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_TRUE(login.disable()); // nothing to remove is no failure
}

TEST(XdgAutostart, ExecArgumentsAreQuotedWhereNeeded) {
    EXPECT_EQ(linux_backend::desktop_exec_argument("/usr/bin/norvane"), "/usr/bin/norvane");
    EXPECT_EQ(linux_backend::desktop_exec_argument("/a b/c"), "\"/a b/c\"");
    // A percent sign starts a field code in Exec lines, so a literal one is doubled.
    EXPECT_EQ(linux_backend::desktop_exec_argument("100%"), "\"100%%\"");
    // This function adds only the backslashes of the quoting, one for each special character; the
    // doubling seen in the written entry is a separate step.
    EXPECT_EQ(linux_backend::desktop_exec_argument("a\"b`c"), "\"a\\\"b\\`c\"");
    EXPECT_EQ(linux_backend::desktop_exec_argument(""), "\"\"");
}

} // namespace
