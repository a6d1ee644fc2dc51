/*
 * Shows the file choosers, remembers what was chosen in a slot or list the caller owns, and later
 * reads the bytes from there. The pick functions answer names and sizes only, so a read names its
 * file by slot or by position in the list. look_at_chosen_file gathers what a ranged read needs to
 * recognise the file again, while a whole read goes by the path alone. No lock is held while a
 * dialog is open or while bytes are read.
 */
#include "files/picked_files.h"

#include "recording_store/store_files.h"
#include "recording_store/upload.h"
#include "support/os_error.h"

#include <cerrno>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <utility>

namespace files {

namespace {

using platform::host::FileFilter;

constexpr std::string_view kNoDialogs = "the desktop's file dialogs are not available";

} // namespace

nlohmann::ordered_json PickedFileInfo::to_json() const {
    nlohmann::ordered_json info;
    // ordered_json keeps keys as inserted, so the order of these two assignments is the order in
    // the answer.
    info["name"] = name;
    info["size"] = size;
    return info;
}

// Index 0 of the result is success and index 1 the errno, which is why callers test index() rather
// than the value. Size and identity come from a single stat and so describe the same file.
std::variant<LookedAtFile, int> look_at_chosen_file(const std::filesystem::path& path) {
    struct stat metadata {};
    if (stat(path.c_str(), &metadata) != 0)
        return errno;
    // Empty for a path that ends in a slash: "/music/" gives "file" as its name.
    std::string name = path.filename().native();
    if (name.empty())
        name = "file";
    std::error_code failed;
    // Runs after the stat, so if another file takes the path between the two calls, the identity
    // recorded below is still that of the first.
    std::filesystem::path resolved = std::filesystem::canonical(path, failed);
    if (failed)
        resolved = path; // read as given; the identity still guards it
    // npos sets no length limit, so the name is not shortened. The device number belongs to the
    // identity because an inode number is unique only within one file system.
    return LookedAtFile{PickedFileInfo{recording_store::utf8_lossy_prefix(name, std::string::npos),
                                       static_cast<std::uint64_t>(metadata.st_size)},
                        ChosenFile{path,
                                   std::move(resolved),
                                   {static_cast<std::uint64_t>(metadata.st_dev),
                                    static_cast<std::uint64_t>(metadata.st_ino)}}};
}

std::variant<PickedFileInfo, int> picked_file_info(const std::filesystem::path& path) {
    auto looked = look_at_chosen_file(path);
    if (looked.index() != 0)
        return std::get<1>(looked);
    return std::move(std::get<0>(looked).info);
}

support::Result<platform::host::Bytes> read_chosen_file(const std::filesystem::path& path) {
    auto read = recording_store::read_regular_file(path);
    if (read.index() != 0)
        return support::make_error(support::os_error_text(std::get<1>(read)));
    return std::move(std::get<0>(read));
}

support::Result<platform::host::Bytes>
read_chosen_file_range(const ChosenFile& file, std::uint64_t offset, std::uint64_t length) {
    // This test comes first because the next one subtracts length from the largest off_t, which
    // cannot wrap once length is at most 16777216. Adding offset and length instead could overflow
    // for a huge offset.
    if (length > kMaxFileRangeBytes)
        return support::make_error("length over " + std::to_string(kMaxFileRangeBytes) + " bytes");
    // Past what any file can hold: nothing to read (pread would refuse the offset).
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - length)
        return platform::host::Bytes{};
    // The resolved path had no link when the file was chosen: a link there now (ELOOP), or
    // another file (ESTALE), was put in its place since.
    auto read = recording_store::read_regular_file_range(
        file.resolved, offset, static_cast<std::size_t>(length), file.identity);
    if (read.index() != 0) {
        const int error = std::get<1>(read);
        if (error == ELOOP || error == ESTALE)
            return support::make_error(std::string(kReplacedFileText));
        return support::make_error(support::os_error_text(error));
    }
    return std::move(std::get<0>(read));
}

