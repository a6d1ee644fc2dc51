/*
 * Reads and writes whole files with plain POSIX calls, looping because one call may move only part
 * of the data. Calls interrupted by a signal are repeated, and other failures are answered as the
 * system's text.
 */
#include "support/plain_file.h"

#include "support/os_error.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace support {

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return make_error(os_error_text(errno));
    std::string bytes;
    char chunk[8192];
    for (;;) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // Saved before the close, which may overwrite errno.
            int failure = errno;
            ::close(fd);
            return make_error(os_error_text(failure));
        }
        // Zero bytes mean the end of the file, so an empty file gives an empty string and no
        // error.
        if (got == 0)
            break;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

Result<void> write_file_in_place(const std::filesystem::path& path, std::string_view bytes) {
    // The mode applies only to a file created here; an existing one keeps its permissions but
    // loses its contents at once, even when there are no bytes to write.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return make_error(os_error_text(errno));
    while (!bytes.empty()) {
        ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0) {
            int failure = errno;
            ::close(fd);
            return make_error(os_error_text(failure));
        }
        // A write may accept less than asked: if 4 of 10 bytes went out, the next round offers the
        // other 6.
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    // Some file systems report a failed write only at close, so its result counts here, unlike
    // after reading.
    if (::close(fd) != 0)
        return make_error(os_error_text(errno));
    return {};
}

} // namespace support
