/*
 * Passes one file from a launch to the front end through two process-wide slots.
 * opened_file_take_pending moves it from the pending slot to the current one, where
 * opened_file_read uses it up and opened_file_read_range leaves it in place. audio_file_to_open
 * only chooses a path from the arguments; it fills neither slot.
 */
#include "files/opened_file.h"

#include <algorithm>
#include <sys/stat.h>
#include <utility>

namespace files {

PathSlot& pending_opened_file() {
    static PathSlot slot;
    return slot;
}

ChosenSlot& current_opened_file() {
    static ChosenSlot slot;
    return slot;
}

nlohmann::ordered_json opened_file_take_pending() {
    std::optional<std::filesystem::path> path;
    {
        auto pending = pending_opened_file().lock();
        if (pending.poisoned())
            return nullptr;
        // Emptied before the lookup, so a path whose lookup fails is not tried again.
        path = std::exchange(*pending, std::nullopt);
    }
    if (!path)
        return nullptr;
    auto looked = look_at_chosen_file(*path);
    if (looked.index() != 0)
        return nullptr;
    // Both names refer into `looked`: moving `file` out below leaves `info` intact for the answer.
    auto& [info, file] = std::get<0>(looked);
    auto current = current_opened_file().lock();
    if (!current.poisoned())
        *current = std::move(file);
    return info.to_json();
}

support::Result<platform::host::Bytes> opened_file_read() {
    std::optional<ChosenFile> file;
    {
        auto current = current_opened_file().lock();
        if (current.poisoned())
            return support::make_error(std::string(support::kPoisonedLockText));
        // Taken out before the read, so a failed read uses the file up too.
        file = std::exchange(*current, std::nullopt);
    }
    if (!file)
        return support::make_error("no opened file");
    return read_chosen_file(file->path);
}

support::Result<platform::host::Bytes> opened_file_read_range(std::uint64_t offset,
                                                              std::uint64_t length) {
    std::optional<ChosenFile> file;
    {
        auto current = current_opened_file().lock();
        if (current.poisoned())
            return support::make_error(std::string(support::kPoisonedLockText));
        file = *current;
    }
    if (!file)
        return support::make_error("no opened file");
    return read_chosen_file_range(*file, offset, length);
}

const std::vector<std::string>& audio_file_extensions() {
    static const std::vector<std::string> extensions = {"webm", "ogg", "opus", "oga", "mp3",
                                                        "wav",  "m4a", "aac",  "flac"};
    return extensions;
}

std::optional<std::filesystem::path> audio_file_to_open(const std::vector<std::string>& args,
                                                        const std::filesystem::path& cwd) {
    std::optional<std::filesystem::path> found;
    // Index 0 is the program itself. The loop does not stop at a match, so for "a.mp3 b.wav", both
    // existing, b.wav wins.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.empty() || arg.front() == '-')
            continue;
        std::filesystem::path path = arg;
        if (path.is_relative())
            path = cwd / path;
        std::string extension = path.extension().string();
        // Passes over "song" (no extension) and "song." (the dot alone).
        if (extension.size() < 2)
            continue;
        extension.erase(0, 1);
        // The unsigned char parameter matters: std::tolower is undefined for negative values,
        // which a plain char can hold.
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const auto& known = audio_file_extensions();
        if (std::find(known.begin(), known.end(), extension) == known.end())
            continue;
        struct stat metadata {};
        // With cwd /music/new, "../a.MP3" becomes /music/a.MP3; only the compared extension was
        // lowered.
        if (stat(path.c_str(), &metadata) == 0 && S_ISREG(metadata.st_mode))
            found = path.lexically_normal();
    }
    return found;
}

} // namespace files
