/*
 * Puts the shared object linked into the program on disk, where WebKit can load it, and answers
 * its folder. The runtime or the cache folder is picked as the base, then each level below it is
 * made and checked before going one deeper, and last the file is compared with the embedded bytes
 * and written only if it differs. Nothing is remembered between calls: the disk is checked afresh
 * each time, and the first failure ends the call as an error.
 */
#include "platform/host/gtk/web_process_module.h"

#include "support/os_error.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <glib.h>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

// The build puts the module's bytes between these two symbols (web_process_module_bytes.S).
extern "C" const unsigned char norvane_web_process_module_start[];
// One past the last byte, so the length is the difference of the two addresses. Both are declared
// as arrays so that their names are addresses.
extern "C" const unsigned char norvane_web_process_module_end[];

namespace platform::host::gtk {

namespace {

// WebKit loads every file of the folder whose name ends in ".so".
constexpr const char* kModuleName = "norvane-web-process.so";
// 16 of the 64 hex digits, 64 bits of the hash. Should two builds still share a name, the byte
// comparison fails and the file is rewritten.
constexpr std::size_t kHashChars = 16;

support::Error os_failure(const std::string& what, int error) {
    return support::make_error(what + ": " + support::os_error_text(error));
}

// Closes the descriptor on every way out of the function; a failed open leaves -1, which is
// skipped.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0)
            close(fd);
    }
};

// Makes the folder if it is missing; one that exists must be the user's own folder, and is
// made private if it was not (a module others may replace would run in every web process).
support::Result<void> private_folder(const std::filesystem::path& folder) {
    // An existing entry is no failure here, but it may be anything, so it goes through the checks
    // below as well.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return os_failure("cannot make " + folder.string(), errno);
    struct stat metadata {};
    // lstat, not stat: a symbolic link is judged as a link and so refused as not a folder,
    // wherever it leads.
    if (lstat(folder.c_str(), &metadata) != 0)
        return os_failure("cannot read " + folder.string(), errno);
    if (!S_ISDIR(metadata.st_mode) || metadata.st_uid != geteuid())
        return support::make_error(folder.string() + " is not a folder of this user");
    // Any right for group or others counts: 0755 & 077 is 055, so the folder is changed; 0700
    // gives 0 and is left.
    if ((metadata.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0)
        return os_failure("cannot make " + folder.string() + " private", errno);
    return {};
}

// Whether the file is a regular file of this user holding exactly the bytes.
bool holds_exactly(const std::filesystem::path& file, std::span<const unsigned char> bytes) {
    // With O_NOFOLLOW a link in the file's place fails to open, which answers false and leads to a
    // rewrite.
    FdCloser in{open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    struct stat metadata {};
    if (in.fd < 0 || fstat(in.fd, &metadata) != 0 || !S_ISREG(metadata.st_mode) ||
        metadata.st_uid != geteuid() || (metadata.st_mode & 022) != 0 ||
        static_cast<std::size_t>(metadata.st_size) != bytes.size())
        return false;
    std::vector<unsigned char> buffer(64 * 1024);
    for (std::size_t at = 0; at < bytes.size();) {
        ssize_t got = read(in.fd, buffer.data(), std::min(buffer.size(), bytes.size() - at));
        // A read error or a file that shrank meanwhile counts as a mismatch, so the worst outcome
        // is writing the module once more.
        if (got <= 0 || std::memcmp(buffer.data(), bytes.data() + at, got) != 0)
            return false;
        at += static_cast<std::size_t>(got);
    }
    return true;
}

// A temporary file beside the target, renamed over it once whole: a web process starting
// meanwhile finds the old file or the new one, never a part.
support::Result<void> write_module(const std::filesystem::path& file,
                                   std::span<const unsigned char> bytes) {
    // The same folder keeps the rename within one file system, and a leftover does not end in
    // ".so", so WebKit passes it by. mkostemp fills in the X's in this very string, which unlink
    // and rename then use.
    std::string temporary = (file.parent_path() / ".module-XXXXXX").string();
    FdCloser out{mkostemp(temporary.data(), O_CLOEXEC)};
    if (out.fd < 0)
        return os_failure("cannot write " + file.string(), errno);
    // The error number comes in as a value, taken before unlink can change errno.
    auto fail = [&](int error) {
        unlink(temporary.c_str());
        return os_failure("cannot write " + file.string(), error);
    };
    for (std::size_t at = 0; at < bytes.size();) {
        ssize_t put = write(out.fd, bytes.data() + at, bytes.size() - at);
        if (put < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno, so it is reported as EIO rather than looping for ever.
        if (put <= 0)
            return fail(put < 0 ? errno : EIO);
        at += static_cast<std::size_t>(put);
    }
    // mkostemp makes the file 0600; the mode is set before the rename so that the final name never
    // shows the wrong one.
    if (fchmod(out.fd, 0700) != 0)
        return fail(errno);
    if (rename(temporary.c_str(), file.c_str()) != 0)
        return fail(errno);
    return {};
}

std::string hash_of(std::span<const unsigned char> bytes) {
    std::unique_ptr<gchar, decltype(&g_free)> hex(
        g_compute_checksum_for_data(G_CHECKSUM_SHA256, bytes.data(), bytes.size()), g_free);
    return std::string(hex.get()).substr(0, kHashChars);
}

// A failed query answers false, which sends the module to the cache folder.
bool runs_programs(const std::filesystem::path& folder) {
    struct statvfs info {};
    return statvfs(folder.c_str(), &info) == 0 && (info.f_flag & ST_NOEXEC) == 0;
}

} // namespace

std::span<const unsigned char> embedded_web_process_module() {
    return {norvane_web_process_module_start,
            static_cast<std::size_t>(norvane_web_process_module_end -
                                     norvane_web_process_module_start)};
}

support::Result<std::filesystem::path> place_web_process_module(const std::filesystem::path& base,
                                                                const std::string& identifier) {
    const auto bytes = embedded_web_process_module();
    if (bytes.empty())
        return support::make_error("the program carries no web process module");
    std::error_code made;
    std::filesystem::create_directories(base, made);
    if (made)
        return support::make_error("cannot make " + base.string() + ": " + made.message());
    std::filesystem::path folder = base;
    // Parents come first, since private_folder makes a single level. The identifier must be a
    // plain folder name: with an absolute path, /= would discard the base.
    for (const std::string& level : {identifier, std::string("web-process"), hash_of(bytes)}) {
        folder /= level;
        if (auto ready = private_folder(folder); !ready)
            return ready.error();
    }
    const auto file = folder / kModuleName;
    if (!holds_exactly(file, bytes))
        if (auto written = write_module(file, bytes); !written)
            return written.error();
    return folder;
}

support::Result<std::filesystem::path> web_process_module_folder(const std::string& identifier) {
    std::filesystem::path runtime = g_get_user_runtime_dir();
    // The two branches yield a temporary path, which this reference keeps alive to the end of the
    // function.
    const std::filesystem::path& base =
        runs_programs(runtime) ? runtime : std::filesystem::path(g_get_user_cache_dir());
    auto placed = place_web_process_module(base, identifier);
    if (!placed)
        return support::make_error("the program's web process module cannot be written: " +
                                   placed.error_text());
    return placed;
}

} // namespace platform::host::gtk
