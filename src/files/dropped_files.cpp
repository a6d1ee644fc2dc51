#include "files/dropped_files.h"

#include "files/picked_files.h"

#include <utility>

namespace files {

namespace {

support::Error poisoned() {
    return support::make_error(std::string(support::kPoisonedLockText));
}

} // namespace

void DroppedFiles::dropped(const std::string& window_label,
                           std::vector<std::filesystem::path> paths) {
    auto waiting = waiting_.lock();
    *waiting = Drop{window_label, std::move(paths)};
}

support::Result<nlohmann::ordered_json> DroppedFiles::take(const std::string& window_label) {
    std::optional<Drop> drop;
    {
        auto waiting = waiting_.lock();
        if (waiting.poisoned())
            return poisoned();
        if (*waiting && (*waiting)->window_label == window_label)
            drop = std::exchange(*waiting, std::nullopt);
    }
    nlohmann::ordered_json infos = nlohmann::ordered_json::array();
    if (!drop)
        return infos;
    // Metadata is read outside the lock; a file that cannot be looked at is left out.
    Drop readable{window_label, {}};
    for (auto& path : drop->paths) {
        auto info = picked_file_info(path);
        if (info.index() != 0)
            continue;
        infos.push_back(std::get<0>(info).to_json());
        readable.paths.push_back(std::move(path));
    }
    auto taken = taken_.lock();
    if (taken.poisoned())
        return poisoned();
    *taken = std::move(readable);
    return infos;
}

support::Result<platform::host::Bytes> DroppedFiles::read_range(const std::string& window_label,
                                                                std::uint64_t index,
                                                                std::uint64_t offset,
                                                                std::uint64_t length) {
    std::filesystem::path path;
    {
        auto taken = taken_.lock();
        if (taken.poisoned())
            return poisoned();
        if (!*taken || (*taken)->window_label != window_label || index >= (*taken)->paths.size())
            return support::make_error("index out of range");
        path = (*taken)->paths[static_cast<std::size_t>(index)];
    }
    auto bytes = read_chosen_file_range(path, offset, length);
    if (!bytes)
        return support::make_error("read dropped file failed: " + bytes.error_text());
    return bytes;
}

} // namespace files
