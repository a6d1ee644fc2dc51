#include "files/replacing_file.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace files {

namespace {

constexpr int kNameAttempts = 100;
// Room for the dot, the dash, the random part and ".part" within a file name's 255 bytes.
constexpr std::size_t kMaxStemBytes = 200;

std::string random_part() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string part;
    for (int i = 0; i < 8; ++i)
        part += kDigits[generator() % 36];
    return part;
}

} // namespace

std::variant<ReplacingFile, int> ReplacingFile::create(const std::filesystem::path& chosen) {
    std::filesystem::path target = chosen;
    std::error_code ignored;
    if (std::filesystem::is_symlink(chosen, ignored)) {
        auto resolved = std::filesystem::canonical(chosen, ignored);
        if (!ignored)
            target = resolved;
    }
    std::optional<mode_t> old_mode;
    struct stat metadata {};
    if (stat(target.c_str(), &metadata) == 0) {
        if (S_ISDIR(metadata.st_mode))
            return EISDIR;
        old_mode = metadata.st_mode & 07777;
    }

    // A hidden name beside the target: the same file system, so the rename is atomic.
    std::string stem = target.filename().native().substr(0, kMaxStemBytes);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::filesystem::path temporary =
            target.parent_path() / ("." + stem + "-" + random_part() + ".part");
        // Mode 0666 as for any new file: the umask gives the usual permissions.
        int fd =
            open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        if (old_mode)
            (void)fchmod(fd, *old_mode);
        return ReplacingFile(target, std::move(temporary), fd);
    }
    return EEXIST;
}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : target_(std::move(other.target_)), temporary_(std::move(other.temporary_)),
      fd_(std::exchange(other.fd_, -1)) {}

ReplacingFile::~ReplacingFile() {
    discard();
}

void ReplacingFile::discard() {
    if (fd_ < 0)
        return;
    close(fd_);
    fd_ = -1;
    unlink(temporary_.c_str());
}

int ReplacingFile::write(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0)
        return EBADF;
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return 0;
}

int ReplacingFile::commit() {
    if (fd_ < 0)
        return EBADF;
    // The bytes reach the disk before the rename makes them the target's: a crash after the
    // rename finds the whole new file, not an empty one.
    if (fsync(fd_) != 0 && errno != EINVAL) {
        int error = errno;
        discard();
        return error;
    }
    // A delayed write error (a full disk on a network file system) shows at close.
    int fd = std::exchange(fd_, -1);
    if (close(fd) != 0 && errno != EINTR) {
        int error = errno;
        unlink(temporary_.c_str());
        return error;
    }
    // The rename is the commit point: before it the target holds its old content.
    if (rename(temporary_.c_str(), target_.c_str()) != 0) {
        int error = errno;
        unlink(temporary_.c_str());
        return error;
    }
    return 0;
}

} // namespace files