support::Result<nlohmann::ordered_json> pick_upload_file(const DialogContext& dialog,
                                                         const FileFilter& filter, PathSlot& slot) {
    if (dialog.dialogs == nullptr)
        return support::make_error(std::string(kNoDialogs));
    // The person takes their time: no lock is held while the dialog is open.
    auto joined = platform::host::run_blocking(
        dialog.runtime, [&] { return dialog.dialogs->pick_file(dialog.window_label, filter); });
    // Failures come in two layers: `joined` fails when the blocking run itself does, `chosen` when
    // the dialog does. Both return before the slot is touched.
    if (!joined)
        return joined.error();
    auto& chosen = joined.value();
    if (!chosen)
        return chosen.error();

    // Held from here to the end, across the metadata lookup, so the slot changes in one step. It
    // is written only after that lookup succeeds, which keeps the earlier pick on failure.
    auto held = slot.lock();
    if (held.poisoned())
        return support::make_error(std::string(support::kPoisonedLockText));
    // No path means the person cancelled. The earlier pick is forgotten, so the next
    // read_picked_file answers "no file picked".
    if (!chosen.value()) {
        held->reset();
        return nlohmann::ordered_json(nullptr);
    }
    const auto& path = *chosen.value();
    auto info = picked_file_info(path);
    if (info.index() != 0)
        return support::make_error(support::os_error_text(std::get<1>(info)));
    *held = path;
    return std::get<0>(info).to_json();
}

support::Result<nlohmann::ordered_json>
pick_upload_files(const DialogContext& dialog, const FileFilter& filter, ChosenList& list) {
    if (dialog.dialogs == nullptr)
        return support::make_error("Couldn't open the file chooser: " + std::string(kNoDialogs));
    auto joined = platform::host::run_blocking(
        dialog.runtime, [&] { return dialog.dialogs->pick_files(dialog.window_label, filter); });
    if (!joined)
        return joined.error();
    auto& chosen = joined.value();
    if (!chosen)
        return chosen.error();

    // Metadata is read before the lock is taken; a file that cannot be looked at is left out.
    std::vector<ChosenFile> kept;
    // Made an array explicitly: a default-constructed value would reach the page as null, not [],
    // when nothing is kept.
    nlohmann::ordered_json infos = nlohmann::ordered_json::array();
    // `infos` and `kept` must grow together, since the page uses a position in the first as the
    // index into the second. If the second of three files cannot be looked at, the third gets
    // index 1 in both.
    for (const auto& path : chosen.value()) {
        auto looked = look_at_chosen_file(path);
        if (looked.index() != 0)
            continue;
        infos.push_back(std::get<0>(looked).info.to_json());
        kept.push_back(std::move(std::get<0>(looked).file));
    }
    auto held = list.lock();
    if (held.poisoned())
        return support::make_error(std::string(support::kPoisonedLockText));
    *held = std::move(kept);
    return infos;
}

support::Result<platform::host::Bytes> read_picked_file(PathSlot& slot) {
    std::optional<std::filesystem::path> path;
    {
        auto held = slot.lock();
        if (held.poisoned())
            return support::make_error(std::string(support::kPoisonedLockText));
        // The path leaves the slot before the read, so a failed read cannot be repeated without a
        // new pick.
        path = std::exchange(*held, std::nullopt);
    }
    if (!path)
        return support::make_error("no file picked");
    return read_chosen_file(*path);
}

namespace {

// Reads file `index` of the list with `read`, outside the lock.
template <class Read>
support::Result<platform::host::Bytes> read_listed_file(ChosenList& list, std::uint64_t index,
                                                        Read read) {
    // Copied out under the lock, so a new pick may replace the list during the read without
    // changing which file is read.
    ChosenFile file;
    {
        auto held = list.lock();
        if (held.poisoned())
            return support::make_error(std::string(support::kPoisonedLockText));
        // Compared at 64 bits, before the cast below, so that a narrower size_t could not turn a
        // huge index into a valid one.
        if (index >= held->size())
            return support::make_error("index out of range");
        file = (*held)[static_cast<std::size_t>(index)];
    }
    auto bytes = read(file);
    // The prefix goes before whatever `read` reported, as in "read picked file failed: length over
    // 16777216 bytes"; the index error above goes without it.
    if (!bytes)
        return support::make_error("read picked file failed: " + bytes.error_text());
    return bytes;
}

} // namespace

support::Result<platform::host::Bytes> read_picked_file_at(ChosenList& list, std::uint64_t index) {
    return read_listed_file(list, index,
                            [](const ChosenFile& file) { return read_chosen_file(file.path); });
}

support::Result<platform::host::Bytes> read_picked_file_range(ChosenList& list, std::uint64_t index,
                                                              std::uint64_t offset,
                                                              std::uint64_t length) {
    // Capturing by reference is sound here because read_listed_file calls the lambda before it
    // returns and does not keep it.
    return read_listed_file(list, index, [&](const ChosenFile& file) {
        return read_chosen_file_range(file, offset, length);
    });
}

} // namespace files
