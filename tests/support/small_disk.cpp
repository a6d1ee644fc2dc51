#include "support/small_disk.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace test_support {

namespace {

constexpr const char* kFiller = ".filler";

} // namespace

bool SmallDisk::enter_private_mounts() {
    if (unshare(CLONE_NEWNS) != 0)
        return false;
    // Mounts made from here on must not travel back to the namespace this one was copied
    // from.
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

SmallDisk::SmallDisk(std::filesystem::path folder, std::size_t bytes) : folder_(std::move(folder)) {
    std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (mount("norvane-small-disk", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
              options.c_str()) != 0)
        throw std::runtime_error("mounting a tmpfs over " + folder_.string() +
                                 " failed: " + std::strerror(errno));
}

SmallDisk::~SmallDisk() {
    umount2(folder_.c_str(), MNT_DETACH);
}

bool SmallDisk::fill() {
    int fd = open((folder_ / kFiller).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::vector<char> block(64 * 1024, 'f');
    // Large blocks first, then single bytes, so that not even a small write finds room.
    for (std::size_t size : {block.size(), std::size_t{4096}, std::size_t{1}}) {
        while (write(fd, block.data(), size) > 0) {
        }
    }
    close(fd);
    return true;
}

void SmallDisk::free_space() {
    unlink((folder_ / kFiller).c_str());
}

bool SmallDisk::free_some(std::size_t bytes) {
    const auto filler = folder_ / kFiller;
    std::error_code error;
    const auto size = std::filesystem::file_size(filler, error);
    return !error && size >= bytes &&
           truncate(filler.c_str(), static_cast<off_t>(size - bytes)) == 0;
}

} // namespace test_support
