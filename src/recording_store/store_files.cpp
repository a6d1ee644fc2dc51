/*
 * Reads, lists and deletes on disk through POSIX descriptors, handing failures back as errno
 * values, except where a reader or lister answers with an empty result. The whole-file readers
 * differ only in the flags they give one shared routine, and the range reader shares its retrying
 * read step. Deletion opens the top folder and passes the descriptor to a recursive helper, which
 * names entries relative to the open folder instead of by full path. An errno has to be copied
 * before any later call, such as a close, can overwrite it.
 */
#include "recording_store/store_files.h"

#include "recording_store/store.h"
#include "support/json_text.h"
#include "support/os_error.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace recording_store {
namespace {

// Closes its descriptor on every return path of the readers. Copying is barred because two owners
// would close the same number twice, and the second close could hit a file opened in between.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        // A negative value is the result of a failed open and owns nothing.
        if (fd_ >= 0)
            close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

// Empties the folder open at dir (which this call takes over), depth first.
int remove_contents(int dir_fd) {
    // On success the stream owns dir_fd and closedir closes it; on failure it still belongs to
    // this call, hence the explicit close below.
    DIR* dir = fdopendir(dir_fd);
    if (dir == nullptr) {
        int failure = errno;
        close(dir_fd);
        return failure;
    }
    int status = 0;
    while (true) {
        // readdir answers null both at the end and on failure. Clearing errno first tells them
        // apart: still 0 means the end, and becomes the success status.
        errno = 0;
        dirent* entry = readdir(dir);
        if (entry == nullptr) {
            status = errno;
            break;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // The listed type is only a hint, and some file systems report DT_UNKNOWN. Such an entry
        // is tried as a plain one first, and EISDIR then sends it on to the descent below.
        if (entry->d_type != DT_DIR) {
            if (unlinkat(dirfd(dir), entry->d_name, 0) == 0 || errno == ENOENT)
                continue;
            if (errno != EISDIR) {
                status = errno;
                break;
            }
        }
        // O_NOFOLLOW: a folder swapped for a link after the listing is never entered.
        int child =
            openat(dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
            if (errno == ENOENT)
                continue;
            if (errno == ENOTDIR || errno == ELOOP) {
                // No longer a folder: remove the entry itself.
                if (unlinkat(dirfd(dir), entry->d_name, 0) == 0 || errno == ENOENT)
                    continue;
            }
            // Holds the errno of the failed unlink when one was just tried, otherwise that of the
            // open.
            status = errno;
            break;
        }
        // The child descriptor is handed over and closed in there, so it must not be closed here.
        // Each level of nesting keeps one folder open until its subtree is done.
        if ((status = remove_contents(child)) != 0)
            break;
        // Works only on an emptied folder, so it has to follow the recursion.
        if (unlinkat(dirfd(dir), entry->d_name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
            status = errno;
            break;
        }
    }
    closedir(dir);
    return status;
}

} // namespace

namespace {

// One read into data (at `offset` when given), again when a signal interrupts it: the count
// read, 0 at the end, or -1 with errno set.
ssize_t read_some(int fd, std::uint8_t* data, std::size_t size, std::optional<off_t> offset) {
    for (;;) {
        ssize_t n = offset ? pread(fd, data, size, *offset) : read(fd, data, size);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

OsResult<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path, int extra_flags,
                                              bool regular_only) {
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | extra_flags));
    // The errno is copied into the result before the destructor of fd runs, so its close cannot
    // change the answer.
    if (fd.get() < 0)
        return errno;
    struct stat info {};
    if (fstat(fd.get(), &info) != 0)
        return errno;
    // Opening a folder read-only succeeds, so the refusal has to come from the type found here.
    if (S_ISDIR(info.st_mode))
        return EISDIR;
    if (regular_only && !S_ISREG(info.st_mode))
        return EINVAL;
    std::vector<std::uint8_t> bytes;
    // The size is a hint only: the file may grow or shrink while it is read.
    std::size_t capacity = info.st_size > 0 ? static_cast<std::size_t>(info.st_size) + 1 : 4096;
    // The spare byte lets an unchanged file finish without growing: for 10 bytes the buffer is 11,
    // the first read can fill 10, and the next still has room to report the end.
    bytes.resize(capacity);
    std::size_t filled = 0;
    while (true) {
        // A full buffer must grow before the read, because a read of zero bytes returns 0 and
        // would pass for the end of the file.
        if (filled == bytes.size())
            bytes.resize(bytes.size() * 2);
        ssize_t n = read_some(fd.get(), bytes.data() + filled, bytes.size() - filled, {});
        if (n < 0)
            return errno;
        if (n == 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    bytes.resize(filled);
    return bytes;
}

} // namespace

OsResult<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path) {
    return read_file(path, 0, false);
}

OsResult<std::vector<std::uint8_t>> read_regular_file(const std::filesystem::path& path) {
    // Opening without waiting: a FIFO would otherwise block the open until a writer comes.
    return read_file(path, O_NONBLOCK, true);
}

OsResult<std::vector<std::uint8_t>>
read_regular_file_range(const std::filesystem::path& path, std::uint64_t offset, std::size_t length,
                        const std::optional<FileIdentity>& expected) {
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (expected ? O_NOFOLLOW : 0)));
    if (fd.get() < 0)
        return errno;
    struct stat info {};
    if (fstat(fd.get(), &info) != 0)
        return errno;
    // Checked on the open file itself: what is read below is the file that was compared.
    if (expected && *expected != FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                                              static_cast<std::uint64_t>(info.st_ino)})
        return ESTALE;
    // Reached only after the identity matched, so with `expected` a folder put in the file's place
    // answers ESTALE, not EISDIR.
    if (S_ISDIR(info.st_mode))
        return EISDIR;
    if (!S_ISREG(info.st_mode))
        return EINVAL;
    // The full length is allocated up front whatever the file's size, so the caller's length sets
    // the memory used.
    std::vector<std::uint8_t> bytes(length);
    std::size_t filled = 0;
    while (filled < length) {
        // A short read is continued where it stopped. With 100 bytes in the file, offset 90 and
        // length 20, 10 bytes come from 90, then the read at 100 returns 0 and the result is cut
        // to 10.
        ssize_t n = read_some(fd.get(), bytes.data() + filled, length - filled,
                              static_cast<off_t>(offset + filled));
        if (n < 0)
            return errno;
        if (n == 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    bytes.resize(filled);
    return bytes;
}

std::optional<std::string> read_utf8_text(const std::filesystem::path& path) {
    auto read = read_whole_file(path);
    // Index 0 is the bytes and 1 the errno, which is dropped here: callers cannot tell an
    // unreadable file from invalid text.
    if (read.index() != 0)
        return std::nullopt;
    auto& bytes = std::get<0>(read);
    std::string text(bytes.begin(), bytes.end());
    if (!support::is_utf8(text))
        return std::nullopt;
    return text;
}

int for_each_store_folder(const std::filesystem::path& root,
                          const std::function<void(const std::string& name)>& visit) {
    DIR* dir = opendir(root.c_str());
    if (dir == nullptr)
        return errno;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        // Only a valid id can name a store folder; the check also refuses "." and "..".
        if (!is_valid_store_id(name))
            continue;
        struct stat info {};
        // Flags of 0 make fstatat follow links, so a link to a folder is visited and a dangling
        // one is skipped.
        if (fstatat(dirfd(dir), entry->d_name, &info, 0) != 0 || !S_ISDIR(info.st_mode))
            continue;
        visit(name);
    }
    closedir(dir);
    return 0;
}

std::vector<std::string> entry_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return names;
    while (dirent* entry = readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    closedir(dir);
    return names;
}

int remove_tree(const std::filesystem::path& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Saved now because the lstat below overwrites errno. It is the answer when something
        // other than a link stands there, such as a plain file.
        int failure = errno;
        struct stat info {};
        if (lstat(folder.c_str(), &info) != 0)
            return support::is_not_found_errno(errno) ? 0 : errno;
        // A link in the folder's place is removed itself, never followed.
        if (S_ISLNK(info.st_mode))
            return unlink(folder.c_str()) == 0 || errno == ENOENT ? 0 : errno;
        return failure;
    }
    // remove_contents closes fd on success and failure alike. The folder itself goes last, since
    // rmdir refuses one that still has entries.
    if (int status = remove_contents(fd); status != 0)
        return status;
    if (rmdir(folder.c_str()) != 0 && errno != ENOENT)
        return errno;
    return 0;
}

} // namespace recording_store
