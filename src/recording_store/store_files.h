// File-system steps shared by the session commands and the upload spool: whole-file reads,
// store listings and the recursive delete. Each answers the errno of a failure so that the
// caller can put its own prefix in front of the system's text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace recording_store {

// Either the value or the errno of the failure.
template <class T> using OsResult = std::variant<T, int>;

// Reads the whole regular file (a folder fails with EISDIR).
OsResult<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path);

// Reads the whole file only when it is a regular file, without ever waiting to open it: a
// folder fails with EISDIR, a FIFO, socket or device with EINVAL. For files the person
// chose, which may be anything.
OsResult<std::vector<std::uint8_t>> read_regular_file(const std::filesystem::path& path);

// Which file a path led to when it was looked at: the same device and inode later is the
// same file, whatever was renamed or linked in the meantime.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Up to `length` bytes of a regular file from `offset`, opened as read_regular_file does:
// fewer at the end of the file, none from its end on. Lets a large file be taken in pieces.
// With `expected`, only that file is read: a link in the path's last component is not
// followed (ELOOP), and another file found there fails with ESTALE.
OsResult<std::vector<std::uint8_t>>
read_regular_file_range(const std::filesystem::path& path, std::uint64_t offset, std::size_t length,
                        const std::optional<FileIdentity>& expected = std::nullopt);

// The whole file as text when it can be read and is valid UTF-8; nothing otherwise.
std::optional<std::string> read_utf8_text(const std::filesystem::path& path);

// Calls visit with the name of every entry of a store root that is a folder (links
// followed) and whose name passes the identifier check, in listing order. Entries that
// cannot be read are passed over. Answers 0, or the errno when the root cannot be listed.
int for_each_store_folder(const std::filesystem::path& root,
                          const std::function<void(const std::string& name)>& visit);

// Names of every entry of folder (files and folders alike); empty when it cannot be listed.
std::vector<std::string> entry_names(const std::filesystem::path& folder);

// Removes folder with everything in it, depth first; links inside are removed, never
// followed. A missing folder is nothing to do (0); an entry that vanishes during the walk
// counts as removed. Otherwise answers the errno of the first failure, which stops the
// walk; what was removed before it stays removed.
int remove_tree(const std::filesystem::path& folder);

} // namespace recording_store
