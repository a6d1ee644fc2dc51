/*
 * Holds a drop in two stages: waiting_ until the page of its window asks, then taken_ while that
 * page reads ranges from it. take moves the drop from one to the other, so read_range cannot reach
 * a drop before that call. Both methods compare the window label stored with the drop.
 */
#include "files/dropped_files.h"

#include <utility>

namespace files {

namespace {

support::Error poisoned() {
    return support::make_error(std::string(support::kPoisonedLockText));
}

} // namespace

void DroppedFiles::dropped(const std::string& window_label,
                           std::vector<std::filesystem::path> paths) {
    // Looked at as they are dropped: a later read takes these files, and no other put in
    // their place; one that cannot be looked at is left out.
    Drop drop{window_label, {}};
    for (const auto& path : paths) {
        auto looked = look_at_chosen_file(path);
        if (looked.index() == 0)
            drop.files.push_back(std::move(std::get<0>(looked)));
    }
    auto waiting = waiting_.lock();
    *waiting = std::move(drop);
}

support::Result<nlohmann::ordered_json> DroppedFiles::take(const std::string& window_label) {
    std::optional<Drop> drop;
    {
        auto waiting = waiting_.lock();
        if (waiting.poisoned())
            return poisoned();
        // A drop for another window stays where it is. A second take finds nothing and returns an
        // empty list below, which leaves the drop taken earlier readable.
        if (*waiting && (*waiting)->window_label == window_label)
            drop = std::exchange(*waiting, std::nullopt);
    }
    nlohmann::ordered_json infos = nlohmann::ordered_json::array();
    if (!drop)
        return infos;
    for (const auto& looked : drop->files)
        infos.push_back(looked.info.to_json());
    // The infos had to be built first, since the move below empties the drop.
    auto taken = taken_.lock();
    if (taken.poisoned())
        return poisoned();
    *taken = std::move(*drop);
    return infos;
}

support::Result<platform::host::Bytes> DroppedFiles::read_range(const std::string& window_label,
                                                                std::uint64_t index,
                                                                std::uint64_t offset,
                                                                std::uint64_t length) {
    ChosenFile file;
    {
        auto taken = taken_.lock();
        if (taken.poisoned())
            return poisoned();
        // Tested in this order so that an empty slot is not dereferenced; with three files, index
        // 2 is the last one accepted.
        if (!*taken || (*taken)->window_label != window_label || index >= (*taken)->files.size())
            return support::make_error("index out of range");
        // A copy, so the disk read below runs without the lock.
        file = (*taken)->files[static_cast<std::size_t>(index)].file;
    }
    auto bytes = read_chosen_file_range(file, offset, length);
    if (!bytes)
        return support::make_error("read dropped file failed: " + bytes.error_text());
    return bytes;
}

} // namespace files
