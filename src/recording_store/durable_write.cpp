#include "recording_store/durable_write.h"

#include "support/os_error.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace recording_store {
namespace {

constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;

// One lock per target path, alive only while some write of that target holds or waits
// for it.
class TargetLocks {
  public:
    class Hold {
      public:
        Hold(TargetLocks& owner, std::string key) : owner_(owner), key_(std::move(key)) {
            owner_.acquire(key_);
        }
        ~Hold() { owner_.release(key_); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

      private:
        TargetLocks& owner_;
        std::string key_;
    };

  private:
    struct Entry {
        bool busy = false;
        int waiting = 0;
    };

    void acquire(const std::string& key) {
        std::unique_lock<std::mutex> hold(mutex_);
        Entry& entry = entries_[key];
        ++entry.waiting;
        released_.wait(hold, [&] { return !entry.busy; });
        --entry.waiting;
        entry.busy = true;
    }

    void release(const std::string& key) {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            auto it = entries_.find(key);
            it->second.busy = false;
            if (it->second.waiting == 0)
                entries_.erase(it);
        }
        released_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable released_;
    std::unordered_map<std::string, Entry> entries_;
};

TargetLocks& target_locks() {
    static TargetLocks locks;
    return locks;
}

void log_dir_fsync_failure(const std::filesystem::path& folder, int errnum) {
    std::fprintf(stderr, "[recording_store] dir fsync failed for %s: %s\n", folder.c_str(),
                 support::os_error_text(errnum).c_str());
}

// Flushes a folder so that the entries created or renamed in it reach the disk. A failure
// is logged only: the data itself is already flushed.
void flush_folder(const std::filesystem::path& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        log_dir_fsync_failure(folder, errno);
        return;
    }
    if (fsync(fd) != 0)
        log_dir_fsync_failure(folder, errno);
    close(fd);
}

bool is_folder(const std::filesystem::path& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Creates folder and every missing folder above it; records each folder it made, from the
// top down. Answers 0 or the errno of the failing step.
int create_folders(const std::filesystem::path& folder, std::vector<std::filesystem::path>& made) {
    if (mkdir(folder.c_str(), kPrivateFolderMode) == 0) {
        made.push_back(folder);
        return 0;
    }
    int failure = errno;
    if (failure == EEXIST)
        return is_folder(folder) ? 0 : EEXIST;
    if (failure != ENOENT)
        return failure;
    std::filesystem::path above = folder.parent_path();
    if (above.empty() || above == folder)
        return ENOENT;
    if (int status = create_folders(above, made); status != 0)
        return status;
    if (mkdir(folder.c_str(), kPrivateFolderMode) == 0) {
        made.push_back(folder);
        return 0;
    }
    failure = errno;
    // Another writer may have made it in between.
    if (failure == EEXIST && is_folder(folder))
        return 0;
    return failure;
}

support::Error step_error(const char* prefix, int errnum) {
    return support::make_error(std::string(prefix) + support::os_error_text(errnum));
}

} // namespace

std::filesystem::path temporary_path_for(const std::filesystem::path& target) {
    return std::filesystem::path(target).replace_extension("tmp");
}

support::Result<void> durable_write(const std::filesystem::path& target,
                                    std::span<const std::uint8_t> bytes) {
    if (!target.has_filename() || !target.has_parent_path())
        return support::make_error("bad path");
    const std::filesystem::path parent = target.parent_path();
    const std::filesystem::path temporary = temporary_path_for(target);

    TargetLocks::Hold serialised(target_locks(), target.lexically_normal().string());

    if (!is_folder(parent)) {
        std::vector<std::filesystem::path> made;
        if (int status = create_folders(parent, made); status != 0)
            return step_error("mkdir failed: ", status);
        // A new folder is only durable once the folder holding it is flushed.
        for (const auto& folder : made)
            flush_folder(folder.parent_path());
    }

    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0)
        return step_error("create tmp failed: ", errno);

    // A write that fails from here on removes its temporary file: partial content is of use
    // to nobody, and on a full disk it holds the very space the next attempt needs.
    auto abandon = [&](const char* prefix, int failure) {
        unlink(temporary.c_str());
        return step_error(prefix, failure);
    };

    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int failure = n < 0 ? errno : EIO;
            close(fd);
            return abandon("write failed: ", failure);
        }
        written += static_cast<std::size_t>(n);
    }

    // A failed flush is never retried: the kernel may already have dropped the dirty pages.
    if (fsync(fd) != 0) {
        int failure = errno;
        close(fd);
        return abandon("fsync failed: ", failure);
    }
    close(fd);

    // The rename is the commit point: before it the old target is intact.
    if (rename(temporary.c_str(), target.c_str()) != 0)
        return abandon("rename failed: ", errno);

    flush_folder(parent);
    return {};
}

} // namespace recording_store
