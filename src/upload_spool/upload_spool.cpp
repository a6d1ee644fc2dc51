/*
 * Stores, reads, lists and deletes spooled uploads through the file helpers of recording_store.
 * The functions keep nothing in memory between calls, so the folders on disk are the only record
 * of what waits. Those that take a note id turn it into a folder first and stop if that fails. The
 * work runs inside guard_body, and system error numbers are turned into text before they reach the
 * caller.
 */
#include "upload_spool/upload_spool.h"

#include "recording_store/body_guard.h"
#include "recording_store/durable_write.h"
#include "recording_store/store_files.h"
#include "support/os_error.h"

namespace upload_spool {

using recording_store::guard_body;

support::Result<nlohmann::json> upload_spool_write(const AppDataDir& app_data,
                                                   const std::string& note_id,
                                                   const std::string& meta_json,
                                                   const std::vector<std::uint8_t>& bytes) {
    return guard_body([&]() -> support::Result<nlohmann::json> {
        auto folder = recording_store::upload_spool_entry_dir(app_data, note_id);
        if (!folder)
            return folder.error();
        if (auto written =
                recording_store::durable_write(*folder / recording_store::kSpoolPayloadFile, bytes);
            !written)
            return written.error();
        // A view of the string's own bytes, not a copy; it is valid here because meta_json
        // outlives the write.
        std::span<const std::uint8_t> meta(reinterpret_cast<const std::uint8_t*>(meta_json.data()),
                                           meta_json.size());
        // By now the payload is stored, and a failure here does not take it back: the caller gets
        // the error while the new payload stays.
        if (auto written =
                recording_store::durable_write(*folder / recording_store::kSpoolMetaFile, meta);
            !written)
            return written.error();
        return nlohmann::json(nullptr);
    });
}

support::Result<platform::host::Bytes> upload_spool_read(const AppDataDir& app_data,
                                                         const std::string& note_id) {
    return guard_body([&]() -> support::Result<platform::host::Bytes> {
        auto folder = recording_store::upload_spool_entry_dir(app_data, note_id);
        if (!folder)
            return folder.error();
        auto read = recording_store::read_whole_file(*folder / recording_store::kSpoolPayloadFile);
        // The read answers a variant: index 0 holds the bytes, index 1 the error number. A missing
        // payload has no special case here, unlike a missing root in the listing.
        if (read.index() != 0)
            return support::make_error("read spooled file failed: " +
                                       support::os_error_text(std::get<1>(read)));
        return std::move(std::get<0>(read));
    });
}

support::Result<nlohmann::json> upload_spool_list(const AppDataDir& app_data) {
    return guard_body([&]() -> support::Result<nlohmann::json> {
        auto root = recording_store::upload_spool_root(app_data);
        if (!root)
            return root.error();
        nlohmann::json entries = nlohmann::json::array();
        int status = recording_store::for_each_store_folder(*root, [&](const std::string& id) {
            // Stays null when the metadata cannot be read, so the entry is still listed and can be
            // deleted by its id: a folder n1 without metadata gives {"meta": null, "noteId":
            // "n1"}.
            nlohmann::json meta = nullptr;
            if (auto text =
                    recording_store::read_utf8_text(*root / id / recording_store::kSpoolMetaFile))
                meta = std::move(*text);
            entries.push_back({{"meta", std::move(meta)}, {"noteId", id}});
        });
        // A root that does not exist yet means nothing was spooled, and the answer is the empty
        // array. Other errors are reported, even if some entries were already collected.
        if (status != 0 && !support::is_not_found_errno(status))
            return support::make_error("read spool dir failed: " + support::os_error_text(status));
        return entries;
    });
}

support::Result<nlohmann::json> upload_spool_delete(const AppDataDir& app_data,
                                                    const std::string& note_id) {
    return guard_body([&]() -> support::Result<nlohmann::json> {
        auto folder = recording_store::upload_spool_entry_dir(app_data, note_id);
        if (!folder)
            return folder.error();
        // No not-found check is made here, so the promise that a missing entry counts as removed
        // rests on remove_tree answering 0 for it.
        if (int status = recording_store::remove_tree(*folder); status != 0)
            return support::make_error("delete spool entry failed: " +
                                       support::os_error_text(status));
        return nlohmann::json(nullptr);
    });
}

} // namespace upload_spool
