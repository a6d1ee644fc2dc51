/*
 * Maps ids and chunk numbers to paths in the recording store and the upload spool, and measures
 * disk use. Both stores work alike: the id is checked first and only then joined to the store's
 * root. ChunkFileName and parse_chunk_file_name are two halves of one format and have to change
 * together. Nothing is kept between calls.
 */
#include "recording_store/store.h"

#include "support/os_error.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace recording_store {
namespace {

support::Result<std::filesystem::path> store_root(const AppDataDir& app_data,
                                                  std::string_view folder) {
    if (!app_data)
        return support::make_error("no app data dir: unknown path");
    return *app_data / folder;
}

// Plain range tests do not depend on the locale, and bytes outside ASCII fail them.
bool is_id_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

} // namespace

support::Result<std::filesystem::path> recordings_root(const AppDataDir& app_data) {
    return store_root(app_data, kRecordingsFolder);
}

support::Result<std::filesystem::path> upload_spool_root(const AppDataDir& app_data) {
    return store_root(app_data, kUploadSpoolFolder);
}

// With no dot or slash allowed, ids such as ".." or "a/b" are refused, so an accepted id names
// exactly one folder directly under the root. The length limit counts bytes.
bool is_valid_store_id(std::string_view id) {
    if (id.empty() || id.size() > kMaxIdBytes)
        return false;
    for (char c : id)
        if (!is_id_char(c))
            return false;
    return true;
}

support::Result<void> validate_session_id(std::string_view id) {
    if (!is_valid_store_id(id))
        return support::make_error("invalid session id");
    return {};
}

support::Result<void> validate_note_id(std::string_view id) {
    if (!is_valid_store_id(id))
        return support::make_error("invalid note id");
    return {};
}

support::Result<std::filesystem::path> session_dir(const AppDataDir& app_data,
                                                   std::string_view session_id) {
    // The check has to come before the join: joining an absolute path with / would discard the
    // root.
    if (auto valid = validate_session_id(session_id); !valid)
        return valid.error();
    auto root = recordings_root(app_data);
    if (!root)
        return root.error();
    return *root / session_id;
}

support::Result<std::filesystem::path> upload_spool_entry_dir(const AppDataDir& app_data,
                                                              std::string_view note_id) {
    if (auto valid = validate_note_id(note_id); !valid)
        return valid.error();
    auto root = upload_spool_root(app_data);
    if (!root)
        return root.error();
    return *root / note_id;
}

std::string ChunkFileName(std::uint32_t index) {
    char name[32];
    // Five digits is a minimum, not a limit: 42 gives chunk-00042.webm and 123456 gives
    // chunk-123456.webm. The longest name, with ten digits, has 21 characters and fits the buffer.
    std::snprintf(name, sizeof name, "chunk-%05u.webm", static_cast<unsigned>(index));
    return name;
}

std::optional<std::uint32_t> parse_chunk_file_name(std::string_view name) {
    constexpr std::string_view prefix = "chunk-";
    constexpr std::string_view suffix = ".webm";
    // The length test keeps the subtraction below from wrapping under zero.
    if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix))
        return std::nullopt;
    std::string_view digits =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // One leading plus is accepted, so chunk-+7.webm reads as 7. A plus with no digits after it is
    // refused next.
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Testing after each digit keeps value within 32 bits before the next multiplication, so
        // the 64-bit sum cannot overflow however long the name is: 4294967295 passes, 4294967296
        // does not.
        if (value > UINT32_MAX)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// Both factors are widened before multiplying: 3,000,000 blocks of 4,096 bytes make
// 12,288,000,000, too much for 32 bits.
support::Result<std::uint64_t> free_disk_bytes(const std::filesystem::path& folder) {
    struct statvfs info {};
    if (statvfs(folder.c_str(), &info) != 0)
        return support::make_error("GetDiskFreeSpaceExW failed: " + support::os_error_text(errno));
    // f_bavail leaves out the blocks kept for the superuser: what the caller may use.
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

// Adds up file lengths, not the disk blocks they occupy. Whatever cannot be opened or examined is
// skipped, so a missing folder gives 0.
std::uint64_t dir_size_recursive(const std::filesystem::path& folder) {
    // Links to folders are followed, so a link back to an ancestor would loop: every folder
    // is entered at most once, known by its device and inode. The walk keeps its own stack
    // so that depth costs no call stack.
    std::set<std::pair<dev_t, ino_t>> entered;
    std::vector<std::filesystem::path> pending{folder};
    std::uint64_t total = 0;
    while (!pending.empty()) {
        std::filesystem::path current = std::move(pending.back());
        pending.pop_back();
        DIR* dir = opendir(current.c_str());
        if (dir == nullptr)
            continue;
        struct stat self {};
        // The identity is taken from the opened folder, not looked up again by path. insert
        // reports false when the folder was entered before.
        if (fstat(dirfd(dir), &self) != 0 || !entered.insert({self.st_dev, self.st_ino}).second) {
            closedir(dir);
            continue;
        }
        while (dirent* entry = readdir(dir)) {
            std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            struct stat info {};
            // Looks at the entry itself, so a link is seen as a link. The second call, with flag
            // 0, follows it to learn whether it leads to a folder.
            if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            bool is_folder = S_ISDIR(info.st_mode);
            if (S_ISLNK(info.st_mode)) {
                struct stat target {};
                is_folder =
                    fstatat(dirfd(dir), entry->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
            }
            // A link to a file, or to nothing, adds the link's own length, since info still
            // describes the link.
            if (is_folder)
                pending.push_back(current / name);
            else
                total += static_cast<std::uint64_t>(info.st_size);
        }
        // Closed before the next folder is opened, so the walk holds one descriptor at a time.
        closedir(dir);
    }
    return total;
}

} // namespace recording_store
