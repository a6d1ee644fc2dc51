#include "files/picked_files.h"

#include "recording_store/store_files.h"
#include "recording_store/upload.h"
#include "support/os_error.h"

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
    info["name"] = name;
    info["size"] = size;
    return info;
}

std::variant<PickedFileInfo, int> picked_file_info(const std::filesystem::path& path) {
    struct stat metadata {};
    if (stat(path.c_str(), &metadata) != 0)
        return errno;
    std::string name = path.filename().native();
    if (name.empty())
        name = "file";
    return PickedFileInfo{recording_store::utf8_lossy_prefix(name, std::string::npos),
                          static_cast<std::uint64_t>(metadata.st_size)};
}

support::Result<platform::host::Bytes> read_chosen_file(const std::filesystem::path& path) {
    auto read = recording_store::read_regular_file(path);
    if (read.index() != 0)
        return support::make_error(support::os_error_text(std::get<1>(read)));
    return std::move(std::get<0>(read));
}

support::Result<platform::host::Bytes> read_chosen_file_range(const std::filesystem::path& path,
                                                              std::uint64_t offset,
                                                              std::uint64_t length) {
    if (length > kMaxFileRangeBytes)
        return support::make_error("length over " + std::to_string(kMaxFileRangeBytes) + " bytes");
    // Past what any file can hold: nothing to read (pread would refuse the offset).
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - length)
        return platform::host::Bytes{};
    auto read =
        recording_store::read_regular_file_range(path, offset, static_cast<std::size_t>(length));
    if (read.index() != 0)
        return support::make_error(support::os_error_text(std::get<1>(read)));
    return std::move(std::get<0>(read));
}

support::Result<nlohmann::ordered_json> pick_upload_file(const DialogContext& dialog,
                                                         const FileFilter& filter, PathSlot& slot) {
    if (dialog.dialogs == nullptr)
        return support::make_error(std::string(kNoDialogs));
    // The person takes their time: no lock is held while the dialog is open.
    auto joined = platform::host::run_blocking(
        dialog.runtime, [&] { return dialog.dialogs->pick_file(dialog.window_label, filter); });
    if (!joined)
        return joined.error();
    auto& chosen = joined.value();
    if (!chosen)
        return chosen.error();

    auto held = slot.lock();
    if (held.poisoned())
        return support::make_error(std::string(support::kPoisonedLockText));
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
pick_upload_files(const DialogContext& dialog, const FileFilter& filter, PathList& list) {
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
    std::vector<std::filesystem::path> kept;
    nlohmann::ordered_json infos = nlohmann::ordered_json::array();
    for (auto& path : chosen.value()) {
        auto info = picked_file_info(path);
        if (info.index() != 0)
            continue;
        infos.push_back(std::get<0>(info).to_json());
        kept.push_back(std::move(path));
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
        path = std::exchange(*held, std::nullopt);
    }
    if (!path)
        return support::make_error("no file picked");
    return read_chosen_file(*path);
}

namespace {

// Reads file `index` of the list with `read`, outside the lock.
template <class Read>
support::Result<platform::host::Bytes> read_listed_file(PathList& list, std::uint64_t index,
                                                        Read read) {
    std::filesystem::path path;
    {
        auto held = list.lock();
        if (held.poisoned())
            return support::make_error(std::string(support::kPoisonedLockText));
        if (index >= held->size())
            return support::make_error("index out of range");
        path = (*held)[static_cast<std::size_t>(index)];
    }
    auto bytes = read(path);
    if (!bytes)
        return support::make_error("read picked file failed: " + bytes.error_text());
    return bytes;
}

} // namespace

support::Result<platform::host::Bytes> read_picked_file_at(PathList& list, std::uint64_t index) {
    return read_listed_file(list, index, read_chosen_file);
}

support::Result<platform::host::Bytes> read_picked_file_range(PathList& list, std::uint64_t index,
                                                              std::uint64_t offset,
                                                              std::uint64_t length) {
    return read_listed_file(list, index, [&](const std::filesystem::path& path) {
        return read_chosen_file_range(path, offset, length);
    });
}

} // namespace files
