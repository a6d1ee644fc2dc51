// The upload spool: one folder a note under "upload-spool", holding the payload waiting for
// upload (file.bin) and the front end's metadata for it (meta.json), both stored as given.
// Each body answers one value or one error text, and never throws.
#pragma once

#include "platform/host/invocation.h"
#include "recording_store/store.h"
#include "support/result.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace upload_spool {

using recording_store::AppDataDir;

// Writes file.bin, then meta.json; a failure of the first leaves meta.json untouched.
support::Result<nlohmann::json> upload_spool_write(const AppDataDir& app_data,
                                                   const std::string& note_id,
                                                   const std::string& meta_json,
                                                   const std::vector<std::uint8_t>& bytes);
// The payload, as raw bytes; the entry stays.
support::Result<platform::host::Bytes> upload_spool_read(const AppDataDir& app_data,
                                                         const std::string& note_id);
// [{meta, noteId}, ...] in listing order.
support::Result<nlohmann::json> upload_spool_list(const AppDataDir& app_data);
// Removes the entry; an entry that is not there counts as removed.
support::Result<nlohmann::json> upload_spool_delete(const AppDataDir& app_data,
                                                    const std::string& note_id);

} // namespace upload_spool
