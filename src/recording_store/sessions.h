// The commands of the recording store: one folder a session under "recordings", holding the
// front end's manifest and the recorded chunk files. Each body answers JSON (null when
// there is nothing to say) or one error text, and never throws.
#pragma once

#include "recording_store/store.h"
#include "support/result.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace recording_store {

// Stores json byte for byte as the session's manifest.json (never parsed).
support::Result<nlohmann::json> session_write_manifest(const AppDataDir& app_data,
                                                       const std::string& session_id,
                                                       const std::string& json);
// Stores bytes as the chunk file of index, replacing it whole.
support::Result<nlohmann::json> session_chunk_write(const AppDataDir& app_data,
                                                    const std::string& session_id,
                                                    std::uint32_t index,
                                                    const std::vector<std::uint8_t>& bytes);
// Deletes one chunk file; a chunk or session that is not there counts as deleted.
support::Result<nlohmann::json> session_chunk_delete(const AppDataDir& app_data,
                                                     const std::string& session_id,
                                                     std::uint32_t index);
// Deletes the session folder with everything in it; a missing session counts as deleted.
support::Result<nlohmann::json> session_delete(const AppDataDir& app_data,
                                               const std::string& session_id);
// [{chunkIndices, manifest, sessionId}, ...] in listing order.
support::Result<nlohmann::json> session_list(const AppDataDir& app_data);
// Total bytes under "recordings" (0 when it is missing).
support::Result<nlohmann::json> session_disk_usage(const AppDataDir& app_data);
// Bytes free to the user on the disk that holds, or will hold, "recordings".
support::Result<nlohmann::json> recordings_free_space(const AppDataDir& app_data);

} // namespace recording_store
