// The two stores under the application data folder: "recordings" (one folder a recording
// session) and "upload-spool" (one folder a spooled note). This header gives their layout,
// the identifier check that guards every folder name, the chunk file names, and the two
// measuring operations. The stores keep nothing in memory: every call looks at the disk.
#pragma once

#include "support/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace recording_store {

// The application data folder as the host resolved it for this call; nothing when the
// platform could not name it.
using AppDataDir = std::optional<std::filesystem::path>;

inline constexpr std::string_view kRecordingsFolder = "recordings";
inline constexpr std::string_view kUploadSpoolFolder = "upload-spool";
inline constexpr std::string_view kManifestFile = "manifest.json";
inline constexpr std::string_view kSpoolPayloadFile = "file.bin";
inline constexpr std::string_view kSpoolMetaFile = "meta.json";
inline constexpr std::size_t kMaxIdBytes = 128;

// "<app data>/recordings", or "no app data dir: unknown path". Creates nothing.
support::Result<std::filesystem::path> recordings_root(const AppDataDir& app_data);
// "<app data>/upload-spool", or "no app data dir: unknown path". Creates nothing.
support::Result<std::filesystem::path> upload_spool_root(const AppDataDir& app_data);

// 1 to 128 bytes, each an ASCII letter, digit, '-' or '_'. This is the only guard between an
// id from the front end and a folder name, so nothing is trimmed or normalised.
bool is_valid_store_id(std::string_view id);
support::Result<void> validate_session_id(std::string_view id);
support::Result<void> validate_note_id(std::string_view id);

// The id is checked before the root is resolved, so a bad id never depends on the data
// folder. Neither creates nor tests the folder.
support::Result<std::filesystem::path> session_dir(const AppDataDir& app_data,
                                                   std::string_view session_id);
support::Result<std::filesystem::path> upload_spool_entry_dir(const AppDataDir& app_data,
                                                              std::string_view note_id);

// "chunk-" + index zero-padded to at least five digits + ".webm".
std::string ChunkFileName(std::uint32_t index);
// The index of a chunk file name: "chunk-", an optional '+', one or more decimal digits that
// fit 32 bits, ".webm" (case-sensitive). Nothing for any other name, temporary siblings
// included.
std::optional<std::uint32_t> parse_chunk_file_name(std::string_view name);

// Bytes free to the calling user on the disk holding folder.
support::Result<std::uint64_t> free_disk_bytes(const std::filesystem::path& folder);
// Total size of every file under folder, following links to folders but never entering a
// folder twice; 0 when folder cannot be listed. Never fails.
std::uint64_t dir_size_recursive(const std::filesystem::path& folder);

} // namespace recording_store
