// The module for the web processes, written from the program's own bytes into a private
// folder of its hash: exactly those bytes, once, and never a file or folder that someone
// else could have put there.
#include "platform/host/gtk/web_process_module.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::host::gtk::embedded_web_process_module;
using platform::host::gtk::place_web_process_module;

namespace {

constexpr const char* kIdentifier = "com.kestrova.norvane.desktop";

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type
// bits and keeps permissions; a path that can't be read gives 0, which never equals the 0700
// expected of folders.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat metadata {};
    return lstat(path.c_str(), &metadata) == 0 ? metadata.st_mode & 07777 : 0;
}

std::string module_bytes() {
    auto bytes = embedded_web_process_module();
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(WebProcessModule, IsWrittenOncePrivatelyAndRewrittenWhenItDiffers) {
    test_support::TempDir base;
    // Checked first because the later comparisons of file and module would also hold if both were
    // empty.
    ASSERT_GT(module_bytes().size(), 4096u);
    // The literal is split after \x7f because a hex escape takes every hex digit that follows, and
    // the E of ELF is one.
    EXPECT_EQ(module_bytes().substr(0, 4), "\x7f"
                                           "ELF");
    auto folder = place_web_process_module(base.path(), kIdentifier);
    ASSERT_TRUE(folder) << folder.error_text();
    EXPECT_EQ(folder->parent_path(), base.path() / kIdentifier / "web-process");
    EXPECT_EQ(folder->filename().string().size(), 16u) << "named by the hash of the bytes";
    const auto file = *folder / "norvane-web-process.so";
    EXPECT_EQ(test_support::read_file(file), module_bytes());
    for (const auto& level : {base.path() / kIdentifier, folder->parent_path(), *folder})
        EXPECT_EQ(mode_of(level), 0700u) << level;
    // The module must be the only entry, so a temporary file left behind by the writing would show
    // here.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(*folder))
        names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"norvane-web-process.so"});

    // Found as it was: not written again.
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    auto again = place_web_process_module(base.path(), kIdentifier);
    ASSERT_TRUE(again) << again.error_text();
    ASSERT_EQ(*again, *folder);
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    // A new file moved into place would have another inode, so an equal number shows the first one
    // was kept.
    EXPECT_EQ(after.st_ino, before.st_ino);

    // Changed bytes, a file others may write, a link in its place: replaced by the right
    // bytes; a folder opened to others is made private again.
    struct Case {
        const char* name;
        // Run in order on the same folder, each spoiling what the previous round repaired.
        std::function<void()> spoil;
    } cases[] = {
        {"changed bytes",
         [&] {
             // Keeps the ELF start, so looking at the first four bytes alone would not notice the
             // change.
             test_support::write_file(file, "\x7f"
                                            "ELF but not ours");
         }},
        {"writable by others", [&] { chmod(file.c_str(), 0777); }},
        {"a link",
         [&] {
             std::filesystem::remove(file);
             // The link's target holds the right bytes, so comparing contents through the link
             // finds nothing wrong; only the link itself gives it away.
             test_support::write_file(base.path() / "elsewhere.so", module_bytes());
             std::filesystem::create_symlink(base.path() / "elsewhere.so", file);
         }},
        {"an open folder", [&] { chmod(folder->c_str(), 0777); }},
    };
    for (const auto& c : cases) {
        c.spoil();
        ASSERT_TRUE(place_web_process_module(base.path(), kIdentifier)) << c.name;
        // symlink_status does not follow links, so a link still in place fails here even though
        // its target is a regular file.
        EXPECT_EQ(std::filesystem::symlink_status(file).type(), std::filesystem::file_type::regular)
            << c.name;
        EXPECT_EQ(test_support::read_file(file), module_bytes()) << c.name;
        // 022 is the write bit for group and others: 0777 leaves 022 and fails, 0755 leaves 0 and
        // passes.
        EXPECT_EQ(mode_of(file) & 022, 0u) << c.name;
        EXPECT_EQ(mode_of(*folder), 0700u) << c.name;
    }
}

TEST(WebProcessModule, AFolderThatIsNotTheUsersIsRefused) {
    test_support::TempDir base;
    std::filesystem::create_directories(base.path() / kIdentifier);
    // A plain file stands where the folder belongs. It must be reported by its path, not removed
    // or replaced.
    test_support::write_file(base.path() / kIdentifier / "web-process", "a file");
    auto placed = place_web_process_module(base.path(), kIdentifier);
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error_text(), (base.path() / kIdentifier / "web-process").string() +
                                       " is not a folder of this user");
    if (geteuid() == 0) { // root can make a folder another user's
        std::filesystem::remove(base.path() / kIdentifier / "web-process");
        std::filesystem::create_directory(base.path() / kIdentifier / "web-process");
        // The folder now has the right type but another owner, so the refusal must come from the
        // ownership.
        ASSERT_EQ(chown((base.path() / kIdentifier / "web-process").c_str(), 65534, 65534), 0);
        EXPECT_FALSE(place_web_process_module(base.path(), kIdentifier));
    }
}

} // namespace
