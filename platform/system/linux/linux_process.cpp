/*
 * Looks up processes and their executable paths through the proc folder. open_process checks that
 * the process exists and hands out a handle holding just its id; query_full_process_image_name
 * later resolves that id through executable_path and converts the result to UTF-16. Since the link
 * is read afresh at each query, a process that ended after being opened shows up as an error
 * there.
 */
#include "platform/system/linux/linux_process.h"

#include "platform/audio/text.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::system::linux_backend {

namespace {

struct LinuxHandle : ProcessHandle {
    explicit LinuxHandle(std::uint32_t id) : process_id(id) {}
    std::uint32_t process_id;
};

// The kernel adds this to the link target when the executable has been removed or replaced while
// running, as during an update.
constexpr std::string_view kDeleted = " (deleted)";

} // namespace

std::variant<std::string, int> executable_path(const std::filesystem::path& proc_root,
                                               std::uint32_t process_id) {
    const std::string link = (proc_root / std::to_string(process_id) / "exe").string();
    std::string target(4096, '\0');
    ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length < 0)
        return errno;
    // readlink writes no terminating NUL, so the returned length alone marks where the path ends.
    target.resize(static_cast<std::size_t>(length));
    if (target.ends_with(kDeleted))
        target.resize(target.size() - kDeleted.size());
    return target;
}

LinuxProcesses::LinuxProcesses(std::filesystem::path proc_root)
    : proc_root_(std::move(proc_root)) {}

std::uint32_t LinuxProcesses::open_process(std::uint32_t, std::uint32_t process_id,
                                           std::unique_ptr<ProcessHandle>* out) {
    out->reset();
    struct stat info {};
    // Id 0 is refused before the lookup, and a process without a folder gets the same error.
    if (process_id == 0 || ::stat((proc_root_ / std::to_string(process_id)).c_str(), &info) != 0)
        return process_error::invalid_parameter;
    *out = std::make_unique<LinuxHandle>(process_id);
    return process_error::success;
}

std::uint32_t LinuxProcesses::query_full_process_image_name(const ProcessHandle& process,
                                                            std::uint32_t capacity,
                                                            std::u16string* path) {
    auto target = executable_path(proc_root_, static_cast<const LinuxHandle&>(process).process_id);
    // Only a refused permission becomes access_denied; other errors, such as a process that has
    // gone, become gen_failure.
    if (auto* error = std::get_if<int>(&target))
        return *error == EACCES || *error == EPERM ? process_error::access_denied
                                                   : process_error::gen_failure;
    std::u16string wide = platform::audio::text::utf8_to_utf16(std::get<std::string>(target));
    // capacity counts UTF-16 units including the terminating NUL: a path of 10 units needs 11.
    // When it does not fit, *path is left untouched.
    if (wide.size() + 1 > capacity)
        return process_error::insufficient_buffer;
    *path = std::move(wide);
    return process_error::success;
}

} // namespace platform::system::linux_backend
