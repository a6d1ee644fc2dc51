/*
 * Turns the recording-store commands into file operations, each giving one JSON answer or one
 * error text. A body first resolves its path from the app data directory, and a bad id or an unset
 * directory ends it before any file is touched. It then writes through durable_write, deletes,
 * lists or measures. The bodies share no state in memory: what one call leaves for the next is on
 * disk.
 */
#include "recording_store/sessions.h"

#include "recording_store/body_guard.h"
#include "recording_store/durable_write.h"
#include "recording_store/store_files.h"
#include "support/os_error.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace recording_store {
namespace {

// Only a view: the text must outlive it. durable_write finishes with the bytes before it returns,
// so the caller's string lasts long enough.
std::span<const std::uint8_t> as_bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

support::Result<nlohmann::json> write_answer(support::Result<void> written) {
    if (!written)
        return written.error();
    return nlohmann::json(nullptr);
}

// File names that do not parse as chunks, the manifest's among them, add no index. A folder
// without chunks gives an empty list.
nlohmann::json session_entry(const std::filesystem::path& folder, const std::string& id) {
    std::vector<std::uint32_t> indices;
    for (const auto& name : entry_names(folder))
        if (auto index = parse_chunk_file_name(name))
            indices.push_back(*index);
    // Sorted by number, whatever order the names were listed in: chunk-00010.webm before
    // chunk-00002.webm still gives [2, 10].
    std::sort(indices.begin(), indices.end());
    nlohmann::json manifest = nullptr;
    // The manifest goes in as the text that was read, not parsed here. One that cannot be read
    // leaves null, and the session is still listed.
    if (auto text = read_utf8_text(folder / kManifestFile))
        manifest = std::move(*text);
    // A braced list whose items are all pairs starting with a string becomes a JSON object, not an
    // array.
    return {
        {"chunkIndices", std::move(indices)}, {"manifest", std::move(manifest)}, {"sessionId", id}};
}

} // namespace

support::Result<nlohmann::json> session_write_manifest(const AppDataDir& app_data,
                                                       const std::string& session_id,
                                                       const std::string& json) {
    return guard_body([&]() -> support::Result<nlohmann::json> {
        auto folder = session_dir(app_data, session_id);
        if (!folder)
            return folder.error();
        // durable_write creates missing folders, so the first manifest or chunk written is what
        // creates the session folder.
        return write_answer(durable_write(*folder / kManifestFile, as_bytes(json)));
    });
}

support::Result<nlohmann::json> session_chunk_write(const AppDataDir& app_data,
                                                    const std::string& session_id,
                                                    std::uint32_t index,
                                                    const std::vector<std::uint8_t>& bytes) {
    return guard_body([&]() -> support::Result<nlohmann::json> {
        auto folder = session_dir(app_data, session_id);
        if (!folder)
            return folder.error();
        // Index 7 goes to chunk-00007.webm, so writing the same index again replaces that file.
        return write_answer(durable_write(*folder / ChunkFileName(index), bytes));
    });
}

support::Result<nlohmann::json> session_chunk_delete(const AppDataDir& app_data,
                                                     const std::string& session_id,
                                                     std::uint32_t index) {
    return guard_body([&]() -> support::Result<nlohmann::json> {
        auto folder = session_dir(app_data, session_id);
        if (!folder)
            return folder.error();
        const auto chunk = *folder / ChunkFileName(index);
        // Only the file goes: the session folder stays, even after its last chunk.
        if (unlink(chunk.c_str()) != 0 && !support::is_not_found_errno(errno))
            return support::make_error("delete chunk failed: " + support::os_error_text(errno));
        return nlohmann::json(nullptr);
    });
}

support::Result<nlohmann::json> session_delete(const AppDataDir& app_data,
                                               const std::string& session_id) {
    return guard_body([&]() -> support::Result<nlohmann::json> {
        auto folder = session_dir(app_data, session_id);
        if (!folder)
            return folder.error();
        // There is no not-found check here, unlike in session_chunk_delete, so remove_tree itself
        // has to answer 0 for a missing folder.
        if (int status = remove_tree(*folder); status != 0)
            return support::make_error("delete session failed: " + support::os_error_text(status));
        return nlohmann::json(nullptr);
    });
}

support::Result<nlohmann::json> session_list(const AppDataDir& app_data) {
    return guard_body([&]() -> support::Result<nlohmann::json> {
        auto root = recordings_root(app_data);
        if (!root)
            return root.error();
        nlohmann::json sessions = nlohmann::json::array();
        int status = for_each_store_folder(*root, [&](const std::string& id) {
            sessions.push_back(session_entry(*root / id, id));
        });
        // With no recordings folder yet, the answer is the empty array. Another failure drops the
        // entries gathered so far and answers the error alone.
        if (status != 0 && !support::is_not_found_errno(status))
            return support::make_error("read recordings dir failed: " +
                                       support::os_error_text(status));
        return sessions;
    });
}

support::Result<nlohmann::json> session_disk_usage(const AppDataDir& app_data) {
    return guard_body([&]() -> support::Result<nlohmann::json> {
        auto root = recordings_root(app_data);
        if (!root)
            return root.error();
        // dir_size_recursive reports no errors: folders it cannot read simply add nothing to the
        // total.
        return nlohmann::json(dir_size_recursive(*root));
    });
}

support::Result<nlohmann::json> recordings_free_space(const AppDataDir& app_data) {
    return guard_body([&]() -> support::Result<nlohmann::json> {
        auto root = recordings_root(app_data);
        if (!root)
            return root.error();
        // Before the first recording the folder does not exist yet: measure the disk of its
        // nearest existing ancestor, which is where it will be created.
        std::filesystem::path probe = *root;
        // Climbs one folder per pass while stat fails, for whatever reason. The parent of "/" is
        // "/" itself and that of a bare relative name is empty, so both tests are needed to end
        // the loop.
        while (true) {
            struct stat info {};
            if (stat(probe.c_str(), &info) == 0)
                break;
            std::filesystem::path above = probe.parent_path();
            if (above.empty() || above == probe)
                return support::make_error("no existing path to measure free space");
            probe = std::move(above);
        }
        auto free = free_disk_bytes(probe);
        if (!free)
            return free.error();
        return nlohmann::json(*free);
    });
}

} // namespace recording_store
